// The releases file's format: which installer (digest and mirrors) each OS label and bitness
// gets, read from JSON and checked member by member.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace releases {

struct Mirror {
    std::string url;
    int trustAnchorOnly = 0;  // the answer's "c": 1 = built-in trust anchor only
    unsigned weight = 0;      // 0: not given
};

struct Rollout;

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
    // A new release given to a share of the runs beside this one; null: none.
    std::shared_ptr<const Rollout> rollout;
};

// A staged rollout: the new release (its name, digest and mirrors; no labels of its own) and the
// share of new runs that get it.
struct Rollout {
    Target release;
    unsigned basisPoints = 0;  // hundredths of a percent, 0 to 10000
    // Names this rollout as written, with the release in force beside it: any change to either
    // is another key, so a halted rollout resumes only when the publisher changes it.
    std::string key;
};

struct Releases {
    Target fallback;              // "default"
    std::vector<Target> targets;  // first match wins
};

// False with `error` (naming the member at fault) when the text is not a valid releases file.
bool ParseReleases(const std::string& text, Releases& out, std::string& error);

}  // namespace releases
