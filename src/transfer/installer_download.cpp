// Resumable download of one installer URL: bytes go to a temporary file that survives
// failures, and a complete transfer is moved to the installer name (or a numbered one).
#include "transfer/installer_download.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "installer/downloads_folder.h"
#include "platform/platform.h"
#include "transfer/http_client.h"

namespace {

constexpr int kNumberedNames = 9999;
constexpr int32_t kRenameFailedWithoutError = 8001;

std::atomic<int64_t> g_maxBytesOverride{0};

// The temporary file, never through a link, locked against other copies of the program. Null
// when it cannot be opened, or when another copy is writing it: this one must not mix its bytes
// in, so it stores nothing (the transfer then ends with 23).
std::FILE* OpenLockedTemporaryFile(const std::wstring& path) {
    std::FILE* file = platform::OpenTemporaryFile(path);
    if (file != nullptr && !platform::LockFileForWriting(file)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// How the server of a failed transfer answered the request to continue `held` bytes.
ResumeAnswer JudgeResumeAnswer(CURL* curl, int result, int64_t held, int64_t maxBytes) {
    if (held <= 0 || result == CURLE_OK) return ResumeAnswer::NotAsked;
    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
        return ResumeAnswer::NotAsked;
    }
    if (status == 206) return ResumeAnswer::Continued;
    // Only an answer that could be the whole installer makes the part held worth giving up:
    // it must be longer than that part (which is the installer's beginning) and fit the limit.
    // Anything shorter, without a length or with an error status is some page, not the file.
    // (A whole file past what is left of the limit fails on its length alone, 63, unjudged.)
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    const bool wholeFile = result == CURLE_RANGE_ERROR && status >= 200 && status < 300 && length > held &&
                           length <= maxBytes;
    return wholeFile ? ResumeAnswer::RefusedWithWholeFile : ResumeAnswer::RefusedOther;
}

std::wstring TemporaryPathIn(const std::wstring& folder) {
    return folder + kInstallerName + kTemporarySuffix;
}

}  // namespace

int64_t MaxInstallerBytes() {
    const int64_t override = g_maxBytesOverride.load();
    return override > 0 ? override : kMaxInstallerBytes;
}

bool DiscardPartialDownload() {
    // Without a folder the name would be a bare one in the current folder: nothing of ours.
    const std::wstring folder = GetDownloadFolder();
    if (folder.empty()) return true;
    const std::wstring path = TemporaryPathIn(folder);
    if (!platform::PathExists(path)) return true;
    std::FILE* file = OpenLockedTemporaryFile(path);
    if (file == nullptr) return false;
    const bool emptied = platform::EmptyOpenFile(file);
    return std::fclose(file) == 0 && emptied;
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void SetMaxInstallerBytesForTesting(int64_t bytes) { g_maxBytesOverride = bytes; }
#endif

int DownloadInstaller(const UrlEntry& entry, platform::Window window, uint8_t trustAnchorOnly, std::wstring& finalPath,
                      int32_t& renameError, std::string& errorText, ResumeAnswer* resumeAnswer) {
    if (resumeAnswer != nullptr) *resumeAnswer = ResumeAnswer::NotAsked;
    std::string debugText;
    // Names stay wide from the folder on: a user's folder may have no form in the code page.
    const std::wstring folder = GetDownloadFolder();
    if (folder.empty()) {
        // Bare names would land in whatever the current folder is.
        errorText = "No download folder can be found\n";
        return CURLE_WRITE_ERROR;
    }
    platform::DebugOutput(folder);
    const std::wstring installerPath = folder + kInstallerName;
    platform::DebugOutput(installerPath);
    const std::wstring temporaryPath = TemporaryPathIn(folder);
    platform::DebugOutput(temporaryPath);

    // Whatever the temporary file holds is the start of the installer, whichever URL wrote it.
    // It is sized, emptied and appended to through this one open file, never through a link.
    std::FILE* file = OpenLockedTemporaryFile(temporaryPath);
    int64_t resumeOffset = 0;
    if (file != nullptr) {
        const int64_t size = platform::OpenFileSize(file);
        if (size > 0) resumeOffset = size;
    }
    // A temporary file that already holds the largest installer can never become one: it is
    // junk (an endless answer, say) and the download starts from the first byte.
    const int64_t maxBytes = MaxInstallerBytes();
    if (file != nullptr && resumeOffset >= maxBytes && platform::EmptyOpenFile(file)) resumeOffset = 0;
    // The library hands over 16 KiB pieces; the default stdio buffer would split each into
    // several system calls. The buffer outlives the fclose below.
    std::vector<char> fileBuffer(256 * 1024);
    if (file != nullptr) std::setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
    CURL* curl = curl_easy_init();
    ProgressData progress;
    progress.window = window;
    progress.byteLimit = resumeOffset < maxBytes ? maxBytes - resumeOffset : 0;
    progress.curl = curl;
    progress.resumeOffset = resumeOffset;
    SetInstallerDownloadOptions(curl, entry.url, resumeOffset, file, trustAnchorOnly, &progress, &debugText);
    int result = curl_easy_perform(curl);
    if (result == CURLE_ABORTED_BY_CALLBACK && progress.overLimit) {
        result = CURLE_FILESIZE_EXCEEDED;
        debugText += "The answer passed the largest installer size\n";
    }
    const ResumeAnswer answer = JudgeResumeAnswer(curl, result, resumeOffset, maxBytes);
    if (resumeAnswer != nullptr) *resumeAnswer = answer;
    curl_easy_cleanup(curl);
    if (file != nullptr) {
        // The last buffered bytes reach the disk only here; a failed flush is a short write.
        if (std::fflush(file) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
        if (std::fclose(file) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
    }
    if (result != CURLE_OK) {
        errorText = debugText;
        return result;
    }

    // A name is freed only when its file is what stops the move; once the temporary file is
    // gone (vanished, or taken by another process) no further name is touched.
    for (int n = 0; n <= kNumberedNames; ++n) {
        const std::wstring target =
            n == 0 ? installerPath : folder + L"Pelkyn_Setup(" + std::to_wstring(n) + L").exe";
        const platform::MoveResult moved = platform::MoveFileOnto(temporaryPath, target);
        if (moved == platform::MoveResult::Moved) {
            finalPath = target;
            return result;
        }
        if (moved == platform::MoveResult::SourceGone) break;
    }
    const uint32_t lastError = platform::LastError();
    renameError = lastError != 0 ? static_cast<int32_t>(lastError) : kRenameFailedWithoutError;
    return result;
}
