// MD5: RFC 1321 vectors, repeated and continued digests, file reading, and the file test.
#include "installer/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "support/scratch_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

// Also what a digest reads as when a file gave no bytes, so several tests below use it as the sign
// that nothing was read.
const char kEmptyDigest[] = "d41d8cd98f00b204e9800998ecf8427e";

// The test's narrow paths in the wide form the file calls take.
std::wstring W(const std::string& path) { return platform::WideFromNarrow(path); }

// Feeds everything in one update. The published vectors check this path first, and the other tests
// then use it as their reference.
std::string Hex(const std::string& bytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return md5.toString();
}

// Changes ASCII letters alone, so the digits of a hex digest stay as they are.
std::string ToUpper(std::string text) {
    for (char& ch : text) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    return text;
}

// Bytes of a set length and no pattern that lines up with 64-byte blocks.
std::string Bytes(size_t length) {
    std::string bytes(length, '\0');
    // A fixed seed makes the bytes repeatable, and a shorter result is the start of a longer one.
    // It must not be zero, or the shifts and XORs would give zeros for ever.
    uint32_t x = 2463534242u;
    for (char& ch : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Files of a test's own, in a scratch folder removed after it.
class FileDigest : public testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return m_folder / name; }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = PathOf(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    test_support::ScratchFolder m_folder{"stub-md5"};
};

// The 62-byte input leaves no room for the padding byte and 8-byte length in its block (62 + 1 + 8
// = 71), so it needs a second one. The 80-byte input crosses a block edge with data.
TEST(Md5, Rfc1321Vectors) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", kEmptyDigest},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(c.input), c.digest) << c.input;
    // 1000000 is 15625 times 64, so the data ends exactly on a block edge and the padding fills a
    // block of its own.
    EXPECT_EQ(Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, DigestBytesAndTextAgree) {
    MD5 md5;
    md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    // Asked for without toString() before it, so digest() must finish the computation by itself.
    const unsigned char* bytes = md5.digest();
    const unsigned char expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                        0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
}

// Every length around the block and padding boundaries, split into pieces of every shape,
// gives the digest of the whole; digest() twice gives the same; more input may follow.
TEST(Md5, PiecesRepeatedDigestsAndContinuation) {
    // Padding changes shape between 55 and 56 bytes: 55 + 1 + 8 fills one block, 56 needs two. The
    // same happens at 119/120 and 183/184, all within this range.
    for (size_t length = 0; length <= 200; ++length) {
        SCOPED_TRACE(length);
        const std::string bytes = Bytes(length);
        const std::string whole = Hex(bytes);
        // One-byte pieces fill a block slowly, 64 keeps to the block edges, and 63 and 65 move the
        // cut by one byte with each piece.
        for (size_t split : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}}) {
            MD5 md5;
            for (size_t at = 0; at < length; at += split) {
                // The last piece is shortened: 200 bytes in pieces of 63 give 63, 63, 63 and 11.
                // For length 0 no update is made at all.
                const size_t n = std::min(split, length - at);
                md5.update(reinterpret_cast<const unsigned char*>(bytes.data() + at), n);
            }
            ASSERT_EQ(md5.toString(), whole) << "split " << split;
            ASSERT_EQ(md5.toString(), whole) << "second digest, split " << split;
        }
        // A digest in the middle leaves the state ready for the rest.
        MD5 md5;
        // Odd lengths put the extra byte in the second part: 129 gives 64 and 65, and 1 gives an
        // empty first update.
        const size_t half = length / 2;
        md5.update(reinterpret_cast<const unsigned char*>(bytes.data()), half);
        ASSERT_EQ(md5.toString(), Hex(bytes.substr(0, half)));
        md5.update(reinterpret_cast<const unsigned char*>(bytes.data() + half), length - half);
        ASSERT_EQ(md5.toString(), whole);
        // After reset() nothing of the earlier input may remain, even though a digest was already
        // taken.
        md5.reset();
        ASSERT_EQ(md5.toString(), kEmptyDigest);
    }
}

TEST_F(FileDigest, FileIsReadToItsEndAndClosed) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{3 * 1024 + 5}}) {
        SCOPED_TRACE(length);
        const std::string bytes = Bytes(length);
        const std::string path = Write("file.bin", bytes);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
#ifndef _WIN32
        const int descriptor = fileno(file);
#endif
        MD5 md5;
        md5.update(file);
#ifndef _WIN32
        EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "the file is closed";
#endif
        EXPECT_EQ(md5.toString(), Hex(bytes));
        EXPECT_EQ(FileMd5Hex(W(path)), Hex(bytes));
    }
}

TEST_F(FileDigest, FailedOrMissingFileIsLeftAlone) {
    const std::string path = Write("failed.bin", "abc");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fputc('x', file), EOF);  // a write to a read-only file sets its error state
    ASSERT_NE(std::ferror(file), 0);
    MD5 md5;
    md5.update(file);
    EXPECT_EQ(md5.toString(), kEmptyDigest);
    EXPECT_EQ(std::fseek(file, 0, SEEK_SET), 0) << "still open";
    EXPECT_EQ(std::fclose(file), 0);

    MD5 none;
    none.update(static_cast<std::FILE*>(nullptr));
    EXPECT_EQ(none.toString(), kEmptyDigest);
}

TEST_F(FileDigest, LargeFileDigest) {
    // Several stream buffers' worth, with a tail that is not a whole read piece.
    const std::string bytes = Bytes(5 * 64 * 1024 + 777);
    EXPECT_EQ(FileMd5Hex(W(Write("large.bin", bytes))), Hex(bytes));
}

TEST_F(FileDigest, HeldFileDigestIsTheFilesAndMatchesLikeThePath) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{64 * 1024}, size_t{5 * 64 * 1024 + 777}}) {
        SCOPED_TRACE(length);
        const std::string bytes = Bytes(length);
        platform::HeldFile held;
        ASSERT_TRUE(held.Open(W(Write("held.bin", bytes))));
        EXPECT_EQ(FileMd5Hex(held), Hex(bytes));
        EXPECT_TRUE(FileMatchesMd5(" \"" + ToUpper(Hex(bytes)) + "\" ", held));
        EXPECT_FALSE(FileMatchesMd5(Hex(bytes).substr(1), held));
        EXPECT_FALSE(FileMatchesMd5("", held));
    }
    const platform::HeldFile none;  // nothing held: no match, even for the empty-input digest
    EXPECT_EQ(FileMd5Hex(none), kEmptyDigest);
    EXPECT_FALSE(FileMatchesMd5(kEmptyDigest, none));
}

TEST_F(FileDigest, MissingFileDigestsAsEmptyInput) {
    EXPECT_EQ(FileMd5Hex(W(PathOf("missing.bin"))), kEmptyDigest);
    EXPECT_FALSE(FileMatchesMd5("900150983cd24fb0d6963f7d28e17f72", W(PathOf("missing.bin"))));
    EXPECT_TRUE(FileMatchesMd5(kEmptyDigest, W(PathOf("missing.bin"))));
}

TEST_F(FileDigest, MatchTable) {
    const std::string abc = Write("abc.bin", "abc");  // 900150983cd24fb0d6963f7d28e17f72
    const std::string empty = Write("empty.bin", "");
    const struct {
        const char* name;
        std::string expected;
        std::string path;
        bool match;
    } cases[] = {
        {"exact", "900150983cd24fb0d6963f7d28e17f72", abc, true},
        {"upper case", "900150983CD24FB0D6963F7D28E17F72", abc, true},
        {"empty file, upper-case empty digest", "D41D8CD98F00B204E9800998ECF8427E", empty, true},
        {"spaces around", " 900150983cd24fb0d6963f7d28e17f72 ", abc, true},
        {"quoted", "\"900150983cd24fb0d6963f7d28e17f72\"", abc, true},
        {"second of two", "d174ab98d277d9f5a5611c2c9f419d9f,900150983cd24fb0d6963f7d28e17f72", abc, true},
        {"first of two", "900150983cd24fb0d6963f7d28e17f72,d174ab98d277d9f5a5611c2c9f419d9f", abc, true},
        {"other digest", "d174ab98d277d9f5a5611c2c9f419d9f", abc, false},
        {"31 characters", "900150983cd24fb0d6963f7d28e17f7", abc, false},
        {"31 characters from the end", "00150983cd24fb0d6963f7d28e17f72", abc, false},
        {"empty expected", "", abc, false},
        {"empty path", "900150983cd24fb0d6963f7d28e17f72", "", false},
        {"empty path, empty digest", kEmptyDigest, "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileMatchesMd5(c.expected, W(c.path)), c.match) << c.name;
}

#ifndef _WIN32
TEST_F(FileDigest, FileHeldOpenForWritingByAnotherProcess) {
    const std::string path = Write("held.bin", "");
    // The writer opens the file, writes, says so, then keeps it open until its output pipe closes.
    const std::string command = "exec 3>>'" + path + "'; printf abc >&3; exec yes held";
    FILE* writer = popen(command.c_str(), "r");
    ASSERT_NE(writer, nullptr);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, writer), nullptr);
    EXPECT_STREQ(line, "held\n");

    EXPECT_EQ(FileMd5Hex(W(path)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(FileMatchesMd5("900150983CD24FB0D6963F7D28E17F72", W(path)));
    pclose(writer);
}
#else
TEST_F(FileDigest, FileHeldOpenForWriting) {
    const std::string path = PathOf("held.bin");
    std::ofstream writer(path, std::ios::binary);  // sharing is per handle: another opener is the same case
    writer << "abc";
    writer.flush();
    EXPECT_EQ(FileMd5Hex(W(path)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_TRUE(FileMatchesMd5("900150983CD24FB0D6963F7D28E17F72", W(path)));
}
#endif

}  // namespace
