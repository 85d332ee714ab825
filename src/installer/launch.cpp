// Starting a verified installer and watching its process by name until no copy is left.
#include "installer/launch.h"

#include <vector>

#include "platform/platform.h"

namespace {

constexpr int kStartChecks = 26;
constexpr uint32_t kPollMs = 200;

// ASCII letters only: the result must not depend on the C locale of the moment.
std::wstring LowerUnits(std::wstring text) {
    for (wchar_t& unit : text) {
        if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
    }
    return text;
}

}  // namespace

const wchar_t kInstallerProcessName[] = L"pelkyn_setup.exe";

bool AnyProcessRunning(const std::vector<std::wstring>& exeNames) {
    std::vector<std::wstring> names;
    if (!platform::ListProcessNames(names)) {
        platform::DebugOutput("can't create snapshot");
        return false;
    }
    for (const std::wstring& name : names) {
        const std::wstring lower = LowerUnits(name);
        for (const std::wstring& wanted : exeNames) {
            if (lower == wanted) return true;
        }
    }
    return false;
}

bool IsProcessRunning(const std::wstring& exeName) { return AnyProcessRunning({exeName}); }

std::wstring WatchedProcessName(const std::string& path) {
    size_t cut = path.rfind(platform::kPathSeparator);
    const size_t slash = path.rfind('/');
    if (cut == std::string::npos || (slash != std::string::npos && slash > cut)) cut = slash;
    const std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    return LowerUnits(platform::WideFromNarrow(file));
}

std::vector<std::wstring> WatchedProcessNames(const std::string& path) {
    std::vector<std::wstring> names{WatchedProcessName(path)};
    if (names[0] != kInstallerProcessName) names.emplace_back(kInstallerProcessName);
    return names;
}

namespace {

bool StartAndWatch(const std::string& path, platform::HeldFile* held) {
    if (path.empty()) return false;
    const bool opened = platform::ShellOpenFile(path);
    if (held != nullptr) held->Close();
    if (!opened) return false;

    // The started file's own name: a numbered download or a cached copy under another name
    // runs under that name. The fixed name too: the installer may hand over to a copy of
    // itself under it and end, and the installation goes on there.
    const std::vector<std::wstring> watched = WatchedProcessNames(path);
    bool started = false;
    for (int check = 0; check < kStartChecks && !started; ++check) {
        started = AnyProcessRunning(watched);
        if (!started) platform::SleepMs(kPollMs);
    }
    if (!started) return false;

    while (AnyProcessRunning(watched)) platform::SleepMs(kPollMs);
    platform::DeleteFileAt(path);  // a file that cannot be deleted still counts as installed
    return true;
}

}  // namespace

bool LaunchInstaller(const std::string& path) { return StartAndWatch(path, nullptr); }

bool LaunchInstaller(platform::HeldFile& held) {
    if (!held.IsOpen()) return false;
    const std::string path = held.Path();
    return StartAndWatch(path, &held);
}
