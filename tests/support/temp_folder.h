// A saved HOME and wide paths for the Linux tests that touch the file system or the profile, with
// the scratch folder they use.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/scratch_folder.h"

namespace test_support {

// The wide form of a UTF-8 path, as the platform's path calls take it.
inline std::wstring Wide(const std::string& path) { return platform::WideFromNarrow(path); }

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
