// Base64 (RFC 4648, standard alphabet) for the error text of a urlerror report.
#include "protocol/base64.h"

#include <cstdint>
#include <string>
#include <utility>

Base64Encoder::Base64Encoder() {
    for (int i = 0; i < 26; ++i) m_alphabet[i] = static_cast<char>('A' + i);
    for (int i = 0; i < 26; ++i) m_alphabet[26 + i] = static_cast<char>('a' + i);
    for (int i = 0; i < 10; ++i) m_alphabet[52 + i] = static_cast<char>('0' + i);
    m_alphabet[62] = '+';
    m_alphabet[63] = '/';
}

std::string Base64Encoder::TableLines() const {
    std::string lines;
    for (int i = 0; i < 64; ++i) {
        lines += std::to_string(i);
        lines += " : ";
        lines += m_alphabet[i];
        lines += '\n';
    }
    return lines;
}

std::string Base64Encoder::Encode(const std::string& bytes) const {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const size_t whole = bytes.size() / 3 * 3;
    auto byteAt = [&bytes](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    for (size_t i = 0; i < whole; i += 3) {
        const uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        out += m_alphabet[group >> 18 & 63];
        out += m_alphabet[group >> 12 & 63];
        out += m_alphabet[group >> 6 & 63];
        out += m_alphabet[group & 63];
    }
    const size_t rest = bytes.size() - whole;
    if (rest == 2) {
        const uint32_t group = byteAt(whole) << 16 | byteAt(whole + 1) << 8;
        out += m_alphabet[group >> 18 & 63];
        out += m_alphabet[group >> 12 & 63];
        out += m_alphabet[group >> 6 & 63];
        out += '=';
    } else if (rest == 1) {
        const uint32_t group = byteAt(whole) << 16;
        out += m_alphabet[group >> 18 & 63];
        out += m_alphabet[group >> 12 & 63];
        out += "==";
    }
    return out;
}

namespace {
int Base64Value(unsigned char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return -1;
}
}  // namespace

bool DecodeBase64(const std::string& text, std::string& bytes) {
    if (text.size() % 4 != 0) return false;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const auto ch = static_cast<unsigned char>(text[i + k]);
            if (ch == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return false;  // a character after padding
            values[k] = Base64Value(ch);
            if (values[k] < 0) return false;
        }
        const uint32_t group = static_cast<uint32_t>(values[0]) << 18 | static_cast<uint32_t>(values[1]) << 12 |
                               static_cast<uint32_t>(values[2]) << 6 | static_cast<uint32_t>(values[3]);
        // Bits an encoder never sets: two texts for one input would be one too many.
        if (padding == 2 && (group & 0xFFFF) != 0) return false;
        if (padding == 1 && (group & 0xFF) != 0) return false;
        out += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    bytes = std::move(out);
    return true;
}
