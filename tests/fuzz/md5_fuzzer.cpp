// libFuzzer target: the MD5 of any bytes, fed in two pieces at a point the input chooses, equals
// OpenSSL's digest, and its text is that digest in lower-case hex.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "installer/md5.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks where the rest is cut, so that block edges are crossed in every way.
    const size_t rest = size - 1;
    const size_t cut = rest == 0 ? 0 : data[0] * rest / 255;
    const unsigned char* bytes = data + 1;

    unsigned char reference[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes, rest, reference, &length, EVP_md5(), nullptr) != 1 || length != 16) __builtin_trap();

    MD5 md5;
    md5.reset();
    md5.update(bytes, cut);
    md5.update(bytes + cut, rest - cut);
    const std::string text = md5.toString();
    if (std::memcmp(md5.digest(), reference, 16) != 0) __builtin_trap();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < 16; ++i) {
        hex += kHex[reference[i] >> 4];
        hex += kHex[reference[i] & 15];
    }
    if (text != hex) __builtin_trap();
    return 0;
}
