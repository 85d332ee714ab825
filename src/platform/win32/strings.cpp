// Narrow strings on Win32 are the user's ANSI code page: wide to narrow through the C runtime's
// locale (selected once, for the whole process), narrow to wide through the system.
#include <windows.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

void SelectUserLocale() {
    // setlocale is process-wide; doing it once keeps threads from switching it under each other.
    static const bool selected = std::setlocale(LC_ALL, "") != nullptr;
    (void)selected;
}

}  // namespace

std::string NarrowFromWide(const std::wstring& wide) {
    SelectUserLocale();
    const size_t length = std::wcstombs(nullptr, wide.c_str(), 0);
    if (length == static_cast<size_t>(-1)) return std::string();  // not in the code page
    std::vector<char> buffer(length + 1, '\0');
    if (std::wcstombs(buffer.data(), wide.c_str(), length + 1) == static_cast<size_t>(-1)) return std::string();
    return std::string(buffer.data(), length);
}

std::wstring WideFromNarrow(const std::string& narrow) {
    // The length asked for includes the terminator; 0 means the conversion failed.
    const int length = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, buffer.data(), length) == 0) return std::wstring();
    return std::wstring(buffer.data());
}

}  // namespace platform
