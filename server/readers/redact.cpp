// Cleaning and redaction of free text before it is stored.
#include "readers/redact.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace readers {

std::string CleanText(const std::string& bytes) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            // NUL is text too, but no TEXT column of PostgreSQL can hold it.
            if (c == 0)
                out += kReplacement;
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        }
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            code = code << 6 | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text either.
        if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
                      (code >= 0xD800 && code <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(bytes, i, length);
        i += length;
    }
    return out;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Characters a Windows file name cannot hold end a user name; so does a control byte.
bool EndsName(char c) {
    return IsSeparator(c) || std::strchr(":*?\"<>|", c) != nullptr || static_cast<unsigned char>(c) < 0x20;
}

bool MatchesFolder(const std::string& text, size_t at, const char* folder) {
    const size_t length = std::strlen(folder);
    if (at + length + 1 > text.size()) return false;
    for (size_t k = 0; k < length; ++k)
        if (std::tolower(static_cast<unsigned char>(text[at + k])) != folder[k]) return false;
    return IsSeparator(text[at + length]);
}

// Ends one path and may start another: the field separator and what no path can hold.
bool BreaksPath(char c) { return std::strchr("|\"*?", c) != nullptr || static_cast<unsigned char>(c) < 0x20; }

bool StartsWithDownloads(const std::string& run) {
    static const char kDownloads[] = "downloads";
    const size_t length = sizeof kDownloads - 1;
    if (run.size() < length) return false;
    for (size_t k = 0; k < length; ++k)
        if (std::tolower(static_cast<unsigned char>(run[k])) != kDownloads[k]) return false;
    return run.size() == length || EndsName(run[length]);
}

// A profile outside the usual folders (D:\Profiles\bob): the folder that holds Downloads is the
// user's, since that is where the stub puts its installer. Only in backslash paths, so that a URL
// keeps its path, and only where no profile folder above has already taken the name out.
std::string RedactFolderAboveDownloads(const std::string& text) {
    std::vector<std::string> parts(1);  // the text between backslashes
    for (char c : text) {
        if (c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    std::string out;
    out.reserve(text.size());
    bool nameTaken = false;
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        if (k > 0) out += '\\';
        for (char c : part)
            if (BreaksPath(c)) nameTaken = false;
        if (part == "<user>") nameTaken = true;
        // A drive ("D:"), an empty part and anything with a character no name holds are no user's folder.
        bool plainName = k > 0 && !part.empty();
        for (char c : part)
            if (EndsName(c)) plainName = false;
        if (!nameTaken && plainName && k + 1 < parts.size() && StartsWithDownloads(parts[k + 1])) {
            out += "<user>";
            nameTaken = true;
        } else {
            out += part;
        }
    }
    return out;
}

// C:\Users\bob, C:\Documents and Settings\bob, /home/bob, /Users/bob.
std::string RedactProfileFolders(const std::string& text) {
    static const char* const kProfileFolders[] = {"users", "documents and settings", "home"};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        out += text[i];
        if (!IsSeparator(text[i])) {
            ++i;
            continue;
        }
        size_t matched = 0;
        for (const char* folder : kProfileFolders)
            if (MatchesFolder(text, i + 1, folder)) matched = std::strlen(folder);
        if (matched == 0) {
            ++i;
            continue;
        }
        // The folder and its separator as they were written, then the name replaced.
        out.append(text, i + 1, matched + 1);
        size_t nameEnd = i + 1 + matched + 1;
        const size_t nameStart = nameEnd;
        while (nameEnd < text.size() && !EndsName(text[nameEnd])) ++nameEnd;
        if (nameEnd > nameStart) out += "<user>";
        i = nameEnd;
    }
    return out;
}

}  // namespace

std::string RedactUserFolders(const std::string& text) { return RedactFolderAboveDownloads(RedactProfileFolders(text)); }

}  // namespace readers
