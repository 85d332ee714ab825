// The settings library built from awkward values (CMakeLists.txt beside this file) holds them
// unchanged; the same values are spelled here as C++ literals.
#include "settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Checks that configured values reach the built program intact. One test compares the settings
// strings with literals on any platform. On Windows a second one loads the version resource of the
// running executable and compares its numbers and strings with the same settings, turned from
// UTF-8 into UTF-16 first. Table rows pair a label with the two texts, so a failure names the
// setting it came from.
struct Case {
    const char* name;
    const char* actual;
    const char* expected;
};

TEST(Settings, ValuesReachTheProgramByteForByte) {
    // The expected texts are what the program holds at run time, after C++ escapes are undone: \\n
    // is a backslash and an n, not a line break. Writing ?\?= keeps a compiler that honours
    // trigraphs from turning it into #.
    const Case cases[] = {
        {"endpoint 0: backslash and quote", settings::kEndpoints[0], "http://127.0.0.1:9/a\\b\"c/client.php"},
        {"endpoint 1: UTF-8 and text CMake would expand", settings::kEndpoints[1],
         "https://127.0.0.1:9/J%C3%BCrgen/J\xc3\xbcrgen/${HOME}/@ONLY@/client.php"},
        {"endpoint 2: generator expression and trigraph", settings::kEndpoints[2],
         "http://127.0.0.1:9/$<1:x>/?\?=/client.php"},
        {"help page: ';', quotes and a literal \\n", settings::kHelpUrl,
         "https://127.0.0.1:9/faq;115.html?q=\"a b\"&r=\\n"},
        {"CA bundle: Windows path", settings::kCaBundle, "Z:\\tmp\\pki\\ca.pem"},
        {"version", settings::kVersion, "65535.0.7.1"},
        {"publisher: quotes, a literal \\t, UTF-8, a format and text CMake would expand", settings::kPublisher,
         "Ex\"ample\\t \xe5\x87\xba\xe7\x89\x88\xe7\xa4\xbe %s ${HOME} \"Ltd.\""},
        {"product: backslash, quotes, UTF-8", settings::kProductName,
         "Down\\load \"Stub\" \xe4\xb8\x8b\xe8\xbd\xbd\xe5\x99\xa8 @ONLY@"},
    };
    for (const Case& c : cases) {
        // Compared as std::string, since EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_EQ(std::string(c.actual), std::string(c.expected)) << c.name;
    }
}

#ifdef _WIN32
// The first call measures, the second converts. Passing -1 makes both count the terminating zero,
// so "7.1" measures 4 and the resize cuts it to 3. Invalid UTF-8 measures 0 and gives the marker
// text.
std::wstring FromUtf8(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return L"(not UTF-8)";
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

// The program's own version resource, as Explorer's properties read it.
TEST(Settings, VersionResourceSaysWhatTheSettingsSay) {
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    // VerQueryValueW returns pointers into this buffer, so it must stay alive and unmoved while
    // they are used.
    std::vector<unsigned char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit parts, the higher first: 65535 << 16 | 0 is 0xFFFF0000, and 7 <<
    // 16 | 1 is 0x00070001.
    EXPECT_EQ(fixed->dwFileVersionMS, 0xFFFF0000u);  // 65535.0
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00070001u);  // 7.1
    EXPECT_EQ(fixed->dwProductVersionMS, 0xFFFF0000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00070001u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    auto text = [&data](const wchar_t* name) {
        // 0409 is US English and 04b0 is code page 1200, Unicode. The resource's string block must
        // use the same pair, or each lookup ends as "(missing)".
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        wchar_t* value = nullptr;
        UINT chars = 0;
        if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || value == nullptr)
            return std::wstring(L"(missing)");
        return std::wstring(value);
    };
    const std::wstring publisher = FromUtf8(settings::kPublisher);
    const std::wstring product = FromUtf8(settings::kProductName);
    const std::wstring version = FromUtf8(settings::kVersion);
    const struct {
        const wchar_t* name;
        std::wstring expected;
    } cases[] = {
        {L"CompanyName", publisher},
        {L"ProductName", product},
        {L"FileDescription", product},
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"OriginalFilename", L"settings_test.exe"},
        {L"InternalName", L"settings_test.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.name), c.expected) << std::string(c.name, c.name + wcslen(c.name));
    const std::wstring copyright = text(L"LegalCopyright");
    ASSERT_EQ(copyright.size(), 19u + publisher.size()) << "Copyright (C) YYYY <publisher>";
    EXPECT_EQ(copyright.substr(0, 14), L"Copyright (C) ");
    EXPECT_EQ(copyright.substr(18), L" " + publisher) << "the year, then the publisher";
}
#endif

}  // namespace
