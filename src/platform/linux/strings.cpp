// Narrow strings are UTF-8 and wide strings UTF-32 on Linux. The conversion is done
// here rather than through the C locale, so it means the same in every locale.
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/utf8.h"

static_assert(sizeof(wchar_t) == 4, "the Linux backend expects UTF-32 wide strings");

namespace platform {
namespace {

bool IsScalarValue(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::string NarrowFromWide(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) {
        const uint32_t c = static_cast<uint32_t>(w);
        if (!IsScalarValue(c)) return std::string();
        AppendUtf8(c, out);
    }
    return out;
}

bool TryNarrowFromWide(const std::wstring& wide, std::string& narrow) {
    std::string out = NarrowFromWide(wide);
    if (out.empty() && !wide.empty()) return false;
    narrow.swap(out);
    return true;
}

std::wstring WideFromNarrow(const std::string& narrow) {
    std::wstring out;
    out.reserve(narrow.size());
    const size_t n = narrow.size();
    size_t i = 0;
    while (i < n) {
        const uint32_t lead = static_cast<unsigned char>(narrow[i]);
        size_t length = 0;
        uint32_t c = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07, minimum = 0x10000;
        } else {
            return std::wstring();  // a continuation byte or 0xF8..0xFF cannot start a character
        }
        if (n - i < length) return std::wstring();
        for (size_t k = 1; k < length; ++k) {
            const uint32_t next = static_cast<unsigned char>(narrow[i + k]);
            if ((next & 0xC0) != 0x80) return std::wstring();
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms would let two spellings name the same file.
        if (c < minimum || !IsScalarValue(c)) return std::wstring();
        out += static_cast<wchar_t>(c);
        i += length;
    }
    return out;
}

}  // namespace platform
