// The window toolkit's Win32 backend, under Wine or on Windows: the executable's PNG resources
// and the image services over GDI+, the GDI canvas with its origins, the dialog procedure's
// answers, the button superclass with its reflected custom draw and the bar's painting (the
// loop and what every backend shares: tests/ui/toolkit_behaviour_test). Window contents are
// read back from the windows' own device contexts.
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
#include "ui/toolkit.h"

#ifndef OCM__BASE
#define OCM__BASE (WM_USER + 0x1C00)
#endif

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGlyphGrey = 0x606268;
constexpr uint32_t kTrackGrey = 0xD2D4D8;
constexpr uint32_t kFlatten = 0xD1D6DC;
constexpr uint32_t kFillBlue = 0x3D96FF;
constexpr UINT kAnswered = WM_APP + 7;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(tk::Initialize());
        g_appModule.Init();
    }
    void TearDown() override {
        g_appModule.Term();
        tk::Shutdown();
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

uint32_t BitmapRgb(tk::Bitmap bitmap, int32_t x, int32_t y) {
    uint32_t argb = 0;
    EXPECT_TRUE(tk::ReadBitmapPixel(bitmap, x, y, argb)) << x << "," << y;
    return argb & 0xFFFFFFu;
}

// Every message of the thread that is already queued, handled.
void Pump() {
    MSG msg;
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
    uint32_t At(int32_t x, int32_t y) const { return rgb[static_cast<size_t>(y * width + x)] & 0xFFFFFFu; }
    int Count(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) const {
        int n = 0;
        for (int32_t y = top; y < bottom; ++y) {
            for (int32_t x = left; x < right; ++x) n += At(x, y) == colour ? 1 : 0;
        }
        return n;
    }
};

Pixels ReadWindow(HWND hwnd) {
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
    info.bmiHeader.biHeight = -out.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC window = GetDC(hwnd);
    HBITMAP dib = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(window);
    HGDIOBJ previous = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, out.width, out.height, window, 0, 0, SRCCOPY);
    GdiFlush();
    out.rgb.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + out.width * out.height);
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
            coloredStatic = reinterpret_cast<tk::Handle>(lParam);
            tk::SetBkMode(reinterpret_cast<tk::Canvas>(wParam), TRANSPARENT);
            result = reinterpret_cast<intptr_t>(tk::NullBrush());
            return true;
        case kAnswered:
            result = 1234;
            return true;
        case WM_SETTEXT:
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
        tk::SetWindowPos(handle, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        tk::ShowWindow(handle, SW_SHOWNOACTIVATE);
        return static_cast<HWND>(handle);
    }

    bool initialised = false;
    tk::Handle coloredStatic = nullptr;
    int textsSeen = 0;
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
            ASSERT_GE(bytes.size, 8u) << c.name;
            EXPECT_EQ(std::memcmp(bytes.data, "\x89PNG\r\n\x1a\n", 8), 0) << c.name;
        }
    }
}

TEST(Win32Images, FlattenedBitmapsOfTheBar) {
    struct Case {
        const char* name;
        int id;
        int32_t width, height;
        struct Probe {
            int32_t x, y;
            uint32_t rgb;
        } probes[4];
    } const cases[] = {
        {"fill", 212, 150, 13, {{0, 0, kFillBlue}, {149, 12, kFillBlue}, {75, 6, kFillBlue}, {10, 3, kFillBlue}}},
        {"track", 211, 448, 13, {{0, 0, kFlatten}, {447, 12, kFlatten}, {224, 6, kTrackGrey}, {447, 0, kFlatten}}},
    };
    for (const Case& c : cases) {
        tk::OwnedBitmap bitmap(LoadPngHBitmap(c.id));
        ASSERT_NE(bitmap, nullptr) << c.name;
        int32_t width = 0;
        int32_t height = 0;
        ASSERT_TRUE(tk::GetBitmapSize(bitmap, width, height));
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        for (const auto& p : c.probes) EXPECT_EQ(BitmapRgb(bitmap, p.x, p.y), p.rgb) << c.name << " " << p.x << "," << p.y;
    }
    // Every pixel of the fill, not only the probes.
    tk::OwnedBitmap fill(LoadPngHBitmap(212));
    int wrong = 0;
    for (int32_t y = 0; y < 13; ++y) {
        for (int32_t x = 0; x < 150; ++x) wrong += BitmapRgb(fill, x, y) == kFillBlue ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(Win32Images, DecodedWithAlphaAndMissingOnesNull) {
    tk::OwnedImage glyph(LoadPngBitmap(208));  // 4-bit palette with transparency
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(tk::ImageWidth(glyph), 32);
    uint32_t corner = 0;
    ASSERT_TRUE(tk::ReadImagePixel(glyph, 0, 0, corner));
    EXPECT_EQ(corner >> 24, 0u) << "transparent ground";
    int opaqueGrey = 0;
    for (int32_t i = 0; i < 32; ++i) {
        uint32_t argb = 0;
        if (tk::ReadImagePixel(glyph, i, i, argb) && argb == (0xFF000000u | kGlyphGrey)) ++opaqueGrey;
    }
    EXPECT_GT(opaqueGrey, 10) << "the cross's diagonal";

    EXPECT_EQ(LoadPngBitmap(207), nullptr);
    EXPECT_EQ(LoadPngHBitmap(207), nullptr);
    CImageSlot slot;
    ASSERT_NE(slot.Load(tk::MakeIntResource(210), L"PNG"), nullptr);
    EXPECT_EQ(slot.Load(tk::MakeIntResource(207), L"PNG"), nullptr);
    EXPECT_EQ(slot.Get(), nullptr) << "the image held before is gone";

    const unsigned char bmp[] = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
    EXPECT_EQ(tk::DecodePng(bmp, sizeof bmp), nullptr);
}

// ---- Canvas -------------------------------------------------------------------------------------

TEST(Win32Canvas, StretchDrawBitmapCoversTheRectangleOnly) {
    tk::OwnedBitmap fill(LoadPngHBitmap(212));
    tk::OwnedBitmap target(tk::CreateBitmap(460, 13));
    tk::OwnedCanvas canvas(tk::CreateCanvas(target));
    ASSERT_NE(canvas, nullptr);
    tk::FillRect(canvas, tk::Rect{0, 0, 460, 13}, 0xFFFF0000u);
    EXPECT_NE(StretchDrawBitmap(canvas, fill, 6, 0, 6, 13), 0);  // right == left: nothing
    EXPECT_EQ(BitmapRgb(target, 6, 5), 0xFF0000u);
    EXPECT_NE(StretchDrawBitmap(canvas, fill, 6, 0, 454, 13), 0);
    EXPECT_EQ(StretchDrawBitmap(canvas, nullptr, 0, 0, 10, 10), 0);
    int blue = 0;
    for (int32_t x = 0; x < 460; ++x) blue += BitmapRgb(target, x, 6) == kFillBlue ? 1 : 0;
    EXPECT_EQ(blue, 448);
    EXPECT_EQ(BitmapRgb(target, 5, 6), 0xFF0000u);
    EXPECT_EQ(BitmapRgb(target, 454, 6), 0xFF0000u);
}

TEST(Win32Canvas, ViewportOriginMovesFillsCopiesAndBlits) {
    tk::OwnedBitmap target(tk::CreateBitmap(20, 10));
    tk::OwnedCanvas canvas(tk::CreateCanvas(target));
    tk::FillRect(canvas, tk::Rect{0, 0, 20, 10}, 0xFF000000u);
    const tk::Point previous = tk::SetViewportOrigin(canvas, -10, -5);
    EXPECT_EQ(previous.x, 0);
    EXPECT_EQ(previous.y, 0);
    tk::FillRect(canvas, tk::Rect{10, 5, 12, 7}, 0xFFFFFFFFu);  // lands at device (0,0)-(2,2)
    EXPECT_EQ(BitmapRgb(target, 0, 0), kWhite);
    EXPECT_EQ(BitmapRgb(target, 1, 1), kWhite);
    EXPECT_EQ(BitmapRgb(target, 2, 2), 0u);
    tk::OwnedBitmap fill(LoadPngHBitmap(212));
    EXPECT_TRUE(tk::StretchCopy(canvas, tk::Rect{15, 5, 20, 15}, fill));  // device (5,0)-(10,10)
    EXPECT_EQ(BitmapRgb(target, 5, 0), kFillBlue);
    EXPECT_EQ(BitmapRgb(target, 9, 9), kFillBlue);
    EXPECT_EQ(BitmapRgb(target, 10, 0), 0u);

    // A blit reads the source at its logical coordinates.
    tk::OwnedBitmap copy(tk::CreateBitmap(4, 4));
    tk::OwnedCanvas copyCanvas(tk::CreateCanvas(copy));
    EXPECT_TRUE(tk::BlitRect(copyCanvas, 0, 0, 4, 4, canvas, 10, 5));
    EXPECT_EQ(BitmapRgb(copy, 1, 1), kWhite);
    EXPECT_EQ(BitmapRgb(copy, 3, 3), 0u);
}

// The image button's face, step by step: a captured white background as a tiling brush, the
// 32 x 32 glyph drawn at half size over it, into a 32-bit image.
TEST(Win32Canvas, ComposedFaceShowsTheBackgroundExactlyWhereThePictureIsClear) {
    tk::OwnedBitmap background(tk::CreateBitmap(16, 16));
    tk::OwnedCanvas backgroundCanvas(tk::CreateCanvas(background));
    tk::FillRect(backgroundCanvas, tk::Rect{0, 0, 16, 16}, 0xFFFFFFFFu);
    // Taken while the bitmap is still selected into its canvas, as the capture does.
    tk::OwnedImage piece(tk::ImageFromBitmap(background));
    ASSERT_NE(piece, nullptr);
    tk::OwnedTexture brush(tk::CreateTexture(piece));
    ASSERT_NE(brush, nullptr);

    tk::OwnedImage face(tk::CreateImage(16, 16));
    tk::OwnedCanvas canvas(tk::CreateCanvas(face));
    ASSERT_NE(canvas, nullptr);
    tk::FillRect(canvas, tk::Rect{0, 0, 16, 16}, brush);
    tk::OwnedImage glyph(LoadPngBitmap(208));
    tk::DrawImageScaled(canvas, glyph, tk::Rect{0, 0, 16, 16});
    canvas.Reset();

    int white = 0;
    int dark = 0;
    int notOpaque = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            uint32_t argb = 0;
            ASSERT_TRUE(tk::ReadImagePixel(face, x, y, argb));
            notOpaque += (argb >> 24) == 0xFF ? 0 : 1;
            white += (argb & 0xFFFFFFu) == kWhite ? 1 : 0;
            dark += ((argb >> 16) & 0xFF) < 160 ? 1 : 0;
        }
    }
    EXPECT_EQ(notOpaque, 0);
    EXPECT_GE(white, 150) << "clear parts of the glyph show the white exactly";
    EXPECT_GE(dark, 10) << "the cross";
    uint32_t corner = 0;
    tk::ReadImagePixel(face, 0, 0, corner);
    EXPECT_EQ(corner, 0xFFFFFFFFu);

    // Drawn 1:1 onto a device bitmap, as the button's pre-erase stage does.
    tk::OwnedBitmap screen(tk::CreateBitmap(20, 20));
    tk::OwnedCanvas screenCanvas(tk::CreateCanvas(screen));
    tk::FillRect(screenCanvas, tk::Rect{0, 0, 20, 20}, 0xFF00FF00u);
    tk::DrawImage(screenCanvas, face, 2, 2);
    EXPECT_EQ(BitmapRgb(screen, 1, 1), 0x00FF00u);
    EXPECT_EQ(BitmapRgb(screen, 2, 2), kWhite);
    EXPECT_EQ(BitmapRgb(screen, 18, 18), 0x00FF00u);
    int sameAsFace = 0;
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            uint32_t argb = 0;
            tk::ReadImagePixel(face, x, y, argb);
            sameAsFace += BitmapRgb(screen, x + 2, y + 2) == (argb & 0xFFFFFFu) ? 1 : 0;
        }
    }
    EXPECT_EQ(sameAsFace, 256) << "unscaled";

}

TEST(Win32Canvas, BlitsBetweenImagesAndBitmaps) {
    tk::OwnedBitmap source(tk::CreateBitmap(8, 8));
    tk::OwnedCanvas sourceCanvas(tk::CreateCanvas(source));
    tk::FillRect(sourceCanvas, tk::Rect{0, 0, 8, 8}, 0xFF0000FFu);
    tk::FillRect(sourceCanvas, tk::Rect{4, 4, 8, 8}, 0xFFFF0000u);

    tk::OwnedImage image(tk::CreateImage(4, 4));
    tk::OwnedCanvas imageCanvas(tk::CreateCanvas(image));
    EXPECT_TRUE(tk::BlitRect(imageCanvas, 0, 0, 4, 4, sourceCanvas, 2, 2));
    uint32_t argb = 0;
    tk::ReadImagePixel(image, 0, 0, argb);
    EXPECT_EQ(argb, 0xFF0000FFu);
    tk::ReadImagePixel(image, 3, 3, argb);
    EXPECT_EQ(argb, 0xFFFF0000u);

    // Out of an image, from the logical point its origin gives: (1,1) is the image's (2,2).
    tk::OwnedBitmap back(tk::CreateBitmap(4, 4));
    tk::OwnedCanvas backCanvas(tk::CreateCanvas(back));
    tk::SetViewportOrigin(imageCanvas, 1, 1);
    EXPECT_TRUE(tk::BlitRect(backCanvas, 0, 0, 2, 2, imageCanvas, 1, 1));
    EXPECT_EQ(BitmapRgb(back, 0, 0), 0xFF0000u);
    EXPECT_EQ(BitmapRgb(back, 1, 1), 0xFF0000u);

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
    const tk::Handle made = tk::CreateWindowOf(tk::WindowClass::Dialog, nullptr, tk::Rect{0, 0, 10, 10}, 0,
                                               IDD_MAINDLG, &surface, &surface.m_hWnd);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(surface.m_hWnd, made);
    EXPECT_TRUE(surface.initialised);
    HWND hwnd = static_cast<HWND>(made);
    const auto style = static_cast<uint32_t>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    EXPECT_EQ(style & (WS_POPUP | WS_BORDER | WS_SYSMENU), static_cast<uint32_t>(WS_POPUP | WS_BORDER | WS_SYSMENU));
    EXPECT_EQ(style & WS_DLGFRAME, 0u) << "no caption";
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "created hidden";
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & (WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE), 0);
    EXPECT_EQ(tk::GetText(hwnd), L"");
    RECT outer{};
    RECT client{};
    GetWindowRect(hwnd, &outer);
    GetClientRect(hwnd, &client);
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
    EXPECT_EQ(surface.coloredStatic, made);
    EXPECT_GT(pixels.Count(10, 10, 190, 40, 0x000000), 20) << "black text";
    EXPECT_GT(pixels.Count(10, 10, 190, 40, kWhite), 180 * 20) << "on the white surface: no background of its own";
    EXPECT_EQ(pixels.Count(0, 50, pixels.width, pixels.height, kWhite), pixels.width * (pixels.height - 50))
        << "white around it";
    tk::DestroyWindow(hwnd);
    EXPECT_EQ(text, nullptr);
}

// The image button as the main window has it: a superclass of the system's button whose
// reflected custom-draw notifications draw the composed face.
TEST(Win32ImageButton, DrawsItsFaceThroughReflectedCustomDraw) {
    Surface surface;
    HWND hwnd = surface.Open(100, 60);
    std::vector<uint32_t> stages;
    CCustomButton button;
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
    SendMessageW(static_cast<HWND>(button.m_hWnd), BM_SETSTATE, TRUE, 0);
    EXPECT_NE(SendMessageW(static_cast<HWND>(button.m_hWnd), BM_GETSTATE, 0, 0) & BST_PUSHED, 0)
        << "the system's button procedure underneath";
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
        int32_t blueColumns;
    } const cases[] = {{0, 0}, {1, 4}, {37, 165}, {100, 448}, {150, 448}};
    for (const Case& c : cases) {
        bar.SetPos(c.pos);
        const Pixels pixels = ReadWindow(hwnd);
        int blue = 0;
        for (int32_t x = 10; x < 458; ++x) blue += pixels.At(x, 14) == kFillBlue ? 1 : 0;
        EXPECT_EQ(blue, c.blueColumns) << "position " << c.pos;
        if (c.blueColumns > 0) {
            EXPECT_EQ(pixels.At(10 + c.blueColumns - 1, 14), kFillBlue) << "from the left";
        } else {
            EXPECT_EQ(pixels.At(10 + 224, 14), kTrackGrey) << "only the track";
        }
        EXPECT_EQ(pixels.Count(0, 0, pixels.width, 8, kWhite), pixels.width * 8) << "above the bar, position " << c.pos;
        EXPECT_EQ(pixels.Count(0, 21, pixels.width, pixels.height, kWhite), pixels.width * (pixels.height - 21))
            << "below the bar, position " << c.pos;
        EXPECT_EQ(pixels.At(9, 14), kWhite);
        EXPECT_EQ(pixels.At(458, 14), kWhite);
    }
    tk::DestroyWindow(hwnd);
}

}  // namespace
