// Resumable download of one installer URL: bytes go to a temporary file that survives
// failures, and a complete transfer is moved to the installer name (or a numbered one).
#include "transfer/installer_download.h"

#include <cstdio>
#include <string>
#include <vector>

#include "installer/downloads_folder.h"
#include "platform/platform.h"
#include "transfer/http_client.h"

namespace {

constexpr int kNumberedNames = 9999;
constexpr int32_t kRenameFailedWithoutError = 8001;

// Deletes whatever holds the name, then moves the temporary file onto it.
bool MoveOnto(const std::string& temporaryPath, const std::string& target) {
    platform::DeleteFileAt(target);  // a held or missing file simply stays; the rename tells
    return std::rename(temporaryPath.c_str(), target.c_str()) == 0;
}

}  // namespace

std::wstring ToWide(const std::string& narrow) { return platform::WideFromNarrow(narrow); }

int DownloadInstaller(const UrlEntry& entry, platform::Window window, uint8_t verifyFlag, std::string& finalPath,
                      int32_t& renameError, std::string& errorText) {
    std::string debugText;
    const std::string folder = ToNarrow(GetDownloadFolder());
    platform::DebugOutput(folder.c_str());
    const std::string installerPath = folder + kInstallerName;
    platform::DebugOutput(installerPath.c_str());
    const std::string temporaryPath = installerPath + kTemporarySuffix;
    const std::wstring temporaryWide = ToWide(temporaryPath);
    platform::DebugOutput(temporaryPath.c_str());

    // Whatever the temporary file holds is the start of the installer, whichever URL wrote it.
    int64_t resumeOffset = 0;
    if (std::FILE* existing = platform::OpenFile(temporaryWide, "rb")) {
        if (std::fseek(existing, 0, SEEK_END) == 0) {
            const long position = std::ftell(existing);
            if (position > 0) resumeOffset = position;
        }
        std::fclose(existing);
    }

    std::FILE* file = platform::OpenFile(temporaryWide, "ab+");
    // The library hands over 16 KiB pieces; the default stdio buffer would split each into
    // several system calls. The buffer outlives the fclose below.
    std::vector<char> fileBuffer(256 * 1024);
    if (file != nullptr) std::setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
    CURL* curl = curl_easy_init();
    ProgressData progress;
    progress.window = window;
    SetInstallerDownloadOptions(curl, entry.url, resumeOffset, file, verifyFlag, &progress, &debugText);
    int result = curl_easy_perform(curl);
    // The last buffered bytes reach the disk only here; a failed flush is a short write.
    if (file != nullptr && std::fclose(file) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
    curl_easy_cleanup(curl);

    if (result == CURLE_RANGE_ERROR) {
        // The server sends whole files only: a resumed request can never succeed
        // against it, so the next attempt starts from the first byte.
        if (std::FILE* emptied = platform::OpenFile(temporaryWide, "wb")) std::fclose(emptied);
    }
    if (result != CURLE_OK) {
        errorText = debugText;
        return result;
    }

    if (MoveOnto(temporaryPath, installerPath)) {
        finalPath = installerPath;
        return result;
    }
    for (int n = 1; n <= kNumberedNames; ++n) {
        const std::string numbered = folder + "Pelkyn_Setup(" + std::to_string(n) + ").exe";
        if (MoveOnto(temporaryPath, numbered)) {
            finalPath = numbered;
            return result;
        }
    }
    const uint32_t lastError = platform::LastError();
    renameError = lastError != 0 ? static_cast<int32_t>(lastError) : kRenameFailedWithoutError;
    return result;
}
