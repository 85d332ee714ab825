// The image button's face composition, background capture, press report and custom drawing.
#include "ui/custom_button.h"

#include "common/notifications.h"

// Draws a button as a PNG picture over a copy of what another window paints behind it, so that the
// picture's transparent parts seem to show that window. SetImage loads the picture and, once there
// is a window, Compose builds the finished face, capturing the background first if none is held.
// Custom draw then paints that face in the pre-erase stage. A change of size drops the captured
// background, so the next Compose takes a new one. Presses are posted to the parent, on button
// down for the mouse and on the click notification otherwise.
CCustomButton::~CCustomButton() {
    platform::LockGuard guard(m_lock);
    m_composed.Reset();
    m_picture.Clear();
    DiscardBackground();
}

// An empty brush is what makes Compose capture again, so the brush and its bitmap are dropped
// together.
void CCustomButton::DiscardBackground() {
    m_backgroundBrush.Reset();
    m_backgroundBitmap.Reset();
}

void CCustomButton::SetImage(int id) {
    m_picture.Load(tk::MakeIntResource(id), L"PNG");
    if (tk::IsWindow(m_hWnd)) Compose();
}

void CCustomButton::Compose() {
    tk::Rect client;
    tk::GetClientRect(m_hWnd, client);
    if (client.Width() == 0) return;
    platform::LockGuard guard(m_lock);
    m_composed.Reset(tk::CreateImage(client.Width(), client.Height()));
    const tk::OwnedCanvas canvas(tk::CreateCanvas(m_composed));
    if (canvas == nullptr) return;
    if (m_backgroundBrush == nullptr) CaptureBackground();
    // The tile origin is the face's (0,0), so the captured piece lands exactly on it.
    tk::FillRect(canvas, client, m_backgroundBrush);
    // The picture is stretched to the size last recorded by WM_SIZE, while the background fills
    // the client area measured above.
    if (tk::Image picture = m_picture.Get()) tk::DrawImageScaled(canvas, picture, tk::Rect{0, 0, m_width, m_height});
}

void CCustomButton::CaptureBackground() {
    if (m_hWnd == nullptr || m_backgroundSource == nullptr) return;
    DiscardBackground();
    tk::Rect source;
    if (!tk::GetWindowRect(m_backgroundSource, source)) return;
    // The source paints its whole client area into a surface the size of its window.
    const tk::OwnedBitmap sourceBitmap(tk::CreateBitmap(source.Width(), source.Height()));
    const tk::OwnedCanvas sourceCanvas(tk::CreateCanvas(sourceBitmap));
    tk::Send(m_backgroundSource, WM_PAINT, reinterpret_cast<uintptr_t>(sourceCanvas.Get()), 14);

    tk::Rect button;
    tk::GetWindowRect(m_hWnd, button);
    tk::Point corners[2] = {{button.left, button.top}, {button.right, button.bottom}};
    // Null stands for the screen, so the corners go from screen to source coordinates. With the
    // source's client area at (100,100) and the button at (130,150), the piece is cut from
    // (30,50).
    tk::MapWindowPoints(nullptr, m_backgroundSource, corners, 2);

    const int32_t width = button.Width();
    const int32_t height = button.Height();
    const tk::OwnedBitmap pieceBitmap(tk::CreateBitmap(width, height));
    const tk::OwnedCanvas pieceCanvas(tk::CreateCanvas(pieceBitmap));
    tk::BlitRect(pieceCanvas, 0, 0, width, height, sourceCanvas, corners[0].x, corners[0].y);

    m_backgroundBitmap.Reset(tk::ImageFromBitmap(pieceBitmap));
    m_backgroundBrush.Reset(tk::CreateTexture(m_backgroundBitmap));
}

void DrawFocusCue(tk::Canvas canvas, const tk::Rect& rect) {
    if (rect.IsEmpty()) return;
    constexpr uint32_t kCue = 0xFF000000u;
    auto dot = [canvas](int32_t x, int32_t y) {
        // Painting pixels whose x + y is even gives a dotted line that keeps in step around the
        // corners. On a rect from 0 to 4, the top row gets x 0 and 2 and the left column continues
        // at y 2.
        if (((x + y) & 1) == 0) tk::FillRect(canvas, tk::Rect{x, y, x + 1, y + 1}, kCue);
    };
    for (int32_t x = rect.left; x < rect.right; ++x) {
        dot(x, rect.top);
        dot(x, rect.bottom - 1);
    }
    // The corner rows are left out because the loop above has already covered them.
    for (int32_t y = rect.top + 1; y < rect.bottom - 1; ++y) {
        dot(rect.left, y);
        dot(rect.right - 1, y);
    }
}

// The cue sits 3 pixels inside the edge, so a 24 by 24 face gets one from 3 to 21. Anything
// smaller has it on the edge itself.
tk::Rect FocusCueRect(const tk::Rect& client) {
    if (client.Width() < 24 || client.Height() < 24) return client;
    return tk::Rect{client.left + 3, client.top + 3, client.right - 3, client.bottom - 3};
}

intptr_t CCustomButton::OnPreErase(const tk::CustomDrawInfo& draw) {
    // Until a face has been composed, the button draws itself in its standard look.
    if (m_composed == nullptr) return CDRF_DODEFAULT;
    {
        platform::LockGuard guard(m_lock);
        tk::DrawImage(draw.hdc, m_composed, 0, 0);
    }
    if (tk::GetFocus() == m_hWnd && tk::FocusCuesShown(m_hWnd)) {
        tk::Rect client;
        tk::GetClientRect(m_hWnd, client);
        DrawFocusCue(draw.hdc, FocusCueRect(client));
    }
    return CDRF_SKIPDEFAULT;
}

void CCustomButton::OnClicked(tk::Handle window) {
    tk::AccessibleInfo info;
    // A click raised while the mouse button is being released was already reported on button down,
    // so m_releasing keeps it from being posted twice. Clicks that come without a mouse release
    // still pass.
    if (m_releasing || !tk::GetAccessibleInfo(window, info) || info.role != tk::AccessibleRole::PushButton) return;
    tk::Post(tk::GetParent(window), UWM_BUTTON_PRESSED, static_cast<uintptr_t>(tk::GetDlgCtrlID(window)), 0);
}

intptr_t CCustomButton::OnCustomDraw(const tk::CustomDrawInfo& draw, bool& handled) {
    handled = true;
    switch (draw.dwDrawStage) {
    case CDDS_PREERASE:
        return OnPreErase(draw);
    case CDDS_PREPAINT:
    case CDDS_POSTPAINT:
    case CDDS_POSTERASE:
    case CDDS_ITEMPREPAINT:
    case CDDS_ITEMPOSTPAINT:
    case CDDS_ITEMPREERASE:
    case CDDS_ITEMPOSTERASE:
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        return CDRF_DODEFAULT;
    // Clearing handled makes ProcessWindowMessage return false, so an unknown stage is left to the
    // default handling.
    default:
        handled = false;
        return 0;
    }
}

bool CCustomButton::ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                         intptr_t& result) {
    switch (message) {
    case WM_SIZE: {
        const int32_t width = static_cast<int32_t>(tk::LowWord(static_cast<uintptr_t>(lParam)));
        const int32_t height = static_cast<int32_t>(tk::HighWord(static_cast<uintptr_t>(lParam)));
        // The captured piece fits one size only, so it is thrown away when the size really changes
        // and kept when the message repeats the old one.
        if (width != m_width || height != m_height) {
            platform::LockGuard guard(m_lock);
            m_width = width;
            m_height = height;
            DiscardBackground();
        }
        result = 1;
        return true;
    }
    case WM_LBUTTONDOWN:
        // Reported before the button's own press handling, which then runs as usual.
        tk::Post(tk::GetParent(window), UWM_BUTTON_PRESSED, static_cast<uintptr_t>(tk::GetDlgCtrlID(window)), 0);
        return false;
    case WM_LBUTTONUP:
        m_releasing = true;
        // Default handling is called from here, not left to follow a false return, so that
        // m_releasing is set while the resulting click notification comes in.
        result = tk::DefaultProc(window, message, wParam, lParam);
        m_releasing = false;
        return true;
    case OCM__BASE + WM_COMMAND:
        if (tk::HighWord(wParam) != BN_CLICKED) return false;
        OnClicked(window);
        result = 0;
        return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_UPDATEUISTATE:
        // The focus cue comes or goes; the button's own handling follows.
        tk::InvalidateRect(window, nullptr, false);
        return false;
    case OCM__BASE + WM_NOTIFY: {
        const auto* header = reinterpret_cast<const tk::NotifyHeader*>(lParam);
        // The code must be checked before the cast below, because only a custom draw notification
        // carries the larger structure behind this header.
        if (header == nullptr || header->code != NM_CUSTOMDRAW) return false;
        bool handled = false;
        result = OnCustomDraw(*reinterpret_cast<const tk::CustomDrawInfo*>(lParam), handled);
        return handled;
    }
    default:
        return false;
    }
}
