// Resumable download of one installer URL into the download folder.
#pragma once

#include <cstdint>
#include <string>

#include "common/url_entry.h"
#include "platform/platform.h"

inline constexpr const wchar_t kInstallerName[] = L"Pelkyn_Setup.exe";
inline constexpr const wchar_t kTemporarySuffix[] = L".tmp";
// The largest installer the stub takes (4 GiB, far above any real one): a transfer that would pass
// it fails with 63, and a temporary file that already holds that much is started afresh.
inline constexpr int64_t kMaxInstallerBytes = int64_t{4} * 1024 * 1024 * 1024;

// Narrow (ANSI code page / UTF-8) to wide; empty on failure.
std::wstring ToWide(const std::string& narrow);

// Returns the transfer's libcurl result; 23 (nothing can be written) when there is no download
// folder. Out-parameters are written only as follows: finalPath (the full wide path) when a
// rename succeeded; renameError when every rename failed
// (last system error, or 8001 when that is 0); errorText when the result is not 0.
int DownloadInstaller(const UrlEntry& entry, platform::Window window, uint8_t verifyFlag,
                      std::wstring& finalPath, int32_t& renameError, std::string& errorText);
