// The lite layer's input and loop: pointer events routed by capture and hit-testing, keys to
// the focus, posted messages and the idle pass through the running loop's filters.
#include "platform/posted_queue.h"
#include "toolkit/lite/tree.h"

namespace tk {
namespace lite {

MessageLoop* RunningLoop() { return S().loops.empty() ? nullptr : S().loops.back(); }

// A message from the queue or from input: the running loop's filters first, then the window.
void Deliver(Message message) {
    if (Find(message.window) == nullptr) return;  // the window has gone: dropped
    MessageLoop* loop = RunningLoop();
    if (loop == nullptr || !loop->PreTranslateMessage(message)) {
        Send(message.window, message.message, message.wParam, message.lParam);
    }
    if (message.message != WM_MOUSEMOVE && message.message != WM_PAINT) ScheduleIdle();
}

uintptr_t HitTest(Win* w, Point client) {
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Win* child = Find(*it);
        if (child == nullptr || !child->visible || !child->rect.Contains(client)) continue;
        // A static text without the notify style lets the press through to its parent.
        if (child->windowClass == WindowClass::Static && (child->style & SS_NOTIFY) == 0) continue;
        return HitTest(child, Point{client.x - child->rect.left, client.y - child->rect.top});
    }
    return w->id;
}

void DeliverMouse(uintptr_t topId, uint32_t message, Point surface, bool buttonHeld) {
    Win* top = Find(topId);
    if (top == nullptr) return;
    const Point client{surface.x - top->border, surface.y - top->border};
    uintptr_t target = S().capture != 0 && Find(S().capture) != nullptr ? S().capture : HitTest(top, client);
    Win* t = Find(target);
    if (t == nullptr) return;
    Point local = client;
    if (TopOf(t) == top) {
        const Point origin = ClientOriginInTop(t);
        local = Point{surface.x - origin.x, surface.y - origin.y};
    } else {
        Point screen = ClientOriginOnScreen(top);
        screen.x += client.x;
        screen.y += client.y;
        MapWindowPoints(nullptr, HandleOf(target), &screen, 1);
        local = screen;
    }
    uintptr_t keys = 0;
    if (message == WM_LBUTTONDOWN) keys |= MK_LBUTTON;
    if (message == WM_MOUSEMOVE && buttonHeld) keys |= MK_LBUTTON;
    Deliver(Message{HandleOf(target), message, keys, MakeLParam(local.x, local.y)});
}

void IdlePass() {
    S().idleScheduled = false;
    MessageLoop* loop = RunningLoop();
    if (loop != nullptr) loop->OnIdle(0);
}

void ScheduleIdle() {
    State& s = S();
    if (s.idleScheduled || RunningLoop() == nullptr) return;
    s.idleScheduled = true;
    s.host->schedule(Task::Idle);
}

void OnPointer(uintptr_t window, uint32_t message, Point surface, bool buttonHeld) {
    DeliverMouse(window, message, surface, buttonHeld);
}

void OnKey(uintptr_t window, uintptr_t virtualKey, bool down, bool alt, bool shift) {
    Win* top = Find(window);
    if (top == nullptr) return;
    S().shiftDown = shift;
    uint32_t message = down ? WM_KEYDOWN : WM_KEYUP;
    if (alt) message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    uintptr_t target = top->id;
    Win* focus = Find(S().focus);
    if (focus != nullptr && TopOf(focus) == top) target = focus->id;
    Deliver(Message{HandleOf(target), message, virtualKey, 1});
}

void DeliverPosted() {
    for (int i = 0; i < 64; ++i) {
        platform::PostedMessage posted;
        if (!platform::TakePosted(posted, 0)) break;
        Deliver(Message{posted.window, posted.message, posted.wParam, posted.lParam});
    }
}

void RunTask(Task task) {
    switch (task) {
    case Task::Paint:
        PaintPass();
        break;
    case Task::Idle:
        IdlePass();
        break;
    }
}

}  // namespace lite

using namespace lite;

Handle SetCapture(Handle window) {
    State& s = S();
    const uintptr_t previous = s.capture;
    if (Find(window) == nullptr) return HandleOf(previous);
    s.capture = IdOf(window);
    if (previous != 0 && previous != s.capture) {
        Send(HandleOf(previous), WM_CAPTURECHANGED, 0, reinterpret_cast<intptr_t>(window));
    }
    return HandleOf(previous);
}

bool ReleaseCapture() {
    State& s = S();
    const uintptr_t previous = s.capture;
    s.capture = 0;
    if (previous != 0) Send(HandleOf(previous), WM_CAPTURECHANGED, 0, 0);
    return true;
}

Handle GetCapture() { return Find(S().capture) != nullptr ? HandleOf(S().capture) : nullptr; }

Handle SetFocus(Handle window) {
    State& s = S();
    const uintptr_t previous = Find(s.focus) != nullptr ? s.focus : 0;
    const uintptr_t next = Find(window) != nullptr ? IdOf(window) : 0;
    if (previous == next) return HandleOf(previous);
    s.focus = next;
    if (previous != 0) {
        Send(HandleOf(previous), WM_KILLFOCUS, reinterpret_cast<uintptr_t>(HandleOf(next)), 0);
        Announce(Find(previous), AccessibleEvent::FocusLost);
    }
    if (next != 0) {
        Send(HandleOf(next), WM_SETFOCUS, reinterpret_cast<uintptr_t>(HandleOf(previous)), 0);
        Announce(Find(next), AccessibleEvent::FocusGained);
    }
    return HandleOf(previous);
}

Handle GetFocus() { return Find(S().focus) != nullptr ? HandleOf(S().focus) : nullptr; }

bool GetCursorPos(Point& out) { return S().initialized && S().host->pointerPosition(out); }

int MessageLoop::Run() {
    State& s = S();
    if (!s.initialized) return 0;
    s.loops.push_back(this);
    ScheduleIdle();
    s.host->runLoop();
    s.loops.pop_back();
    return s.quitCode;
}

void PostQuitMessage(int code) {
    State& s = S();
    s.quitCode = code;
    if (s.initialized) s.host->quitLoop();
}

}  // namespace tk
