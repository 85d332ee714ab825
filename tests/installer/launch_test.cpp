// Launching installers for real: fake installers and scripts started through the
// shell-open call, watched by process name, deleted after they end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_installer/make_fake_installer.h"
#include "installer/launch.h"
#include "platform/platform.h"
#include "support/temp_folder.h"
#include "support/text_file.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;

namespace {

using test_support::ScratchFolder;
using test_support::WaitFor;
using test_support::Wide;
using test_support::WriteText;

bool Listed(const std::string& name) {
    std::vector<std::wstring> names;
    platform::ListProcessNames(names);
    for (const std::wstring& n : names) {
        if (n == platform::WideFromNarrow(name)) return true;
    }
    return false;
}

// A fake installer that runs until `release` exists.
void StartHeld(const std::string& path, const std::string& release) {
    fake_installer::Options options;
    options.runMs = 0;
    options.until = release;
    ASSERT_TRUE(fake_installer::Make(path, options));
    ASSERT_EQ(platform::StartResult::ProcessStarted, platform::ShellOpenFile(Wide(path)));
}

TEST(WatchedProcessName, LowerCasedFileNameOfThePath) {
    const std::pair<std::string, std::wstring> cases[] = {
        {"/home/a/Downloads//Pelkyn_Setup.exe", L"pelkyn_setup.exe"},
        {"/home/a/Downloads//Pelkyn_Setup(12).exe", L"pelkyn_setup(12).exe"},
        {"/home/a/Downloads//Pelkyn_old.exe/PELKYN.EXE", L"pelkyn.exe"},
        {"Pelkyn_Setup.exe", L"pelkyn_setup.exe"},
        {"/x/\xE5\xAE\x89\xE8\xA3\x85Pelkyn.exe", L"\u5b89\u88c5pelkyn.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(WatchedProcessName(Wide(c.first)), c.second) << c.first;
}

TEST(WatchedProcessNames, TheFilesOwnNameAndTheFixedOne) {
    EXPECT_EQ(WatchedProcessNames(L"/d/Pelkyn_Setup(1).exe"),
              (std::vector<std::wstring>{L"pelkyn_setup(1).exe", L"pelkyn_setup.exe"}));
    EXPECT_EQ(WatchedProcessNames(L"/d/PELKYN_SETUP.EXE"), (std::vector<std::wstring>{L"pelkyn_setup.exe"}));
}

TEST(IsProcessRunning, LowerCasedWholeNameOnly) {
    ScratchFolder dir;
    const std::string name = "stub_watch_" + std::to_string(getpid()) + ".exe";
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::wstring watched = platform::WideFromNarrow(name);

    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    StartHeld(dir / ("a/x" + name), dir / "release");
    StartHeld(dir / ("b/" + name + ".bak"), dir / "release");
    WaitFor([&] { return Listed("x" + name) && Listed(name + ".bak"); });
    EXPECT_FALSE(IsProcessRunning(watched)) << "only names containing it run";
    EXPECT_TRUE(IsProcessRunning(watched + L".bak"));

    StartHeld(dir / upper, dir / "release");
    WaitFor([&] { return Listed(upper); });
    EXPECT_TRUE(IsProcessRunning(watched)) << "running names are lower-cased";
    EXPECT_FALSE(IsProcessRunning(platform::WideFromNarrow(upper))) << "the name asked for is not";

    WriteText(dir / "release", "");
    WaitFor([&] { return !Listed(upper) && !Listed("x" + name) && !Listed(name + ".bak"); });
    EXPECT_FALSE(IsProcessRunning(watched));
}

TEST(LaunchInstaller, WaitsForTheWholeRunUnderTheFilesOwnNameThenDeletes) {
    const char* const names[] = {
        "Pelkyn_Setup.exe",          // the first-choice download name
        "PELKYN_SETUP.EXE",          // any letter case
        "Pelkyn_Setup(1).exe",       // a numbered download
        "Pelkyn_Setup (copy).exe",   // a cached copy under another name
    };
    for (const char* name : names) {
        ScratchFolder dir;
        fake_installer::Options options;
        options.runMs = 300;
        options.marker = dir / "finished";
        ASSERT_TRUE(fake_installer::Make(dir / name, options));
        EXPECT_TRUE(LaunchInstaller(Wide(dir / name))) << name;
        EXPECT_TRUE(fs::exists(dir / "finished")) << name << ": returned before the installer ended";
        EXPECT_FALSE(fs::exists(dir / name)) << name << ": not deleted";
    }
}

// An installer started under another name that re-runs itself as pelkyn_setup.exe and ends:
// the installation goes on in that process, and the launch waits for it.
TEST(LaunchInstaller, WaitsForTheHandOverToTheFixedName) {
    for (const char* name : {"Pelkyn_Setup(1).exe", "Pelkyn_Setup (copy).exe"}) {
        SCOPED_TRACE(name);
        ScratchFolder dir;
        fs::create_directory(dir / "next");
        fake_installer::Options options;
        options.runMs = 200;
        options.marker = dir / "finished";
        options.until = dir / "release";
        options.handOver = dir / "next/pelkyn_setup.exe";
        ASSERT_TRUE(fake_installer::Make(dir / name, options));
        // Released a while (several polls) after the first process has ended and left the
        // successor running.
        std::thread releaser([&] {
            WaitFor([&] { return !Listed(name) && Listed("pelkyn_setup.exe"); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            WriteText(dir / "release", "");
        });
        const bool launched = LaunchInstaller(Wide(dir / name));
        const bool finished = fs::exists(dir / "finished");
        releaser.join();
        WaitFor([&] { return !Listed("pelkyn_setup.exe"); });
        EXPECT_TRUE(launched);
        EXPECT_TRUE(finished) << "returned while the successor still ran";
        EXPECT_FALSE(fs::exists(dir / name)) << "not deleted";
    }
}

TEST(LaunchInstaller, AnotherProcessOfTheNameCountsAndIsWaitedFor) {
    ScratchFolder dir;
    fs::create_directory(dir / "running");
    StartHeld(dir / "running/Pelkyn_Setup.exe", dir / "release");
    WaitFor([&] { return IsProcessRunning(L"pelkyn_setup.exe"); });

    // This one runs as the script interpreter, so only the other process carries the name.
    WriteText(dir / "Pelkyn_Setup.exe", "#!/bin/sh\n: > '" + (dir / "script-ran") + "'\n");
    std::thread releaser([&] {
        WaitFor([&] { return fs::exists(dir / "script-ran"); });
        WriteText(dir / "release", "");
    });
    const bool launched = LaunchInstaller(Wide(dir / "Pelkyn_Setup.exe"));
    releaser.join();
    EXPECT_TRUE(launched);
    // The held process can only have ended after the release file was written.
    EXPECT_TRUE(fs::exists(dir / "release")) << "returned while the other process was still held";
    EXPECT_FALSE(fs::exists(dir / "Pelkyn_Setup.exe"));
    EXPECT_TRUE(fs::exists(dir / "running/Pelkyn_Setup.exe")) << "only the launched file is deleted";
}

// The spawn reports that the program's exec succeeded: that is the start, although no process of
// the file's name is ever listed (a script runs under its interpreter's name).
TEST(LaunchInstaller, StartedWhenTheSpawnSaysSoThoughTheNameNeverShowsUp) {
    ScratchFolder dir;
    const std::string path = dir / ("Pelkyn_Script_" + std::to_string(getpid()) + ".exe");
    WriteText(path, "#!/bin/sh\n: > '" + (dir / "script-ran") + "'\n");
    // The fixed name is watched too, and any process of it counts: one of another program on
    // this machine (a test run beside this one) is waited out first.
    WaitFor([] { return !IsProcessRunning(kInstallerProcessName); });
    EXPECT_TRUE(LaunchInstaller(Wide(path)));
    WaitFor([&] { return fs::exists(dir / "script-ran"); });
    EXPECT_TRUE(fs::exists(dir / "script-ran")) << "it was started";
    EXPECT_FALSE(fs::exists(path)) << "deleted once no process of its names was left";
}

TEST(LaunchInstaller, FailsAtOnceWhenTheShellCannotOpenIt) {
    ScratchFolder dir;
    WriteText(dir / "Pelkyn_Setup.exe", "neither a program nor a script\n");
    const std::pair<const char*, std::string> cases[] = {
        {"empty path", ""},
        {"missing file", dir / "Pelkyn_Setup(1).exe"},
        {"not executable", dir / "Pelkyn_Setup.exe"},
    };
    for (const auto& c : cases) EXPECT_FALSE(LaunchInstaller(Wide(c.second))) << c.first;
    EXPECT_TRUE(fs::exists(dir / "Pelkyn_Setup.exe")) << "nothing is deleted";
}

}  // namespace
