// Narrow strings on Win32 are the user's ANSI code page, the one the ANSI file calls use. Both
// ways go through the system's code-page calls, never the C runtime's locale: that one is per
// thread in some runtimes (and "C" on Wine's other threads), so a worker would convert otherwise.
#include <windows.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

// UTF-7 and UTF-8 as the ANSI code page take neither the best-fit flag nor the question about
// replaced characters; the round trip is what tells there.
bool TakesDefaultCharQuestion(UINT codePage) { return codePage != CP_UTF7 && codePage != CP_UTF8; }

}  // namespace

bool TryNarrowFromWide(const std::wstring& wide, std::string& narrow) {
    if (wide.empty()) {
        narrow.clear();
        return true;
    }
    if (wide.size() > static_cast<size_t>(INT_MAX / 4)) return false;
    const int units = static_cast<int>(wide.size());
    const bool ask = TakesDefaultCharQuestion(GetACP());
    const DWORD flags = ask ? WC_NO_BEST_FIT_CHARS : 0;
    BOOL replaced = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), units, nullptr, 0, nullptr,
                                           ask ? &replaced : nullptr);
    if (length <= 0 || replaced) return false;
    std::string out(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, flags, wide.data(), units, &out[0], length, nullptr,
                            ask ? &replaced : nullptr) != length ||
        replaced) {
        return false;
    }
    // A character without a form of its own (a lone surrogate, a NUL inside) does not come back.
    if (WideFromNarrow(out) != wide) return false;
    narrow.swap(out);
    return true;
}

std::string NarrowFromWide(const std::wstring& wide) {
    std::string narrow;
    return TryNarrowFromWide(wide, narrow) ? narrow : std::string();
}

std::wstring WideFromNarrow(const std::string& narrow) {
    if (narrow.empty() || narrow.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    const int bytes = static_cast<int>(narrow.size());
    // Bytes that are no character of the code page fail the conversion rather than become '?'.
    const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), bytes, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), bytes, &out[0], length) != length) {
        return std::wstring();
    }
    // Text ends at its first NUL, as the C string it stands for would.
    const size_t end = out.find(L'\0');
    if (end != std::wstring::npos) out.resize(end);
    return out;
}

}  // namespace platform
