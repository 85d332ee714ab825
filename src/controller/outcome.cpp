// Outcome handling on the main thread: what the user sees, which report goes out,
// and whether the next configuration endpoint is tried.
#include "controller/outcome.h"

#include <memory>
#include <utility>

#include "controller/endpoints.h"
#include "controller/report_queue.h"
#include "controller/worker.h"
#include "protocol/base64.h"
#include "protocol/report.h"

const wchar_t kStatusRetrying[] = L"下载异常，正在准备重新下载...";
const wchar_t kStatusExhausted[] = L"下载异常，请重新打开APP进行下载";
const wchar_t kStatusVerifyFailed[] = L"安装包校验异常，请重新打开APP进行下载";
const wchar_t kStatusInstallFailed[] = L"打开安装包失败，请重新打开APP进行下载";

namespace {

void SendReport(platform::Window window, int32_t code, std::string query) {
    ReportRequest request;
    request.code = code;
    request.window = window;
    request.query = std::move(query);
    QueueReport(std::move(request));
}

// Copies the record's fields and releases it; a null record reads as empty.
DownloadEvent TakeEvent(DownloadEvent* event) {
    std::unique_ptr<DownloadEvent> owned(event);
    return owned ? *owned : DownloadEvent{};
}

}  // namespace

void StartDownload(platform::Window window) {
    AppendConfiguredServers();
    g_serverIndex = 0;
    // The worker sees a complete endpoint list.
    StartDownloadWorker(window);
}

intptr_t OnDownloadOutcome(OutcomeView& view, uint32_t message, DownloadEvent* record) {
    const DownloadEvent e = TakeEvent(record);
    const platform::Window window = view.Handle();

    switch (message) {
    case UWM_URL_ERROR: {
        view.SetStatusText(kStatusRetrying);
        // The encoder's table lines go out from the writer thread: a full pipe must not hold the window.
        const Base64Encoder encoder;
        QueueStandardOutput(encoder.TableLines());
        SendReport(window, UWM_URL_ERROR,
                   UrlErrorQuery(e.errorCode, e.sessionId, e.url, e.errorMessage, encoder, LongestServerUrl()));
        break;
    }
    case UWM_SERVER_ERROR:
        view.SetStatusText(kStatusRetrying);
        if (AdvanceServer()) {
            StartDownloadWorker(window);
        } else {
            view.SetStatusText(kStatusExhausted);
        }
        break;
    case UWM_CONFIG_ERROR:
        view.ResetProgress();
        view.SetStatusText(kStatusRetrying);
        SendReport(window, UWM_CONFIG_ERROR, JsonErrorQuery(e.sessionId, e.url, LongestServerUrl()));
        if (AdvanceServer()) {
            StartDownloadWorker(window);
        } else {
            SendReport(window, UWM_CONFIG_ERROR, DownloadErrorQuery(e.sessionId, e.url, LongestServerUrl()));
            view.SetStatusText(kStatusExhausted);
        }
        break;
    case UWM_VERIFY_ERROR:
        view.SetStatusText(kStatusVerifyFailed);
        view.ResetProgress();
        SendReport(window, UWM_VERIFY_ERROR, Md5ErrorQuery(e.errorCode, e.detail, e.sessionId, e.url, LongestServerUrl()));
        break;
    case UWM_INSTALL_ERROR:
        view.SetStatusText(kStatusInstallFailed);
        view.ResetProgress();
        SendReport(window, UWM_INSTALL_ERROR, InstallErrorQuery(e.sessionId, e.url, LongestServerUrl()));
        break;
    default:
        break;
    }
    return 0;
}

intptr_t OnDownloadSuccess(OutcomeView& view, uint32_t message, DownloadEvent* record) {
    const DownloadEvent e = TakeEvent(record);
    if (message != UWM_DOWNLOAD_SUCCESS && message != UWM_LOCAL_SUCCESS) return 0;
    const std::string query =
        message == UWM_DOWNLOAD_SUCCESS ? SuccessQuery(e.sessionId, e.url, LongestServerUrl()) : SuccessLocalQuery(e.sessionId, e.url, LongestServerUrl());
    // The window is hidden from here on; the queue arms the watchdog that ends the process
    // should no endpoint take the report.
    SendReport(view.Handle(), static_cast<int32_t>(message), query);
    return 0;
}
