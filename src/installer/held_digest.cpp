// The digest of a held file, read through its handle: what is checked is what stays held.
#include <cctype>
#include <string>
#include <vector>

#include "installer/md5.h"
#include "platform/platform.h"

namespace {

constexpr size_t kReadPiece = 64 * 1024;

std::string LowerCased(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

}  // namespace

std::string FileMd5Hex(const platform::HeldFile& file) {
    std::vector<unsigned char> piece(kReadPiece);
    MD5 md5;
    md5.reset();
    int64_t offset = 0;
    for (;;) {
        const int64_t got = file.ReadAt(offset, piece.data(), piece.size());
        if (got <= 0) break;  // the end, or a failing device: the digest covers what came
        md5.update(piece.data(), static_cast<size_t>(got));
        offset += got;
    }
    return md5.toString();
}

bool FileMatchesMd5(const std::string& expected, const platform::HeldFile& file) {
    if (expected.empty() || !file.IsOpen()) return false;
    return LowerCased(expected).find(FileMd5Hex(file)) != std::string::npos;
}
