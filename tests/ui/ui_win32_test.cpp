// The window toolkit's Win32 backend, under Wine or on Windows: the executable's PNG resources,
// the dialog procedure's answers, the button superclass with its reflected custom draw and the
// bar's painting (the loop, the images and the canvas, which every backend shares: tests/ui/
// toolkit_behaviour_test and images_test). Window contents are read back from the windows' own
// device contexts.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/notifications.h"
#include "resource_ids.h"
#include "ui/custom_button.h"
#include "ui/images.h"
#include "ui/process_bar.h"
#include "resource_data.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_environment.h"

#ifndef OCM__BASE
// Drives real windows through the toolkit and checks them with plain Win32 calls. The window tests
// build on Surface, a white parent that answers some messages itself and reflects the rest to its
// children. Where a test looks at pixels, ReadWindow forces a repaint and copies the client area
// out of the window's device context, and the test counts exact colours in it. Posted messages
// wait in the thread's queue until Pump or a test's own PeekMessageW loop takes them, so pumping
// has to come before a check that depends on them.
#define OCM__BASE (WM_USER + 0x1C00)
#endif

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGlyphGrey = 0x606268;
constexpr uint32_t kTrackGrey = 0xD2D4D8;
constexpr uint32_t kFillBlue = 0x3D96FF;
// The WM_APP range is left to applications and has no meaning to the system, so an answer to this
// message must come from Surface.
constexpr UINT kAnswered = WM_APP + 7;

// Registered during static initialisation, before the tests run; googletest takes ownership of the
// object, so nothing here deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new uitest::ToolkitEnvironment);

// Every message of the thread that is already queued, handled.
void Pump() {
    MSG msg;
    // PeekMessageW returns at once when the queue is empty, so the loop ends there, where
    // GetMessageW would wait for more.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The client area of a shown window as its device context holds it, 0xRRGGBB row by row.
struct Pixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> rgb;
    // The mask drops the top byte, which carries no colour in a 32-bit pixel. The point must lie
    // inside the picture: with a width of 200, (10, 2) is index 410.
    uint32_t At(int32_t x, int32_t y) const { return rgb[static_cast<size_t>(y * width + x)] & 0xFFFFFFu; }
    // Right and bottom are exclusive, as in a RECT: 40, 20, 56, 36 covers 16 x 16 = 256 pixels.
    int Count(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) const {
        int n = 0;
        for (int32_t y = top; y < bottom; ++y) {
            for (int32_t x = left; x < right; ++x) n += At(x, y) == colour ? 1 : 0;
        }
        return n;
    }
};

Pixels ReadWindow(HWND hwnd) {
    // RDW_UPDATENOW paints before the call returns and RDW_ALLCHILDREN includes the controls, so
    // the copy below shows the current state and not an earlier picture.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Pump();
    Pixels out;
    RECT client{};
    GetClientRect(hwnd, &client);
    out.width = client.right;
    out.height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = out.width;
    // A negative height makes the bitmap top-down: its first row is the window's top row, which is
    // what At's index expects. At 32 bits a pixel the rows have no padding either.
    info.bmiHeader.biHeight = -out.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC window = GetDC(hwnd);
    HBITMAP dib = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(window);
    HGDIOBJ previous = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, out.width, out.height, window, 0, 0, SRCCOPY);
    // GDI may batch drawing calls; without the flush the BitBlt might not have reached `bits` when
    // they are read directly.
    GdiFlush();
    // Copied out before the clean-up, because the memory belongs to the bitmap and goes with
    // DeleteObject.
    out.rgb.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + out.width * out.height);
    // A bitmap cannot be deleted while it is selected into a device context, so the previous one
    // is put back first.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(dib);
    ReleaseDC(hwnd, window);
    return out;
}

// A plain top-level dialog that paints its client area white, as the main window does, and
// reflects its children's notifications. It records what reaches its map.
class Surface : public tk::DialogImpl {
public:
    // Returning true makes `result` the answer; returning false leaves the message to the dialog's
    // default processing. Messages without a case go to ReflectNotifications, through which a
    // child control gets its own notifications back.
    bool ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override {
        switch (message) {
        case WM_INITDIALOG:
            initialised = true;
            result = 1;
            return true;
        case WM_PAINT: {
            tk::Rect client;
            tk::GetClientRect(window, client);
            // A non-zero wParam is a canvas supplied by the sender, so it is painted without
            // BeginPaint and EndPaint.
            if (wParam != 0) {
                tk::FillRect(reinterpret_cast<tk::Canvas>(wParam), client, 0xFFFFFFFFu);
            } else {
                tk::PaintInfo paint;
                tk::BeginPaint(window, paint);
                tk::FillRect(paint.hdc, client, 0xFFFFFFFFu);
                tk::EndPaint(window, paint);
            }
            result = 0;
            return true;
        }
        case WM_CTLCOLORSTATIC:
            // lParam is the control that asks and wParam its canvas. Transparent text and the null
            // brush leave the parent's white visible behind the letters.
            coloredStatic = reinterpret_cast<tk::Handle>(lParam);
            tk::SetBkMode(reinterpret_cast<tk::Canvas>(wParam), TRANSPARENT);
            result = reinterpret_cast<intptr_t>(tk::NullBrush());
            return true;
        case kAnswered:
            result = 1234;
            return true;
        case WM_SETTEXT:
            // Counted before either route is taken, so a DefaultProc that came back into this map
            // would show up as a second count.
            ++textsSeen;
            if (!defaultText) return false;
            result = tk::DefaultProc(window, message, wParam, lParam);
            return true;
        default:
            return tk::ReflectNotifications(window, message, wParam, lParam, result);
        }
    }

    HWND Open(int32_t width, int32_t height) {
        tk::Handle handle = Create(nullptr, WS_POPUP | WS_BORDER, 100, 50);
        if (handle == nullptr) return nullptr;
        // Replaces the size given to Create. Width and height are the outer size, so the client
        // area is smaller by the border.
        tk::SetWindowPos(handle, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        tk::ShowWindow(handle, SW_SHOWNOACTIVATE);
        return static_cast<HWND>(handle);
    }

    bool initialised = false;
    tk::Handle coloredStatic = nullptr;
    int textsSeen = 0;
    // Chooses the WM_SETTEXT route: false leaves the message unhandled, true calls DefaultProc
    // from inside the map.
    bool defaultText = false;
};

// ---- Resources and images ------------------------------------------------------------------------

TEST(Win32Resources, LookupByTypeAndId) {
    struct Case {
        const char* name;
        const wchar_t* type;
        int id;
        bool found;
    } const cases[] = {
        {"close glyph", L"PNG", 208, true},      {"close face", L"PNG", 214, true},
        {"type case ignored", L"png", 212, true}, {"no such id", L"PNG", 207, false},
        {"the dialog is no PNG", L"PNG", 309, false}, {"no type", nullptr, 208, false},
    };
    for (const Case& c : cases) {
        ResourceBytes bytes;
        EXPECT_EQ(FindResourceBytes(c.type, c.id, bytes), c.found) << c.name;
        if (c.found) {
            // Must stop the test on failure, since memcmp below reads eight bytes, the length of
            // the PNG signature.
            ASSERT_GE(bytes.size, 8u) << c.name;
            EXPECT_EQ(std::memcmp(bytes.data, "\x89PNG\r\n\x1a\n", 8), 0) << c.name;
        }
    }
}

// ---- Windows ------------------------------------------------------------------------------------

TEST(Win32Dialog, AnswersAsADialogProcedureDoes) {
    Surface surface;
    HWND hwnd = surface.Open(200, 80);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(surface.initialised);
    tk::WindowClass kind = tk::WindowClass::Custom;
    ASSERT_TRUE(tk::GetWindowClass(hwnd, kind));
    EXPECT_EQ(kind, tk::WindowClass::Dialog);

    // The brush of WM_CTLCOLORSTATIC is the procedure's return value; other results go through
    // the dialog's message result.
    EXPECT_EQ(SendMessageW(hwnd, WM_CTLCOLORSTATIC, 0, 0), reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)));
    EXPECT_EQ(SendMessageW(hwnd, kAnswered, 0, 0), 1234);

    // Unhandled: the system's dialog processing sets the text. Handed on by DefaultProc from
    // inside the map: the same, and the map sees the message once.
    SetWindowTextW(hwnd, L"first");
    EXPECT_EQ(tk::GetText(hwnd), L"first");
    surface.defaultText = true;
    // The first text already passed through the map, so the count restarts before the nested call
    // is measured.
    surface.textsSeen = 0;
    EXPECT_TRUE(tk::SetText(hwnd, L"second"));
    EXPECT_EQ(tk::GetText(hwnd), L"second");
    EXPECT_EQ(surface.textsSeen, 1);

    // Esc and Alt+F4 reach the default processing only, which closes nothing.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_TRUE(IsWindow(hwnd));

    ASSERT_TRUE(tk::DestroyWindow(hwnd));
    EXPECT_EQ(surface.m_hWnd, nullptr) << "the slot is cleared with the window";
    EXPECT_FALSE(tk::IsWindow(hwnd));
}

// The main window's template: a hidden popup with a one-pixel border and no title bar.
TEST(Win32Dialog, FromTheProgramsTemplate) {
    Surface surface;
    // Made straight from the template and not through Open, which would resize and show the window
    // and so cover up what is checked here.
    const tk::Handle made = tk::CreateWindowOf(tk::WindowClass::Dialog, nullptr, tk::Rect{0, 0, 10, 10}, 0,
                                               IDD_MAINDLG, &surface, &surface.m_hWnd);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(surface.m_hWnd, made);
    EXPECT_TRUE(surface.initialised);
    HWND hwnd = static_cast<HWND>(made);
    const auto style = static_cast<uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    EXPECT_EQ(style & (WS_POPUP | WS_BORDER | WS_SYSMENU), static_cast<uint32_t>(WS_POPUP | WS_BORDER | WS_SYSMENU));
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together; with the border present, it is the missing
    // WS_DLGFRAME that rules out a title bar.
    EXPECT_EQ(style & WS_DLGFRAME, 0u) << "no caption";
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "created hidden";
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & (WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE), 0);
    EXPECT_EQ(tk::GetText(hwnd), L"");
    RECT outer{};
    RECT client{};
    GetWindowRect(hwnd, &outer);
    GetClientRect(hwnd, &client);
    // The client rectangle starts at 0, so its right edge is its width. The difference holds both
    // edges: one pixel left and one right give 2.
    EXPECT_EQ(outer.right - outer.left - client.right, 2) << "a one-pixel border";
    EXPECT_EQ(outer.bottom - outer.top - client.bottom, 2);
    EXPECT_GT(client.right, 392) << "the nominal size in dialog units, as pixels";
}

TEST(Win32Dialog, StaticTextsAskTheParentForTheirColours) {
    Surface surface;
    HWND hwnd = surface.Open(200, 80);
    tk::Handle text = nullptr;
    const tk::Handle made =
        tk::CreateWindowOf(tk::WindowClass::Static, hwnd, tk::Rect{10, 10, 190, 40}, WS_CHILD | WS_VISIBLE | SS_CENTER,
                           1003, nullptr, &text);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(text, made);
    wchar_t className[32] = {};
    GetClassNameW(static_cast<HWND>(made), className, 32);
    EXPECT_EQ(_wcsicmp(className, L"Static"), 0) << "the system's static class";
    tk::SetText(made, L"MMMMMMMM");
    const Pixels pixels = ReadWindow(hwnd);
    // Checked after ReadWindow, whose forced repaint makes the control paint and ask its parent
    // for colours.
    EXPECT_EQ(surface.coloredStatic, made);
    EXPECT_GT(pixels.Count(10, 10, 190, 40, 0x000000), 20) << "black text";
    // The control covers 180 x 30 = 5400 pixels. More than 3600 of them must be white, which
    // leaves room for the letters and their smoothed edges.
    EXPECT_GT(pixels.Count(10, 10, 190, 40, kWhite), 180 * 20) << "on the white surface: no background of its own";
    EXPECT_EQ(pixels.Count(0, 50, pixels.width, pixels.height, kWhite), pixels.width * (pixels.height - 50))
        << "white around it";
    tk::DestroyWindow(hwnd);
    // `text` is the slot passed at creation: destroying the parent takes the child along and
    // clears it.
    EXPECT_EQ(text, nullptr);
}

// The image button as the main window has it: a superclass of the system's button whose
// reflected custom-draw notifications draw the composed face.
TEST(Win32ImageButton, DrawsItsFaceThroughReflectedCustomDraw) {
    Surface surface;
    HWND hwnd = surface.Open(100, 60);
    std::vector<uint32_t> stages;
    CCustomButton button;
    // Installed before the button exists. The lambda reads button.m_hWnd at each call, so it
    // starts to match once Create has filled in the handle. A reflected notification arrives as
    // OCM__BASE plus the original message number.
    tk::SetMessageHook([&](const tk::Message& m) {
        if (m.window == button.m_hWnd && m.message == OCM__BASE + WM_NOTIFY && m.lParam != 0) {
            const auto* draw = reinterpret_cast<const NMCUSTOMDRAW*>(m.lParam);
            if (draw->hdr.code == NM_CUSTOMDRAW) stages.push_back(draw->dwDrawStage);
        }
    });
    ASSERT_NE(button.Create(hwnd, tk::Rect{40, 20, 56, 36}, WS_CHILD | WS_VISIBLE, 1000), nullptr);
    button.m_backgroundSource = hwnd;
    button.SetImage(208);
    ASSERT_NE(button.m_composed, nullptr);
    EXPECT_EQ(button.m_width, 16);
    EXPECT_EQ(button.m_height, 16);
    wchar_t className[64] = {};
    GetClassNameW(static_cast<HWND>(button.m_hWnd), className, 64);
    EXPECT_NE(std::wstring(className), L"Button") << "a class of its own";
    // The system's button class implements BM_SETSTATE and BM_GETSTATE, so reading BST_PUSHED back
    // shows that messages still reach its procedure.
    SendMessageW(static_cast<HWND>(button.m_hWnd), BM_SETSTATE, TRUE, 0);
    EXPECT_NE(SendMessageW(static_cast<HWND>(button.m_hWnd), BM_GETSTATE, 0, 0) & BST_PUSHED, 0)
        << "the system's button procedure underneath";
    // Back to the unpushed state before the face is read.
    SendMessageW(static_cast<HWND>(button.m_hWnd), BM_SETSTATE, FALSE, 0);

    const Pixels pixels = ReadWindow(hwnd);
    tk::SetMessageHook(nullptr);
    ASSERT_FALSE(stages.empty()) << "no custom-draw notification reached the button";
    EXPECT_EQ(stages.front(), static_cast<uint32_t>(CDDS_PREERASE));
    EXPECT_GE(pixels.Count(40, 20, 56, 36, kWhite), 150) << "white through the clear parts";
    EXPECT_GE(pixels.Count(40, 20, 56, 36, kGlyphGrey), 8) << "the cross at half size";
    int other = 0;
    for (int32_t y = 20; y < 36; ++y) {
        for (int32_t x = 40; x < 56; ++x) {
            const uint32_t c = pixels.At(x, y);
            const int r = static_cast<int>(c >> 16), g = static_cast<int>((c >> 8) & 0xFF), b = static_cast<int>(c & 0xFF);
            // Counts pixels whose channels lie too far apart for a near-grey. kGlyphGrey is 96,
            // 98, 104: r and g differ by 2, b and r by 8, so it passes. kFillBlue, with 61 and 150
            // for r and g, would be counted.
            other += (std::abs(r - g) <= 8 && std::abs(b - r) <= 10) ? 0 : 1;
        }
    }
    EXPECT_EQ(other, 0) << "nothing of a system button face";
    EXPECT_EQ(pixels.Count(0, 0, pixels.width, 20, kWhite), pixels.width * 20);

    // A left press reports the button's id to the parent at once; the release reports nothing.
    Pump();
    SendMessageW(static_cast<HWND>(button.m_hWnd), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    SendMessageW(static_cast<HWND>(button.m_hWnd), WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    int reports = 0;
    MSG msg;
    // The report is posted, so it still waits in the queue after both SendMessageW calls have
    // returned. The filter takes this one message number and leaves others queued; wParam is the
    // id given to Create.
    while (PeekMessageW(&msg, hwnd, UWM_BUTTON_PRESSED, UWM_BUTTON_PRESSED, PM_REMOVE)) {
        ++reports;
        EXPECT_EQ(msg.wParam, 1000u);
        EXPECT_EQ(msg.lParam, 0);
    }
    EXPECT_EQ(reports, 1);
    tk::DestroyWindow(hwnd);
}

TEST(Win32ProgressBar, PaintsTrackAndFillThroughItsOffScreenSurface) {
    Surface surface;
    HWND hwnd = surface.Open(470, 30);
    CProcessBar bar;
    bar.m_min = 0;
    bar.m_max = 100;
    bar.SetFillBitmap(LoadPngHBitmap(212));
    bar.SetTrackBitmap(LoadPngHBitmap(211));
    ASSERT_NE(bar.Create(hwnd, tk::Rect{10, 8, 458, 21}, WS_CHILD | WS_VISIBLE, 0), nullptr);
    EXPECT_NE(tk::GetDlgCtrlID(bar.m_hWnd), 0) << "an id of the toolkit's own";
    struct Case {
        int32_t pos;
        // Width of the fill, pos * 448 / 100 rounded down, as the bar has 458 - 10 = 448 columns:
        // 1 gives 4.48, so 4, and 37 gives 165.76, so 165. Position 150 is beyond m_max and fills
        // the same 448 as 100.
        int32_t blueColumns;
    } const cases[] = {{0, 0}, {1, 4}, {37, 165}, {100, 448}, {150, 448}};
    for (const Case& c : cases) {
        bar.SetPos(c.pos);
        const Pixels pixels = ReadWindow(hwnd);
        int blue = 0;
        // One row is enough for the count; y = 14 lies inside the bar, which spans 8 to 21.
        for (int32_t x = 10; x < 458; ++x) blue += pixels.At(x, 14) == kFillBlue ? 1 : 0;
        EXPECT_EQ(blue, c.blueColumns) << "position " << c.pos;
        if (c.blueColumns > 0) {
            // The last column of a fill that starts at the left edge. For position 37 it is 10 +
            // 165 - 1 = 174; a fill from the right would begin at 293 and leave it unfilled.
            EXPECT_EQ(pixels.At(10 + c.blueColumns - 1, 14), kFillBlue) << "from the left";
        } else {
            EXPECT_EQ(pixels.At(10 + 224, 14), kTrackGrey) << "only the track";
        }
        EXPECT_EQ(pixels.Count(0, 0, pixels.width, 8, kWhite), pixels.width * 8) << "above the bar, position " << c.pos;
        EXPECT_EQ(pixels.Count(0, 21, pixels.width, pixels.height, kWhite), pixels.width * (pixels.height - 21))
            << "below the bar, position " << c.pos;
        // Columns 9 and 458 are the nearest ones outside the bar, whose right edge is exclusive.
        EXPECT_EQ(pixels.At(9, 14), kWhite);
        EXPECT_EQ(pixels.At(458, 14), kWhite);
    }
    tk::DestroyWindow(hwnd);
}

}  // namespace
