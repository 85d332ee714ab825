// The main window: layout, texts, message map, progress and error views, drag, and the ways out.
#include "ui/main_dlg.h"

#include <cstdlib>
#include <cwchar>
#include <memory>

#include "common/notifications.h"
#include "platform/platform.h"
#include "resource_ids.h"
#include "settings.h"
#include "ui/images.h"

const wchar_t kStatusStarting[] = L"下载中......请稍候";
const wchar_t kCloseQuestion[] = L"尚未完成下载，是否取消下载";
const wchar_t kProductName[] = L"Pelkyn";
const wchar_t kCloseGlyphName[] = L"关闭";
const wchar_t kMinGlyphName[] = L"最小化";
const wchar_t kHelpButtonName[] = L"帮助";
const wchar_t kCloseButtonName[] = L"关闭";
const wchar_t kProgressName[] = L"下载进度";

namespace {

const wchar_t kFontFace[] = L"微软雅黑";
constexpr int32_t kStatusFontTenths = 130;
constexpr int32_t kErrorFontTenths = 150;
constexpr uint32_t kChildStyle = WS_CHILD | WS_VISIBLE;
constexpr uint32_t kStaticStyle = WS_CHILD | WS_VISIBLE | SS_CENTER;

const tk::Rect kCloseGlyphRect{534, 16, 550, 32};
const tk::Rect kMinGlyphRect{510, 16, 526, 32};
const tk::Rect kLogoRect{223, 214, 342, 241};
const tk::Rect kStatusRect{50, 90, 516, 118};
const tk::Rect kProgressRect{59, 150, 507, 163};
const tk::Rect kHelpRect{402, 250, 472, 280};
const tk::Rect kExitRect{482, 250, 552, 280};
const tk::Rect kErrorRect{50, 130, 516, 170};

}  // namespace

int32_t FontHeightForTenths(int dpiY, int32_t tenths) { return -std::abs(tk::MulDiv(dpiY, tenths, 720)); }

std::wstring ProgressText(int32_t percent) {
    wchar_t text[256];
    const int length = std::swprintf(text, 256, L"下载中......已下载%d%%", percent);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

std::wstring ErrorText(int32_t code) {
    wchar_t text[256];
    const int length = std::swprintf(text, 256, L"下载发生错误,错误码%d", code);
    return length > 0 ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
}

tk::Point DragPosition(const tk::Point& dragCursor, const tk::Rect& dragWindow, const tk::Point& cursor) {
    return tk::Point{dragWindow.left + cursor.x - dragCursor.x, dragWindow.top + cursor.y - dragCursor.y};
}

CMainDlg::~CMainDlg() {
    // The window goes while every member it reaches is still alive.
    if (m_hWnd != nullptr && tk::IsWindow(m_hWnd)) tk::DestroyWindow(m_hWnd);
}

tk::Handle CMainDlg::Create() {
    return tk::DialogImpl::Create(nullptr, kMainDialogStyle, kMainDialogWidthDlu, kMainDialogHeightDlu, IDD_MAINDLG);
}

bool CMainDlg::PreTranslateMessage(tk::Message& message) { return tk::IsDialogMsg(m_hWnd, message); }

bool CMainDlg::OnIdle() { return false; }

bool CMainDlg::ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                    intptr_t& result) {
    switch (message) {
    case WM_INITDIALOG:
        result = OnInitDialog();
        return true;
    case WM_DESTROY:
        OnDestroy();
        result = 0;
        return true;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        OnPaint(reinterpret_cast<tk::Canvas>(wParam));
        result = 0;
        return true;
    case WM_CTLCOLORSTATIC:
        result = OnCtlColorStatic(wParam, lParam);
        return true;
    case WM_LBUTTONDOWN:
        OnLButtonDown();
        return false;
    case UWM_BUTTON_PRESSED:
        return OnButtonPressed(static_cast<int>(wParam), result);
    case WM_LBUTTONUP:
        OnLButtonUp();
        result = 1;
        return true;
    case WM_MOUSEMOVE:
        OnMouseMove(wParam);
        result = 1;
        return true;
    case UWM_PROGRESS:
        OnProgress(lParam);
        result = 0;
        return true;
    case UWM_CONFIG_ERROR:
    case UWM_VERIFY_ERROR:
    case UWM_INSTALL_ERROR:
    case UWM_URL_ERROR:
    case UWM_SERVER_ERROR:
        result = OnDownloadOutcome(*this, message, EventFromParam(lParam));
        return true;
    case UWM_DOWNLOAD_SUCCESS:
    case UWM_LOCAL_SUCCESS:
        result = OnDownloadSuccess(*this, message, EventFromParam(lParam));
        return true;
    case UWM_FATAL_ERROR:
        OnFatalError(lParam);
        result = 0;
        return true;
    case UWM_SHOW_MAIN:
        OnShowMain(lParam);
        result = 0;
        return true;
    case UWM_EXIT_APP:
        OnExitApp();
    default:
        break;
    }
    // The image buttons draw from their reflected custom-draw notifications.
    return tk::ReflectNotifications(window, message, wParam, lParam, result);
}

void CMainDlg::SetStatusText(const std::wstring& text) {
    // Only the outcomes set the status this way: each tells of a failure or ends the road, so
    // assistive technology is alerted; the text goes first, so the alert carries it.
    UpdateStaticText(m_status, text);
    tk::SetAccessibleRole(m_status, tk::AccessibleRole::Alert);
}

void CMainDlg::ResetProgress() {
    m_progress.SetPos(0);
    m_lastPercent = 0;
}

void CMainDlg::UpdateStaticText(tk::Handle staticWindow, const std::wstring& text) {
    if (!tk::SetText(staticWindow, text)) return;
    tk::Rect rect;
    tk::GetWindowRect(staticWindow, rect);
    tk::Point corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    tk::MapWindowPoints(nullptr, m_hWnd, corners, 2);
    const tk::Rect area{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    tk::InvalidateRect(m_hWnd, &area, true);
}

void CMainDlg::CreateImageButton(CCustomButton& button, const tk::Rect& rect, int id, int pngId, const wchar_t* name) {
    const bool pushButton = id != IDC_LOGO;
    button.Create(m_hWnd, rect, pushButton ? kChildStyle | WS_TABSTOP : kChildStyle, id);
    button.m_backgroundSource = m_hWnd;
    if (!pushButton) tk::SetAccessibleRole(button.m_hWnd, tk::AccessibleRole::Graphic);
    tk::SetAccessibleName(button.m_hWnd, name);
    button.SetImage(pngId);
}

tk::Handle CMainDlg::CreateStatic(const tk::Rect& rect, int id, tk::FontHandle& font, int32_t tenths) {
    const tk::Handle window = tk::CreateWindowOf(tk::WindowClass::Static, m_hWnd, rect, kStaticStyle, id, nullptr, nullptr);
    tk::LogFont description;
    description.height = FontHeightForTenths(tk::ScreenDpiY(), tenths);
    description.charSet = DEFAULT_CHARSET;
    description.faceName = kFontFace;
    font.Reset(tk::CreateFontFor(description));
    tk::Send(window, WM_SETFONT, reinterpret_cast<uintptr_t>(font.Get()), 1);
    return window;
}

intptr_t CMainDlg::OnInitDialog() {
    m_lastPercent = 0;
    if (tk::MessageLoop* loop = g_appModule.GetMessageLoop()) {
        loop->AddMessageFilter(this);
        loop->AddIdleHandler(this);
    }
    tk::SetWindowPos(m_hWnd, nullptr, 0, 0, kMainWidth, kMainHeight, 0);
    tk::CenterWindow(m_hWnd);
    tk::SetAccessibleName(m_hWnd, kProductName);

    CreateImageButton(m_btnClose, kCloseGlyphRect, IDC_CLOSE_GLYPH, IDR_PNG_CLOSE, kCloseGlyphName);
    CreateImageButton(m_btnMin, kMinGlyphRect, IDC_MIN_GLYPH, IDR_PNG_MINIMISE, kMinGlyphName);
    CreateImageButton(m_logo, kLogoRect, IDC_LOGO, IDR_PNG_LOGO, kProductName);

    m_status = CreateStatic(kStatusRect, IDC_STATUS_TEXT, m_statusFont, kStatusFontTenths);
    tk::SetText(m_status, kStatusStarting);

    m_progress.m_min = 0;
    m_progress.m_max = 100;
    m_progress.SetFillBitmap(LoadPngHBitmap(IDR_PNG_FILL));
    m_progress.SetTrackBitmap(LoadPngHBitmap(IDR_PNG_TRACK));
    m_progress.Create(m_hWnd, kProgressRect, kChildStyle, 0);
    tk::SetAccessibleName(m_progress.m_hWnd, kProgressName);
    m_progress.SetPos(0);

    CreateImageButton(m_btnHelp, kHelpRect, IDC_HELP_BUTTON, IDR_PNG_HELP_FACE, kHelpButtonName);
    tk::ShowWindow(m_btnHelp.m_hWnd, SW_HIDE);
    CreateImageButton(m_btnExit, kExitRect, IDC_CLOSE_BUTTON, IDR_PNG_CLOSE_FACE, kCloseButtonName);
    tk::ShowWindow(m_btnExit.m_hWnd, SW_HIDE);

    m_error = CreateStatic(kErrorRect, IDC_ERROR_TEXT, m_errorFont, kErrorFontTenths);
    tk::SetAccessibleRole(m_error, tk::AccessibleRole::Alert);
    tk::ShowWindow(m_error, SW_HIDE);

    StartDownload(m_hWnd);
    return 1;
}

void CMainDlg::OnDestroy() {
    if (tk::MessageLoop* loop = g_appModule.GetMessageLoop()) {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
    }
}

void CMainDlg::OnPaint(tk::Canvas given) {
    tk::Rect client;
    tk::GetClientRect(m_hWnd, client);
    if (given != nullptr) {
        tk::FillRect(given, client, 0xFFFFFFFFu);
        return;
    }
    tk::PaintInfo paint;
    tk::BeginPaint(m_hWnd, paint);
    tk::FillRect(paint.hdc, client, 0xFFFFFFFFu);
    tk::EndPaint(m_hWnd, paint);
}

intptr_t CMainDlg::OnCtlColorStatic(uintptr_t wParam, intptr_t lParam) {
    const auto control = reinterpret_cast<tk::Handle>(lParam);
    if (control == m_status || control == m_error) tk::SetBkMode(reinterpret_cast<tk::Canvas>(wParam), TRANSPARENT);
    return reinterpret_cast<intptr_t>(tk::NullBrush());
}

void CMainDlg::StartDrag() {
    tk::SetCapture(m_hWnd);
    tk::GetCursorPos(m_dragCursor);
    tk::GetWindowRect(m_hWnd, m_dragWindow);
    m_dragging = true;
}

void CMainDlg::OnLButtonDown() { StartDrag(); }

bool CMainDlg::OnButtonPressed(int controlId, intptr_t& result) {
    switch (controlId) {
    case IDC_CLOSE_GLYPH:
        if (tk::ShowMessageBox(m_hWnd, kCloseQuestion, L"", MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
            platform::ExitProcessNow(0);
        }
        return false;
    case IDC_MIN_GLYPH: {
        tk::WindowPlacement placement;
        tk::GetWindowPlacement(m_hWnd, placement);
        placement.showCmd = SW_SHOWMINIMIZED;
        tk::SetWindowPlacement(m_hWnd, placement);
        return false;
    }
    case IDC_HELP_BUTTON:
        platform::OpenUrl(platform::WideFromNarrow(STUB_HELP_URL));
        result = 0;
        return true;
    case IDC_CLOSE_BUTTON:
        platform::ExitProcessNow(0);
    default:
        StartDrag();
        return false;
    }
}

void CMainDlg::OnLButtonUp() {
    m_dragging = false;
    tk::ReleaseCapture();
}

void CMainDlg::OnMouseMove(uintptr_t keyFlags) {
    tk::Point cursor;
    tk::GetCursorPos(cursor);
    if ((keyFlags & MK_LBUTTON) == 0 || !m_dragging) return;
    const tk::Point position = DragPosition(m_dragCursor, m_dragWindow, cursor);
    tk::MoveWindow(m_hWnd, position.x, position.y, kMainWidth, kMainHeight, true);
}

void CMainDlg::OnProgress(intptr_t lParam) {
    const auto percent = static_cast<int32_t>(lParam);
    if (percent == m_lastPercent) return;
    if (percent != 0) {
        m_progress.SetPos(percent);
        tk::SetAccessibleRole(m_status, tk::AccessibleRole::Default);  // the progress is no alert
        UpdateStaticText(m_status, ProgressText(percent));
    }
    m_lastPercent = percent;  // a 0 is remembered without drawing
}

void CMainDlg::OnFatalError(intptr_t lParam) {
    std::unique_ptr<DownloadEvent> event(EventFromParam(lParam));
    if (!event) return;
    const int32_t code = event->errorCode;
    event.reset();
    if (code != kWriteErrorCode) return;
    tk::ShowWindow(m_status, SW_HIDE);
    tk::ShowWindow(m_progress.m_hWnd, SW_HIDE);
    tk::ShowWindow(m_btnHelp.m_hWnd, SW_SHOWNORMAL);
    tk::ShowWindow(m_btnExit.m_hWnd, SW_SHOWNORMAL);
    // The text before the line appears: the alert raised as it appears carries it.
    UpdateStaticText(m_error, ErrorText(code));
    tk::ShowWindow(m_error, SW_SHOWNORMAL);
}

void CMainDlg::OnShowMain(intptr_t lParam) { tk::ShowWindow(m_hWnd, lParam != kHideMain ? SW_SHOWNORMAL : SW_HIDE); }

void CMainDlg::OnExitApp() { platform::ExitProcessNow(0); }
