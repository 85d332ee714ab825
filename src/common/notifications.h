// Every notification posted to the main window, with who posts it and who handles it,
// and the two heap records that travel with them. The range starts at WM_USER + 1000
// so that it stays clear of the numbers the toolkit and the system controls use.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kWmUser = 0x0400;

enum : uint32_t {
    // ProgressCallback (worker thread) -> OnProgress. lParam: per cent, no record.
    UWM_PROGRESS = kWmUser + 1000,
    // worker -> OnDownloadOutcome. lParam: DownloadEvent* or 0.
    UWM_CONFIG_ERROR = kWmUser + 1001,
    // 2026 is not assigned.
    // worker -> OnDownloadOutcome. lParam: DownloadEvent*.
    UWM_VERIFY_ERROR = kWmUser + 1003,
    // worker -> OnDownloadOutcome. lParam: DownloadEvent*.
    UWM_INSTALL_ERROR = kWmUser + 1004,
    // image button (main thread) -> OnLButtonDown. wParam: the button's control id.
    UWM_BUTTON_PRESSED = kWmUser + 1005,
    // worker -> OnDownloadSuccess. lParam: DownloadEvent*.
    UWM_DOWNLOAD_SUCCESS = kWmUser + 1006,
    // worker -> OnDownloadSuccess. lParam: DownloadEvent*.
    UWM_LOCAL_SUCCESS = kWmUser + 1007,
    // report thread, after a delivered success report -> OnExitApp. No parameters.
    UWM_EXIT_APP = kWmUser + 1008,
    // worker -> OnDownloadOutcome. lParam: DownloadEvent*.
    UWM_URL_ERROR = kWmUser + 1009,
    // worker -> OnDownloadOutcome. lParam: DownloadEvent* or 0.
    UWM_SERVER_ERROR = kWmUser + 1010,
    // worker -> OnFatalError. lParam: DownloadEvent* (errorCode kWriteErrorCode).
    UWM_FATAL_ERROR = kWmUser + 1011,
    // worker -> OnShowMain. lParam: kHideMain or kShowMain.
    UWM_SHOW_MAIN = kWmUser + 1012,
};

// UWM_SHOW_MAIN's lParam: the window hides while the installer starts and shows again when the
// start failed.
constexpr intptr_t kHideMain = 0;
constexpr intptr_t kShowMain = 1;

// The transfer result for "the installer could not be written" (libcurl's write error): the
// worker turns it into UWM_FATAL_ERROR, and the window's fatal handler acts on it alone.
constexpr int32_t kWriteErrorCode = 23;
// errorCode of a UWM_VERIFY_ERROR (the md5error report's errid) for a download that matched the
// digest but carries no signature by a pinned key. Rename failures carry the system's code or
// 8001 and also an empty size and path; this one always has both.
constexpr int32_t kErrorSignatureRejected = 8002;

struct DownloadEvent {
    std::string sessionId;
    std::string url;
    std::string detail;
    std::string errorMessage;
    int32_t errorCode = 0;
};

struct ReportRequest {
    int32_t code = 0;
    void* window = nullptr;  // the receiver's platform::Window
    std::string query;
};

// Takes a record out of lParam (null when 0).
inline DownloadEvent* EventFromParam(intptr_t lParam) { return reinterpret_cast<DownloadEvent*>(lParam); }
