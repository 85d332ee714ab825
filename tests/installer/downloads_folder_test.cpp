// The installer folder under a chosen profile, and the cached-installer search on real trees.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "installer/downloads_folder.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using test_support::ScratchFolder;
using test_support::Wide;

// Order and duplicates are kept, so the result can be compared with a list built in the expected
// order.
std::vector<std::string> Narrow(const std::vector<std::wstring>& paths) {
    std::vector<std::string> out;
    for (const std::wstring& path : paths) out.push_back(platform::NarrowFromWide(path));
    return out;
}

// The temporary stream is destroyed at the end of the statement, so the byte is on disk before the
// next step. The parent folder must exist: a failed open goes unreported here.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// The link is resolved to the running test binary. The separator is added because the folder under
// test is compared with one at its end.
std::string ProgramFolder() { return fs::canonical("/proc/self/exe").parent_path().string() + "/"; }

using DownloadFolder = test_support::HomeRestoringTest;

TEST_F(DownloadFolder, ChosenFromTheProfile) {
    struct Case {
        const char* name;
        std::function<std::string(const ScratchFolder&)> prepare;  // gives HOME
        bool inProfile;                                      // else the program's folder
        bool needsPermissions;                               // root writes anywhere
    };
    const Case cases[] = {
        {"Downloads missing: created", [](const ScratchFolder& t) { return t.str(); }, true, false},
        {"Downloads present",
         [](const ScratchFolder& t) {
             fs::create_directory(t / "Downloads");
             return t.str();
         },
         true, false},
        {"a file named Downloads counts",
         [](const ScratchFolder& t) {
             Touch(t / "Downloads");
             return t.str();
         },
         true, false},
        {"trailing separator in HOME", [](const ScratchFolder& t) { return t.str() + "/"; }, true, false},
        {"profile is a file",
         [](const ScratchFolder& t) {
             Touch(t / "profile");
             return t / "profile";
         },
         false, false},
        {"profile missing", [](const ScratchFolder& t) { return t / "gone/away"; }, false, false},
        {"profile read-only",
         [](const ScratchFolder& t) {
             fs::create_directory(t / "locked");
             fs::permissions(t / "locked", fs::perms::owner_read | fs::perms::owner_exec);
             return t / "locked";
         },
         false, true},
    };
    for (const Case& c : cases) {
        if (c.needsPermissions && geteuid() == 0) continue;
        ScratchFolder dir;
        const std::string home = c.prepare(dir);
        setenv("HOME", home.c_str(), 1);
        std::string profile = home;
        while (profile.back() == '/') profile.pop_back();
        const bool wasFile = fs::is_regular_file(profile + "/Downloads");

        const std::string folder = ToNarrow(GetDownloadFolder());
        if (c.inProfile) {
            EXPECT_EQ(folder, profile + "/Downloads/") << c.name;
            EXPECT_EQ(fs::is_regular_file(profile + "/Downloads"), wasFile) << c.name;
            if (!wasFile) {
                EXPECT_TRUE(fs::is_directory(profile + "/Downloads")) << c.name;
            }
        } else {
            EXPECT_EQ(folder, ProgramFolder()) << c.name;
            EXPECT_FALSE(fs::exists(profile + "/Downloads")) << c.name;
        }
    }
}

TEST(ToNarrow, Utf8OrEmpty) {
    EXPECT_EQ(ToNarrow(L"/home/a/Downloads/"), "/home/a/Downloads/");
    EXPECT_EQ(ToNarrow(L"/home/\u7528\u6237/"), "/home/\xE7\x94\xA8\xE6\x88\xB7/");
    // A lone surrogate has no UTF-8 form. The whole result is then empty, not the readable start
    // "/x".
    EXPECT_EQ(ToNarrow(std::wstring(L"/x") + static_cast<wchar_t>(0xD800)), "");
}

// Candidate files and searched folders by name; the order of each folder is readdir's.
// A link that leads nowhere is no regular file, so no candidate.
const std::set<std::string> kCandidates = {"Pelkyn_Setup.exe", "Pelkyn_Setup(1).exe", "Pelkyn_link.exe",
                                           "Pelkyn_inner.exe", "Pelkyn_deep.exe"};
// The linked folders are left out on purpose, though their names match too: the search must not
// enter them.
const std::set<std::string> kSearched = {"Pelkyn_dir.exe", "Pelkyn_deeper.exe"};

// A second, simple walk that serves as the model: a candidate is added where readdir meets it, and
// a searched folder's finds take that folder's place in the order. It returns void because
// ASSERT_NE needs that.
void ExpectedOrder(const std::string& folder, std::vector<std::string>& out) {
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    // Names are copied out first, as a dirent may be overwritten by the next readdir, and the
    // folder is closed before going deeper.
    std::vector<std::string> names;
    while (const dirent* item = readdir(dir)) names.push_back(item->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        if (kCandidates.count(name) != 0) out.push_back(folder + "/" + name);
        if (kSearched.count(name) != 0) ExpectedOrder(folder + "/" + name, out);
    }
}

TEST(FindCachedInstallers, DepthFirstMatchingFoldersOnlyNeverThroughLinks) {
    ScratchFolder t;
    for (const char* file : {"Pelkyn_Setup.exe", "Pelkyn_Setup(1).exe", "Pelkyn_Setup.exe.tmp", "pelkyn_lower.exe",
                             "Pelkyn_Setup.EXE", "Other.exe"}) {
        Touch(t / file);
    }
    fs::create_directories(t / "Pelkyn_dir.exe/Pelkyn_deeper.exe");
    Touch(t / "Pelkyn_dir.exe/Pelkyn_inner.exe");
    Touch(t / "Pelkyn_dir.exe/notes.txt");
    Touch(t / "Pelkyn_dir.exe/Pelkyn_deeper.exe/Pelkyn_deep.exe");
    fs::create_directory_symlink("..", t / "Pelkyn_dir.exe/Pelkyn_back.exe");  // a loop
    fs::create_directory(t / "Downloads_sub");
    Touch(t / "Downloads_sub/Pelkyn_hidden.exe");
    fs::create_directory(t / "Pelkyn_linked_target");
    Touch(t / "Pelkyn_linked_target/Pelkyn_behind_link.exe");
    fs::create_directory_symlink("Pelkyn_linked_target", t / "Pelkyn_loop.exe");
    fs::create_directory_symlink(".", t / "Pelkyn_self.exe");  // a loop
    fs::create_symlink("Pelkyn_Setup.exe", t / "Pelkyn_link.exe");
    fs::create_symlink("nowhere", t / "Pelkyn_dangling.exe");

    const std::string folder = t.str() + "/";  // as the download folder comes, with its separator
    std::vector<std::wstring> wideList = {L"earlier entry"};
    FindCachedInstallers(Wide(folder), wideList);
    const std::vector<std::string> list = Narrow(wideList);

    std::vector<std::string> expected = {"earlier entry"};
    ExpectedOrder(folder, expected);
    EXPECT_EQ(list, expected);
    ASSERT_EQ(list.size(), 6u);
    const std::set<std::string> found(list.begin(), list.end());
    EXPECT_EQ(found.count(t.str() + "//Pelkyn_Setup.exe"), 1u) << "doubled separator kept";
    EXPECT_EQ(found.count(t.str() + "//Pelkyn_dir.exe/Pelkyn_deeper.exe/Pelkyn_deep.exe"), 1u);
}

TEST(FindCachedInstallers, OnlyRegularFilesAreCandidates) {
    ScratchFolder t;
    Touch(t / "Pelkyn_real.exe");
    fs::create_symlink("Pelkyn_real.exe", t / "Pelkyn_link_to_real.exe");  // leads to a regular file
    ASSERT_EQ(0, mkfifo((t / "Pelkyn_fifo.exe").c_str(), 0600));
    fs::create_symlink("/dev/zero", t / "Pelkyn_zero.exe");
    fs::create_symlink("Pelkyn_fifo.exe", t / "Pelkyn_link_to_fifo.exe");
    fs::create_symlink("nowhere", t / "Pelkyn_dangling.exe");

    std::vector<std::wstring> wideList;
    FindCachedInstallers(Wide(t.str()), wideList);
    const std::vector<std::string> list = Narrow(wideList);
    EXPECT_EQ(std::set<std::string>(list.begin(), list.end()),
              (std::set<std::string>{t / "Pelkyn_real.exe", t / "Pelkyn_link_to_real.exe"}));
}

TEST(FindCachedInstallers, NothingFoundLeavesTheListAsItWas) {
    ScratchFolder t;
    Touch(t / "Pelkyn_Setup.exe.tmp");
    Touch(t / "setup.exe");
    for (const std::string& folder : {t.str() + "/", t.str() + "/missing/", std::string()}) {
        std::vector<std::wstring> list = {L"a", L"b"};
        FindCachedInstallers(Wide(folder), list);
        EXPECT_EQ(list, (std::vector<std::wstring>{L"a", L"b"})) << folder;
    }
}

}  // namespace
