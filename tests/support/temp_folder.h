// Scratch folders and a saved HOME for tests that touch the file system or the profile.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace test_support {

// The wide form of a UTF-8 path, as the platform's path calls take it.
inline std::wstring Wide(const std::string& path) { return platform::WideFromNarrow(path); }

// A fresh folder under /tmp, removed with everything in it (permissions restored first).
struct TempDir {
    std::string path;
    explicit TempDir(const char* tag = "stub") {
        std::string name = std::string("/tmp/") + tag + "-XXXXXX";
        path = mkdtemp(name.data()) != nullptr ? name : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A fixture whose tests may change HOME: it is put back as it was after each test.
class HomeRestoringTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = getenv("HOME");
        m_hadHome = home != nullptr;
        if (m_hadHome) m_savedHome = home;
    }
    void TearDown() override {
        if (m_hadHome) {
            setenv("HOME", m_savedHome.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

private:
    bool m_hadHome = false;
    std::string m_savedHome;
};

}  // namespace test_support
