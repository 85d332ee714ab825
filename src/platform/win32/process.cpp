// Processes and the shell on Win32: the process id, its immediate end and the debugger line,
// the Toolhelp process list and ShellExecute.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

void ExitProcessNow(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(exitCode));
}

void DebugOutput(const char* text) { OutputDebugStringA(text != nullptr ? text : ""); }

void DebugOutput(const std::wstring& text) { OutputDebugStringW(text.c_str()); }

bool ListProcessNames(std::vector<std::wstring>& names) {
    names.clear();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // A snapshot whose first entry cannot be read lists no process.
    if (Process32FirstW(snapshot, &entry)) {
        do {
            names.emplace_back(entry.szExeFile);
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return true;
}

StartResult ShellOpenFile(const std::wstring& path, const HeldFile*) {
    // An empty name would let the shell open the current folder. A held file is held by its
    // share mode: its name cannot be given to another file while it is held.
    if (path.empty()) return StartResult::Failed;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No message box of the shell's on failure (as ShellExecuteW), and the process handle when
    // the shell starts one.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    const BOOL opened = ShellExecuteExW(&info);
    // Values up to 32 are the shell's error codes.
    if (!opened || reinterpret_cast<INT_PTR>(info.hInstApp) <= 32) {
        if (info.hProcess != nullptr) CloseHandle(info.hProcess);
        return StartResult::Failed;
    }
    // A handle only when the shell started a process itself (not for a file handed to a running one).
    if (info.hProcess == nullptr) return StartResult::Opened;
    CloseHandle(info.hProcess);
    return StartResult::ProcessStarted;
}

void OpenUrl(const std::wstring& url) {
    ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace platform
