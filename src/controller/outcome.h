// Outcome handling on the main thread: status texts, bar resets, reports, endpoint fall-back.
#pragma once

#include <cstdint>
#include <string>

#include "common/notifications.h"
#include "platform/platform.h"

// The few operations the main window offers the outcome handlers.
class OutcomeView {
public:
    virtual ~OutcomeView() = default;
    // Shows an outcome's text in the status line: a failure, or the end of the road, of which
    // assistive technology is alerted.
    virtual void SetStatusText(const std::wstring& text) = 0;
    // Empties the progress bar and forgets the last per-cent shown, so the next run's
    // first progress is drawn whatever its value.
    virtual void ResetProgress() = 0;
    // The window that receives the run's notifications.
    virtual platform::Window Handle() const = 0;
};

// The one entry of a run: the endpoint list from the settings, the first endpoint, and a
// worker for the window (detached: nothing keeps or waits for its thread).
void StartDownload(platform::Window window);

extern const wchar_t kStatusRetrying[];
extern const wchar_t kStatusExhausted[];
extern const wchar_t kStatusVerifyFailed[];
extern const wchar_t kStatusInstallFailed[];

// Both take ownership of `event` (may be null) and return 0.
intptr_t OnDownloadOutcome(OutcomeView& view, uint32_t message, DownloadEvent* event);
intptr_t OnDownloadSuccess(OutcomeView& view, uint32_t message, DownloadEvent* event);
