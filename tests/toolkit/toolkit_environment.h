// The toolkit and the module, started once for a test program and ended after its last test.
// A test program registers it with
//   const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new uitest::ToolkitEnvironment);
#pragma once

#include <gtest/gtest.h>

#include "toolkit/toolkit.h"

namespace uitest {

class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(tk::Initialize());
        g_appModule.Init();
    }
    void TearDown() override {
        g_appModule.Term();
        tk::Shutdown();
    }
};

}  // namespace uitest
