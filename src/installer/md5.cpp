// MD5 (RFC 1321) over byte ranges and open files, the digest text of a file, and the test
// of a file against the digest text the configuration names.
#include "installer/md5.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kReadPiece = 1024;
// Large enough that the 1024-byte pieces cost one system read per 64 of them.
constexpr size_t kFileBuffer = 64 * 1024;

const unsigned char kPadding[64] = {0x80};

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Equivalent forms of the round functions in which x, the word computed last, enters as late
// as possible, so that the rest can be computed while x is still on its way.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y ^ z); }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = RotateLeft(a + F(b, c, d) + x + ac, s) + b;
}
// G(b, c, d) = (b & d) | (c & ~d); the two parts never share a bit, so they may be added.
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = RotateLeft(a + x + ac + (c & ~d) + (b & d), s) + b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = RotateLeft(a + H(b, c, d) + x + ac, s) + b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a = RotateLeft(a + I(b, c, d) + x + ac, s) + b;
}

inline uint32_t LoadLittle(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLittle(uint32_t value, unsigned char* p) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
    p[2] = static_cast<unsigned char>(value >> 16);
    p[3] = static_cast<unsigned char>(value >> 24);
}

std::string LowerCased(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

}  // namespace

MD5::MD5() : m_buffer{}, m_digest{} { reset(); }

void MD5::reset() {
    m_finished = false;
    m_count[0] = m_count[1] = 0;
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
}

void MD5::update(const unsigned char* data, size_t length) {
    m_finished = false;
    size_t index = m_count[0] >> 3 & 0x3f;

    // 64-bit bit count in two words, carried from low to high.
    const uint64_t bits = static_cast<uint64_t>(length) << 3;
    const uint32_t low = static_cast<uint32_t>(bits);
    m_count[0] += low;
    if (m_count[0] < low) ++m_count[1];
    m_count[1] += static_cast<uint32_t>(bits >> 32);

    const size_t partLength = 64 - index;
    size_t i = 0;
    if (length >= partLength) {
        std::memcpy(&m_buffer[index], data, partLength);
        transform(m_buffer);
        for (i = partLength; i + 63 < length; i += 64) transform(&data[i]);
        index = 0;
    }
    if (length > i) std::memcpy(&m_buffer[index], &data[i], length - i);
}

void MD5::update(std::FILE* file) {
    if (file == nullptr || std::ferror(file)) return;
    unsigned char piece[kReadPiece];
    while (!std::feof(file)) {
        const size_t got = std::fread(piece, 1, kReadPiece, file);
        if (got > 0) update(piece, got);
        // A short read is the end of the file or a failing device: the digest covers what came.
        if (got < kReadPiece) break;
    }
    std::fclose(file);
}

void MD5::final() {
    // The finalising input goes through update, which overwrites the pending buffer when the
    // padding wraps into a second block: keep all three parts so that more input, or a second
    // digest, continues from exactly this point.
    uint32_t savedState[4];
    uint32_t savedCount[2];
    unsigned char savedBuffer[64];
    std::memcpy(savedState, m_state, sizeof m_state);
    std::memcpy(savedCount, m_count, sizeof m_count);
    std::memcpy(savedBuffer, m_buffer, sizeof m_buffer);

    unsigned char bitCount[8];
    StoreLittle(m_count[0], &bitCount[0]);
    StoreLittle(m_count[1], &bitCount[4]);
    const size_t index = m_count[0] >> 3 & 0x3f;
    const size_t padLength = index < 56 ? 56 - index : 120 - index;
    update(kPadding, padLength);
    update(bitCount, 8);

    for (int i = 0; i < 4; ++i) StoreLittle(m_state[i], &m_digest[4 * i]);

    std::memcpy(m_state, savedState, sizeof m_state);
    std::memcpy(m_count, savedCount, sizeof m_count);
    std::memcpy(m_buffer, savedBuffer, sizeof m_buffer);
}

const unsigned char* MD5::digest() {
    if (!m_finished) {
        m_finished = true;
        final();
    }
    return m_digest;
}

std::string MD5::toString() {
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* bytes = digest();
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return text;
}

void MD5::transform(const unsigned char block[64]) {
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLittle(&block[4 * i]);

    // Round 1
    FF(a, b, c, d, x[0], 7, 0xd76aa478);
    FF(d, a, b, c, x[1], 12, 0xe8c7b756);
    FF(c, d, a, b, x[2], 17, 0x242070db);
    FF(b, c, d, a, x[3], 22, 0xc1bdceee);
    FF(a, b, c, d, x[4], 7, 0xf57c0faf);
    FF(d, a, b, c, x[5], 12, 0x4787c62a);
    FF(c, d, a, b, x[6], 17, 0xa8304613);
    FF(b, c, d, a, x[7], 22, 0xfd469501);
    FF(a, b, c, d, x[8], 7, 0x698098d8);
    FF(d, a, b, c, x[9], 12, 0x8b44f7af);
    FF(c, d, a, b, x[10], 17, 0xffff5bb1);
    FF(b, c, d, a, x[11], 22, 0x895cd7be);
    FF(a, b, c, d, x[12], 7, 0x6b901122);
    FF(d, a, b, c, x[13], 12, 0xfd987193);
    FF(c, d, a, b, x[14], 17, 0xa679438e);
    FF(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], 5, 0xf61e2562);
    GG(d, a, b, c, x[6], 9, 0xc040b340);
    GG(c, d, a, b, x[11], 14, 0x265e5a51);
    GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], 5, 0xd62f105d);
    GG(d, a, b, c, x[10], 9, 0x02441453);
    GG(c, d, a, b, x[15], 14, 0xd8a1e681);
    GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], 5, 0x21e1cde6);
    GG(d, a, b, c, x[14], 9, 0xc33707d6);
    GG(c, d, a, b, x[3], 14, 0xf4d50d87);
    GG(b, c, d, a, x[8], 20, 0x455a14ed);
    GG(a, b, c, d, x[13], 5, 0xa9e3e905);
    GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    GG(c, d, a, b, x[7], 14, 0x676f02d9);
    GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], 4, 0xfffa3942);
    HH(d, a, b, c, x[8], 11, 0x8771f681);
    HH(c, d, a, b, x[11], 16, 0x6d9d6122);
    HH(b, c, d, a, x[14], 23, 0xfde5380c);
    HH(a, b, c, d, x[1], 4, 0xa4beea44);
    HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
    HH(b, c, d, a, x[10], 23, 0xbebfbc70);
    HH(a, b, c, d, x[13], 4, 0x289b7ec6);
    HH(d, a, b, c, x[0], 11, 0xeaa127fa);
    HH(c, d, a, b, x[3], 16, 0xd4ef3085);
    HH(b, c, d, a, x[6], 23, 0x04881d05);
    HH(a, b, c, d, x[9], 4, 0xd9d4d039);
    HH(d, a, b, c, x[12], 11, 0xe6db99e5);
    HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
    HH(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], 6, 0xf4292244);
    II(d, a, b, c, x[7], 10, 0x432aff97);
    II(c, d, a, b, x[14], 15, 0xab9423a7);
    II(b, c, d, a, x[5], 21, 0xfc93a039);
    II(a, b, c, d, x[12], 6, 0x655b59c3);
    II(d, a, b, c, x[3], 10, 0x8f0ccc92);
    II(c, d, a, b, x[10], 15, 0xffeff47d);
    II(b, c, d, a, x[1], 21, 0x85845dd1);
    II(a, b, c, d, x[8], 6, 0x6fa87e4f);
    II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    II(c, d, a, b, x[6], 15, 0xa3014314);
    II(b, c, d, a, x[13], 21, 0x4e0811a1);
    II(a, b, c, d, x[4], 6, 0xf7537e82);
    II(d, a, b, c, x[11], 10, 0xbd3af235);
    II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    II(b, c, d, a, x[9], 21, 0xeb86d391);

    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

std::string FileMd5Hex(const std::string& path) {
    // C runtime file calls rather than a C++ file stream, which would bring the C++ library's
    // locale machinery into the program. Opened without a share restriction: other processes
    // may read and write the file meanwhile.
    std::FILE* file = path.empty() ? nullptr : platform::OpenFile(platform::WideFromNarrow(path), "rb");
    // The buffer must outlive the file that reads through it (update closes the file).
    std::vector<char> fileBuffer(kFileBuffer);
    if (file != nullptr) std::setvbuf(file, fileBuffer.data(), _IOFBF, fileBuffer.size());
    MD5 md5;
    md5.reset();
    md5.update(file);
    return md5.toString();
}

bool FileMatchesMd5(const std::string& expected, const std::string& path) {
    if (expected.empty() || path.empty()) return false;
    const std::string haystack = LowerCased(expected);
    const std::string digest = LowerCased(FileMd5Hex(path));
    return haystack.find(digest) != std::string::npos;
}
