// The releases file: which installer (digest and mirrors) each OS label and bitness gets, and
// the configuration answers made from it. A changed file is read again; one that does not parse
// is refused with a message naming it, and the previous releases stay in force.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace releases {

struct Mirror {
    std::string url;
    int trust = 0;        // the answer's "c": 1 = built-in trust anchor only
    unsigned weight = 0;  // 0: not given
};

struct Target {
    std::string name;
    std::vector<std::string> osLabels;  // empty: the default
    std::string bitness;                // empty: both
    std::string md5;
    std::vector<Mirror> mirrors;
    // With weights, the mirror each answer starts with, in turn (smooth weighted round robin);
    // the others follow in their listed order after it. Empty: always the listed order.
    std::vector<uint32_t> schedule;
    std::shared_ptr<std::atomic<uint64_t>> turn = std::make_shared<std::atomic<uint64_t>>(0);
};

struct Releases {
    Target fallback;              // "default"
    std::vector<Target> targets;  // first match wins
};

// False with `error` (naming the member at fault) when the text is not a valid releases file.
bool ParseReleases(const std::string& text, Releases& out, std::string& error);

// The target for this OS label and bitness: the first listed one that matches, else the default.
const Target& SelectTarget(const Releases& releases, const std::string& osLabel, const std::string& bitness);

// The mirrors in the order of this answer; advances the target's rotation.
std::vector<const Mirror*> MirrorsForAnswer(const Target& target);

// The configuration answer's JSON.
std::string RenderAnswer(const Target& target, const std::string& sessionId);

// 128 random bits in lower-case hex.
std::string NewSessionId();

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

    std::string m_path;
    Stamp m_stamp;
    mutable std::mutex m_mutex;
    std::shared_ptr<const Releases> m_current;
};

}  // namespace releases
