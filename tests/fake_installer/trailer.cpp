// The trailer of a fake installer: option lines, their length (4 bytes, little endian)
// and a magic tag, after the program's own bytes and an optional padding.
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

// The option text of a copy and where the program's own bytes end; false without a trailer.
bool SplitTrailer(const std::vector<unsigned char>& bytes, std::string& text, size_t& programSize) {
    if (bytes.size() < kTailSize || std::memcmp(&bytes[bytes.size() - sizeof kMagic], kMagic, sizeof kMagic) != 0) {
        return false;
    }
    const size_t at = bytes.size() - kTailSize;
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
