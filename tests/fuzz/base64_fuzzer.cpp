// libFuzzer target: the Base64 encoder gives for any bytes exactly what OpenSSL's encoder gives.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Base64Encoder encoder;
    const std::string input(reinterpret_cast<const char*>(data), size);

    std::vector<unsigned char> expected((size + 2) / 3 * 4 + 1);
    const int length = EVP_EncodeBlock(expected.data(), data, static_cast<int>(size));
    if (length < 0) __builtin_trap();
    const std::string reference(reinterpret_cast<const char*>(expected.data()), static_cast<size_t>(length));
    if (encoder.Encode(input) != reference) __builtin_trap();
    return 0;
}
