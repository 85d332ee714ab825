// The configuration answers made from the releases in force.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "releases/format.h"

namespace releases {

// The target for this OS label and bitness: the first listed one that matches, else the default.
const Target& SelectTarget(const Releases& releases, const std::string& osLabel, const std::string& bitness);

// Where a run falls in a rollout of `target`: 0 to 9999, the same for every session of the run
// (its key, "d/p/x") in every process, and independent of the share, so a run that had the new
// release keeps it while the share grows. A run without a key gets a random place.
unsigned RolloutPlace(const Target& target, const std::string& runKey);

// The release this run gets: the new one when the target has a rollout, it is not halted and the
// run's place is within its share; else the target itself. `arm` is 1 for the new one.
const Target& ChooseRelease(const Target& target, const std::string& runKey, bool halted, int& arm);

// The mirrors in the order of this answer; advances the target's rotation.
std::vector<const Mirror*> MirrorsForAnswer(const Target& target);

// The answer's order after what the servers learnt of the mirrors: `heldOut` URLs left out
// (unless that would leave none), `demoted` ones moved to the end, and the rest turned by `shift`
// places (a run that comes back after a failure starts elsewhere).
std::vector<const Mirror*> ArrangeMirrors(std::vector<const Mirror*> order, const std::set<std::string>& heldOut,
                                          const std::set<std::string>& demoted, size_t shift);

// The configuration answer's JSON.
std::string RenderAnswer(const Target& target, const std::string& sessionId);
std::string RenderAnswer(const Target& target, const std::vector<const Mirror*>& order, const std::string& sessionId);

// 128 random bits in lower-case hex.
std::string NewSessionId();

}  // namespace releases
