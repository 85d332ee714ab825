// The Win32 platform backend, and the portable code that stands on it, on a real Windows system
// (Wine in CI), beyond what every backend promises (platform_contract_test): strings in the ANSI
// code page, wide names, share modes, reparse points and the directory search, the process list
// with a real second process, the single-instance guard across processes, posted messages, the
// version numbers behind the OS label, and the proxy the settings name.
#include <windows.h>
#include <userenv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "support/win32_test_support.h"
#include "installer/downloads_folder.h"
#include "installer/launch.h"
#include "installer/md5.h"
#include "platform/platform.h"
#include "protocol/client_id.h"

namespace {

// ---- Helpers ---------------------------------------------------------------------------------

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t cut = path.rfind(L'\\');
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring ProbePath() { return FolderOf(OwnPath()) + L"\\stub_win32_probe.exe"; }

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReparsePoint(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create the test file";
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

std::string ReadText(const std::wstring& path) {
    FILE* in = _wfopen(path.c_str(), L"rb");
    if (in == nullptr) return std::string();
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    std::fclose(in);
    return text;
}

using test_support::ScratchFolder;

// ---- Strings in the ANSI code page -------------------------------------------------------------

struct ConversionCase {
    const char* name;
    UINT codePage;  // 0: any code page
    std::wstring wide;
    std::string narrow;
};

TEST(Win32Strings, ConvertsBothWaysInTheAnsiCodePage) {
    const ConversionCase cases[] = {
        {"empty", 0, L"", ""},
        {"ascii path", 0, L"C:\\Users\\Test\\Downloads\\Pelkyn*.exe", "C:\\Users\\Test\\Downloads\\Pelkyn*.exe"},
        {"western letters", 1252, L"Caf\u00e9 \u00c5ngstr\u00f6m \u00fc", "Caf\xe9 \xc5ngstr\xf6m \xfc"},
        {"simplified chinese", 936, L"\u4e0b\u8f7d", "\xcf\xc2\xd4\xd8"},
        {"japanese", 932, L"\u65e5\u672c", "\x93\xfa\x96\x7b"},
    };
    const UINT codePage = GetACP();
    for (const ConversionCase& c : cases) {
        if (c.codePage != 0 && c.codePage != codePage) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::NarrowFromWide(c.wide), c.narrow);
        EXPECT_EQ(platform::WideFromNarrow(c.narrow), c.wide);
        EXPECT_EQ(ToNarrow(c.wide), c.narrow);
    }
}

TEST(Win32Strings, TextOutsideTheCodePageGivesEmpty) {
    struct Case {
        const char* name;
        UINT codePage;
        std::wstring wide;
    };
    const Case cases[] = {
        {"emoji (in no ANSI code page)", 0, L"Pelkyn \U0001F600.exe"},
        {"chinese in a western code page", 1252, L"C:\\Users\\\u4e0b\u8f7d"},
        {"greek in a western code page", 1252, L"\u03a9mega"},
    };
    for (const Case& c : cases) {
        if (c.codePage != 0 && c.codePage != GetACP()) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::NarrowFromWide(c.wide), "");
    }
}

TEST(Win32Strings, NarrowFormIsTheCodePageOfTheSystem) {
    // Each character of the code page's upper half, converted by the system, comes back the same
    // way through the backend.
    const UINT codePage = GetACP();
    CPINFO info{};
    ASSERT_TRUE(GetCPInfo(codePage, &info));
    if (info.MaxCharSize != 1) GTEST_SKIP() << "a multi-byte code page; the table above covers it";
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string narrow(1, static_cast<char>(byte));
        wchar_t wide[2] = {};
        ASSERT_EQ(MultiByteToWideChar(codePage, 0, narrow.c_str(), 1, wide, 1), 1);
        char back[2] = {};
        BOOL lossy = FALSE;
        WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, 1, back, 1, nullptr, &lossy);
        if (lossy || back[0] != narrow[0]) continue;  // an unassigned byte of the code page
        SCOPED_TRACE(byte);
        EXPECT_EQ(platform::WideFromNarrow(narrow), std::wstring(1, wide[0]));
        EXPECT_EQ(platform::NarrowFromWide(std::wstring(1, wide[0])), narrow);
    }
}

// The exact narrow form, and the form a report carries: representable or not, the empty string.
TEST(Win32Strings, NarrowFormOnlyWhenExactAndTheReportsForm) {
    struct Case {
        const char* name;
        UINT codePage;  // 0: any code page
        std::wstring wide;
        bool representable;
        std::string narrow;  // the code-page form, or the report's form when not representable
    };
    const Case cases[] = {
        {"empty", 0, L"", true, ""},
        {"ascii path", 0, L"C:\\users\\root\\Downloads\\Pelkyn_Setup.exe", true,
         "C:\\users\\root\\Downloads\\Pelkyn_Setup.exe"},
        {"a question mark of its own", 0, L"C:\\a?b", true, "C:\\a?b"},
        {"chinese user, chinese code page", 936, L"C:\\users\\\u5f20\u4e09\\Downloads\\", true,
         "C:\\users\\\xd5\xc5\xc8\xfd\\Downloads\\"},
        {"chinese user, western code page", 1252, L"C:\\users\\\u5f20\u4e09\\Downloads\\", false,
         "utf-8:C:\\users\\\xe5\xbc\xa0\xe4\xb8\x89\\Downloads\\"},
        {"korean user, chinese code page", 936, L"C:\\users\\\uae40\ucca0\uc218\\Downloads\\", false,
         "utf-8:C:\\users\\\xea\xb9\x80\xec\xb2\xa0\xec\x88\x98\\Downloads\\"},
        {"a letter the code page only approximates", 1252, L"C:\\users\\\u0101", false,
         "utf-8:C:\\users\\\xc4\x81"},
        {"a character outside the basic plane", 0, L"C:\\\U0001F600", false, "utf-8:C:\\\xf0\x9f\x98\x80"},
        {"a surrogate that pairs with none", 0, std::wstring(L"C:\\x") + static_cast<wchar_t>(0xD800), false,
         "utf-8:C:\\x\xed\xa0\x80"},
    };
    const UINT codePage = GetACP();
    int run = 0;
    for (const Case& c : cases) {
        if (c.codePage != 0 && c.codePage != codePage) continue;
        SCOPED_TRACE(c.name);
        ++run;
        std::string narrow = "kept";
        EXPECT_EQ(platform::TryNarrowFromWide(c.wide, narrow), c.representable);
        EXPECT_EQ(narrow, c.representable ? c.narrow : std::string("kept")) << "left as it was when not representable";
        EXPECT_EQ(platform::NarrowFromWide(c.wide), c.representable ? c.narrow : std::string());
        if (c.representable) {
            EXPECT_EQ(platform::WideFromNarrow(c.narrow), c.wide);
        }
        EXPECT_EQ(ReportPathText(c.wide), c.narrow);
    }
    EXPECT_GE(run, 6) << "code page " << codePage;
}

// The conversions are the system's: the same answer on a thread other than the first, where a
// C runtime locale may be "C" (Wine's is).
TEST(Win32Strings, SameOnAnotherThread) {
    struct Result {
        std::string narrow;
        std::wstring wide;
        HANDLE done;
    } result{std::string(), std::wstring(), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_NE(result.done, nullptr);
    const std::wstring text = GetACP() == 936 ? L"C:\\users\\\u5f20\u4e09" : L"C:\\users\\Caf\u00e9";
    static std::wstring s_text;
    s_text = text;
    ASSERT_TRUE(platform::StartThread(
        [](void* raw) -> unsigned {
            Result* r = static_cast<Result*>(raw);
            r->narrow = platform::NarrowFromWide(s_text);
            r->wide = platform::WideFromNarrow(r->narrow);
            SetEvent(r->done);
            return 0;
        },
        &result));
    WaitForSingleObject(result.done, INFINITE);
    CloseHandle(result.done);
    EXPECT_EQ(result.narrow, platform::NarrowFromWide(text));
    if (GetACP() == 936 || GetACP() == 1252) {
        EXPECT_FALSE(result.narrow.empty());
        EXPECT_EQ(result.wide, text);
    }
}

// A path within MAX_PATH characters whose ANSI form (two bytes a character in a Chinese code
// page) is far longer: every step of the installer's road takes it.
TEST(Win32LongPaths, PastMaxPathInTheCodePageButNotInCharacters) {
    ScratchFolder temp;
    std::wstring folder = temp.wide();
    for (const wchar_t c : {L'\u5f20', L'\u4e09', L'\u5f20'}) {
        folder += L"\\" + std::wstring(55, c);
        ASSERT_TRUE(platform::CreateFolder(folder));
    }
    folder += L"\\";
    const std::wstring installer = folder + L"Pelkyn_Setup.exe";
    const std::wstring temporary = installer + L".tmp";
    ASSERT_LT(installer.size(), static_cast<size_t>(MAX_PATH)) << "within MAX_PATH in characters";
    std::string narrow;
    if (platform::TryNarrowFromWide(installer, narrow)) {
        EXPECT_GT(narrow.size(), static_cast<size_t>(MAX_PATH)) << "but not in the code page's bytes";
        EXPECT_EQ(ReportPathText(installer), narrow);
    } else {
        EXPECT_EQ(ReportPathText(installer).rfind("utf-8:C:\\", 0), 0u);
    }

    std::FILE* file = platform::OpenTemporaryFile(temporary);
    ASSERT_NE(file, nullptr);
    std::fputs("installer bytes", file);
    std::fclose(file);
    EXPECT_EQ(platform::MoveFileOnto(temporary, installer), platform::MoveResult::Moved);
    EXPECT_EQ(platform::FileSizeAt(installer), 15);

    std::vector<std::wstring> list;
    FindCachedInstallers(folder, list);
    ASSERT_EQ(list, (std::vector<std::wstring>{folder + L"\\Pelkyn_Setup.exe"}));
    platform::HeldFile held;
    ASSERT_TRUE(held.Open(list[0]));
    EXPECT_EQ(held.Path(), list[0]);
    EXPECT_EQ(FileMd5Hex(held), FileMd5Hex(installer));
    EXPECT_TRUE(FileMatchesMd5(FileMd5Hex(installer), installer));
    EXPECT_NE(FileMd5Hex(installer), FileMd5Hex(std::wstring())) << "the bytes were read, not an empty input";
    EXPECT_FALSE(platform::DeleteFileAt(installer)) << "held";
    held.Close();
    EXPECT_TRUE(platform::DeleteFileAt(installer));
    EXPECT_FALSE(platform::PathExists(installer));
    EXPECT_EQ(platform::FileSizeAt(installer), -1);
}

// ---- Folders -----------------------------------------------------------------------------------

TEST(Win32Folders, ProfileIsTheUsersProfileWithoutTrailingSeparator) {
    const std::wstring profile = platform::ProfileFolder();
    ASSERT_FALSE(profile.empty());
    EXPECT_NE(profile.back(), L'\\');
    EXPECT_TRUE(IsDirectory(profile));

    // The same folder as the user-profile service reports for this process's user.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    wchar_t expected[1024] = {};
    DWORD size = 1024;
    const BOOL known = GetUserProfileDirectoryW(token, expected, &size);
    CloseHandle(token);
    ASSERT_TRUE(known);
    EXPECT_EQ(Lower(profile), Lower(expected));
}

TEST(Win32Folders, DownloadFolderIsDownloadsInTheProfile) {
    const std::wstring profile = platform::ProfileFolder();
    ASSERT_FALSE(profile.empty());
    const std::wstring folder = GetDownloadFolder();
    EXPECT_EQ(folder, profile + L"\\Downloads\\");
    // There afterwards: either it was there or the call made it.
    EXPECT_TRUE(IsDirectory(profile + L"\\Downloads"));
    EXPECT_FALSE(ToNarrow(folder).empty());
}

// ---- The installer files -----------------------------------------------------------------------

DWORD LinkCount(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return info.nNumberOfLinks;
}

TEST(Win32InstallerFiles, TemporaryFileIsNeverWrittenThroughALink) {
    struct Case {
        const char* name;
        bool symbolic;
    } const cases[] = {{"hard link", false}, {"symbolic link", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder temp;
        WriteBytes(temp / L"notes.txt", "the user's own bytes");
        const std::wstring victim = temp / L"notes.txt";
        const std::wstring name = temp / L"Pelkyn_Setup.exe.tmp";
        if (c.symbolic) {
            // Wine can make none, and shows a host link to a file as that file, with no trace
            // of the link: this case needs a system that makes links.
            // Links came with Vista; the build targets XP, so the call is looked up where it exists.
            using CreateLink = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
            const auto createLink = reinterpret_cast<CreateLink>(
                reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
            if (createLink != nullptr) createLink(name.c_str(), victim.c_str(), 0x2 /* unprivileged, where allowed */);
            if (!IsReparsePoint(name)) {
                std::printf("skipped: no symbolic link to a file can be made here\n");
                continue;
            }
        } else {
            ASSERT_TRUE(CreateHardLinkW(name.c_str(), victim.c_str(), nullptr));
            ASSERT_EQ(LinkCount(victim), 2u);
        }
        std::FILE* file = platform::OpenTemporaryFile(name);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(platform::OpenFileSize(file), 0) << "nothing of the other file counts as downloaded";
        std::fputs("installer", file);
        EXPECT_TRUE(platform::EmptyOpenFile(file));  // what a server without ranges makes happen
        std::fputs("fresh", file);
        std::fclose(file);
        EXPECT_EQ(ReadText(victim), "the user's own bytes");
        EXPECT_EQ(LinkCount(victim), 1u);
        EXPECT_EQ(ReadText(name), "fresh");
        EXPECT_FALSE(IsReparsePoint(name));
    }
}

TEST(Win32InstallerFiles, SizesAndOffsetsPastFourGiB) {
    ScratchFolder temp;
    const std::wstring name = temp / L"Pelkyn_Setup.exe.tmp";
    const int64_t end = int64_t{5} << 30;
    {
        // Written only at its end: the file system keeps the rest sparse where it can.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD ignored = 0;
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
        LARGE_INTEGER at{};
        at.QuadPart = end;
        ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, "xyz", 3, &written, nullptr));
        CloseHandle(file);
    }
    platform::HeldFile held;
    ASSERT_TRUE(held.Open(name));
    EXPECT_EQ(held.Size(), end + 3);
    char bytes[8] = {};
    EXPECT_EQ(held.ReadAt(end + 1, bytes, sizeof bytes), 2);
    EXPECT_EQ(std::string(bytes, 2), "yz");
    EXPECT_EQ(held.ReadAt(end + 3, bytes, sizeof bytes), 0);
    held.Close();

    std::FILE* file = platform::OpenTemporaryFile(name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(platform::OpenFileSize(file), end + 3) << "the resume offset of such a file";
    std::fputs("!", file);
    std::fflush(file);
    EXPECT_EQ(platform::OpenFileSize(file), end + 4) << "appended at its end";
    EXPECT_TRUE(platform::EmptyOpenFile(file));
    EXPECT_EQ(platform::OpenFileSize(file), 0);
    std::fclose(file);
}

TEST(Win32InstallerFiles, HeldFileDeniesWritesRenamesAndDeletes) {
    ScratchFolder temp;
    const std::wstring wide = temp / L"Pelkyn_Setup.exe";
    const std::wstring& path = wide;
    WriteBytes(wide, "0123456789");
    WriteBytes(temp / L"other.exe", "other");

    platform::HeldFile held;
    ASSERT_TRUE(held.Open(path));
    EXPECT_EQ(held.Size(), 10);
    EXPECT_EQ(FileMd5Hex(held), FileMd5Hex(path)) << "the digest of the held bytes";

    EXPECT_FALSE(DeleteFileW(wide.c_str()));
    EXPECT_FALSE(platform::DeleteFileAt(path));
    HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileExW((temp / L"other.exe").c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(MoveFileExW(wide.c_str(), (temp / L"moved.exe").c_str(), 0));
    platform::HeldFile reader;  // readers may share it
    EXPECT_TRUE(reader.Open(path));
    reader.Close();
    EXPECT_EQ(ReadText(wide), "0123456789");

    held.Close();
    EXPECT_TRUE(platform::DeleteFileAt(path));

    platform::HeldFile folder;
    EXPECT_FALSE(folder.Open(temp.wide()));
    EXPECT_FALSE(folder.IsOpen());
}

TEST(Win32InstallerFiles, PipesAndDevicesAreNeitherCandidatesNorHeld) {
    // Made by the build as host files; Wine shows them in a folder like any other entry.
    const std::wstring folder = FolderOf(OwnPath()) + L"\\host-fixtures\\special";
    if (!platform::PathExists(folder + L"\\Pelkyn_real.exe")) GTEST_SKIP() << "no host pipe or device link here";
    const std::wstring& narrow = folder;
    std::vector<std::wstring> list;
    FindCachedInstallers(narrow, list);
    EXPECT_EQ(list, (std::vector<std::wstring>{narrow + L"\\Pelkyn_real.exe"}));
    for (const std::wstring& path : list) {
        SCOPED_TRACE(platform::NarrowFromWide(path));
        platform::HeldFile held;  // the race after the listing: the open must not wait on a pipe either
        EXPECT_EQ(held.Open(path), path == narrow + L"\\Pelkyn_real.exe");
    }
    for (const wchar_t* name : {L"Pelkyn_fifo.exe", L"Pelkyn_zero.exe"}) {
        SCOPED_TRACE(platform::NarrowFromWide(name));
        platform::HeldFile held;
        EXPECT_FALSE(held.Open(narrow + L"\\" + name));
    }
}

// ---- Directory search --------------------------------------------------------------------------

std::set<std::wstring> Names(const std::vector<platform::DirEntry>& entries) {
    std::set<std::wstring> names;
    for (const platform::DirEntry& entry : entries) names.insert(entry.name);
    return names;
}

TEST(Win32Search, FindsMatchesByTheFileSystemsRules) {
    ScratchFolder temp;
    WriteBytes(temp / L"Pelkyn_Setup.exe", "a");
    WriteBytes(temp / L"PELKYN_SETUP(1).EXE", "b");  // the match ignores letter case
    WriteBytes(temp / L"Pelkyn_hidden.exe", "c");
    SetFileAttributesW((temp / L"Pelkyn_hidden.exe").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    WriteBytes(temp / L"Pelkyn_Setup.exe.tmp", "d");
    WriteBytes(temp / L"Setup.exe", "e");
    WriteBytes(temp / L"Pelkyn.txt", "f");
    CreateDirectoryW((temp / L"Pelkyn-folder.exe").c_str(), nullptr);
    CreateDirectoryW((temp / L"Downloads").c_str(), nullptr);

    const std::vector<platform::DirEntry> entries = platform::FindEntries(temp.wide(), L"Pelkyn*.exe");
    EXPECT_EQ(Names(entries), (std::set<std::wstring>{L"Pelkyn_Setup.exe", L"PELKYN_SETUP(1).EXE", L"Pelkyn_hidden.exe",
                                                      L"Pelkyn-folder.exe"}));
    for (const platform::DirEntry& entry : entries) {
        SCOPED_TRACE(platform::NarrowFromWide(entry.name));
        EXPECT_EQ(entry.isDirectory, entry.name == L"Pelkyn-folder.exe");
        EXPECT_FALSE(entry.isLink);
        EXPECT_EQ(entry.isRegular, entry.name != L"Pelkyn-folder.exe");
    }
    EXPECT_TRUE(platform::FindEntries(temp / L"missing", L"Pelkyn*.exe").empty());
    EXPECT_TRUE(platform::FindEntries(temp.wide(), L"Nothing*.exe").empty());
    EXPECT_TRUE(platform::FindEntries(L"", L"*").empty()) << "never the current folder";
}

TEST(Win32Search, CachedInstallersIncludeMatchingFoldersDepthFirst) {
    ScratchFolder temp;
    WriteBytes(temp / L"Pelkyn_Setup.exe", "a");
    CreateDirectoryW((temp / L"Pelkyn-folder.exe").c_str(), nullptr);
    WriteBytes(temp / L"Pelkyn-folder.exe\\Pelkyn_inner.exe", "b");
    WriteBytes(temp / L"Pelkyn-folder.exe\\Pelkyn_second.exe", "c");
    WriteBytes(temp / L"Pelkyn-folder.exe\\readme.txt", "d");
    CreateDirectoryW((temp / L"Downloads").c_str(), nullptr);
    WriteBytes(temp / L"Downloads\\Pelkyn_elsewhere.exe", "e");  // ordinary subfolders are not searched

    const std::wstring folder = temp.wide() + L"\\";  // as the download folder comes: with its separator
    std::vector<std::wstring> list{L"kept"};
    FindCachedInstallers(folder, list);

    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], L"kept");  // appended to, never cleared
    const std::set<std::wstring> found(list.begin() + 1, list.end());
    EXPECT_EQ(found, (std::set<std::wstring>{folder + L"\\Pelkyn_Setup.exe",
                                             folder + L"\\Pelkyn-folder.exe\\Pelkyn_inner.exe",
                                             folder + L"\\Pelkyn-folder.exe\\Pelkyn_second.exe"}));
    // The folder's two files come one after the other, where the folder was met.
    const auto inner = std::find(list.begin(), list.end(), folder + L"\\Pelkyn-folder.exe\\Pelkyn_inner.exe");
    const auto second = std::find(list.begin(), list.end(), folder + L"\\Pelkyn-folder.exe\\Pelkyn_second.exe");
    EXPECT_EQ(std::abs(static_cast<int>(inner - second)), 1);
    // The doubled separators name real files.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_TRUE(platform::PathExists(list[i])) << i;
}

// A folder holding a link "Pelkyn-link.exe" to its folder "Pelkyn-target.exe"; empty when no link
// can be had here (Windows without the right to make one, Wine without the build's fixture).
std::wstring LinkFolder(const ScratchFolder& temp) {
    const std::wstring own = temp / L"links";
    CreateDirectoryW(own.c_str(), nullptr);
    CreateDirectoryW((own + L"\\Pelkyn-target.exe").c_str(), nullptr);
    WriteBytes(own + L"\\Pelkyn-target.exe\\Pelkyn_inner.exe", "inner");
    // Links came with Vista; the build targets XP, so the call is looked up where it exists.
    using CreateLink = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    const auto createLink = reinterpret_cast<CreateLink>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
    if (createLink != nullptr) {
        createLink((own + L"\\Pelkyn-link.exe").c_str(), (own + L"\\Pelkyn-target.exe").c_str(),
                   0x1 /* a folder */ | 0x2 /* unprivileged, where the system allows it */);
    }
    if (IsReparsePoint(own + L"\\Pelkyn-link.exe")) return own;
    // Made by the build beside this program as a host link, which Wine shows as a reparse point.
    const std::wstring fixture = FolderOf(OwnPath()) + L"\\link-fixture";
    if (IsReparsePoint(fixture + L"\\Pelkyn-link.exe")) return fixture;
    return std::wstring();
}

TEST(Win32Search, LinksAreFlaggedAndNeverEntered) {
    ScratchFolder temp;
    const std::wstring links = LinkFolder(temp);
    if (links.empty()) GTEST_SKIP() << "no symbolic link can be made here";
    const std::wstring& folder = links;

    const std::vector<platform::DirEntry> entries = platform::FindEntries(folder, L"Pelkyn*.exe");
    ASSERT_EQ(Names(entries), (std::set<std::wstring>{L"Pelkyn-link.exe", L"Pelkyn-target.exe"}));
    for (const platform::DirEntry& entry : entries) {
        SCOPED_TRACE(platform::NarrowFromWide(entry.name));
        EXPECT_TRUE(entry.isDirectory);
        EXPECT_EQ(entry.isLink, entry.name == L"Pelkyn-link.exe");
        EXPECT_FALSE(entry.isRegular);
    }

    std::vector<std::wstring> list;
    FindCachedInstallers(folder, list);
    EXPECT_EQ(list, (std::vector<std::wstring>{folder + L"\\Pelkyn-target.exe\\Pelkyn_inner.exe"}));
}

// ---- Processes, the shell and the installer launch ---------------------------------------------

TEST(Win32Processes, RunningTestComparesWholeNames) {
    const std::wstring own = Lower(FileNameOf(OwnPath()));
    struct Case {
        const char* name;
        std::wstring exeName;
        bool running;
    };
    const Case cases[] = {
        {"own name", own, true},
        {"with something before", L"x" + own, false},
        {"with something after", own + L"x", false},
        {"cut short", own.substr(0, own.size() - 1), false},
        {"without extension", own.substr(0, own.size() - 4), false},
        {"never running", L"pelkyn_setup_not_running.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsProcessRunning(c.exeName), c.running);
    }
}

TEST(Win32Processes, ShellOpenFailsForAMissingFile) {
    ScratchFolder temp;
    EXPECT_EQ(platform::StartResult::Failed, platform::ShellOpenFile(temp / L"Pelkyn_Setup.exe"));
    EXPECT_EQ(platform::StartResult::Failed, platform::ShellOpenFile(L"")) << "an empty name opens nothing (not the current folder)";
}

// The shell's own report of a started process is the start: a stand-in that ends at once (its
// release is set before it runs) counts as started, and the launch deletes its file.
TEST(Win32Processes, ShellReportsTheProcessItStartedEvenOneThatEndsAtOnce) {
    ScratchFolder temp;
    const std::wstring installer = temp / L"Pelkyn_Setup.exe";
    ASSERT_TRUE(CopyFileW(ProbePath().c_str(), installer.c_str(), FALSE)) << "probe program missing";
    HANDLE release = CreateEventW(nullptr, TRUE, TRUE, L"stub-win32-test-release");
    ASSERT_NE(release, nullptr);
    SetEvent(release);
    EXPECT_EQ(platform::StartResult::ProcessStarted, platform::ShellOpenFile(installer));
    EXPECT_TRUE(LaunchInstaller(installer));
    EXPECT_FALSE(platform::PathExists(installer));
    for (int i = 0; i < 200 && IsProcessRunning(L"pelkyn_setup.exe"); ++i) Sleep(50);
    CloseHandle(release);
}

// Starts a stand-in installer through `launch` and checks that the launch saw it start and end,
// then deleted its file.
void ExpectWatchedLaunch(const std::function<bool(const std::wstring&)>& launch) {
    ScratchFolder temp;
    // A folder name that no ANSI code page can spell: the start and the delete take the wide name.
    const std::wstring folder = temp / L"\u5f20\u4e09 \uae40\ucca0\uc218 \U0001F600";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring installer = folder + L"\\Pelkyn_Setup.exe";
    ASSERT_TRUE(CopyFileW(ProbePath().c_str(), installer.c_str(), FALSE)) << "probe program missing";
    ASSERT_FALSE(IsProcessRunning(L"pelkyn_setup.exe")) << "another installer stand-in is running";

    // The stand-in runs until released; a watcher releases it once the process list shows it,
    // so the launch sees the start, then the end.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"stub-win32-test-release");
    ASSERT_NE(release, nullptr);
    ResetEvent(release);
    struct Watch {
        HANDLE release;
        HANDLE finished;
        std::atomic<bool> seen{false};
    } watch{release, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_NE(watch.finished, nullptr);
    const bool started = platform::StartThread(
        [](void* raw) -> unsigned {
            Watch* w = static_cast<Watch*>(raw);
            for (int i = 0; i < 600 && !w->seen; ++i) {
                if (IsProcessRunning(L"pelkyn_setup.exe")) {
                    w->seen = true;
                } else {
                    Sleep(50);
                }
            }
            SetEvent(w->release);  // released in any case, so no stand-in outlives the test
            SetEvent(w->finished);
            return 0;
        },
        &watch);
    ASSERT_TRUE(started);

    EXPECT_TRUE(launch(installer));
    WaitForSingleObject(watch.finished, INFINITE);  // the watcher uses this frame's data
    EXPECT_TRUE(watch.seen);
    EXPECT_FALSE(IsProcessRunning(L"pelkyn_setup.exe"));
    EXPECT_FALSE(platform::PathExists(installer));  // deleted once it had ended
    CloseHandle(watch.finished);
    CloseHandle(release);
}

TEST(Win32Processes, LaunchWatchesTheInstallerUntilItEndsThenDeletesIt) {
    ExpectWatchedLaunch([](const std::wstring& path) { return LaunchInstaller(path); });
}

TEST(Win32Processes, HeldInstallerStartsAndIsLetGoToBeDeleted) {
    ExpectWatchedLaunch([](const std::wstring& path) {
        platform::HeldFile held;
        EXPECT_TRUE(held.Open(path));
        const bool launched = LaunchInstaller(held);
        EXPECT_FALSE(held.IsOpen());
        return launched;
    });
}

// ---- Single instance, threads, posted messages ------------------------------------------------

// The temporary file's lock: a second open of the file (another copy of the program) cannot
// take it while the first holds it; closing the first releases it.
// A library planted beside the program (as anyone can drop one into Downloads) is loaded by
// name when the search is left as it is, and not once it is restricted: in the program's
// folder and as the current folder alike.
TEST(Win32Process, RestrictedLibrarySearchSkipsTheProgramsFolder) {
    ScratchFolder downloads;
    const std::wstring probe = downloads / L"stub_win32_probe.exe";
    ASSERT_TRUE(CopyFileW(ProbePath().c_str(), probe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((FolderOf(OwnPath()) + L"\\stubplanted.dll").c_str(), (downloads / L"stubplanted.dll").c_str(),
                          FALSE))
        << "planted library missing";
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    for (const bool inCurrentFolder : {false, true}) {
        SCOPED_TRACE(inCurrentFolder ? "current folder" : "program's folder");
        SetCurrentDirectoryW(inCurrentFolder ? downloads.wide().c_str() : saved);
        EXPECT_EQ(RunProgram(probe, L"--load-library stubplanted.dll open"), 4) << "the planted library is there";
        EXPECT_EQ(RunProgram(probe, L"--load-library stubplanted.dll restricted"), 0);
    }
    SetCurrentDirectoryW(saved);
    // A system library still loads.
    EXPECT_EQ(RunProgram(probe, L"--load-library version.dll restricted"), 4);
}

TEST(Win32Process, SingleInstanceGuardHoldsAgainstOtherCopies) {
    // Nobody holds the guard yet: another copy gets it (and gives it back when it ends).
    ASSERT_EQ(RunProgram(ProbePath(), L"--single-instance"), 0);
    EXPECT_TRUE(platform::AcquireSingleInstance());
    // Now this process holds it, for as long as it runs.
    EXPECT_EQ(RunProgram(ProbePath(), L"--single-instance"), 3);
    EXPECT_FALSE(platform::AcquireSingleInstance());
    EXPECT_EQ(RunProgram(ProbePath(), L"--single-instance"), 3);
}

TEST(Win32Process, PostedMessagesArriveInOrderWithTheirParameters) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    constexpr UINT kMessage = WM_APP + 24;
    struct Sender {
        HWND window;
        HANDLE done;
    };
    Sender sender{window, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // From another thread, as the worker posts: the values cover the full width of each parameter.
    ASSERT_TRUE(platform::StartThread(
        [](void* raw) -> unsigned {
            Sender* s = static_cast<Sender*>(raw);
            for (intptr_t i = 0; i < 100; ++i) platform::Post(s->window, kMessage, static_cast<uintptr_t>(i), i);
            platform::Post(s->window, kMessage, UINTPTR_MAX, INTPTR_MIN);
            platform::Post(s->window, kMessage, 0, -1);
            SetEvent(s->done);
            return 0;
        },
        &sender));
    ASSERT_EQ(WaitForSingleObject(sender.done, INFINITE), WAIT_OBJECT_0);

    std::vector<std::pair<uintptr_t, intptr_t>> received;
    MSG msg;
    while (PeekMessageW(&msg, window, kMessage, kMessage, PM_REMOVE)) {
        received.emplace_back(static_cast<uintptr_t>(msg.wParam), static_cast<intptr_t>(msg.lParam));
    }
    ASSERT_EQ(received.size(), 102u);
    for (intptr_t i = 0; i < 100; ++i) {
        EXPECT_EQ(received[static_cast<size_t>(i)], std::make_pair(static_cast<uintptr_t>(i), i));
    }
    EXPECT_EQ(received[100], std::make_pair(UINTPTR_MAX, INTPTR_MIN));
    EXPECT_EQ(received[101], std::make_pair(static_cast<uintptr_t>(0), static_cast<intptr_t>(-1)));

    DestroyWindow(window);
    EXPECT_FALSE(platform::Post(window, kMessage, 0, 0));  // the window is gone
    CloseHandle(sender.done);
}

// Runs the probe under this process as its debugger: the lines it writes to the debugger
// output, and its exit code.
struct DebuggedRun {
    std::vector<std::string> lines;
    DWORD exitCode = 0;
    bool ran = false;
};

DebuggedRun RunUnderDebugger(const std::wstring& arguments) {
    DebuggedRun run;
    const std::wstring program = ProbePath();
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        nullptr, &startup, &process)) {
        return run;
    }
    run.ran = true;
    for (;;) {
        DEBUG_EVENT event{};
        if (!WaitForDebugEvent(&event, INFINITE)) break;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
            std::string text(info.nDebugStringLength, '\0');
            SIZE_T read = 0;
            ReadProcessMemory(process.hProcess, info.lpDebugStringData, &text[0], text.size(), &read);
            text.resize(read);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            run.lines.push_back(text);
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint is expected; anything else is the probe's own business.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        default:
            break;
        }
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            run.exitCode = event.u.ExitProcess.dwExitCode;
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

TEST(Win32Process, DebuggerLineAndImmediateExit) {
    // The exit does not wait for the thread the probe left running.
    const DebuggedRun run = RunUnderDebugger(L"--debug-line-then-exit \"can't create snapshot\" 7");
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.exitCode, 7u);
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "can't create snapshot"), run.lines.end());
    const DebuggedRun zero = RunUnderDebugger(L"--debug-line-then-exit done 0");
    ASSERT_TRUE(zero.ran);
    EXPECT_EQ(zero.exitCode, 0u);
    EXPECT_NE(std::find(zero.lines.begin(), zero.lines.end(), "done"), zero.lines.end());
}

// ---- System identification ----------------------------------------------------------------------

TEST(Win32System, VersionNumbersAreTheSystems) {
    platform::OsVersion version;
    ASSERT_TRUE(platform::GetOsVersion(version));
    // A second routine of the system that is not subject to compatibility shims either.
    using RtlGetVersionProc = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    ASSERT_NE(rtlGetVersion, nullptr);
    OSVERSIONINFOW expected{};
    expected.dwOSVersionInfoSize = sizeof expected;
    ASSERT_EQ(rtlGetVersion(&expected), 0);
    EXPECT_EQ(version.major, expected.dwMajorVersion);
    EXPECT_EQ(version.minor, expected.dwMinorVersion);
    EXPECT_EQ(version.build, expected.dwBuildNumber);
    EXPECT_EQ(GetOsLabel(), OsLabelFor(version.major, version.minor));
}

TEST(Win32System, ArchitectureIsTheMachinesAndProcessIdTheSystems) {
    SYSTEM_INFO own{};
    GetSystemInfo(&own);  // this process's view
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    const uint16_t native = platform::NativeArchitecture();
    if (wow64) {
        // A 32-bit process on 64-bit Windows sees x86 for itself, the machine's for the system.
        EXPECT_EQ(own.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
        EXPECT_NE(native, PROCESSOR_ARCHITECTURE_INTEL);
    } else {
        EXPECT_EQ(native, own.wProcessorArchitecture);
    }
    // 64-bit x64 Windows, seen from a 64-bit or a 32-bit process, is "64"; ARM64 is not.
    const bool machine64 = sizeof(void*) == 8 || wow64;
    EXPECT_EQ(GetBitnessLabel(), machine64 && native != PROCESSOR_ARCHITECTURE_ARM64 ? "64" : "32");
    EXPECT_EQ(platform::CurrentProcessId(), GetCurrentProcessId());
}

// Wine lets each program be shown a Windows version of its own; the probe reports what the
// label code makes of each.
TEST(Win32System, OsLabelFromRealVersionNumbers) {
    if (!UnderWine()) GTEST_SKIP() << "the version a program sees can be chosen under Wine only";
    struct Case {
        const char* wineVersion;
        unsigned major;
        unsigned minor;
        const char* label;
    };
    const Case cases[] = {
        {"win2k", 5, 0, "win11"},  {"winxp", 5, 1, "xp"},   {"win2003", 5, 2, "xp"},
        {"vista", 6, 0, "vista"},  {"win7", 6, 1, "win7"},  {"win8", 6, 2, "win8"},
        {"win81", 6, 3, "win11"},  {"win10", 10, 0, "win10"},
    };
    ScratchFolder temp;
    const std::wstring probe = temp / L"stub-os-probe.exe";
    ASSERT_TRUE(CopyFileW(ProbePath().c_str(), probe.c_str(), FALSE));
    const wchar_t* key = L"Software\\Wine\\AppDefaults\\stub-os-probe.exe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wineVersion);
        HKEY settings = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &settings, nullptr),
                  ERROR_SUCCESS);
        const std::wstring value = platform::WideFromNarrow(c.wineVersion);
        RegSetValueExW(settings, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(settings);

        const std::wstring report = temp / L"report.txt";
        DeleteFileW(report.c_str());
        ASSERT_EQ(RunProgram(probe, L"--os-label \"" + report + L"\""), 0);
        std::istringstream fields(ReadText(report));
        unsigned major = 0, minor = 0, build = 0;
        int known = 0;
        std::string label, bitness;
        ASSERT_TRUE(fields >> major >> minor >> build >> label >> bitness >> known) << ReadText(report);
        EXPECT_EQ(known, 1);
        if (sizeof(void*) == 8 && c.major == 5 && c.minor == 1) {
            EXPECT_EQ(major, 5u);  // 64-bit XP is 5.2, which carries the same label
        } else {
            EXPECT_EQ(major, c.major);
            EXPECT_EQ(minor, c.minor);
        }
        EXPECT_LT(build, 0x10000000u);  // the build's flag bits are not part of the number
        EXPECT_EQ(label, c.label);
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, key);
}


// ---- The system's proxy for a URL ------------------------------------------------------------

const wchar_t kConnections[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// A settings record as Windows keeps it: a header of `head` (version, counter or zero, flags),
// then each text as a length and its bytes, then `tail` zero bytes.
std::string SettingsRecord(const std::vector<uint32_t>& head, const std::vector<std::string>& texts, size_t tail) {
    std::string bytes;
    auto put = [&bytes](uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    for (uint32_t value : head) put(value);
    for (const std::string& text : texts) {
        put(static_cast<uint32_t>(text.size()));
        bytes += text;
    }
    return bytes + std::string(tail, '\0');
}

void WriteSetting(HKEY root, const wchar_t* name, const std::string& record) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, kConnections, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), ERROR_SUCCESS);
    if (record.empty()) {
        RegDeleteValueW(key, name);
    } else {
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(record.data()),
                                 static_cast<DWORD>(record.size())),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

// The user's settings: flags 1 direct, 2 proxy list, 4 script.
void SetUserProxy(uint32_t flags, const std::string& list, const std::string& bypass, const std::string& script) {
    WriteSetting(HKEY_CURRENT_USER, L"DefaultConnectionSettings",
                 SettingsRecord({0x46, 1, flags}, {list, bypass, script}, 32));
}

// The machine-wide WinHTTP setting; an empty list removes it.
void SetMachineProxy(const std::string& list, const std::string& bypass) {
    WriteSetting(HKEY_LOCAL_MACHINE, L"WinHttpSettings",
                 list.empty() ? std::string() : SettingsRecord({0x18, 0, 2}, {list, bypass}, 0));
}

TEST(Win32Proxy, FollowsTheUsersSettingsThenTheMachines) {
    struct Case {
        const char* name;
        uint32_t userFlags;
        const char* userList;
        const char* userBypass;
        const char* script;
        const char* machineList;
        const char* machineBypass;
        const char* url;
        const char* proxy;
    };
    const Case cases[] = {
        {"UserPerScheme", 3, "http=127.0.0.1:3128;https=127.0.0.1:3129", "<local>;*.corp.test", "", "", "",
         "http://a.example/x", "http://127.0.0.1:3128"},
        {"UserPerSchemeHttps", 3, "http=127.0.0.1:3128;https=127.0.0.1:3129", "<local>;*.corp.test", "", "", "",
         "https://a.example/x", "http://127.0.0.1:3129"},
        {"UserBypassLocal", 3, "127.0.0.1:3128", "<local>;*.corp.test", "", "", "", "http://intranet/x", ""},
        {"UserBypassPattern", 3, "127.0.0.1:3128", "<local>;*.corp.test", "", "", "", "https://files.corp.test/", ""},
        {"UserWinsOverMachine", 3, "127.0.0.1:3128", "", "", "127.0.0.1:8888", "", "http://a.example/",
         "http://127.0.0.1:3128"},
        {"MachineWhenUserIsDirect", 1, "", "", "", "127.0.0.1:8888", "*.lan", "http://a.example/",
         "http://127.0.0.1:8888"},
        {"MachineBypass", 1, "", "", "", "127.0.0.1:8888", "*.lan", "http://b.lan/", ""},
        // A script that cannot be read leaves the static list in force.
        {"DeadScriptFallsBackToTheList", 7, "127.0.0.1:3128", "", "http://127.0.0.1:9/none.pac", "", "",
         "http://a.example/", "http://127.0.0.1:3128"},
        {"AllDirect", 1, "", "", "", "", "", "http://a.example/", ""},
        {"NotAnHttpUrl", 3, "127.0.0.1:3128", "", "", "", "", "ftp://a.example/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUserProxy(c.userFlags, c.userList, c.userBypass, c.script);
        SetMachineProxy(c.machineList, c.machineBypass);
        EXPECT_EQ(platform::ProxyForUrl(c.url), c.proxy);
    }
    SetUserProxy(1, "", "", "");
    SetMachineProxy("", "");
}

}  // namespace
