// The installer folder and the cached installers in it.
#include "installer/downloads_folder.h"

#include <cstdint>

#include "platform/platform.h"
#include "platform/utf8.h"

std::wstring GetDownloadFolder() {
    const std::wstring profile = platform::ProfileFolder();
    if (!profile.empty()) {
        // Anything of that name counts, even a plain file: later file operations then fail there.
        const std::wstring downloads = profile + platform::kWidePathSeparator + L"Downloads";
        if (platform::PathExists(downloads) || platform::CreateFolder(downloads)) {
            return downloads + platform::kWidePathSeparator;
        }
    }
    const std::wstring program = platform::ProgramPath();
    const size_t cut = program.rfind(platform::kWidePathSeparator);
    if (cut == std::wstring::npos) return std::wstring();
    return program.substr(0, cut + 1);
}

std::string ToNarrow(const std::wstring& wide) { return platform::NarrowFromWide(wide); }

std::string Utf8FromWide(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(wide[i]);
        if (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            // A high surrogate and the low one after it are one character.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
                const uint32_t low = static_cast<uint32_t>(wide[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        platform::AppendUtf8(c, out);
    }
    return out;
}

std::string ReportPathText(const std::wstring& path) {
    std::string narrow;
    if (platform::TryNarrowFromWide(path, narrow)) return narrow;
    // No form in the code page: a '?' for each missing character would name another file, or
    // none, and an empty text would hide which folder it was.
    return kReportPathUtf8Prefix + Utf8FromWide(path);
}

void FindCachedInstallers(std::wstring folder, std::vector<std::wstring>& list) {
    // The folder usually ends with a separator already; the doubled one is harmless.
    for (const platform::DirEntry& entry : platform::FindEntries(folder, L"Pelkyn*.exe")) {
        const std::wstring path = folder + platform::kWidePathSeparator + entry.name;
        if (entry.isRegular) {
            // Only a regular file can be an installer: a pipe or a device named like one
            // would hold the digest for ever.
            list.push_back(path);
        } else if (entry.isDirectory && !entry.isLink && entry.name != L"." && entry.name != L"..") {
            // Depth first, so its files sit where the folder was met; links are never
            // followed, which keeps a link pointing back up from looping.
            FindCachedInstallers(path, list);
        }
    }
}
