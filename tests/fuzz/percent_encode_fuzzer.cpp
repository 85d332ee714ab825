// libFuzzer target: the percent-encoder's output holds only unreserved characters and upper-case
// %XX escapes, unreserved characters stay as they are, and decoding gives back every input byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/report.h"

namespace {

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case digits are not what the encoder writes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = PercentEncode(input);
    std::string decoded;
    size_t in = 0;
    for (size_t at = 0; at < encoded.size(); ++in) {
        const auto c = static_cast<unsigned char>(encoded[at]);
        if (in >= input.size()) __builtin_trap();
        const auto original = static_cast<unsigned char>(input[in]);
        if (c != '%') {
            if (!Unreserved(c) || c != original) __builtin_trap();
            decoded += encoded[at];
            ++at;
            continue;
        }
        if (at + 2 >= encoded.size()) __builtin_trap();
        const int high = HexValue(encoded[at + 1]);
        const int low = HexValue(encoded[at + 2]);
        if (high < 0 || low < 0) __builtin_trap();
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        if (Unreserved(byte) || byte != original) __builtin_trap();  // escaped only when it must be
        decoded += static_cast<char>(byte);
        at += 3;
    }
    if (decoded != input) __builtin_trap();
    return 0;
}
