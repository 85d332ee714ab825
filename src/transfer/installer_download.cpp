// Resumable download of one installer URL: bytes go to a temporary file that survives
// failures, and a complete transfer is moved to the installer name (or a numbered one).
#include "transfer/installer_download.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

#include <algorithm>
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

// Where the body of one transfer goes. Without a part held it is appended to the temporary
// file. With one, the answer decides: a 206 that starts at the part's end continues it; a 416 is
// the part complete when its stated total is the part's size; any other 2xx is a whole file sent
// instead, received from its first byte into a file of its own beside the part, which takes the
// part's place once it holds more bytes than the part (and then goes on to its end there); a body
// that ends no longer than the part is dropped (one of the part's own bytes completes it), so a
// portal's page never costs the part.
struct Sink {
    enum class Mode { Undecided, Append, Whole, Ignore, Refused };
    Mode mode = Mode::Undecided;
    CURL* curl = nullptr;
    ProgressData* progress = nullptr;
    std::FILE* part = nullptr;
    std::wstring partPath;
    std::wstring wholePath;
    std::FILE* whole = nullptr;
    std::vector<char> wholeBuffer;  // the whole file's stdio buffer, then the part's once replaced
    int64_t held = 0;          // bytes the part held when the transfer began
    int64_t appended = 0;      // body bytes appended to the part
    int64_t wholeBytes = 0;    // body bytes of a whole file, wherever they are now
    int64_t maxBytes = 0;
    bool replaced = false;     // the whole file has taken the part's place
    bool overLimit = false;
    bool failedWrite = false;
    std::string contentRange;  // of the last answer's headers
    std::string refusal;       // why the answer was not taken, for the report's text
};

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL": the first byte (-1 for "*") and the total (-1 for
// "*" or none). False when the value has neither form.
bool ParseContentRange(const std::string& value, int64_t& first, int64_t& total) {
    std::string text = Lower(value);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    size_t at = text.find_first_not_of(' ');
    if (at == std::string::npos || text.compare(at, 5, "bytes") != 0) return false;
    at = text.find_first_not_of(' ', at + 5);
    if (at == std::string::npos) return false;
    auto number = [&text](size_t& i, int64_t& out) {
        const size_t begin = i;
        out = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 18) out = out * 10 + (text[i++] - '0');
        return i > begin && (i >= text.size() || text[i] < '0' || text[i] > '9');
    };
    first = -1;
    if (text[at] == '*') {
        ++at;
    } else {
        int64_t last = 0;
        if (!number(at, first) || at >= text.size() || text[at++] != '-' || !number(at, last) || last < first) {
            return false;
        }
    }
    if (at >= text.size() || text[at++] != '/') return false;
    total = -1;
    if (at < text.size() && text[at] == '*') return at + 1 == text.size();
    return number(at, total) && at == text.size();
}

size_t CollectHeader(char* data, size_t size, size_t count, void* context) {
    Sink* sink = static_cast<Sink*>(context);
    const size_t bytes = size * count;
    try {
        const std::string line(data, bytes);
        // Each answer (a redirect's too) starts with its status line.
        if (line.rfind("HTTP/", 0) == 0) sink->contentRange.clear();
        const size_t colon = line.find(':');
        if (colon != std::string::npos && Lower(line.substr(0, colon)) == "content-range") {
            sink->contentRange = line.substr(colon + 1);
        }
    } catch (const std::bad_alloc&) {
        // the header is then not known; a 206 without it is refused
    }
    return bytes;
}

// Moves the whole file onto the part's name and appends to it from now on. The part is closed
// first: on Windows an open file can be neither replaced nor renamed.
bool TakePartsPlace(Sink& sink) {
    const bool flushed = std::fflush(sink.whole) == 0;
    std::fclose(sink.whole);
    sink.whole = nullptr;
    std::fflush(sink.part);
    std::fclose(sink.part);
    sink.part = nullptr;
    if (!flushed || platform::MoveFileOnto(sink.wholePath, sink.partPath) != platform::MoveResult::Moved) return false;
    sink.part = OpenLockedTemporaryFile(sink.partPath);
    if (sink.part == nullptr) return false;
    std::setvbuf(sink.part, sink.wholeBuffer.data(), _IOFBF, sink.wholeBuffer.size());
    sink.replaced = true;
    if (sink.progress != nullptr) sink.progress->wholeAnswer = true;
    return true;
}

// Chooses where the body goes from the answer's status and headers, before its first byte.
void Decide(Sink& sink) {
    sink.mode = Sink::Mode::Append;
    if (sink.held <= 0) return;
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    int64_t first = -1, total = -1;
    if (status == 206) {
        if (!ParseContentRange(sink.contentRange, first, total) || first != sink.held) {
            sink.mode = Sink::Mode::Refused;
            sink.refusal = "The answer does not continue the part held\n";
        } else if (length > 0 && length > sink.maxBytes - sink.held) {
            sink.overLimit = true;
        }
        return;
    }
    if (status == 416) {
        sink.mode = Sink::Mode::Ignore;  // judged by its stated total once it has ended
        return;
    }
    if (status < 200 || status >= 300) {
        sink.mode = Sink::Mode::Refused;
        sink.refusal = "The answer to the resumed request is no file (status " + std::to_string(status) + ")\n";
        return;
    }
    sink.whole = OpenLockedTemporaryFile(sink.wholePath);
    if (sink.whole == nullptr || !platform::EmptyOpenFile(sink.whole)) {
        sink.failedWrite = true;
        return;
    }
    std::setvbuf(sink.whole, sink.wholeBuffer.data(), _IOFBF, sink.wholeBuffer.size());
    sink.mode = Sink::Mode::Whole;
}

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    Sink& sink = *static_cast<Sink*>(context);
    const size_t bytes = size * count;
    try {
        if (sink.mode == Sink::Mode::Undecided) Decide(sink);
    } catch (const std::bad_alloc&) {
        sink.failedWrite = true;
    }
    if (sink.overLimit || sink.failedWrite) return 0;
    const int64_t n = static_cast<int64_t>(bytes);
    switch (sink.mode) {
    case Sink::Mode::Undecided:
    case Sink::Mode::Refused:
        return 0;
    case Sink::Mode::Ignore:
        return bytes;
    // The piece that passes the limit is the last one written: the file then holds more than
    // the largest installer, and the next attempt starts afresh.
    case Sink::Mode::Append:
        if ((sink.replaced ? 0 : sink.held) + sink.appended + sink.wholeBytes > sink.maxBytes) {
            sink.overLimit = true;
            return 0;
        }
        if (sink.part == nullptr) return 0;
        if (std::fwrite(data, 1, bytes, sink.part) != bytes) return 0;
        if (sink.replaced) sink.wholeBytes += n; else sink.appended += n;
        return bytes;
    case Sink::Mode::Whole:
        if (sink.wholeBytes > sink.maxBytes) {
            sink.overLimit = true;
            return 0;
        }
        if (std::fwrite(data, 1, bytes, sink.whole) != bytes) return 0;
        sink.wholeBytes += n;
        if (sink.wholeBytes > sink.held) {
            if (!TakePartsPlace(sink)) {
                sink.failedWrite = true;
                return 0;
            }
            sink.mode = Sink::Mode::Append;
        }
        return bytes;
    }
    return 0;
}

// True when the two files hold the same bytes.
bool SameBytes(const std::wstring& a, const std::wstring& b) {
    std::FILE* first = platform::OpenFile(a, "rb");
    std::FILE* second = first != nullptr ? platform::OpenFile(b, "rb") : nullptr;
    bool same = second != nullptr;
    std::vector<char> x(64 * 1024), y(64 * 1024);
    while (same) {
        const size_t n = std::fread(x.data(), 1, x.size(), first);
        const size_t m = std::fread(y.data(), 1, y.size(), second);
        same = n == m && std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin());
        if (n == 0) break;
    }
    if (first != nullptr) std::fclose(first);
    if (second != nullptr) std::fclose(second);
    return same;
}

// How the server of a failed transfer answered the request to continue the part held.
ResumeAnswer JudgeResumeAnswer(const Sink& sink, int result) {
    if (sink.held <= 0 || result == CURLE_OK) return ResumeAnswer::NotAsked;
    long status = 0;
    if (curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
        return ResumeAnswer::NotAsked;
    }
    if (status == 206 && sink.mode == Sink::Mode::Append && !sink.replaced) return ResumeAnswer::Continued;
    int64_t first = -1, total = -1;
    if (status == 416 && ParseContentRange(sink.contentRange, first, total) && first == -1 && total >= 0 &&
        total < sink.held) {
        return ResumeAnswer::ShorterFile;
    }
    return ResumeAnswer::Refused;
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
    // several system calls. The buffers outlive the fcloses below.
    std::vector<char> fileBuffer(256 * 1024);
    if (file != nullptr) std::setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
    CURL* curl = curl_easy_init();
    ProgressData progress;
    progress.window = window;
    // A resumed request may be answered with the whole file, which has the whole limit; the
    // rest of a part is held to what is left of it by the body's writer.
    progress.byteLimit = resumeOffset > 0 ? maxBytes : maxBytes - resumeOffset;
    progress.curl = curl;
    progress.resumeOffset = resumeOffset;
    Sink sink;
    sink.curl = curl;
    sink.progress = &progress;
    sink.part = file;
    sink.partPath = temporaryPath;
    sink.wholePath = folder + kInstallerName + kWholeFileSuffix;
    sink.held = resumeOffset;
    sink.maxBytes = maxBytes;
    if (resumeOffset > 0) sink.wholeBuffer.resize(256 * 1024);
    SetInstallerDownloadOptions(curl, entry.url, resumeOffset, file, trustAnchorOnly, &progress, &debugText);
    if (curl != nullptr) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    }
    int result = curl_easy_perform(curl);
    if (sink.overLimit || (result == CURLE_ABORTED_BY_CALLBACK && progress.overLimit)) {
        result = CURLE_FILESIZE_EXCEEDED;
        debugText += "The answer passed the largest installer size\n";
    } else if (sink.mode == Sink::Mode::Refused) {
        result = CURLE_RANGE_ERROR;
        debugText += sink.refusal;
    } else if (result == CURLE_OK && resumeOffset > 0) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        int64_t first = -1, total = -1;
        if (status == 416) {
            // Nothing is left to send only when the server's file is as long as the part.
            if (!ParseContentRange(sink.contentRange, first, total) || first != -1 || total != resumeOffset) {
                result = CURLE_RANGE_ERROR;
                debugText += "The server's file is not as long as the part held (" + sink.contentRange + ")\n";
            }
        } else if (status != 206 && !sink.replaced) {
            // A whole answer that never grew past the part: the part complete only when it is
            // the same bytes, else a page, and the part stays.
            if (sink.whole != nullptr) {
                std::fflush(sink.whole);
                std::fclose(sink.whole);
                sink.whole = nullptr;
            }
            if (sink.part != nullptr) std::fflush(sink.part);
            const bool same = sink.mode == Sink::Mode::Whole && sink.wholeBytes == resumeOffset &&
                              SameBytes(sink.wholePath, temporaryPath);
            if (!same) {
                result = CURLE_RANGE_ERROR;
                debugText += "The answer to the resumed request is shorter than the part held\n";
            }
        }
    }
    const ResumeAnswer answer = JudgeResumeAnswer(sink, result);
    if (resumeAnswer != nullptr) *resumeAnswer = answer;
    curl_easy_cleanup(curl);
    if (sink.whole != nullptr) std::fclose(sink.whole);
    // A whole answer that has not taken the part's place is of no further use (nor one that an
    // earlier run left behind); one that another copy is writing is not deleted.
    if (platform::PathExists(sink.wholePath)) platform::DeleteFileAt(sink.wholePath);
    if (sink.failedWrite && result == CURLE_OK) result = CURLE_WRITE_ERROR;
    if (sink.part != nullptr) {
        // The last buffered bytes reach the disk only here; a failed flush is a short write.
        if (std::fflush(sink.part) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
        if (std::fclose(sink.part) != 0 && result == CURLE_OK) result = CURLE_WRITE_ERROR;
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
