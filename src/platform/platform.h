// The operating-system services the portable code may call. One backend per
// platform (platform/linux, platform/win32); no platform type leaks through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Opaque handle of a window that receives posted notifications. On Win32 it is
// the HWND; on Linux any non-null pointer the receiver recognises.
using Window = void*;

// ---- Posted notifications ----------------------------------------------------
// Post never waits for the receiver. Messages from one sender arrive in the
// order posted. A record passed by address in lParam belongs to the receiver
// from the moment Post is called, whether or not the post succeeds.
bool Post(Window window, uint32_t message, uintptr_t wParam, intptr_t lParam);

struct PostedMessage {
    Window window = nullptr;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};


// ---- Threads and time ----------------------------------------------------------
using ThreadProc = unsigned (*)(void* argument);
// Starts a detached thread; nothing keeps or waits for it. False when the
// thread could not be started (the argument then still belongs to the caller).
bool StartThread(ThreadProc proc, void* argument);
void SleepMs(uint32_t milliseconds);
// The calling thread's system identifier, unique among the running threads.
uintptr_t CurrentThreadId();

// ---- Locks and waiting -----------------------------------------------------------
// Built from what every supported system has (on Win32 critical sections and events, which
// Windows XP offers; no condition variables or slim locks). Their state sits inline (no heap),
// so a lock can be a global, ready once the globals of its file are constructed. Neither can be
// copied.
constexpr size_t kSyncStateBytes = 128;

// A lock that the thread holding it may take again (a critical section on Win32).
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock();
    void Unlock();

private:
    alignas(16) unsigned char m_state[kSyncStateBytes];
};

// Holds a Mutex for the lifetime of the guard.
class LockGuard {
public:
    explicit LockGuard(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~LockGuard() { m_mutex.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& m_mutex;
};

// An auto-reset event: Signal lets exactly one Wait return, the one in progress or the next one;
// signals given while it is already set do not add up. A queue pairs it with a Mutex: the
// producer adds under the lock and signals, the consumer drains under the lock and waits when
// it found nothing.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    void Signal();
    // True when signalled, false when timeoutMs passed first (negative: no limit).
    bool Wait(int timeoutMs);

private:
    alignas(16) unsigned char m_state[kSyncStateBytes];
};


// ---- Process -------------------------------------------------------------------
// Session-wide single-instance guard. False when another copy already holds
// it in this logon session; any other outcome lets this copy run.
bool AcquireSingleInstance();
uint32_t CurrentProcessId();
[[noreturn]] void ExitProcessNow(int exitCode);
// Libraries loaded by name from here on come from the system folder only, never from the
// program's folder (a Downloads folder anyone can drop a file into) or the current one.
// Called first thing by the Windows entry; nothing to do on Linux.
void RestrictLibrarySearch();
void DebugOutput(const char* text);
void DebugOutput(const std::wstring& text);
// Writes the bytes to the process's standard output, past the C runtime's buffer and lock: a
// writer stuck on a full pipe then holds up no other thread's use of the C streams (the flush
// at the process's end among them). Without standard output nothing is written.
void WriteStandardOutput(const std::string& text);

// ---- System identification -------------------------------------------------------
struct OsVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
};
// False when the version routine is unavailable (the fields stay 0).
bool GetOsVersion(OsVersion& out);
// Native processor architecture in the Win32 numbering
// (0 x86, 5 ARM, 6 IA64, 9 AMD64, 12 ARM64).
uint16_t NativeArchitecture();

// ---- Files and folders -------------------------------------------------------------
// The separator the portable code appends between folder and name.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
constexpr wchar_t kWidePathSeparator = L'\\';
#else
constexpr char kPathSeparator = '/';
constexpr wchar_t kWidePathSeparator = L'/';
#endif

// Paths are wide strings: on Win32 the system's own UTF-16 names, each file call made in its
// wide form, whatever characters the user's name holds; on Linux converted to UTF-8 at the call.

// The user's profile folder as a full path, without a trailing separator; empty when unknown
// or not a full path (a relative one would follow the current folder).
std::wstring ProfileFolder();
// Full path of the running program's executable; empty when unknown.
std::wstring ProgramPath();
// True when anything (file or folder) exists at the path.
bool PathExists(const std::wstring& path);
// Creates one folder (its parent must exist); true when created.
bool CreateFolder(const std::wstring& path);

// Narrow strings: the user's ANSI code page on Win32 (the system's code-page calls, the same on
// every thread), UTF-8 on Linux. An unconvertible input gives an empty string.
std::string NarrowFromWide(const std::wstring& wide);
std::wstring WideFromNarrow(const std::string& narrow);
// The narrow form only when it names exactly this text (no character replaced or best-fitted,
// so that it converts back to `wide`); false otherwise, `narrow` then left as it was.
bool TryNarrowFromWide(const std::wstring& wide, std::string& narrow);

struct DirEntry {
    std::wstring name;      // file name only
    bool isDirectory = false;
    bool isLink = false;    // a symbolic link (or reparse point); never descended into
    bool isRegular = false; // a regular file (at the end of a link, too); no folder, device or pipe
};
// Entries of `folder` whose names match `pattern` ('*' and '?' wildcards) by
// the file system's rules, in the order the system lists them. Empty when the
// folder cannot be read or its name is empty (never the current folder).
std::vector<DirEntry> FindEntries(const std::wstring& folder, const std::wstring& pattern);

// Opens a file by its wide name with a C runtime mode ("rb", "ab+", "wb");
// null on failure (LastError tells why). The caller closes it with fclose.
std::FILE* OpenFile(const std::wstring& path, const char* mode);
// Deletes a file; false on failure (LastError tells why). A file another copy of this
// program holds (HeldFile) is not deleted.
bool DeleteFileAt(const std::wstring& path);
// The 64-bit size of the file at `path`; -1 when there is none or it cannot be read.
int64_t FileSizeAt(const std::wstring& path);

// The download's temporary file, opened for reading and appending without following a link.
// A name that is a link, no regular file, or a file that has another name as well (a hard
// link) is removed first and a new file started, so the download never writes into a file
// of someone else's. Null on failure (LastError tells why). The caller closes it with fclose.
std::FILE* OpenTemporaryFile(const std::wstring& path);
// The 64-bit size of an open file; -1 when it cannot be read.
int64_t OpenFileSize(std::FILE* file);
// Empties an open file (writing out its buffer first); false on failure.
bool EmptyOpenFile(std::FILE* file);

enum class MoveResult { Moved, Blocked, SourceGone };
// Moves the file `source` onto the name `target` (same folder). Whatever holds `target` is
// deleted only when it is what stops the move, and only when it may be (no folder, not held).
// SourceGone when `source` does not exist: nothing is deleted then. LastError tells why.
MoveResult MoveFileOnto(const std::wstring& source, const std::wstring& target);

// A regular file held open for reading, with writes and deletes by others denied (on Windows
// by the share mode; on Linux by a shared lock that this program's own writers and deleters
// respect), from its checks until what it holds has been started. Moves, never copies.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile() { Close(); }
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Opens and holds the file at `path`; false (nothing held) when it cannot be opened, is no
    // regular file (a folder, device or pipe, also at the end of a link) or this program is
    // deleting it.
    bool Open(const std::wstring& path);
    void Close();
    bool IsOpen() const { return m_handle != kNone; }
    const std::wstring& Path() const { return m_path; }
    // 64-bit size of the held file; -1 when none is held or it cannot be read.
    int64_t Size() const;
    // Reads up to `length` bytes from `offset` on; the count read, 0 at the end, -1 on failure.
    int64_t ReadAt(int64_t offset, void* buffer, size_t length) const;
    // The descriptor or HANDLE, for the backend's start of what is held.
    intptr_t Handle() const { return m_handle; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone;  // the descriptor or HANDLE
    std::wstring m_path;
};
// The calling thread's last system error code (GetLastError / errno).
uint32_t LastError();

// ---- Locks ---------------------------------------------------------------------------
// Locks an open file against other copies of the program that lock it too, until it is
// closed. False when another holder has it; a file system without locks counts as locked
// by nobody.
bool LockFileForWriting(std::FILE* file);

// ---- Processes and the shell --------------------------------------------------------
// Executable file names of every running process, as the system reports them
// (not lower-cased). False when the process list cannot be read.
bool ListProcessNames(std::vector<std::wstring>& names);
// What a start through the shell reported: nothing started, a process started (the system says
// so itself), or the shell took the file without telling whether a process runs for it.
enum class StartResult { Failed, ProcessStarted, Opened };
// Opens a file with the shell (verb "open"). With `held` (the same file, held since its checks),
// what starts is the held file: where a name could have been given to another file since (Linux),
// the held file itself is run, and a name that no longer leads to it fails the start.
StartResult ShellOpenFile(const std::wstring& path, const HeldFile* held = nullptr);
// Opens a URL with the user's browser; the result is not reported.
void OpenUrl(const std::wstring& url);

// ---- Network -------------------------------------------------------------------------------
// The proxy the system's settings choose for a request to `url`, as a URL the transfer library
// takes ("http://host:port"). Empty for a direct connection, and on systems whose proxy settings
// the transfer library reads itself (the environment variables on Linux).
std::string ProxyForUrl(const std::string& url);
// True where those settings decide every request's way, a direct one included (Windows): the
// transfer library is then told "direct" for an empty ProxyForUrl, since it would otherwise take
// a proxy from the environment variables. False where the variables are the settings (Linux).
bool ProxyChosenBySystem();

}  // namespace platform
