// CMainDlg: the program's only window. A borderless 566 x 296 popup with the logo, the status
// line, the progress bar and the minimise and close glyphs; after a write failure it switches
// to the error view. It turns the worker's notifications into what the user sees.
#pragma once

#include <cstdint>
#include <string>

#include "controller/outcome.h"
#include "ui/custom_button.h"
#include "ui/process_bar.h"
#include "toolkit/toolkit.h"

enum : int {
    IDC_CLOSE_GLYPH = 1000,
    IDC_MIN_GLYPH = 1001,
    IDC_LOGO = 1002,
    IDC_STATUS_TEXT = 1003,
    IDC_HELP_BUTTON = 1004,
    IDC_CLOSE_BUTTON = 1005,
    IDC_ERROR_TEXT = 1006,
};

constexpr int32_t kMainWidth = 566;
constexpr int32_t kMainHeight = 296;
// The dialog template: WS_POPUP | WS_BORDER | WS_SYSMENU | DS_SETFONT | DS_FIXEDSYS, 392 x 135 units.
constexpr uint32_t kMainDialogStyle = 0x80880048u;
constexpr int32_t kMainDialogWidthDlu = 392;
constexpr int32_t kMainDialogHeightDlu = 135;

extern const wchar_t kStatusStarting[];
extern const wchar_t kCloseQuestion[];
// What assistive technology calls the window (which draws no title) and its controls.
extern const wchar_t kProductName[];
extern const wchar_t kCloseGlyphName[];
extern const wchar_t kMinGlyphName[];
extern const wchar_t kHelpButtonName[];
extern const wchar_t kCloseButtonName[];
extern const wchar_t kProgressName[];

// Font height for a size in tenths of a point: -|MulDiv(dpi, tenths, 720)|.
int32_t FontHeightForTenths(int dpiY, int32_t tenths);
// "下载中......已下载N%" and "下载发生错误,错误码N".
std::wstring ProgressText(int32_t percent);
std::wstring ErrorText(int32_t code);
// Where a drag puts the window: its rectangle at the press, moved by the cursor's travel.
tk::Point DragPosition(const tk::Point& dragCursor, const tk::Rect& dragWindow, const tk::Point& cursor);

class CMainDlg : public tk::DialogImpl, public tk::MessageFilter, public tk::IdleHandler, public OutcomeView {
public:
    CMainDlg() = default;
    ~CMainDlg() override;

    // Creates the window from its template, hidden; initialisation runs inside. Null on failure.
    tk::Handle Create();

    bool PreTranslateMessage(tk::Message& message) override;
    bool OnIdle() override;
    bool ProcessWindowMessage(tk::Handle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              intptr_t& result) override;

    // What outcome handling may do with the window.
    void SetStatusText(const std::wstring& text) override;
    void ResetProgress() override;
    platform::Window Handle() const override { return m_hWnd; }

    // Sets a static's text and repaints the window under it (the statics paint no background).
    void UpdateStaticText(tk::Handle staticWindow, const std::wstring& text);

    intptr_t OnInitDialog();
    void OnDestroy();
    void OnPaint(tk::Canvas given);
    intptr_t OnCtlColorStatic(uintptr_t wParam, intptr_t lParam);
    // A press on the surface (wParam: key flags) or a button's report (wParam: its id). True
    // when handled.
    bool OnLButtonDown(uintptr_t wParam, intptr_t& result);
    void OnLButtonUp();
    void OnMouseMove(uintptr_t wParam);
    void OnProgress(intptr_t lParam);
    void OnFatalError(intptr_t lParam);
    void OnShowMain(intptr_t lParam);
    [[noreturn]] void OnExitApp();

    CCustomButton m_btnClose;
    CCustomButton m_btnMin;
    CCustomButton m_logo;
    CProcessBar m_progress;
    tk::Handle m_status = nullptr;
    tk::FontHandle m_statusFont;
    CCustomButton m_btnHelp;
    CCustomButton m_btnExit;
    tk::Handle m_error = nullptr;
    tk::FontHandle m_errorFont;
    int32_t m_lastPercent = 0;
    tk::Point m_dragCursor;
    tk::Rect m_dragWindow;
    // Set by the press that stored the drag origin, cleared by the release: a move with the button
    // held that began elsewhere (on the bar) has no origin to move from.
    bool m_dragging = false;

private:
    // A push button (a tab stop) with its accessible name; the logo is a graphic.
    void CreateImageButton(CCustomButton& button, const tk::Rect& rect, int id, int pngId, const wchar_t* name);
    tk::Handle CreateStatic(const tk::Rect& rect, int id, tk::FontHandle& font, int32_t tenths);
    void StartDrag();
};
