// System identification on Win32: the version numbers from ntdll (not subject to the
// compatibility shims of GetVersionEx) and the native architecture; the library search and the
// standard output.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

using VersionNumbersProc = void(WINAPI*)(DWORD* major, DWORD* minor, DWORD* build);
using SetDefaultDllDirectoriesProc = BOOL(WINAPI*)(DWORD flags);
using SetDllDirectoryProc = BOOL(WINAPI*)(LPCWSTR path);

constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32

// A kernel32 routine that older systems lack, or null.
template <typename Proc>
Proc Kernel32Routine(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel32 != nullptr ? GetProcAddress(kernel32, name) : nullptr;
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

bool GetOsVersion(OsVersion& out) {
    out = OsVersion{};
    HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    const FARPROC found = GetProcAddress(ntdll, "RtlGetNtVersionNumbers");
    if (found == nullptr) return false;
    // Through void(*)(): the cast between unrelated function types is then deliberate.
    const VersionNumbersProc versionNumbers =
        reinterpret_cast<VersionNumbersProc>(reinterpret_cast<void (*)()>(found));
    DWORD major = 0;
    DWORD minor = 0;
    DWORD build = 0;
    versionNumbers(&major, &minor, &build);
    out.major = major;
    out.minor = minor;
    // The top four bits mark a free or checked build of the system, not the build number.
    out.build = build & 0x0FFFFFFFu;
    return true;
}

uint16_t NativeArchitecture() {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);  // the machine's, also for a 32-bit process on 64-bit Windows
    return info.wProcessorArchitecture;
}

void RestrictLibrarySearch() {
    // Windows 8 on, and 7 or Vista with their update: the system folder alone.
    if (const auto setDefault = Kernel32Routine<SetDefaultDllDirectoriesProc>("SetDefaultDllDirectories")) {
        if (setDefault(kSearchSystem32)) return;
    }
    // Otherwise at least the current folder leaves the search (XP SP1 on); the program's own
    // folder stays first there, as the system gives no way to take it out.
    if (const auto setDirectory = Kernel32Routine<SetDllDirectoryProc>("SetDllDirectoryW")) setDirectory(L"");
}

void WriteStandardOutput(const std::string& text) {
    // A GUI program usually has none; a console or a pipe when its starter gave one.
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(output, text.data() + done, piece, &written, nullptr) || written == 0) return;
        done += written;
    }
}

}  // namespace platform
