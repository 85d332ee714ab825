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

std::wstring WatchedProcessName(const std::wstring& path) {
    size_t cut = path.rfind(platform::kWidePathSeparator);
    const size_t slash = path.rfind(L'/');
    if (cut == std::wstring::npos || (slash != std::wstring::npos && slash > cut)) cut = slash;
    return LowerUnits(cut == std::wstring::npos ? path : path.substr(cut + 1));
}

std::vector<std::wstring> WatchedProcessNames(const std::wstring& path) {
    std::vector<std::wstring> names{WatchedProcessName(path)};
    if (names[0] != kInstallerProcessName) names.emplace_back(kInstallerProcessName);
    return names;
}

namespace {

bool StartAndWatch(const std::wstring& path, platform::HeldFile* held) {
    if (path.empty()) return false;
    const platform::StartResult opened = platform::ShellOpenFile(path, held);
    if (held != nullptr) held->Close();
    if (opened == platform::StartResult::Failed) return false;

    // The started file's own name: a numbered download or a cached copy under another name
    // runs under that name. The fixed name too: the installer may hand over to a copy of
    // itself under it and end, and the installation goes on there.
    const std::vector<std::wstring> watched = WatchedProcessNames(path);
    // A start the system itself reports has happened, even when the process ends before any
    // listing shows it; only a start the shell does not report on is looked for by name.
    bool started = opened == platform::StartResult::ProcessStarted;
    for (int check = 0; check < kStartChecks && !started; ++check) {
        started = AnyProcessRunning(watched);
        if (!started) platform::SleepMs(kPollMs);
    }
    if (!started) return false;

    // Ended only when two listings in a row show none of the names: a process list is not
    // read at one instant everywhere (Linux reads it entry by entry), so a hand-over in the
    // middle of a listing can miss both the process that ended and the one it started.
    for (int emptyListings = 0; emptyListings < 2;) {
        emptyListings = AnyProcessRunning(watched) ? 0 : emptyListings + 1;
        if (emptyListings < 2) platform::SleepMs(kPollMs);
    }
    platform::DeleteFileAt(path);  // a file that cannot be deleted still counts as installed
    return true;
}

}  // namespace

bool LaunchInstaller(const std::wstring& path) { return StartAndWatch(path, nullptr); }

bool LaunchInstaller(platform::HeldFile& held) {
    if (!held.IsOpen()) return false;
    const std::wstring path = held.Path();
    return StartAndWatch(path, &held);
}
