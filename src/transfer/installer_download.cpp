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

int64_t MaxInstallerBytes() {
    const int64_t override = g_maxBytesOverride.load();
    return override > 0 ? override : kMaxInstallerBytes;
}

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

}  // namespace

std::wstring ToWide(const std::string& narrow) { return platform::WideFromNarrow(narrow); }

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void SetMaxInstallerBytesForTesting(int64_t bytes) { g_maxBytesOverride = bytes; }
#endif

int DownloadInstaller(const UrlEntry& entry, platform::Window window, uint8_t verifyFlag, std::wstring& finalPath,
                      int32_t& renameError, std::string& errorText) {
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
    const std::wstring temporaryPath = installerPath + kTemporarySuffix;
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
    SetInstallerDownloadOptions(curl, entry.url, resumeOffset, file, verifyFlag, &progress, &debugText);
    int result = curl_easy_perform(curl);
    if (result == CURLE_ABORTED_BY_CALLBACK && progress.overLimit) {
        result = CURLE_FILESIZE_EXCEEDED;
        debugText += "The answer passed the largest installer size\n";
    }
    curl_easy_cleanup(curl);
    if (file != nullptr) {
        // The last buffered bytes reach the disk only here; a failed flush is a short write.
        if (std::fflush(file) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
        // The server sends whole files only: a resumed request can never succeed
        // against it, so the next attempt starts from the first byte.
        if (result == CURLE_RANGE_ERROR) platform::EmptyOpenFile(file);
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
