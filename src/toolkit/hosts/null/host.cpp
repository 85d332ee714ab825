// The null host of the lite window layer: top-levels are rectangles on a screen in memory that
// shows their presented pictures; input is queued by the caller and handed over by the loop,
// as a window system would. No display and no toolkit beyond the layer's renderer.
#include "toolkit/hosts/null/null_host.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "platform/posted_queue.h"
#include "toolkit/lite/host.h"

namespace tk {
namespace {

struct TopLevel {
    uintptr_t id = 0;  // the layer's
    Rect rect;         // outer, screen coordinates
    bool shown = false;
    bool minimised = false;
    Bitmap screen = nullptr;  // what the screen shows of it: the presented parts of its picture
    ~TopLevel() { DestroyBitmap(screen); }
};

struct Question {
    bool open = false;
    std::wstring text;
    int answer = 0;
};

struct State {
    std::vector<std::unique_ptr<TopLevel>> tops;  // creation order: later ones on top
    std::deque<std::function<void()>> input;
    std::vector<bool*> loops;  // running loops' quit flags, innermost last
    bool paint = false;
    bool idle = false;
    Point pointer;
    bool buttonDown = false;
    uintptr_t grab = 0;  // the top-level the button went down in
    uintptr_t focus = 0;
    Question question;
    std::function<void()> turnHook;
    std::vector<std::pair<Handle, lite::AccessibleEvent>> accessible;
};

State& S() {
    static auto* state = new State;
    return *state;
}

TopLevel* Of(lite::HostWindow top) { return static_cast<TopLevel*>(top); }

TopLevel* FindTop(uintptr_t id) {
    for (const auto& top : S().tops) {
        if (top->id == id) return top.get();
    }
    return nullptr;
}

bool OnScreen(const TopLevel& top) { return top.shown && !top.minimised; }

TopLevel* TopAt(Point p) {
    const auto& tops = S().tops;
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if (OnScreen(**it) && (*it)->rect.Contains(p)) return it->get();
    }
    return nullptr;
}

void Pointer(uintptr_t id, uint32_t message, Point screen, bool held) {
    S().input.push_back([=] {
        TopLevel* top = FindTop(id);
        if (top == nullptr || S().question.open) return;  // the question is modal
        lite::OnPointer(id, message, Point{screen.x - top->rect.left, screen.y - top->rect.top}, held);
    });
}

// ---- The host table --------------------------------------------------------------------------------

lite::HostWindow CreateTopLevel(uintptr_t id, const Rect& outer) {
    auto top = std::make_unique<TopLevel>();
    top->id = id;
    top->rect = outer;
    S().tops.push_back(std::move(top));
    return S().tops.back().get();
}

void DestroyTopLevel(lite::HostWindow handle) {
    auto& tops = S().tops;
    if (S().grab == Of(handle)->id) S().grab = 0;
    if (S().focus == Of(handle)->id) S().focus = 0;
    tops.erase(std::remove_if(tops.begin(), tops.end(), [handle](const auto& t) { return t.get() == handle; }),
               tops.end());
}

void SetBounds(lite::HostWindow handle, const Rect& outer, bool, bool) { Of(handle)->rect = outer; }

void Show(lite::HostWindow handle, const Point& position) {
    TopLevel* top = Of(handle);
    top->rect = Rect{position.x, position.y, position.x + top->rect.Width(), position.y + top->rect.Height()};
    top->shown = true;
}

void Hide(lite::HostWindow handle) { Of(handle)->shown = false; }

void Minimise(lite::HostWindow handle, bool minimised) { Of(handle)->minimised = minimised; }

void Present(lite::HostWindow handle, const Rect& area) {
    TopLevel* top = Of(handle);
    const Bitmap picture = lite::PictureOf(top->id);
    if (picture == nullptr) return;
    int32_t width = 0;
    int32_t height = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    GetBitmapSize(picture, width, height);
    if (!GetBitmapSize(top->screen, screenWidth, screenHeight) || screenWidth != width || screenHeight != height) {
        DestroyBitmap(top->screen);
        top->screen = CreateBitmap(width, height);
        Canvas black = CreateCanvas(top->screen);
        FillRect(black, Rect{0, 0, width, height}, 0xFF000000u);
        DeleteCanvas(black);
    }
    Canvas from = CreateCanvas(picture);
    Canvas to = CreateCanvas(top->screen);
    BlitRect(to, area.left, area.top, area.Width(), area.Height(), from, area.left, area.top);
    DeleteCanvas(to);
    DeleteCanvas(from);
}

bool WorkArea(const Rect&, Rect& out) {
    out = nullhost::kScreen;
    return true;
}

bool PointerPosition(Point& out) {
    out = S().pointer;
    return true;
}

int ScreenDpi() { return 96; }

void RunLoop() {
    bool quit = false;
    S().loops.push_back(&quit);
    while (!quit) nullhost::RunOnce(10);
    S().loops.pop_back();
}

void QuitLoop() {
    if (!S().loops.empty()) *S().loops.back() = true;
}

int QuestionBox(lite::HostWindow, const std::wstring& text, const std::wstring&, uint32_t type) {
    Question& q = S().question;
    q = Question{true, text, 0};
    while (q.answer == 0) nullhost::RunOnce(10);
    const int answer = q.answer;
    q = Question{};
    return (type & 0x0Fu) == MB_OKCANCEL ? answer : IDOK;
}

void Schedule(lite::Task task) {
    if (task == lite::Task::Paint) {
        S().paint = true;
    } else {
        S().idle = true;
    }
}

void Accessibility(lite::HostWindow, uintptr_t window, lite::AccessibleEvent event) {
    S().accessible.emplace_back(reinterpret_cast<Handle>(window), event);
}

const lite::Host kHost = {
    CreateTopLevel,  DestroyTopLevel, SetBounds,   Show,    Hide,     Minimise, Present,      WorkArea,
    PointerPosition, ScreenDpi,       QuestionBox, RunLoop, QuitLoop, Schedule, Accessibility,
};

}  // namespace

bool Initialize() {
    if (!lite::Started()) lite::Start(kHost);
    return true;
}

void Shutdown() {}

namespace nullhost {

void RunOnce(int timeoutMs) {
    State& s = S();
    if (s.turnHook) {
        const std::function<void()> hook = s.turnHook;
        hook();
    }
    bool worked = false;
    if (!s.input.empty()) {
        const std::function<void()> event = std::move(s.input.front());
        s.input.pop_front();
        event();
        worked = true;
    }
    const bool waiting = !worked && !s.paint && !s.idle;
    pollfd posted{platform::PostedQueueDescriptor(), POLLIN, 0};
    if (posted.fd < 0 || poll(&posted, 1, waiting ? timeoutMs : 0) > 0) {
        lite::DeliverPosted();
        worked = true;
    }
    if (s.paint) {
        s.paint = false;
        lite::RunTask(lite::Task::Paint);
    }
    if (s.idle && !worked && s.input.empty()) {
        s.idle = false;
        lite::RunTask(lite::Task::Idle);
    }
}

bool IsSettled() { return S().input.empty() && !S().paint && !lite::PaintPending(); }

void SetTurnHook(std::function<void()> hook) { S().turnHook = std::move(hook); }

uint32_t ScreenPixel(Point screen) {
    const TopLevel* shown = TopAt(screen);
    uint32_t argb = 0;
    if (shown == nullptr || !ReadBitmapPixel(shown->screen, screen.x - shown->rect.left, screen.y - shown->rect.top, argb)) {
        return 0x000000;
    }
    return argb & 0xFFFFFFu;
}

bool IsShown(Handle topLevel) {
    const lite::HostWindow host = lite::HostWindowOf(topLevel);
    return host != nullptr && OnScreen(*Of(host));
}

bool WindowRect(Handle topLevel, Rect& out) {
    const lite::HostWindow host = lite::HostWindowOf(topLevel);
    if (host == nullptr) return false;
    out = Of(host)->rect;
    return true;
}

void MovePointer(Point screen) {
    State& s = S();
    s.pointer = screen;
    if (s.buttonDown && s.grab != 0) {
        Pointer(s.grab, WM_MOUSEMOVE, screen, true);
    } else if (TopLevel* top = TopAt(screen)) {
        Pointer(top->id, WM_MOUSEMOVE, screen, s.buttonDown);
    }
}

void PressButton(bool down) {
    State& s = S();
    if (down == s.buttonDown) return;
    s.buttonDown = down;
    if (down) {
        TopLevel* top = TopAt(s.pointer);
        s.grab = top != nullptr ? top->id : 0;
        if (top != nullptr) Pointer(top->id, WM_LBUTTONDOWN, s.pointer, false);
        return;
    }
    const uintptr_t target = s.grab;
    s.grab = 0;
    if (target != 0) Pointer(target, WM_LBUTTONUP, s.pointer, true);
}

void KeyEvent(uintptr_t virtualKey, bool down, bool alt, bool shift) {
    S().input.push_back([=] {
        Question& q = S().question;
        if (q.open) {
            if (down && virtualKey == VK_RETURN) q.answer = IDOK;
            if (down && virtualKey == VK_ESCAPE) q.answer = IDCANCEL;
            return;
        }
        if (S().focus != 0) lite::OnKey(S().focus, virtualKey, down, alt, shift);
    });
}

void FocusWindow(Handle topLevel) {
    const lite::HostWindow host = lite::HostWindowOf(topLevel);
    S().focus = host != nullptr ? Of(host)->id : 0;
}

void CloseWindow(Handle topLevel) {
    const lite::HostWindow host = lite::HostWindowOf(topLevel);
    if (host == nullptr) return;
    const uintptr_t id = Of(host)->id;
    S().input.push_back([id] { lite::OnClose(id); });
}

std::vector<std::pair<Handle, lite::AccessibleEvent>> TakeAccessibleEvents() {
    std::vector<std::pair<Handle, lite::AccessibleEvent>> events;
    events.swap(S().accessible);
    return events;
}

bool QuestionOpen(std::wstring* text) {
    if (text != nullptr) *text = S().question.text;
    return S().question.open;
}

}  // namespace nullhost
}  // namespace tk
