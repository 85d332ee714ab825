// libFuzzer target: any file given to the installer signature check comes back as a verdict,
// never as a crash, a hang or an unbounded allocation. The pins come from SIGNATURE_FUZZ_PINS
// (the key that signed the seeds), so mutated signed images reach the image digest too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_seams.h"
#include "installer/signature.h"

namespace {
std::vector<std::string> g_pins;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* pins = std::getenv("SIGNATURE_FUZZ_PINS");
    installer_signature::SetSignersForTesting(pins != nullptr ? pins : "");
    g_pins = installer_signature::Pins();
    g_pins.push_back(std::string(64, '0'));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const installer_signature::MemorySource file(data, size);
    const installer_signature::Verdict verdict = installer_signature::Check(file, g_pins);
    // Nothing shorter than the headers and a certificate entry can carry a signature.
    if (verdict == installer_signature::Verdict::Accepted && size < 0x40 + 24 + 96 + 8 + 8) __builtin_trap();
    return 0;
}
