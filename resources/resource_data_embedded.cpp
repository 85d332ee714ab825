// Embedded-resource lookup for builds without Win32 resources: the PNG files are compiled in as
// byte arrays by the build (resources/embed.cmake) and found by (type "PNG", id).
#include "resource_data.h"

namespace {

struct EmbeddedEntry {
    int id;
    const unsigned char* data;
    size_t size;
};

#include "embedded_png.inc"

// Resource type names compare without regard to ASCII case, as the Win32 lookup does.
bool SameTypeName(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        wchar_t ca = (*a >= L'a' && *a <= L'z') ? static_cast<wchar_t>(*a - L'a' + L'A') : *a;
        wchar_t cb = (*b >= L'a' && *b <= L'z') ? static_cast<wchar_t>(*b - L'a' + L'A') : *b;
        if (ca != cb) return false;
        if (ca == L'\0') return true;
    }
}

}  // namespace

bool FindResourceBytes(const wchar_t* type, int id, ResourceBytes& out) {
    // Only the "PNG" type is embedded; a null type names none.
    if (type == nullptr || !SameTypeName(type, L"PNG")) return false;
    for (const EmbeddedEntry& e : kPngEntries) {
        if (e.id == id) {
            out.data = e.data;
            out.size = e.size;
            return true;
        }
    }
    return false;
}
