// libFuzzer target: any body given to the configuration-answer reader comes back as a
// result, never as an exception or a crash, and a body that was not read carries nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const ConfigAnswer answer = ReadConfigAnswer(body);
    if (answer.kind != ConfigAnswer::Kind::Parsed &&
        (!answer.entries.empty() || !answer.expectedMd5.empty() || !answer.sessionId.empty())) {
        __builtin_trap();
    }
    for (const UrlEntry& entry : answer.entries) {
        if (entry.trustAnchorOnly > 1) __builtin_trap();
    }
    return 0;
}
