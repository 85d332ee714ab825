// Resumable download of one installer URL into the download folder.
#pragma once

#include <cstdint>
#include <string>

#include "common/url_entry.h"
#include "platform/platform.h"

inline constexpr const wchar_t kInstallerName[] = L"Pelkyn_Setup.exe";
inline constexpr const wchar_t kTemporarySuffix[] = L".tmp";
// Beside the part held: a whole file sent in answer to a resumed request, until it is longer.
inline constexpr const wchar_t kWholeFileSuffix[] = L".whole.tmp";
// The largest installer the stub takes (4 GiB, far above any real one): a transfer that would pass
// it fails with 63, and a temporary file that already holds that much is started afresh.
inline constexpr int64_t kMaxInstallerBytes = int64_t{4} * 1024 * 1024 * 1024;

// The largest installer the stub takes: kMaxInstallerBytes, unless a test has lowered it.
int64_t MaxInstallerBytes();

// What the server of a failed transfer made of the request to continue the temporary file.
enum class ResumeAnswer {
    NotAsked,              // nothing was held, or no answer came (no connection, say)
    Continued,             // it sent the rest (206): this server can finish the part held
    ShorterFile,           // it answered 416 with a file shorter than the part held: a stale
                           // mirror's, or the part is no beginning of any file (junk)
    Refused,               // anything else: a page (a portal's, an error page), a 416 of another
                           // length, a whole file that ended before it grew past the part
};

// Returns the transfer's libcurl result; 23 (nothing can be written) when there is no download
// folder. Out-parameters are written only as follows: finalPath (the full wide path) when a
// rename succeeded; renameError when every rename failed
// (last system error, or 8001 when that is 0); errorText when the result is not 0;
// resumeAnswer (when given) on every call. A refused resume leaves the temporary file as it was;
// a whole file sent instead replaces it once it holds more bytes (and then goes on there).
int DownloadInstaller(const UrlEntry& entry, platform::Window window, uint8_t trustAnchorOnly,
                      std::wstring& finalPath, int32_t& renameError, std::string& errorText,
                      ResumeAnswer* resumeAnswer = nullptr);

// Gives up the part held in the temporary file (empties it), so that the next attempt asks for
// the whole installer. False when it could not (another copy is writing it, or it cannot be
// opened); true also when there is no temporary file (or no download folder to hold one).
bool DiscardPartialDownload();
