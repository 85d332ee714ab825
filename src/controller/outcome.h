// Outcome handling on the main thread: status texts, bar resets, reports, endpoint fall-back.
#pragma once

#include <cstdint>
#include <string>

#include "controller/notifications.h"

// The few operations the main window offers the outcome handlers.
class OutcomeView {
public:
    virtual ~OutcomeView() = default;
    virtual void SetStatusText(const std::wstring& text) = 0;  // UpdateStaticText on m_status
    virtual void ResetProgress() = 0;                           // SetPos(0), m_lastPercent = 0
    virtual platform::Window Handle() const = 0;
};

extern const wchar_t kStatusRetrying[];
extern const wchar_t kStatusExhausted[];
extern const wchar_t kStatusVerifyFailed[];
extern const wchar_t kStatusInstallFailed[];

// Both take ownership of `event` (may be null) and return 0.
intptr_t OnDownloadOutcome(OutcomeView& view, uint32_t message, DownloadEvent* event);
intptr_t OnDownloadSuccess(OutcomeView& view, uint32_t message, DownloadEvent* event);
