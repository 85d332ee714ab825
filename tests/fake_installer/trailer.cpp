// The trailer of a fake installer: option lines, their length (4 bytes, little endian)
// and a magic tag, after the program's own bytes and an optional padding; a signed copy
// carries its certificate table after the trailer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fake_installer/make_fake_installer.h"

namespace fake_installer {
namespace {

constexpr char kMagic[8] = {'F', 'A', 'K', 'E', 'I', 'N', 'S', '1'};
constexpr size_t kTailSize = 4 + sizeof kMagic;

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

// Where the copy's bytes end before an Authenticode certificate table that a signing tool
// appended (with the zero padding it may put before it); the file's size when there is none.
size_t EndBeforeSignature(const std::vector<unsigned char>& b) {
    if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') return b.size();
    const size_t optional = size_t{Le32(b, 0x3C)} + 24;
    if (optional + 2 > b.size()) return b.size();
    const bool pe64 = b[optional] == 0x0B && b[optional + 1] == 0x02;
    const size_t security = optional + (pe64 ? 112 : 96) + 4 * 8;
    if (security + 8 > b.size()) return b.size();
    const size_t at = Le32(b, security), size = Le32(b, security + 4);
    if (at == 0 || size == 0 || at > b.size() || size != b.size() - at) return b.size();
    size_t end = at;
    for (int i = 0; i < 7 && end > 0 && b[end - 1] == 0; ++i) --end;
    return end;
}

// The option text of a copy and where the program's own bytes end; false without a trailer.
bool SplitTrailer(const std::vector<unsigned char>& bytes, std::string& text, size_t& programSize) {
    const size_t end = EndBeforeSignature(bytes);
    if (end < kTailSize || std::memcmp(&bytes[end - sizeof kMagic], kMagic, sizeof kMagic) != 0) {
        return false;
    }
    const size_t at = end - kTailSize;
    const size_t length = size_t{bytes[at]} | size_t{bytes[at + 1]} << 8 | size_t{bytes[at + 2]} << 16 |
                          size_t{bytes[at + 3]} << 24;
    if (length > at) return false;
    text.assign(reinterpret_cast<const char*>(&bytes[at - length]), length);
    Options options;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "pad=") == 0) options.padBytes = std::stoul(line.substr(4));
    }
    if (options.padBytes > at - length) return false;
    programSize = at - length - options.padBytes;
    return true;
}

}  // namespace

bool ReadOptions(const std::string& path, Options& options) {
    std::vector<unsigned char> bytes;
    std::string text;
    size_t programSize = 0;
    if (!ReadFile(path, bytes) || !SplitTrailer(bytes, text, programSize)) return false;
    options = Options{};
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "run_ms") options.runMs = static_cast<unsigned>(std::stoul(value));
        else if (key == "marker") options.marker = value;
        else if (key == "until") options.until = value;
        else if (key == "exit") options.exitCode = std::stoi(value);
        else if (key == "pad") options.padBytes = std::stoul(value);
        else if (key == "tag") options.tag = value;
        else if (key == "hand_over") options.handOver = value;
    }
    return true;
}

bool MakeFrom(const std::string& source, const std::string& out, const Options& options) {
    std::vector<unsigned char> bytes;
    if (!ReadFile(source, bytes)) return false;
    std::string oldText;
    size_t programSize = bytes.size();
    SplitTrailer(bytes, oldText, programSize);  // a copy made from a copy carries one trailer only
    bytes.resize(programSize);

    // Padding from a fixed generator: the same options always give the same file.
    uint32_t state = 2463534242u;
    for (size_t i = 0; i < options.padBytes; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes.push_back(static_cast<unsigned char>(state));
    }
    std::ostringstream text;
    text << "run_ms=" << options.runMs << "\nmarker=" << options.marker << "\nuntil=" << options.until
         << "\nexit=" << options.exitCode << "\npad=" << options.padBytes << "\ntag=" << options.tag << "\n";
    // Only when set, so that copies made without it keep their bytes.
    if (!options.handOver.empty()) text << "hand_over=" << options.handOver << "\n";
    const std::string payload = text.str();
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    const size_t length = payload.size();
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(length >> shift));
    bytes.insert(bytes.end(), kMagic, kMagic + sizeof kMagic);

    FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace fake_installer
