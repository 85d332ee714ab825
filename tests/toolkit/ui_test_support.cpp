// What the window tests share on either host: screenshots' pixels, points, colours and the
// plain parent window.
#include "toolkit/ui_test_support.h"

#include <algorithm>
#include <cstdlib>

namespace uitest {

uint32_t Shot::At(int32_t x, int32_t y) const {
    if (!Contains(x, y)) return 0xFFFFFFFFu;
    return pixels[static_cast<size_t>(y - rect.top) * static_cast<size_t>(rect.Width()) +
                  static_cast<size_t>(x - rect.left)];
}

tk::Point ScreenPoint(tk::Handle window, int32_t x, int32_t y) {
    tk::Point p{x, y};
    tk::MapWindowPoints(window, nullptr, &p, 1);
    return p;
}

int ChannelDistance(uint32_t a, uint32_t b) {
    const int r = std::abs(Red(a) - Red(b));
    const int g = std::abs(Green(a) - Green(b));
    const int bl = std::abs(Blue(a) - Blue(b));
    return std::max(r, std::max(g, bl));
}

// ---- TestParent --------------------------------------------------------------------------------

TestParent::TestParent(Painter painter) : m_painter(std::move(painter)) {}

TestParent::~TestParent() {
    if (m_hWnd != nullptr && tk::IsWindow(m_hWnd)) tk::DestroyWindow(m_hWnd);
}

bool TestParent::CreateShown() {
    if (Create(nullptr, WS_POPUP | WS_BORDER, 392, 135) == nullptr) return false;
    tk::SetWindowPos(m_hWnd, nullptr, 0, 0, 566, 296, 0);
    tk::CenterWindow(m_hWnd);
    tk::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    return true;
}

size_t TestParent::Count(uint32_t message) const {
    size_t n = 0;
    for (const tk::Message& m : received) n += m.message == message ? 1 : 0;
    return n;
}

bool TestParent::ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                      intptr_t& result) {
    received.push_back(tk::Message{window, message, wParam, lParam});
    switch (message) {
    case WM_PAINT:
    case WM_PRINTCLIENT: {
        tk::Rect client;
        tk::GetClientRect(window, client);
        tk::PaintInfo paint;
        tk::Canvas canvas = reinterpret_cast<tk::Canvas>(wParam);
        if (canvas == nullptr) canvas = tk::BeginPaint(window, paint);
        if (m_painter) {
            m_painter(canvas, client);
        } else {
            tk::FillRect(canvas, client, 0xFFFFFFFFu);
        }
        if (wParam == 0) tk::EndPaint(window, paint);
        result = 0;
        return true;
    }
    default:
        return tk::ReflectNotifications(window, message, wParam, lParam, result);
    }
}

}  // namespace uitest
