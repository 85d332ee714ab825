// The Linux platform backend against the real system, beyond what every backend promises
// (platform_contract_test): UTF-8 conversions, the profile from $HOME, links, pipes and sparse
// files, the process list from /proc, detached starts, the single-instance guard and the process end.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_installer/make_fake_installer.h"
#include "platform/linux/backend.h"
#include "platform/platform.h"
#include "support/temp_folder.h"
#include "support/text_file.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;

namespace {

using test_support::ReadText;
using test_support::ScratchFolder;
using test_support::WaitFor;
using test_support::Wide;
using test_support::WriteText;

bool Listed(const std::wstring& name) {
    std::vector<std::wstring> names;
    EXPECT_TRUE(platform::ListProcessNames(names));
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Pid of the process running the executable at `path`, 0 when none.
pid_t FindProcessOf(const std::string& path) {
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    while (const dirent* item = readdir(proc)) {
        const std::string entry = std::string("/proc/") + item->d_name;
        if (platform::backend::ReadLinkText(entry + "/exe") == path) found = static_cast<pid_t>(std::atoi(item->d_name));
    }
    closedir(proc);
    return found;
}

struct ChildResult {
    // Kept at -1 if waitpid fails. WIFEXITED rejects that value, so ExitCodeOf then gives -1 too.
    int status = -1;
    std::string output;
};

// Runs `body` in a forked child (which must end itself) with `stream` sent into a pipe.
ChildResult RunInChild(const std::function<void()>& body, int stream = -1) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    // Text still waiting in a stdio buffer would be copied by fork. A child that flushes would
    // then print it a second time, into the pipe under test.
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (stream >= 0) dup2(pipeFds[1], stream);
        body();
        // Reached only when the body returns instead of ending the child. The code 99 differs from
        // those the tests expect, and _exit keeps the child from running the rest of the test
        // program.
        _exit(99);
    }
    // The read loop below ends only when no process holds the write end, so the parent has to
    // close its own copy first.
    close(pipeFds[1]);
    ChildResult result;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    // Waiting comes after draining the pipe: a child blocked on a full pipe would never end, and
    // neither would this wait.
    waitpid(child, &result.status, 0);
    return result;
}

// WEXITSTATUS means something only after a normal exit. A child killed by a signal gives -1, which
// no exit code can equal.
int ExitCodeOf(const ChildResult& result) { return WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1; }

// ---- Narrow and wide strings --------------------------------------------------------

struct ConversionCase {
    const char* name;
    std::string narrow;
    // wchar_t has 32 bits here, so each code point is one element, even above U+FFFF, and no
    // surrogate pairs appear.
    std::wstring wide;
};

TEST(Conversion, Utf8AndUtf32BothWaysWhateverTheCLocale) {
    // The four-byte case worked out: F0 9F 98 80 carries the bits 0, 1F, 18 and 0, and 0x1F << 12
    // plus 0x18 << 6 gives 0x1F600.
    const ConversionCase cases[] = {
        {"empty", "", L""},
        {"ascii", "C:/Users/a/Pelkyn_Setup.exe", L"C:/Users/a/Pelkyn_Setup.exe"},
        {"two-byte", "caf\xC3\xA9", L"caf\u00e9"},
        {"cjk", "\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91", L"\u5fae\u8f6f\u96c5\u9ed1"},
        {"four-byte", "x\xF0\x9F\x98\x80y", L"x\U0001F600y"},
        {"highest", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    };
    // C library conversions such as mbstowcs follow the current locale. Running the same table
    // under both shows that the backend's results do not.
    for (const char* locale : {"C", "C.UTF-8"}) {
        std::setlocale(LC_ALL, locale);
        for (const ConversionCase& c : cases) {
            EXPECT_EQ(platform::WideFromNarrow(c.narrow), c.wide) << c.name << " in " << locale;
            EXPECT_EQ(platform::NarrowFromWide(c.wide), c.narrow) << c.name << " in " << locale;
        }
    }
    // The locale is process-wide. "C" is the one every C program starts in, so later tests find
    // the usual state.
    std::setlocale(LC_ALL, "C");
}

TEST(Conversion, InvalidUtf8GivesEmpty) {
    // One bad sequence empties the whole result, even after a good "ok". Some of these would
    // decode to a number if only the bits were joined: C0 AF gives 0x2F, a slash, ED A0 80 gives
    // 0xD800, and F4 90 80 80 gives 0x110000, one past the last code point.
    const std::pair<const char*, std::string> cases[] = {
        {"lone continuation", "ok\x80"},
        {"overlong slash", "ok\xC0\xAF"},
        {"overlong three-byte", "ok\xE0\x80\xAF"},
        {"surrogate", "ok\xED\xA0\x80"},
        {"above U+10FFFF", "ok\xF4\x90\x80\x80"},
        {"truncated at end", "ok\xE5\xBE"},
        {"bad continuation", "\xE5\x41\x41ok"},
        {"byte FF", "ok\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::WideFromNarrow(c.second), L"") << c.first;
}

TEST(Conversion, UnencodableWideGivesEmpty) {
    // The same limits in the other direction: surrogates and values above 0x10FFFF have no UTF-8
    // form. The bad element stands last or first, so neither a good start nor a good end saves the
    // rest.
    const std::pair<const char*, std::wstring> cases[] = {
        {"high surrogate", std::wstring(L"ok") + static_cast<wchar_t>(0xD800)},
        {"low surrogate", static_cast<wchar_t>(0xDFFF) + std::wstring(L"ok")},
        {"above U+10FFFF", std::wstring(L"ok") + static_cast<wchar_t>(0x110000)},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::NarrowFromWide(c.second), "") << c.first;
}

// ---- Profile, program path, folders ----------------------------------------------------

using HomeVariable = test_support::HomeRestoringTest;

TEST_F(HomeVariable, ProfileIsHomeWithoutTrailingSeparator) {
    setenv("HOME", "/srv/some user/", 1);
    EXPECT_EQ(platform::ProfileFolder(), L"/srv/some user");
    // There is no slash to drop this time. The bytes of HOME are decoded as UTF-8, two characters
    // of three bytes each.
    setenv("HOME", "/srv/\xE7\x94\xA8\xE6\x88\xB7", 1);
    EXPECT_EQ(platform::ProfileFolder(), L"/srv/\u7528\u6237");
}

TEST_F(HomeVariable, ProfileFallsBackToThePasswdEntry) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, because getpwuid returns static storage that a later call, including one
    // made by the backend, may overwrite.
    std::string passwdHome = entry->pw_dir;
    ASSERT_FALSE(passwdHome.empty());
    while (passwdHome.size() > 1 && passwdHome.back() == '/') passwdHome.pop_back();
    // A relative HOME would name a folder under whatever the current one is.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home", "~"}) {
        // Unset and empty are separate states of a variable, and both must lead to the passwd
        // entry.
        if (home == nullptr) unsetenv("HOME");
        else setenv("HOME", home, 1);
        EXPECT_EQ(platform::NarrowFromWide(platform::ProfileFolder()), passwdHome) << (home ? home : "unset");
    }
    // An absolute HOME counts again right after the fallbacks, so an earlier answer must not be
    // remembered between calls.
    setenv("HOME", "/srv/\xE5\xBC\xA0\xE4\xB8\x89\xE7\x9A\x84\xE5\xAE\xB6", 1);  // 张三的家
    EXPECT_EQ(platform::ProfileFolder(), L"/srv/\u5f20\u4e09\u7684\u5bb6");
}

TEST(Files, ProgramPathIsTheRunningExecutable) {
    const std::string path = platform::NarrowFromWide(platform::ProgramPath());
    EXPECT_EQ(path, fs::canonical("/proc/self/exe").string());
    // Tied to the name of the built test program, as is the process list test below. Renaming the
    // program means changing both.
    EXPECT_EQ(fs::path(path).filename(), "platform_linux_test");
}

TEST(Files, WildcardMatch) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } const cases[] = {
        {"Pelkyn*.exe", "Pelkyn_Setup.exe", true},   {"Pelkyn*.exe", "Pelkyn.exe", true},
        {"Pelkyn*.exe", "Pelkyn_Setup.exe.tmp", false}, {"Pelkyn*.exe", "pelkyn_setup.exe", false},
        {"Pelkyn*.exe", "Pelkyn.EXE", false},         {"Pelkyn*.exe", "xPelkyn.exe", false},
        {"Pelkyn*.exe", "Pelkyn.exe.exe", true},      {"a?c", "abc", true},
        {"a?c", "ac", false},                         {"*a", "aaa", true},
        {"a*b*c", "aXbYbZc", true},                   {"a*b*c", "aXbYbZ", false},
        {"**x", "abx", true},                         {"*", "", true},
        {"", "", true},                               {"", "a", false},
        {"[ab]", "a", false},                         {"[ab]", "[ab]", true},
    };
    // The pattern must cover the whole name, letter case counts, and brackets are ordinary
    // characters. For a*b*c against aXbYbZc the first star can take X and the second YbZ, which
    // leaves the final c. Without that c at the end, no split works.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::backend::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
    }
}

TEST(Files, FindEntriesMatchesInListingOrderAndFlagsLinks) {
    ScratchFolder dir;
    for (const char* file : {"Pelkyn_Setup.exe", "Pelkyn_Setup.exe.tmp", "pelkyn_lower.exe", "Other.exe"}) {
        WriteText(dir / file, "x");
    }
    fs::create_directory(dir / "Pelkyn.exe");
    fs::create_directory_symlink("Pelkyn.exe", dir / "PelkynFolderLink.exe");
    fs::create_symlink("Pelkyn_Setup.exe", dir / "PelkynFileLink.exe");
    fs::create_symlink("nowhere", dir / "PelkynDangling.exe");

    struct Flags {
        bool isDirectory;
        bool isLink;
        bool isRegular;
    };
    const std::pair<std::string, Flags> expected[] = {
        {"Pelkyn_Setup.exe", {false, false, true}},   {"Pelkyn.exe", {true, false, false}},
        {"PelkynFolderLink.exe", {true, true, false}}, {"PelkynFileLink.exe", {false, true, true}},
        {"PelkynDangling.exe", {false, true, false}},
    };

    // The order is the one readdir gives.
    std::vector<std::string> listing;
    DIR* raw = opendir(dir.str().c_str());
    while (const dirent* item = readdir(raw)) listing.push_back(item->d_name);
    closedir(raw);
    std::vector<std::string> order;
    for (const std::string& name : listing) {
        for (const auto& e : expected) {
            if (e.first == name) order.push_back(name);
        }
    }

    const std::vector<platform::DirEntry> found = platform::FindEntries(Wide(dir.str() + "/"), Wide("Pelkyn*.exe"));
    std::vector<std::string> names;
    for (const platform::DirEntry& entry : found) {
        const std::string name = platform::NarrowFromWide(entry.name);
        names.push_back(name);
        for (const auto& e : expected) {
            if (e.first != name) continue;
            EXPECT_EQ(entry.isDirectory, e.second.isDirectory) << name;
            EXPECT_EQ(entry.isLink, e.second.isLink) << name;
            EXPECT_EQ(entry.isRegular, e.second.isRegular) << name;
        }
    }
    EXPECT_EQ(names, order);

    const std::vector<platform::DirEntry> all = platform::FindEntries(Wide(dir.str()), Wide("*"));
    EXPECT_EQ(all.size(), listing.size()) << "'*' sees every entry, '.' and '..' included";
    EXPECT_TRUE(platform::FindEntries(Wide(dir / "missing"), Wide("*")).empty());
}

TEST(Files, HeldFileOpensRegularFilesOnlyWithoutWaitingOnAPipe) {
    ScratchFolder dir;
    WriteText(dir / "Pelkyn_Setup.exe", "installer bytes");
    fs::create_symlink("Pelkyn_Setup.exe", dir / "link.exe");
    fs::create_symlink("/dev/zero", dir / "zero.exe");
    ASSERT_EQ(0, mkfifo((dir / "fifo.exe").c_str(), 0600));
    fs::create_directory(dir / "folder.exe");
    struct Case {
        const char* name;
        bool held;
    } const cases[] = {{"Pelkyn_Setup.exe", true}, {"link.exe", true},     {"zero.exe", false},
                       {"fifo.exe", false},        {"folder.exe", false},  {"missing.exe", false}};
    for (const Case& c : cases) {
        platform::HeldFile held;
        EXPECT_EQ(held.Open(Wide(dir / c.name)), c.held) << c.name;
        EXPECT_EQ(held.IsOpen(), c.held) << c.name;
        if (!c.held) {
            EXPECT_EQ(held.Size(), -1) << c.name;
        }
    }
}

TEST(Files, TemporaryFileSizesAndEmptiesThroughItsDescriptorIn64Bits) {
    ScratchFolder dir;
    const std::string path = dir / "Pelkyn_Setup.exe.tmp";
    // Sparse, so that a size past 4 GiB costs no disk.
    const int64_t size = (int64_t{5} << 30) + 3;
    {
        const int descriptor = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(0, ftruncate(descriptor, static_cast<off_t>(size)));
        close(descriptor);
    }
    std::FILE* file = platform::OpenTemporaryFile(platform::WideFromNarrow(path));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(platform::OpenFileSize(file), size);
    std::fputs("tail", file);
    EXPECT_TRUE(platform::EmptyOpenFile(file));
    EXPECT_EQ(platform::OpenFileSize(file), 0);
    std::fputs("new", file);  // appends from the start of the emptied file
    std::fclose(file);
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(platform::OpenFileSize(nullptr), -1);
}

// ---- Processes ------------------------------------------------------------------------

TEST(Processes, ListHasTheExecutableNameNotTheShortComm) {
    // The kernel cuts comm to 15 characters, which would leave "platform_linux_" for this program.
    EXPECT_TRUE(Listed(L"platform_linux_test")) << "longer than the 15 characters of comm";
}

TEST(Processes, DeletedExecutableIsListedUnderItsName) {
    ScratchFolder dir;
    const std::string name = "stub_listed_" + std::to_string(getpid()) + "_deleted_program.exe";
    fake_installer::Options options;
    options.runMs = 0;
    options.until = dir / "release";
    ASSERT_TRUE(fake_installer::Make(dir / name, options));
    ASSERT_EQ(platform::StartResult::ProcessStarted, platform::ShellOpenFile(Wide(dir / name)));
    const std::wstring wide = platform::WideFromNarrow(name);
    WaitFor([&] { return Listed(wide); });
    fs::remove(dir / name);
    EXPECT_TRUE(Listed(wide)) << "without the kernel's \" (deleted)\" suffix";
    WriteText(dir / "release", "");
    WaitFor([&] { return !Listed(wide); });
}

TEST(Processes, CurrentProcessIdAndOsIdentification) {
    EXPECT_EQ(platform::CurrentProcessId(), static_cast<uint32_t>(getpid()));
    // Starting from non-zero values shows that a failed call clears all three numbers instead of
    // leaving them alone.
    platform::OsVersion version{7, 7, 7};
    EXPECT_FALSE(platform::GetOsVersion(version));
    EXPECT_EQ(version.major + version.minor + version.build, 0u);
}

TEST(Processes, ArchitectureFromMachine) {
    const std::pair<const char*, uint16_t> cases[] = {
        {"x86_64", 9}, {"i386", 0}, {"i686", 0}, {"aarch64", 12}, {"armv7l", 5},
        {"armv6l", 5}, {"ia64", 6}, {"riscv64", 0}, {"", 0},
    };
    // Unknown and empty machine names share the value 0 with i386 and i686, so a caller cannot
    // tell them apart by it.
    for (const auto& c : cases) EXPECT_EQ(platform::backend::ArchitectureFromMachine(c.first), c.second) << c.first;
}

// ---- Starting programs --------------------------------------------------------------

TEST(ShellOpen, StartsTheFileDetachedInItsOwnSessionWithoutOurDescriptors) {
    ScratchFolder dir;
    const std::string path = dir / ("stub_open_" + std::to_string(getpid()) + ".exe");
    fake_installer::Options options;
    options.runMs = 0;
    options.until = dir / "release";
    options.marker = dir / "marker";
    ASSERT_TRUE(fake_installer::Make(path, options));
    ASSERT_EQ(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);

    const int leaked = open((dir / "inheritable").c_str(), O_CREAT | O_WRONLY, 0600);  // no CLOEXEC
    ASSERT_GE(leaked, 0);
    ASSERT_EQ(platform::StartResult::ProcessStarted, platform::ShellOpenFile(Wide(path)));
    close(leaked);

    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "no child of ours is left to reap";
    EXPECT_EQ(errno, ECHILD);

    pid_t pid = 0;
    WaitFor([&] { return (pid = FindProcessOf(path)) != 0; });
    EXPECT_NE(getsid(pid), getsid(0)) << "runs in a session of its own";
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    stat = stat.substr(stat.rfind(')') + 4);  // after "comm) S "
    EXPECT_NE(std::stol(stat), static_cast<long>(getpid())) << "not our child";
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ignored;
        EXPECT_NE(fs::read_symlink(fd.path(), ignored).string(), dir / "inheritable") << "descriptor inherited";
    }
    WriteText(dir / "release", "");
    WaitFor([&] { return fs::exists(dir / "marker"); });
    EXPECT_EQ(ReadText(dir / "marker"), "done\n" + path + "\n") << "the copy names where it ran from";
}

TEST(ShellOpen, FailsWhenTheFileCannotBeExecuted) {
    ScratchFolder dir;
    WriteText(dir / "text.exe", "not a program\n");
    fs::create_directory(dir / "folder.exe");
    const std::pair<const char*, std::string> cases[] = {
        {"empty path", ""},
        {"missing file", dir / "missing.exe"},
        {"no executable format", dir / "text.exe"},
        {"a folder", dir / "folder.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::StartResult::Failed, platform::ShellOpenFile(Wide(c.second))) << c.first;
    EXPECT_EQ(ReadText(dir / "text.exe"), "not a program\n");
}

TEST(ShellOpen, OpenUrlHandsTheUrlToXdgOpenAsOneArgument) {
    ScratchFolder dir;
    WriteText(dir / "xdg-open", "#!/bin/sh\necho \"$#:$1\" > \"" + (dir / "seen.tmp") + "\"\nmv \"" +
                                    (dir / "seen.tmp") + "\" \"" + (dir / "seen") + "\"\n");
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (dir.str() + ":" + savedPath).c_str(), 1);
    platform::OpenUrl(L"https://www.example.com/faq/115.html/?q=a b");
    setenv("PATH", savedPath.c_str(), 1);
    WaitFor([&] { return fs::exists(dir / "seen"); });
    EXPECT_EQ(ReadText(dir / "seen"), "1:https://www.example.com/faq/115.html/?q=a b\n");
}

// ---- Single instance -------------------------------------------------------------------

// Every guard test keeps its guard files in folders of its own: HOME and XDG_RUNTIME_DIR point
// into a scratch folder, so a running copy of the program is never disturbed.
class SingleInstance : public test_support::HomeRestoringTest {
protected:
    void SetUp() override {
        HomeRestoringTest::SetUp();
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        // Remembers whether the variable existed, since restoring an unset one as an empty string
        // would leave a different environment.
        m_hadRuntime = runtime != nullptr;
        if (m_hadRuntime) m_savedRuntime = runtime;
        setenv("HOME", (m_dir / "home").c_str(), 1);
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "run");
        // The mode is set outright, because the one create_directories gives depends on the umask,
        // and the guard refuses a folder that group or others can write to.
        fs::permissions(m_dir / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
    }
    void TearDown() override {
        if (m_hadRuntime) {
            setenv("XDG_RUNTIME_DIR", m_savedRuntime.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        HomeRestoringTest::TearDown();
    }
    std::string CacheFolder() const { return m_dir / "home/.cache/rbgiglzbewxj6980738v90b4pt8xclnoww"; }

    ScratchFolder m_dir;
    bool m_hadRuntime = false;
    std::string m_savedRuntime;
};

TEST_F(SingleInstance, GuardFolderIsOneOnlyTheUserCanWrite) {
    fs::create_directories(m_dir / "open");
    fs::permissions(m_dir / "open", fs::perms::all, fs::perm_options::replace);
    fs::create_directories(m_dir / "group");
    fs::permissions(m_dir / "group", fs::perms::owner_all | fs::perms::group_write, fs::perm_options::replace);
    // The link leads to the private folder that would be accepted by its own path, so the refusal
    // can only come from the link.
    fs::create_directory_symlink(m_dir / "run", m_dir / "link");
    struct Case {
        const char* name;
        const char* runtime;  // null: unset
        bool runtimeUsed;
    } cases[] = {
        {"private runtime folder", "run", true},   {"world-writable runtime folder", "open", false},
        {"group-writable runtime folder", "group", false}, {"runtime folder through a link", "link", false},
        {"missing runtime folder", "gone", false},  {"no runtime folder", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime == nullptr) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", (m_dir / c.runtime).c_str(), 1);
        }
        const std::string folder = platform::backend::GuardFolder();
        // An unsuitable runtime folder is not an error: the guard moves to the cache folder under
        // HOME.
        EXPECT_EQ(folder, c.runtimeUsed ? m_dir / c.runtime : CacheFolder());
        // lstat does not follow links, so a link to a folder would fail the directory check.
        struct stat info {};
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        if (!c.runtimeUsed) {
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
    }
    // A cache folder that others can write into is not used either.
    unsetenv("XDG_RUNTIME_DIR");
    fs::permissions(CacheFolder(), fs::perms::all, fs::perm_options::replace);
    EXPECT_EQ(platform::backend::GuardFolder(), "");
    // An empty guard folder counts as success: running a second copy is preferred to not running
    // at all.
    EXPECT_TRUE(platform::backend::AcquireSingleInstanceIn("s")) << "without a safe folder this copy runs";

    const std::string path = platform::backend::SingleInstanceLockPath("/f", "42");
    EXPECT_EQ(path.rfind("/f/", 0), 0u);
    EXPECT_NE(path.find("rbgiglzbewxj6980738v90b4pt8xclnoww"), std::string::npos);
    // The session is part of the file name, so each login session has a guard of its own.
    EXPECT_NE(path, platform::backend::SingleInstanceLockPath("/f", "43"));

    const std::string sessionFile = ReadText("/proc/self/sessionid");
    const std::string session = platform::backend::LoginSession();
    // 4294967295 is -1 as an unsigned 32-bit number, the kernel's value for a process outside any
    // login session. The backend turns it, or an unreadable file, into "-".
    if (sessionFile.empty() || sessionFile == "4294967295") {
        EXPECT_EQ(session, "-");
    } else {
        EXPECT_EQ(session, sessionFile);
    }
}

TEST_F(SingleInstance, SecondProcessInTheSameSessionIsRefused) {
    const std::string session = "test-" + std::to_string(getpid());
    auto tryIn = [](const std::string& s) {
        // The child exits with 1 when it got the guard and 0 when it was refused. A guard it did
        // get goes away with it.
        return ExitCodeOf(RunInChild([s] { _exit(platform::backend::AcquireSingleInstanceIn(s) ? 1 : 0); }));
    };
    ASSERT_TRUE(platform::backend::AcquireSingleInstanceIn(session));
    // The child is a fork and inherits this process's descriptors, yet it must still be refused as
    // another copy.
    EXPECT_EQ(tryIn(session), 0) << "held by this process";
    EXPECT_FALSE(platform::backend::AcquireSingleInstanceIn(session)) << "even a second call here";
    EXPECT_EQ(tryIn(session + "-other"), 1) << "another session does not collide";
}

// What anyone on the machine can do first (bind the abstract socket name of the guard, or
// compute the name of its file) does not stop the user's copy.
TEST_F(SingleInstance, NothingAnotherUserCanMakeTakesTheGuard) {
    const std::string session = "test-squat-" + std::to_string(getpid());
    const int squatter = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(squatter, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name =
        "rbgiglzbewxj6980738v90b4pt8xclnoww." + std::to_string(getuid()) + "." + session;
    // An abstract socket name starts after a zero byte, hence the + 1. The length passed to bind
    // ends exactly with the name, as any trailing zeros would count as part of it.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(bind(squatter, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    // A lock file of that name in a world-writable /tmp, held by "someone else".
    const int tmpLock = open(("/tmp/rbgiglzbewxj6980738v90b4pt8xclnoww." + session + ".lock").c_str(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(tmpLock, 0);
    // flock belongs to this open of the file, so it conflicts with every other open of it until
    // the descriptor is closed.
    ASSERT_EQ(flock(tmpLock, LOCK_EX), 0);

    // Exit code 1: the child gets the guard although both names are taken.
    EXPECT_EQ(ExitCodeOf(RunInChild([session] { _exit(platform::backend::AcquireSingleInstanceIn(session) ? 1 : 0); })),
              1);
    close(squatter);
    close(tmpLock);
    unlink(("/tmp/rbgiglzbewxj6980738v90b4pt8xclnoww." + session + ".lock").c_str());
}

TEST_F(SingleInstance, ReleasedWhenTheHolderEndsEvenIfItStartedAProgram) {
    ScratchFolder dir;
    const std::string session = "test-release-" + std::to_string(getpid());
    const std::string program = dir / ("stub_guard_" + std::to_string(getpid()) + ".exe");
    fake_installer::Options options;
    options.runMs = 0;
    options.until = dir / "release";
    ASSERT_TRUE(fake_installer::Make(program, options));

    const ChildResult holder = RunInChild([&] {
        const bool held = platform::backend::AcquireSingleInstanceIn(session);
        _exit(held && platform::ShellOpenFile(Wide(program)) != platform::StartResult::Failed ? 1 : 0);
    });
    ASSERT_EQ(ExitCodeOf(holder), 1);
    WaitFor([&] { return FindProcessOf(program) != 0; });
    EXPECT_TRUE(platform::backend::AcquireSingleInstanceIn(session)) << "the started program holds no guard";
    EXPECT_NE(FindProcessOf(program), 0) << "it was still running";
    WriteText(dir / "release", "");
    WaitFor([&] { return FindProcessOf(program) == 0; });
}

// Two copies writing one temporary file: the second one's lock is refused while the first
// holds the file open, and granted once it is closed.
TEST(FileLock, HeldAgainstOtherOpensUntilClosed) {
    ScratchFolder dir;
    const std::wstring path = platform::WideFromNarrow(dir / "Pelkyn_Setup.exe.tmp");
    std::FILE* first = platform::OpenFile(path, "ab+");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(platform::LockFileForWriting(first));
    EXPECT_EQ(ExitCodeOf(RunInChild([&] {
                  std::FILE* other = platform::OpenFile(path, "ab+");
                  _exit(other != nullptr && !platform::LockFileForWriting(other) ? 1 : 0);
              })),
              1);
    std::FILE* second = platform::OpenFile(path, "ab+");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(platform::LockFileForWriting(second)) << "a second open in the same process too";
    std::fclose(second);
    std::fclose(first);
    std::FILE* third = platform::OpenFile(path, "ab+");
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(platform::LockFileForWriting(third));
    std::fclose(third);
    EXPECT_FALSE(platform::LockFileForWriting(nullptr));
}

// ---- Process end and debugger output --------------------------------------------------------

TEST(ProcessEnd, ExitsAtOnceWithTheCodeAfterFlushingOutput) {
    const ChildResult result = RunInChild(
        [] {
            // Its text must not reach the pipe: exit handlers are skipped, though buffered output
            // is not.
            std::atexit([] { std::fputs("atexit ran", stdout); });
            // stdout is a pipe in the child and therefore fully buffered. Without a newline or a
            // flush here, the text arrives only if ExitProcessNow flushes it.
            std::fputs("buffered line", stdout);
            platform::ExitProcessNow(3);
        },
        STDOUT_FILENO);
    EXPECT_EQ(ExitCodeOf(result), 3);
    EXPECT_EQ(result.output, "buffered line");
}

TEST(ProcessEnd, DebugOutputWritesPrefixedLinesToStderr) {
    const ChildResult result = RunInChild(
        [] {
            // A newline is added only where the text has none, so the second call does not produce
            // a blank line, while an empty text still gives a line with just the prefix.
            platform::DebugOutput("can't create snapshot");
            platform::DebugOutput("ends with newline\n");
            platform::DebugOutput("");
            _exit(0);
        },
        STDERR_FILENO);
    EXPECT_EQ(result.output, "[debug] can't create snapshot\n[debug] ends with newline\n[debug] \n");
}

}  // namespace
