// The download worker: one attempt against the current endpoint, reported step by step
// as posted notifications. It never touches the window and never waits for the main thread.
#include "controller/worker.h"

#include <string>
#include <vector>

#include "common/notifications.h"
#include "controller/endpoints.h"
#include "installer/downloads_folder.h"
#include "installer/launch.h"
#include "installer/md5.h"
#include "installer/signature.h"
#include "platform/platform.h"
#include "protocol/client_id.h"
#include "protocol/config.h"
#include "transfer/http_client.h"
#include "transfer/installer_download.h"

namespace {

DownloadEvent* NewEvent(const std::string& sessionId) {
    auto* event = new DownloadEvent;
    event->sessionId = sessionId;
    return event;
}

// Posts a record-carrying notification; the record belongs to the receiver from here on.
bool PostEvent(platform::Window window, uint32_t message, DownloadEvent* event) {
    return platform::Post(window, message, 0, reinterpret_cast<intptr_t>(event));
}

// The held file's bytes, for the signer check: what is checked is what stays held until it starts.
class HeldSource : public installer_signature::ByteSource {
public:
    explicit HeldSource(const platform::HeldFile& file)
        : m_file(file), m_size(file.Size() > 0 ? static_cast<uint64_t>(file.Size()) : 0) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override {
        unsigned char* bytes = static_cast<unsigned char*>(out);
        size_t done = 0;
        while (done < length) {
            const int64_t got = m_file.ReadAt(static_cast<int64_t>(offset + done), bytes + done, length - done);
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

private:
    const platform::HeldFile& m_file;
    uint64_t m_size;
};

// True when the held file may be started: no signer pins are set, or it carries a pinned signature.
bool MayStart(const platform::HeldFile& held) {
    const std::vector<std::string> pins = installer_signature::Pins();
    if (pins.empty()) return true;
    return held.IsOpen() && installer_signature::Check(HeldSource(held), pins) == installer_signature::Verdict::Accepted;
}

// Starts the held installer with the window hidden; a start that failed shows the window again.
bool StartHeldInstaller(platform::Window window, platform::HeldFile& held) {
    platform::Post(window, UWM_SHOW_MAIN, 0, kHideMain);
    if (LaunchInstaller(held)) return true;
    platform::Post(window, UWM_SHOW_MAIN, 0, kShowMain);
    return false;
}

// The file's size in decimal; empty for no path or a file whose status cannot be read.
std::string FileSizeText(const std::wstring& path) {
    const int64_t size = platform::FileSizeAt(path);
    return size >= 0 ? std::to_string(static_cast<long long>(size)) : std::string();
}

// The step that writes the installer failed: the URL's failure, then the fatal notification
// that shows the write-failure view. The records are the main thread's once posted.
void PostWriteFailure(platform::Window window, const std::string& sessionId, const std::string& url,
                      const std::string& errorText) {
    DownloadEvent* event = NewEvent(sessionId);
    event->url = url;
    event->errorCode = kWriteErrorCode;
    event->errorMessage = errorText;
    PostEvent(window, UWM_URL_ERROR, event);
    DownloadEvent* fatal = new DownloadEvent;
    fatal->errorCode = kWriteErrorCode;
    PostEvent(window, UWM_FATAL_ERROR, fatal);
}

}  // namespace

unsigned DownloadThreadProc(void* argument) {
    platform::SleepMs(1000);
    platform::Window window = argument;
    if (window == nullptr) return 0;

    const std::string osLabel = GetOsLabel();
    const std::string bitnessLabel = GetBitnessLabel();
    const std::string processNumber = ProcessNumberText(platform::CurrentProcessId());

    UrlEntry endpoint;
    if (!CurrentServer(endpoint)) return 0;

    const std::string body =
        FetchUrlToString(BuildConfigRequestUrl(endpoint.url, osLabel, bitnessLabel, processNumber));
    if (body.empty()) {
        platform::Post(window, UWM_SERVER_ERROR, 0, 0);
        return 0;
    }

    const ConfigAnswer answer = ReadConfigAnswer(body);
    if (answer.kind == ConfigAnswer::Kind::RootNotObject) {
        platform::Post(window, UWM_CONFIG_ERROR, 0, 0);
        return 0;
    }
    const std::string& expectedMd5 = answer.expectedMd5;
    const std::string& sessionId = answer.sessionId;
    if (expectedMd5.empty() || answer.entries.empty()) {
        // Hereafter the event belongs to the main thread.
        PostEvent(window, UWM_CONFIG_ERROR, NewEvent(sessionId));
        return 0;
    }

    // Without a folder every name would be a bare one in the current folder: nothing is looked
    // for or written there, as when the folder cannot be written.
    const std::wstring folder = GetDownloadFolder();
    if (folder.empty()) {
        PostWriteFailure(window, sessionId, answer.entries.front().url, "No download folder can be found\n");
        return 0;
    }
    std::vector<std::wstring> cached;
    FindCachedInstallers(folder, cached);
    for (const std::wstring& path : cached) {
        // Held from its digest check until the installer has started: what runs is what matched.
        platform::HeldFile held;
        if (!held.Open(path)) continue;
        // A file larger than any installer can never match; it is passed over unread, or one
        // large download of something else would hold up the start for as long as its digest.
        if (held.Size() > MaxInstallerBytes()) continue;
        if (!FileMatchesMd5(expectedMd5, held) || !MayStart(held)) continue;
        if (StartHeldInstaller(window, held)) {
            PostEvent(window, UWM_LOCAL_SUCCESS, NewEvent(sessionId));
            return 0;
        }
    }

    // Whether a server of this run continued the part held, and whether one said that its file
    // is shorter than the part.
    bool partContinued = false;
    bool shorterFileSeen = false;
    for (const UrlEntry& entry : answer.entries) {
        DownloadEvent* event = NewEvent(sessionId);
        event->url = entry.url;
        std::wstring finalPath;
        int32_t renameError = 0;
        std::string errorText;

        ResumeAnswer resume = ResumeAnswer::NotAsked;
        const int result = entry.url.empty()
                               ? 0
                               : DownloadInstaller(entry, window, entry.trustAnchorOnly, finalPath, renameError, errorText, &resume);
        partContinued = partContinued || resume == ResumeAnswer::Continued;
        shorterFileSeen = shorterFileSeen || resume == ResumeAnswer::ShorterFile;
        if (result != 0) {
            event->errorCode = result;
            event->errorMessage = errorText;
            PostEvent(window, UWM_URL_ERROR, event);  // the event is the main thread's now
            if (result == kWriteErrorCode) {
                DownloadEvent* fatal = new DownloadEvent;
                fatal->errorCode = kWriteErrorCode;
                PostEvent(window, UWM_FATAL_ERROR, fatal);
                return 0;
            }
            continue;
        }

        platform::HeldFile held;
        if (!finalPath.empty()) held.Open(finalPath);
        const bool digestMatches = FileMatchesMd5(expectedMd5, held);
        const bool mayStart = digestMatches && MayStart(held);
        if (mayStart) {
            PostEvent(window, StartHeldInstaller(window, held) ? UWM_DOWNLOAD_SUCCESS : UWM_INSTALL_ERROR, event);
            return 0;
        }

        // A download that matches the digest but not the signer pins counts as a failed digest.
        event->errorCode = digestMatches ? kErrorSignatureRejected : renameError;
        const int64_t heldSize = held.Size();
        const std::string sizeText =
            heldSize >= 0 ? std::to_string(static_cast<long long>(heldSize)) : FileSizeText(finalPath);
        const std::string digest = held.IsOpen() ? FileMd5Hex(held) : FileMd5Hex(finalPath);
        event->detail = sizeText + "|" + digest + "|" + ReportPathText(finalPath);
        held.Close();
        // Bytes that failed the check are of no use to anyone; left behind, the junk of an
        // endless answer would keep the disk full for every later attempt.
        if (!finalPath.empty()) platform::DeleteFileAt(finalPath);
        PostEvent(window, UWM_VERIFY_ERROR, event);
        if (renameError != 0) return 0;
    }

    // No server of this run continued the part held, and one has a file shorter than it: the
    // part may be junk (what an endless answer left) that no server can ever finish, and it is
    // given up for the next run. A stale mirror before one that continues it never costs it.
    if (shorterFileSeen && !partContinued) DiscardPartialDownload();
    PostEvent(window, UWM_SERVER_ERROR, NewEvent(sessionId));
    return 0;
}

void StartDownloadWorker(void* window) { platform::StartThread(DownloadThreadProc, window); }
