// Base64: RFC 4648 vectors, bytes above 127, and the alphabet's table lines.
#include "protocol/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string AlphabetLines() {
    std::string lines;
    for (int i = 0; i < 64; ++i) lines += std::to_string(i) + " : " + kAlphabet[i] + "\n";
    return lines;
}

TEST(Base64, Vectors) {
    const Base64Encoder encoder;

    const struct {
        std::string input;
        const char* output;
    } cases[] = {
        // RFC 4648, section 10
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"ab", "YWI="},
        {"a", "YQ=="},
        {"abc", "YWJj"},
        // bytes above 127 are plain values 128..255
        {"\xE4\xBD\xA0", "5L2g"},
        {"\xFF\xFF\xFF", "////"},
        {"\xFB\xEF\xBE", "++++"},
        {"\xFB\xFF", "+/8="},
        {"\x80", "gA=="},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
        {"Couldn't resolve host name", "Q291bGRuJ3QgcmVzb2x2ZSBob3N0IG5hbWU="},
    };
    for (const auto& c : cases) EXPECT_EQ(encoder.Encode(c.input), c.output) << c.input;
}

TEST(Base64, EveryByteValueRoundTripsThroughTheAlphabet) {
    const Base64Encoder encoder;

    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string text = encoder.Encode(all);
    ASSERT_EQ(text.size(), 344u);  // 85 whole groups and one pair with its '='
    // Decode independently: every 4 characters give back 3 bytes.
    const std::string alphabet(kAlphabet);
    std::string back;
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        uint32_t group = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char ch = text[i + k];
            if (ch == '=') {
                ++pad;
                group <<= 6;
                continue;
            }
            const size_t value = alphabet.find(ch);
            ASSERT_NE(value, std::string::npos) << ch;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        for (int k = 0; k < 3 - pad; ++k) back += static_cast<char>(group >> (16 - 8 * k) & 0xFF);
    }
    EXPECT_EQ(back, all);
}

// The table is written only when asked for: making an encoder writes nothing.
TEST(Base64, TableLinesListTheAlphabetAndMakingAnEncoderWritesNothing) {
    testing::internal::CaptureStdout();
    const Base64Encoder encoder;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string lines = encoder.TableLines();
    EXPECT_EQ(lines, AlphabetLines());
    EXPECT_EQ(lines.substr(0, 6), "0 : A\n");
    EXPECT_EQ(lines.substr(lines.size() - 7), "63 : /\n");
}

}  // namespace
