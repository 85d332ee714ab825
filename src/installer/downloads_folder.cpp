// The installer folder and the cached installers in it.
#include "installer/downloads_folder.h"

#include "platform/platform.h"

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

void FindCachedInstallers(std::string folder, std::vector<std::string>& list) {
    // The folder usually ends with a separator already; the doubled one is harmless.
    for (const platform::DirEntry& entry : platform::FindEntries(folder, "Pelkyn*.exe")) {
        const std::string path = folder + platform::kPathSeparator + entry.name;
        if (entry.isRegular) {
            // Only a regular file can be an installer: a pipe or a device named like one
            // would hold the digest for ever.
            list.push_back(path);
        } else if (entry.isDirectory && !entry.isLink && entry.name != "." && entry.name != "..") {
            // Depth first, so its files sit where the folder was met; links are never
            // followed, which keeps a link pointing back up from looping.
            FindCachedInstallers(path, list);
        }
    }
}
