// Watching the releases file and reading it again when it changes.
#include "releases/watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace releases {

bool ReleasesFile::Stamp::operator==(const Stamp& o) const {
    return present == o.present && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

ReleasesFile::ReleasesFile(std::string path) : m_path(std::move(path)) {}

ReleasesFile::Stamp ReleasesFile::Look() const {
    Stamp stamp;
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0) return stamp;
    stamp.present = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

// A shortage of descriptors or memory passes; the same file is read again at the next look.
bool Passing(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EAGAIN ||
           error == EINTR;
}

enum class Read { Ok, Refused, Retry };

Read ReadWhole(const std::string& path, std::string& text, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int why = errno;
        error = std::string("cannot be opened: ") + std::strerror(why);
        return Passing(why) ? Read::Retry : Read::Refused;
    }
    struct stat info {};
    Read result = Read::Ok;
    if (::fstat(fd, &info) != 0) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        result = Passing(errno) ? Read::Retry : Read::Refused;
    } else if (!S_ISREG(info.st_mode)) {
        error = "is not a regular file";
        result = Read::Refused;
    } else if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        error = "is larger than 4 MiB";
        result = Read::Refused;
    }
    text.clear();
    char buffer[65536];
    while (result == Read::Ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot be read: ") + std::strerror(errno);
            result = Passing(errno) ? Read::Retry : Read::Refused;
            break;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxFileBytes) {
            error = "is larger than 4 MiB";
            result = Read::Refused;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

bool ReleasesFile::Load(std::string& error) {
    const Stamp stamp = Look();
    std::string text;
    Releases parsed;
    if (ReadWhole(m_path, text, error) != Read::Ok || !ParseReleases(text, parsed, error)) {
        error = "releases file " + m_path + ": " + error;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = std::make_shared<const Releases>(std::move(parsed));
    m_stamp = stamp;
    m_lastEvent = "releases file " + m_path + " read";
    m_lastEventMs = NowMs();
    return true;
}

std::string ReleasesFile::CheckForChange(bool& loaded) {
    std::string line = Check(loaded);
    if (!line.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastEvent = line;
        m_lastEventMs = NowMs();
    }
    return line;
}

std::pair<std::string, int64_t> ReleasesFile::LastEvent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_lastEvent, m_lastEventMs};
}

std::string ReleasesFile::Check(bool& loaded) {
    loaded = false;
    const Stamp stamp = Look();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (stamp == m_stamp) return std::string();
    }
    std::string text, error;
    Releases parsed;
    const Read read = stamp.present ? ReadWhole(m_path, text, error) : Read::Refused;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (read == Read::Retry) {
        // The stamp stays the old one, so the next look tries again; said once per change.
        if (m_retrying) return std::string();
        m_retrying = true;
        return "releases file " + m_path + " not read yet (" + error + "); tried again every second";
    }
    m_retrying = false;
    // Looked at once per change, so a broken file is reported once, not on every look.
    m_stamp = stamp;
    if (!stamp.present) return "releases file " + m_path + " is gone; the releases read before stay in force";
    if (read != Read::Ok || !ParseReleases(text, parsed, error))
        return "releases file " + m_path + " refused (" + error + "); the releases read before stay in force";
    m_current = std::make_shared<const Releases>(std::move(parsed));
    loaded = true;
    return "releases file " + m_path + " read again";
}

std::shared_ptr<const Releases> ReleasesFile::Current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

}  // namespace releases
