// The second program of the Win32 tests. Started under an installer's name (as the shell starts
// a downloaded installer, without arguments) it runs until the test releases it; otherwise its
// argument says what to report:
//   --os-label FILE      writes "major minor build label bitness" of this process's view to FILE
//   --single-instance    exit code 0 when it got the single-instance guard, 3 when another copy holds it
//   --debug-line-then-exit TEXT CODE
//                        writes TEXT to the debugger output, starts a thread that never ends and
//                        ends the process at once with CODE
//   --load-library NAME restricted|open
//                        loads the library NAME by name, after restricting the search or not:
//                        exit code 0 when nothing was loaded, 4 when something was
//   --fetch URL system|default
//                        GET with the system's root store or the library's default trust: exit code 0
//                        when the body was "ok", else the libcurl result (99: another body)
// curl.h brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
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

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

int Fetch(const std::wstring& url, bool systemStore) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return CURLE_FAILED_INIT;
    const std::string narrowUrl = platform::NarrowFromWide(url);
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, narrowUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // straight to the loopback server, whatever the environment says
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (systemStore) curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) return static_cast<int>(result);
    return body == "ok" ? 0 : 99;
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
    if (argv != nullptr && argc == 4 && std::wcscmp(argv[1], L"--debug-line-then-exit") == 0) {
        platform::DebugOutput(platform::NarrowFromWide(argv[2]).c_str());
        platform::StartThread([](void*) -> unsigned {
            Sleep(INFINITE);
            return 0;
        }, nullptr);
        platform::ExitProcessNow(static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
    }
    if (argv != nullptr && argc == 4 && std::wcscmp(argv[1], L"--load-library") == 0) {
        if (std::wcscmp(argv[3], L"restricted") == 0) platform::RestrictLibrarySearch();
        return LoadLibraryW(argv[2]) != nullptr ? 4 : 0;
    }
    if (argv != nullptr && argc == 4 && std::wcscmp(argv[1], L"--fetch") == 0) {
        return Fetch(argv[2], std::wcscmp(argv[3], L"system") == 0);
    }
    return 1;
}
