// The releases file on disk, looked at for changes: a changed file is read again; one that does
// not parse is refused with a message naming it, and the previous releases stay in force.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "releases/format.h"

namespace releases {

class ReleasesFile {
public:
    explicit ReleasesFile(std::string path);
    // First load; false (with `error`) when the file cannot be read or parsed.
    bool Load(std::string& error);
    // Reads the file again when it changed since the last look. A file that is missing or broken
    // keeps the releases in force; the returned text is the line to log (empty: nothing happened).
    // `loaded` tells whether new releases were taken.
    std::string CheckForChange(bool& loaded);

    std::shared_ptr<const Releases> Current() const;
    // The last load, reload or refusal: its line and when (Unix ms).
    std::pair<std::string, int64_t> LastEvent() const;
    const std::string& Path() const { return m_path; }

private:
    struct Stamp {
        bool present = false;
        uint64_t device = 0, inode = 0;
        int64_t size = -1;
        timespec modified{}, changed{};
        bool operator==(const Stamp& o) const;
    };
    Stamp Look() const;
    std::string Check(bool& loaded);

    std::string m_path;
    Stamp m_stamp;
    std::string m_lastEvent;
    int64_t m_lastEventMs = 0;
    bool m_retrying = false;  // a read that failed for want of descriptors or memory waits for the next look
    mutable std::mutex m_mutex;
    std::shared_ptr<const Releases> m_current;
};

}  // namespace releases
