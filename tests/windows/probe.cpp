// The second program of the Win32 tests. Started under an installer's name (as the shell starts
// a downloaded installer, without arguments) it runs until the test releases it; otherwise its
// argument says what to report:
//   --os-label FILE      writes "major minor build label bitness" of this process's view to FILE
//   --single-instance    exit code 0 when it got the single-instance guard, 3 when another copy holds it
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include "platform/platform.h"
#include "protocol/client_id.h"

namespace {

constexpr DWORD kSafetyLimitMs = 120000;  // a test that never releases us must not leave us behind

std::wstring OwnFileName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path);
    const size_t cut = name.rfind(L'\\');
    if (cut != std::wstring::npos) name.erase(0, cut + 1);
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    return name;
}

int RunAsInstaller() {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"stub-win32-test-release");
    if (release == nullptr) return 2;
    WaitForSingleObject(release, kSafetyLimitMs);
    CloseHandle(release);
    return 0;
}

int WriteOsLabel(const wchar_t* file) {
    platform::OsVersion version;
    const bool known = platform::GetOsVersion(version);
    FILE* out = _wfopen(file, L"w");
    if (out == nullptr) return 2;
    std::fprintf(out, "%u %u %u %s %s %d\n", static_cast<unsigned>(version.major),
                 static_cast<unsigned>(version.minor), static_cast<unsigned>(version.build),
                 GetOsLabel().c_str(), GetBitnessLabel().c_str(), known ? 1 : 0);
    std::fclose(out);
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (OwnFileName().compare(0, 6, L"pelkyn") == 0) return RunAsInstaller();
    if (argv != nullptr && argc == 3 && std::wcscmp(argv[1], L"--os-label") == 0) return WriteOsLabel(argv[2]);
    if (argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"--single-instance") == 0) {
        return platform::AcquireSingleInstance() ? 0 : 3;
    }
    return 1;
}
