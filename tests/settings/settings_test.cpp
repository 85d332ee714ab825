// The settings library built from awkward values (CMakeLists.txt beside this file) holds them
// unchanged; the same values are spelled here as C++ literals.
#include "settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    const char* actual;
    const char* expected;
};

TEST(Settings, ValuesReachTheProgramByteForByte) {
    const Case cases[] = {
        {"endpoint 0: backslash and quote", settings::kEndpoints[0], "http://127.0.0.1:9/a\\b\"c/client.php"},
        {"endpoint 1: UTF-8 and text CMake would expand", settings::kEndpoints[1],
         "https://127.0.0.1:9/J%C3%BCrgen/J\xc3\xbcrgen/${HOME}/@ONLY@/client.php"},
        {"endpoint 2: generator expression and trigraph", settings::kEndpoints[2],
         "http://127.0.0.1:9/$<1:x>/?\?=/client.php"},
        {"help page: ';', quotes and a literal \\n", settings::kHelpUrl,
         "https://127.0.0.1:9/faq;115.html?q=\"a b\"&r=\\n"},
        {"CA bundle: Windows path", settings::kCaBundle, "Z:\\tmp\\pki\\ca.pem"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(c.actual), std::string(c.expected)) << c.name;
    }
}

}  // namespace
