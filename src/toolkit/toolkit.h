// The window toolkit the UI classes are written against: windows and child controls at fixed
// pixel rectangles, message dispatch with reflection, an off-screen 2D canvas, PNG images,
// fonts, a question box and the message loop. Backends: toolkit/win32, and toolkit/lite over a host.
//
// Message, style and code numbers are the Win32 values, so the message maps read the same on
// every platform. No platform type appears here: backend state sits behind opaque pointers.
// Function names avoid the Win32 names that <windows.h> turns into macros (SendMessage, ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

// ---- Numbers (skipped where the system headers already define them) ----------------------
#ifndef WM_CREATE
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_MEASUREITEM = 0x002C;
constexpr uint32_t WM_DELETEITEM = 0x002D;
constexpr uint32_t WM_VKEYTOITEM = 0x002E;
constexpr uint32_t WM_CHARTOITEM = 0x002F;
constexpr uint32_t WM_SETFONT = 0x0030;
constexpr uint32_t WM_COMPAREITEM = 0x0039;
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_GETOBJECT = 0x003D;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
constexpr uint32_t WM_CHANGEUISTATE = 0x0127;
constexpr uint32_t WM_UPDATEUISTATE = 0x0128;
constexpr uint32_t WM_QUERYUISTATE = 0x0129;
constexpr uint32_t WM_CTLCOLORMSGBOX = 0x0132;
constexpr uint32_t WM_CTLCOLOREDIT = 0x0133;
constexpr uint32_t WM_CTLCOLORLISTBOX = 0x0134;
constexpr uint32_t WM_CTLCOLORBTN = 0x0135;
constexpr uint32_t WM_CTLCOLORDLG = 0x0136;
constexpr uint32_t WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr uint32_t WM_CTLCOLORSTATIC = 0x0138;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_PARENTNOTIFY = 0x0210;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_PRINTCLIENT = 0x0318;
constexpr uint32_t BM_CLICK = 0x00F5;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t OCM__BASE = WM_USER + 0x1C00;  // reflected messages: 0x2000 + the message

constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_CHILD = 0x40000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_BORDER = 0x00800000u;
constexpr uint32_t WS_SYSMENU = 0x00080000u;
constexpr uint32_t WS_TABSTOP = 0x00010000u;
constexpr uint32_t SS_CENTER = 0x00000001u;
constexpr uint32_t SS_NOTIFY = 0x00000100u;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOREDRAW = 0x0008;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;

constexpr uint32_t RDW_INVALIDATE = 0x0001;
constexpr uint32_t RDW_ERASE = 0x0004;
constexpr uint32_t RDW_NOCHILDREN = 0x0040;
constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
constexpr uint32_t RDW_UPDATENOW = 0x0100;

constexpr uintptr_t MK_LBUTTON = 0x0001;

constexpr uintptr_t VK_TAB = 0x09;
constexpr uintptr_t VK_SHIFT = 0x10;
constexpr uintptr_t VK_RETURN = 0x0D;
constexpr uintptr_t VK_ESCAPE = 0x1B;
constexpr uintptr_t VK_SPACE = 0x20;
constexpr uintptr_t VK_F4 = 0x73;

constexpr uint32_t MB_OK = 0x00;
constexpr uint32_t MB_OKCANCEL = 0x01;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr uint32_t BN_CLICKED = 0;
constexpr uint32_t UIS_SET = 1;
constexpr uint32_t UIS_CLEAR = 2;
constexpr uint32_t UIS_INITIALIZE = 3;
constexpr uint32_t UISF_HIDEFOCUS = 0x1;
constexpr uint32_t UISF_HIDEACCEL = 0x2;
constexpr uintptr_t SC_CLOSE = 0xF060;

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr uint8_t DEFAULT_CHARSET = 1;
#endif

#ifndef NM_CUSTOMDRAW
constexpr uint32_t NM_CUSTOMDRAW = 0xFFFFFFF4u;  // NM_FIRST - 12
constexpr uint32_t CDDS_PREPAINT = 0x00000001;
constexpr uint32_t CDDS_POSTPAINT = 0x00000002;
constexpr uint32_t CDDS_PREERASE = 0x00000003;
constexpr uint32_t CDDS_POSTERASE = 0x00000004;
constexpr uint32_t CDDS_ITEM = 0x00010000;
constexpr uint32_t CDDS_SUBITEM = 0x00020000;
constexpr uint32_t CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
constexpr uint32_t CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
constexpr uint32_t CDDS_ITEMPREERASE = CDDS_ITEM | CDDS_PREERASE;
constexpr uint32_t CDDS_ITEMPOSTERASE = CDDS_ITEM | CDDS_POSTERASE;
constexpr uint32_t CDRF_DODEFAULT = 0x00000000;
constexpr uint32_t CDRF_SKIPDEFAULT = 0x00000004;
#endif

namespace tk {

// A window as the toolkit hands it out. Unique for the life of the process (never reused), so
// a message posted to a window that has gone can be recognised and dropped.
using Handle = platform::Window;

struct Point {
    int32_t x = 0;
    int32_t y = 0;
};

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;  // exclusive
    int32_t bottom = 0;  // exclusive
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
};

inline bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Packing of two 16-bit values into a parameter, as the platform's messages do.
inline intptr_t MakeLParam(int32_t low, int32_t high) {
    return static_cast<intptr_t>(static_cast<uint32_t>((static_cast<uint32_t>(high) & 0xFFFFu) << 16) |
                                 (static_cast<uint32_t>(low) & 0xFFFFu));
}
inline uintptr_t MakeWParam(uint32_t low, uint32_t high) {
    return static_cast<uintptr_t>(((high & 0xFFFFu) << 16) | (low & 0xFFFFu));
}
inline uint32_t LowWord(uintptr_t value) { return static_cast<uint32_t>(value & 0xFFFFu); }
inline uint32_t HighWord(uintptr_t value) { return static_cast<uint32_t>((value >> 16) & 0xFFFFu); }
// Signed coordinates of a mouse message.
inline int32_t PointX(intptr_t lParam) { return static_cast<int16_t>(static_cast<uint16_t>(lParam & 0xFFFF)); }
inline int32_t PointY(intptr_t lParam) { return static_cast<int16_t>(static_cast<uint16_t>((lParam >> 16) & 0xFFFF)); }

// Rounded a * b / c in 64 bits, -1 for c == 0 (the platform's MulDiv).
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// ---- Opaque drawing objects -----------------------------------------------------------------
struct CanvasData;
using Canvas = CanvasData*;  // a drawing target (device context): a surface, an origin, text state
struct BitmapData;
using Bitmap = BitmapData*;  // an opaque device bitmap
struct ImageData;
using Image = ImageData*;  // a decoded image with alpha (32-bit ARGB)
struct TextureData;
using Texture = TextureData*;  // a tiling brush made from an image
struct FontData;
using Font = FontData*;
struct BrushData;
using Brush = BrushData*;

// ---- Records carried by messages --------------------------------------------------------------
struct NotifyHeader {  // WM_NOTIFY's lParam points at one
    Handle hwndFrom = nullptr;
    uintptr_t idFrom = 0;
    uint32_t code = 0;
};

struct CustomDrawInfo {  // an NM_CUSTOMDRAW notification
    NotifyHeader hdr;
    uint32_t dwDrawStage = 0;
    Canvas hdc = nullptr;
    Rect rc;
    uintptr_t dwItemSpec = 0;
    uint32_t uItemState = 0;
    intptr_t lItemlParam = 0;
};

struct Message {
    Handle window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

struct PaintInfo {
    Canvas hdc = nullptr;
    bool erase = false;
    Rect rcPaint;
};

struct WindowPlacement {
    int showCmd = SW_SHOWNORMAL;
    Rect normalPosition;  // screen coordinates
};

struct LogFont {
    int32_t height = 0;  // negative: character height in pixels
    int32_t weight = 0;  // 0: the default weight
    bool italic = false;
    uint8_t charSet = 0;
    std::wstring faceName;
};

// ---- Start-up -------------------------------------------------------------------------------
// Connects to the display; false when there is none. Everything below needs it, except the
// image, bitmap and canvas functions, which work off screen at any time.
bool Initialize();
// Releases what Initialize started (on Windows the COM, socket, GDI+ and control start-ups).
void Shutdown();
// Vertical pixels per inch of the screen (96 when the display does not say).
int ScreenDpiY();

// ---- Message maps ---------------------------------------------------------------------------
class MessageMap {
public:
    virtual ~MessageMap() = default;
    // True when the message was handled; `result` is then the answer.
    virtual bool ProcessWindowMessage(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                      intptr_t& result) = 0;
};

enum class WindowClass {
    Dialog,  // a top-level dialog: WM_INITDIALOG after creation, dialog default processing
    Custom,  // a window class of its own (plain default processing)
    Button,  // a push button: press, capture, click notification, custom-draw notifications
    Static,  // a static text: WM_CTLCOLORSTATIC to the parent, centred text with its font
};

// Creates a window. `map` (may be null) sees every message first; what it leaves goes to the
// class's default processing. `slot` (may be null) receives the handle before the first message
// and is cleared when the window is gone. Child rectangles are in the parent's client
// coordinates; a dialog is created hidden at the given outer size. Null on failure.
Handle CreateWindowOf(WindowClass windowClass, Handle parent, const Rect& rect, uint32_t style, int id,
                      MessageMap* map, Handle* slot);
bool IsWindow(Handle window);
// Destroys the window and its children (WM_DESTROY, then WM_NCDESTROY).
bool DestroyWindow(Handle window);
// From now on the window's messages go to the default processing only (for owners that go
// away before their window).
void DetachMessageMap(Handle window);

intptr_t Send(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Asynchronous, through the platform's post queue; delivered on the main thread.
bool Post(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// The class's default processing of a message.
intptr_t DefaultProc(Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Sees every message sent or dispatched to any window, before the window does (tests count
// paints and texts with it). Null removes it.
using MessageHook = std::function<void(const Message&)>;
void SetMessageHook(MessageHook hook);

Handle GetParent(Handle window);
int GetDlgCtrlID(Handle window);
Handle GetDlgItem(Handle dialog, int id);
bool IsChild(Handle parent, Handle window);
bool GetWindowClass(Handle window, WindowClass& out);
bool GetClientRect(Handle window, Rect& out);
// Screen coordinates of the whole window (a top-level's border included).
bool GetWindowRect(Handle window, Rect& out);
// Converts between client coordinates of two windows; null stands for the screen.
bool MapWindowPoints(Handle from, Handle to, Point* points, int count);

bool SetText(Handle window, const std::wstring& text);
std::wstring GetText(Handle window);

bool InvalidateRect(Handle window, const Rect* rect, bool erase);
bool UpdateWindow(Handle window);
bool RedrawWindow(Handle window, const Rect* rect, uint32_t flags);
// Within WM_PAINT without a canvas in wParam: the canvas of the pending update.
Canvas BeginPaint(Handle window, PaintInfo& paint);
void EndPaint(Handle window, const PaintInfo& paint);

bool ShowWindow(Handle window, int command);
bool IsWindowVisible(Handle window);
bool MoveWindow(Handle window, int32_t x, int32_t y, int32_t width, int32_t height, bool repaint);
bool SetWindowPos(Handle window, Handle insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags);
bool GetWindowPlacement(Handle window, WindowPlacement& out);
bool SetWindowPlacement(Handle window, const WindowPlacement& placement);

Handle SetCapture(Handle window);
bool ReleaseCapture();
Handle GetCapture();
Handle SetFocus(Handle window);
Handle GetFocus();
bool GetCursorPos(Point& out);

// The work area of the monitor nearest to the window (screen coordinates).
bool GetWorkAreaNearest(Handle window, Rect& out);
// Top-left of a window centred in a work area: each division truncating, then kept inside the
// area (right and bottom first, then left and top, which win for a window larger than the area).
Point CenteredPosition(const Rect& window, const Rect& workArea);
// Centres a window without an owner on the work area nearest to it; size and order kept, not
// activated.
bool CenterWindow(Handle window);

// The reflection a parent gives the notifications of its children: the message goes back to
// the child concerned as OCM__BASE + message. False when no child is concerned.
bool ReflectNotifications(Handle parent, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);
// The dialog keyboard: Esc asks IDCANCEL, Enter IDOK (or clicks the focused button), other
// keys go to the focused control. True when the message was a key for this dialog.
bool IsDialogMsg(Handle dialog, const Message& message);

// A modal question box owned by `owner`; posted messages are still delivered while it is
// open. Gives IDOK or IDCANCEL.
int ShowMessageBox(Handle owner, const std::wstring& text, const std::wstring& caption, uint32_t type);

// ---- Keyboard focus cues ----------------------------------------------------------------------
// Whether focus cues are shown in the window's top-level: hidden until the keyboard moves the
// focus (the platform's UI state, WM_QUERYUISTATE), so mouse users never see one.
bool FocusCuesShown(Handle window);

// ---- Accessibility ------------------------------------------------------------------------------
// What assistive technology is told about a window. Only visible windows are exposed; a name or
// text change, a value change and showing or hiding are announced by the backend. An alert is
// raised when it appears with a text, when its text changes while it is shown and when a shown
// static with a text becomes one; a hidden window's value changes are not announced.
enum class AccessibleRole : uint8_t {
    Default,  // by class: a dialog is a window, a static text is text, a button a push button
    Window,
    StaticText,  // named by its text
    ProgressBar,
    PushButton,
    Graphic,
    Alert,   // a static text that ends a road or reports a failure, named by its text
    Hidden,  // not exposed
};

// Also the record a backend keeps per window, whose name is the one given (toolkit/accessible.h).
struct AccessibleInfo {
    AccessibleRole role = AccessibleRole::Hidden;  // resolved: never Default
    std::wstring name;
    bool hasValue = false;  // a range and a value (a progress bar)
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t value = 0;
};

bool SetAccessibleRole(Handle window, AccessibleRole role);
// The name of anything but a static text (whose name is its text).
bool SetAccessibleName(Handle window, const std::wstring& name);
// A range and a value; the value is kept inside the range.
bool SetAccessibleValue(Handle window, int32_t minimum, int32_t maximum, int32_t value);
// Role resolved, name resolved; false when there is no such window.
bool GetAccessibleInfo(Handle window, AccessibleInfo& out);
// The share of the range the value stands for, in whole per cent (truncating); 0 for an empty range.
int32_t AccessiblePercent(const AccessibleInfo& info);

// ---- Images, bitmaps and the canvas ---------------------------------------------------------
// Decodes PNG bytes, alpha (palette transparency included) kept. Null when not a PNG.
Image DecodePng(const void* data, size_t size);
Image LoadImageFile(const std::wstring& path);
// A new 32-bit ARGB image, every pixel transparent.
Image CreateImage(int32_t width, int32_t height);
// An image holding a copy of the bitmap's pixels, opaque.
Image ImageFromBitmap(Bitmap bitmap);
void DestroyImage(Image image);
int32_t ImageWidth(Image image);
int32_t ImageHeight(Image image);
// Un-premultiplied 0xAARRGGBB; false outside the image.
bool ReadImagePixel(Image image, int32_t x, int32_t y, uint32_t& argb);

// Every pixel composited over an opaque colour (0xAARRGGBB): a fully opaque bitmap.
Bitmap FlattenImage(Image image, uint32_t background);
// A new opaque bitmap (contents undefined until drawn).
Bitmap CreateBitmap(int32_t width, int32_t height);
void DestroyBitmap(Bitmap bitmap);
bool GetBitmapSize(Bitmap bitmap, int32_t& width, int32_t& height);
// 0xFFRRGGBB; false outside the bitmap.
bool ReadBitmapPixel(Bitmap bitmap, int32_t x, int32_t y, uint32_t& argb);

// A canvas drawing into a bitmap or an image (the bitmap or image must outlive it).
Canvas CreateCanvas(Bitmap target);
Canvas CreateCanvas(Image target);
void DeleteCanvas(Canvas canvas);
// Logical (0,0) lands at device (x,y); gives the previous origin.
Point SetViewportOrigin(Canvas canvas, int32_t x, int32_t y);

// The whole bitmap scaled into the rectangle (right and bottom exclusive), both axes on their
// own, a plain copy without blending. False for a null bitmap or canvas.
bool StretchCopy(Canvas canvas, const Rect& dest, Bitmap source);
// Copies w x h pixels from (sx,sy) of `source` to (x,y) of `dest`.
bool BlitRect(Canvas dest, int32_t x, int32_t y, int32_t width, int32_t height, Canvas source, int32_t sx,
              int32_t sy);
// Fills with a colour 0xAARRGGBB, blended by its alpha.
void FillRect(Canvas canvas, const Rect& rect, uint32_t argb);
Texture CreateTexture(Image image);  // tiles from the image's (0,0)
void DestroyTexture(Texture texture);
void FillRect(Canvas canvas, const Rect& rect, Texture texture);
// The whole image, alpha-blended, 1:1 at (x,y) or scaled into a rectangle.
void DrawImage(Canvas canvas, Image image, int32_t x, int32_t y);
void DrawImageScaled(Canvas canvas, Image image, const Rect& dest);

int SetBkMode(Canvas canvas, int mode);
uint32_t SetTextColor(Canvas canvas, uint32_t rgb);  // 0x00RRGGBB

Font CreateFontFor(const LogFont& font);
void DeleteFont(Font font);
Brush NullBrush();  // the stock hollow brush: nothing is filled

// ---- Window classes -------------------------------------------------------------------------
// An object with a window of a class of its own.
class WindowImpl : public MessageMap {
public:
    WindowImpl() = default;
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;
    ~WindowImpl() override;

    Handle Create(Handle parent, const Rect& rect, uint32_t style, int id = 0);

    Handle m_hWnd = nullptr;

protected:
    virtual WindowClass ClassOf() const { return WindowClass::Custom; }
};

// An object whose window is a push button, its unhandled messages going to the button's
// default processing.
class ButtonImpl : public WindowImpl {
protected:
    WindowClass ClassOf() const override { return WindowClass::Button; }
};

// A top-level dialog object; Create sends WM_INITDIALOG before it returns.
class DialogImpl : public MessageMap {
public:
    DialogImpl() = default;
    DialogImpl(const DialogImpl&) = delete;
    DialogImpl& operator=(const DialogImpl&) = delete;
    ~DialogImpl() override;

    // The template's nominal size in dialog units becomes pixels; initialisation may replace it.
    // `templateId` names the dialog template where the platform has them (Win32 resources).
    Handle Create(Handle parent, uint32_t style, int32_t widthDlu, int32_t heightDlu, int templateId = 0);

    Handle m_hWnd = nullptr;
};

// A toolkit object owned by its holder and freed with the toolkit's own call when the holder
// goes or holds another. Moves, never copies; null is a normal state.
template <typename Object, void (*Free)(Object)>
class Owned {
public:
    Owned() = default;
    explicit Owned(Object object) : m_object(object) {}
    Owned(Owned&& other) noexcept : m_object(other.Release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Reset(nullptr); }

    // Frees what was held (unless it is `object` itself) and holds `object`.
    void Reset(Object object = nullptr) {
        if (m_object != nullptr && m_object != object) Free(m_object);
        m_object = object;
    }
    // Gives up ownership: the caller frees what this returns.
    Object Release() {
        Object object = m_object;
        m_object = nullptr;
        return object;
    }
    Object Get() const { return m_object; }
    // Passed on as the raw handle where a toolkit call takes one, as the system's handle classes are.
    operator Object() const { return m_object; }

private:
    Object m_object = nullptr;
};

using OwnedBitmap = Owned<Bitmap, DestroyBitmap>;
using OwnedImage = Owned<Image, DestroyImage>;
using OwnedCanvas = Owned<Canvas, DeleteCanvas>;
using OwnedTexture = Owned<Texture, DestroyTexture>;
// A font owned by its holder, deleted with it.
using FontHandle = Owned<Font, DeleteFont>;

// ---- Message loop ---------------------------------------------------------------------------
class MessageFilter {
public:
    virtual ~MessageFilter() = default;
    virtual bool PreTranslateMessage(Message& message) = 0;
};

class IdleHandler {
public:
    virtual ~IdleHandler() = default;
    virtual bool OnIdle() = 0;
};

class MessageLoop {
public:
    void AddMessageFilter(MessageFilter* filter);
    void RemoveMessageFilter(MessageFilter* filter);
    void AddIdleHandler(IdleHandler* handler);
    void RemoveIdleHandler(IdleHandler* handler);

    // The filters, the last added first; true when one consumed the message.
    bool PreTranslateMessage(Message& message);
    // One idle pass over the handlers in the order they were added; false: no more idle work.
    bool OnIdle(int idleCount);
    // Runs until a quit message; gives its code.
    int Run();

private:
    std::vector<MessageFilter*> m_filters;
    std::vector<IdleHandler*> m_idleHandlers;
};

// Ends the running loop with `code`.
void PostQuitMessage(int code);

// The application module: the main thread and each thread's message loop.
class AppModule {
public:
    void Init();
    void Term();
    bool AddMessageLoop(MessageLoop* loop);
    bool RemoveMessageLoop();
    MessageLoop* GetMessageLoop();  // the current thread's, or null

private:
    platform::Mutex m_lock;
    uintptr_t m_mainThread = 0;
    std::map<uintptr_t, MessageLoop*>* m_loops = nullptr;  // by platform::CurrentThreadId
};

// Resource ids travel in the pointer of a name, as the Win32 resource calls take them.
inline const wchar_t* MakeIntResource(int id) {
    return reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(static_cast<uint16_t>(id)));
}
inline bool IsIntResource(const wchar_t* nameOrId) { return (reinterpret_cast<uintptr_t>(nameOrId) >> 16) == 0; }

}  // namespace tk

extern tk::AppModule g_appModule;
