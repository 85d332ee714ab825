// What platform.h promises on every backend, written once against the header and run by each
// build (the Linux backend here, the Win32 backend under Wine): strings, folders and files, the
// held file, the file lock, the process list and threads. What only one system shows (UTF-8 or
// code-page names, links, pipes, /proc, share modes, the shell) stays in that backend's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/test_seams.h"
#include "platform/platform.h"
#include "support/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The system's error codes the contract names.
#ifdef _WIN32
constexpr uint32_t kNotFound = ERROR_FILE_NOT_FOUND;
constexpr uint32_t kHeldAgainstDelete = ERROR_SHARING_VIOLATION;
// Zero also means "not checked" in the move table, so the folder case there skips its comparison
// of the error code.
constexpr uint32_t kFolderInTheWay = 0;  // not pinned: the system's choice
#else
constexpr uint32_t kNotFound = ENOENT;
// Linux lets an open file be unlinked, so refusing to delete a held file is a rule of the platform
// layer, reported with this code.
constexpr uint32_t kHeldAgainstDelete = EBUSY;
constexpr uint32_t kFolderInTheWay = EISDIR;
#endif

// Puts in one separator without looking for one that is already there, so the folder must come
// without a trailing separator.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    return folder + platform::kWidePathSeparator + name;
}

// Cuts at the last separator: a folder "a", a separator and "b" give "a". A bare name, or a name
// directly below the root, gives an empty string.
std::wstring FolderOf(const std::wstring& path) {
    const size_t cut = path.rfind(platform::kWidePathSeparator);
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// The counterpart of FolderOf. A path without a separator is already a name and comes back whole;
// a path that ends in one gives an empty name.
std::wstring FileNameOf(const std::wstring& path) {
    const size_t cut = path.rfind(platform::kWidePathSeparator);
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Asks the standard library and not the platform layer, so it can confirm what that layer did. The
// error_code form returns false for a missing path where the other form could throw.
bool IsFolder(const std::wstring& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(std::filesystem::path(path), ignored);
}

bool WriteText(const std::wstring& path, const std::string& text) {
    std::FILE* file = platform::OpenFile(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close comes first in the expression, so the file is closed even after a short write. Its
    // result counts too, because buffered bytes may only fail to reach the disk at that point.
    return std::fclose(file) == 0 && written;
}

std::string ReadText(const std::wstring& path) {
    std::FILE* file = platform::OpenFile(path, "rb");
    // A marker in place of an empty string, so a comparison can tell a file that did not open from
    // one that is empty.
    if (file == nullptr) return "(none)";
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
}

using test_support::ScratchFolder;

// ---- Strings ------------------------------------------------------------------------------------

TEST(PlatformStrings, AsciiTextRoundTripsAndEmptyStaysEmpty) {
    const char* const cases[] = {"", "Pelkyn_Setup.exe", "C:\\Users\\a b\\Downloads\\x.exe.tmp", "?*|<>\"%~"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const std::wstring wide = platform::WideFromNarrow(text);
        // The expected text is widened one character at a time, which is correct only because the
        // cases are plain ASCII, where the wide code equals the narrow one.
        EXPECT_EQ(wide, std::wstring(text, text + std::char_traits<char>::length(text)));
        EXPECT_EQ(platform::NarrowFromWide(wide), text);
    }
}

// ---- Folders and files --------------------------------------------------------------------------

TEST(PlatformFolders, ProgramPathIsThisExecutable) {
    const std::wstring path = platform::ProgramPath();
    ASSERT_FALSE(path.empty());
    // A search that may only match at position 0 is a test for a prefix, so an ending such as .exe
    // is allowed. Lowering the name first makes the letter case irrelevant.
    EXPECT_EQ(Lower(FileNameOf(path)).rfind(L"platform_contract_test", 0), 0u) << platform::NarrowFromWide(path);
    EXPECT_TRUE(platform::PathExists(path));
    EXPECT_FALSE(IsFolder(path));
    // Scratch builds its folders from this same pair of calls, so the other file tests depend on
    // it.
    EXPECT_TRUE(IsFolder(FolderOf(path)));
}

TEST(PlatformFolders, ExistenceAndCreation) {
    ScratchFolder temp;
    ASSERT_TRUE(WriteText(temp / L"plain file", "x"));
    const std::wstring doubled = temp.wide() + platform::kWidePathSeparator + platform::kWidePathSeparator + L"Downloads";
    struct Case {
        const char* name;
        std::wstring path;
        bool existsBefore;
        bool created;
        bool existsAfter;
    };
    const Case cases[] = {
        {"new folder", temp / L"Downloads", false, true, true},
        {"folder that exists", temp.wide(), true, false, true},
        {"plain file counts as existing", temp / L"plain file", true, false, true},
        {"parent missing", Join(temp / L"missing", L"Downloads"), false, false, false},
        {"doubled separator names the same folder", doubled, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::PathExists(c.path), c.existsBefore);
        EXPECT_EQ(platform::CreateFolder(c.path), c.created);
        EXPECT_EQ(platform::PathExists(c.path), c.existsAfter);
    }
    EXPECT_TRUE(IsFolder(temp / L"Downloads"));
    EXPECT_FALSE(IsFolder(temp / L"plain file"));
}

TEST(PlatformFiles, DeleteRemovesFilesOnlyAndNamesAMissingOne) {
    ScratchFolder temp;
    ASSERT_TRUE(WriteText(temp / L"Pelkyn_Setup.exe", "MZ"));
    ASSERT_TRUE(platform::CreateFolder(temp / L"folder.exe"));
    EXPECT_TRUE(platform::DeleteFileAt(temp / L"Pelkyn_Setup.exe"));
    EXPECT_FALSE(platform::PathExists(temp / L"Pelkyn_Setup.exe"));
    EXPECT_FALSE(platform::DeleteFileAt(temp / L"Pelkyn_Setup.exe"));
    EXPECT_EQ(platform::LastError(), kNotFound);
    EXPECT_FALSE(platform::DeleteFileAt(temp / L"folder.exe"));
    EXPECT_TRUE(IsFolder(temp / L"folder.exe"));
}

TEST(PlatformFiles, OpenFileAppendsAndAMissingFileFails) {
    ScratchFolder temp;
    const std::wstring path = temp / L"Pelkyn_Setup.exe.tmp";
    std::FILE* file = platform::OpenFile(path, "ab+");
    ASSERT_NE(file, nullptr);
    std::fwrite("12345", 1, 5, file);
    std::fclose(file);
    file = platform::OpenFile(path, "ab+");
    ASSERT_NE(file, nullptr);
    std::fwrite("678", 1, 3, file);  // appending keeps what a previous attempt left
    std::fclose(file);
    EXPECT_EQ(ReadText(path), "12345678");
    EXPECT_EQ(platform::OpenFile(temp / L"missing.tmp", "rb"), nullptr);
    EXPECT_EQ(platform::LastError(), kNotFound);
}

TEST(PlatformFiles, TemporaryFileSizesAndEmptiesThroughItsHandle) {
    ScratchFolder temp;
    const std::wstring path = temp / L"Pelkyn_Setup.exe.tmp";
    ASSERT_TRUE(WriteText(path, "left by an earlier attempt"));
    std::FILE* file = platform::OpenTemporaryFile(path);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(platform::OpenFileSize(file), 26) << "opened without emptying";
    std::fputs("tail", file);
    EXPECT_TRUE(platform::EmptyOpenFile(file));
    EXPECT_EQ(platform::OpenFileSize(file), 0);
    std::fputs("new", file);  // appends from the start of the emptied file
    std::fclose(file);
    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(platform::OpenFileSize(nullptr), -1);
}

TEST(PlatformFiles, MoveFileOntoDeletesOnlyWhatIsInTheWay) {
    enum Target { None, File, Folder, Held };
    struct Case {
        const char* name;
        bool source;
        Target target;
        platform::MoveResult result;
        uint32_t error;  // 0: not checked
    } const cases[] = {
        {"free name", true, None, platform::MoveResult::Moved, 0},
        {"file in the way", true, File, platform::MoveResult::Moved, 0},
        {"folder in the way", true, Folder, platform::MoveResult::Blocked, kFolderInTheWay},
        {"held file in the way", true, Held, platform::MoveResult::Blocked, 0},
        {"source gone, file kept", false, File, platform::MoveResult::SourceGone, kNotFound},
        {"source gone, name free", false, None, platform::MoveResult::SourceGone, kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder temp;
        const std::wstring source = temp / L"Pelkyn_Setup.exe.tmp";
        const std::wstring target = temp / L"Pelkyn_Setup.exe";
        if (c.source) {
            ASSERT_TRUE(WriteText(source, "new"));
        }
        if (c.target == File || c.target == Held) {
            ASSERT_TRUE(WriteText(target, "old"));
        }
        if (c.target == Folder) {
            ASSERT_TRUE(platform::CreateFolder(target));
        }
        platform::HeldFile held;
        if (c.target == Held) {
            ASSERT_TRUE(held.Open(target));
        }
        EXPECT_EQ(platform::MoveFileOnto(source, target), c.result);
        if (c.error != 0) {
            EXPECT_EQ(platform::LastError(), c.error);
        }
        if (c.result == platform::MoveResult::Moved) {
            EXPECT_EQ(ReadText(target), "new");
            EXPECT_FALSE(platform::PathExists(source));
        } else if (c.target == File || c.target == Held) {
            EXPECT_EQ(ReadText(target), "old");
        }
        if (c.target == Folder) {
            EXPECT_TRUE(IsFolder(target));
        }
    }
}

TEST(PlatformFiles, HeldFileIsReadThroughItsHandleAndKeptFromDeletesAndMoves) {
    ScratchFolder temp;
    const std::wstring path = temp / L"Pelkyn_Setup.exe";
    ASSERT_TRUE(WriteText(temp / L"Pelkyn_Setup.exe", "0123456789"));
    ASSERT_TRUE(WriteText(temp / L"new.tmp", "replacement"));
    platform::HeldFile held;
    ASSERT_TRUE(held.Open(path));
    EXPECT_EQ(held.Path(), path);
    EXPECT_EQ(held.Size(), 10);
    char bytes[8] = {};
    EXPECT_EQ(held.ReadAt(6, bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes, 4), "6789");
    EXPECT_EQ(held.ReadAt(10, bytes, sizeof bytes), 0);

    platform::HeldFile second;  // holders share the file
    EXPECT_TRUE(second.Open(path));
    second.Close();

    EXPECT_FALSE(platform::DeleteFileAt(path));
    EXPECT_EQ(platform::LastError(), kHeldAgainstDelete);
    EXPECT_EQ(platform::MoveFileOnto(temp / L"new.tmp", path), platform::MoveResult::Blocked);
    EXPECT_EQ(ReadText(temp / L"Pelkyn_Setup.exe"), "0123456789");
    EXPECT_EQ(ReadText(temp / L"new.tmp"), "replacement");

    platform::HeldFile moved = std::move(held);  // the hold goes with the object
    EXPECT_FALSE(held.IsOpen());
    EXPECT_EQ(moved.Path(), path);
    EXPECT_FALSE(platform::DeleteFileAt(path));
    platform::HeldFile assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_FALSE(platform::DeleteFileAt(path));
    assigned.Close();
    EXPECT_TRUE(platform::DeleteFileAt(path));
    EXPECT_FALSE(platform::PathExists(temp / L"Pelkyn_Setup.exe"));

    platform::HeldFile folder;
    EXPECT_FALSE(folder.Open(temp.wide()));
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_EQ(folder.Size(), -1);
}

TEST(PlatformFiles, FindEntriesMatchesNamesAndFlagsFolders) {
    ScratchFolder temp;
    for (const wchar_t* file : {L"Pelkyn_Setup.exe", L"Pelkyn_Setup.exe.tmp", L"Setup.exe", L"Pelkyn.txt"}) {
        ASSERT_TRUE(WriteText(temp / file, "x"));
    }
    ASSERT_TRUE(platform::CreateFolder(temp / L"Pelkyn-folder.exe"));
    struct Case {
        const char* pattern;
        std::set<std::string> names;
    } const cases[] = {
        {"Pelkyn*.exe", {"Pelkyn_Setup.exe", "Pelkyn-folder.exe"}},
        {"Pelkyn_Setup.ex?", {"Pelkyn_Setup.exe"}},
        {"*.txt", {"Pelkyn.txt"}},
        {"Nothing*.exe", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::set<std::string> names;
        const std::wstring pattern = platform::WideFromNarrow(c.pattern);
        for (const platform::DirEntry& entry : platform::FindEntries(temp.wide(), pattern)) {
            const std::string name = platform::NarrowFromWide(entry.name);
            names.insert(name);
            const bool folder = name == "Pelkyn-folder.exe";
            EXPECT_EQ(entry.isDirectory, folder) << name;
            EXPECT_EQ(entry.isRegular, !folder) << name;
            EXPECT_FALSE(entry.isLink) << name;
        }
        EXPECT_EQ(names, c.names);
    }
    EXPECT_TRUE(platform::FindEntries(temp / L"missing", L"*").empty());
}

// Every kind of name the program meets takes the same calls alike: plain ASCII, characters that
// no ANSI code page holds (one outside the BMP), and a long path (three folders of Chinese
// characters: within MAX_PATH characters, far past it in the code page's or UTF-8's bytes).
TEST(PlatformNames, FoldersAndFilesTakeEveryKindOfName) {
    const struct {
        const char* kind;
        std::vector<std::wstring> folders;
        std::wstring file;
    } cases[] = {
        {"ASCII", {L"Downloads"}, L"Pelkyn_Setup.exe"},
        {"outside the code page", {L"\u4e0b\u8f7d \U0001F600"}, L"Pelkyn \U0001F600 \u4e0b\u8f7d.exe"},
        {"long", {std::wstring(55, L'\u5f20'), std::wstring(55, L'\u4e09'), std::wstring(55, L'\u5f20')},
         L"Pelkyn_Setup.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchFolder temp;
        std::wstring folder = temp.wide();
        for (const std::wstring& name : c.folders) {
            folder = Join(folder, name);
            EXPECT_FALSE(platform::PathExists(folder));
            ASSERT_TRUE(platform::CreateFolder(folder));
            EXPECT_TRUE(platform::PathExists(folder));
            EXPECT_FALSE(platform::CreateFolder(folder)) << "already there";
        }
        const std::wstring path = Join(folder, c.file);
        std::FILE* file = platform::OpenFile(path, "ab+");
        ASSERT_NE(file, nullptr);
        std::fwrite("12345", 1, 5, file);
        std::fclose(file);
        file = platform::OpenFile(path, "ab+");
        ASSERT_NE(file, nullptr);
        std::fwrite("678", 1, 3, file);  // appending keeps what a previous attempt left
        std::fclose(file);
        EXPECT_EQ(ReadText(path), "12345678");
        EXPECT_EQ(platform::FileSizeAt(path), 8);

        const std::vector<platform::DirEntry> found = platform::FindEntries(folder, L"Pelkyn*.exe");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].name, c.file);
        EXPECT_TRUE(found[0].isRegular);

        EXPECT_TRUE(platform::DeleteFileAt(path));
        EXPECT_FALSE(platform::PathExists(path));
        EXPECT_EQ(platform::OpenFile(Join(folder, L"missing.tmp"), "rb"), nullptr);
        EXPECT_EQ(platform::LastError(), kNotFound);
    }
}

// ---- Locks --------------------------------------------------------------------------------------

TEST(PlatformLocks, FileLockHoldsAgainstASecondOpenUntilClosed) {
    ScratchFolder temp;
    const std::wstring path = temp / L"Pelkyn_Setup.exe.tmp";
    std::FILE* first = platform::OpenFile(path, "ab+");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(platform::LockFileForWriting(first));
    std::FILE* second = platform::OpenFile(path, "ab+");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(platform::LockFileForWriting(second));
    std::fclose(second);
    // The holder itself writes through its lock.
    EXPECT_TRUE(std::fputs("owner", first) >= 0 && std::fflush(first) == 0);
    std::fclose(first);
    EXPECT_EQ(ReadText(path), "owner");
    std::FILE* third = platform::OpenFile(path, "ab+");
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(platform::LockFileForWriting(third));
    std::fclose(third);
    EXPECT_FALSE(platform::LockFileForWriting(nullptr));
}

// ---- Processes and threads ----------------------------------------------------------------------

TEST(PlatformProcesses, ListHoldsThisProgramAndNothingStale) {
    // The list starts with an entry that no process supplies, so the call must replace the content
    // and not add to it.
    std::vector<std::wstring> names{L"stale"};
    ASSERT_TRUE(platform::ListProcessNames(names));
    EXPECT_EQ(std::count(names.begin(), names.end(), L"stale"), 0);
    // As the system names the executable: the program path's own file name.
    const std::wstring own = FileNameOf(platform::ProgramPath());
    // The comparison is exact, letter case included, so the list and the program path must spell
    // the name alike.
    EXPECT_NE(std::find(names.begin(), names.end(), own), names.end()) << platform::NarrowFromWide(own);
    EXPECT_GT(names.size(), 1u);  // the system's own processes are there as well
    EXPECT_NE(platform::CurrentProcessId(), 0u);
}

TEST(PlatformThreads, ThreadRunsDetachedWithItsArgumentAndIsCountedUntilItReturns) {
    // Lives on the test's stack while the thread uses it through a pointer, so the last wait of
    // the test must see the thread finish before this goes out of scope. One event reports that
    // the thread has run; the other keeps it alive until the test lets go.
    struct Start {
        platform::Event release;
        platform::Event ran;
        uintptr_t threadId = 0;
        int value = 0;
    } start;
    start.value = 41;
    ASSERT_TRUE(platform::StartThread(
        [](void* raw) -> unsigned {
            Start* s = static_cast<Start*>(raw);
            s->threadId = platform::CurrentThreadId();
            // Written before the signal and read by the test only after its wait, so the test sees
            // 42 without a further lock.
            s->value += 1;
            s->ran.Signal();
            // Keeps the thread running while the test looks at it. Without this it could end
            // first, and the short wait below could not show that a running thread is counted.
            s->release.Wait(-1);
            return 7;
        },
        &start));
    ASSERT_TRUE(start.ran.Wait(30000));
    EXPECT_EQ(start.value, 42);
    // The thread is still blocked at this point, so its id is in use and cannot have been given
    // out again.
    EXPECT_NE(start.threadId, platform::CurrentThreadId());
    // The wait must give up after 50 ms and return false. Only after the release below may the
    // longer wait return true.
    EXPECT_FALSE(platform::WaitForThreadsForTesting(50)) << "the thread still runs";
    start.release.Signal();
    EXPECT_TRUE(platform::WaitForThreadsForTesting(30000));
}

}  // namespace
