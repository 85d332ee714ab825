// The configuration answers made from the releases in force.
#pragma once

#include <string>
#include <vector>

#include "releases/format.h"

namespace releases {

// The target for this OS label and bitness: the first listed one that matches, else the default.
const Target& SelectTarget(const Releases& releases, const std::string& osLabel, const std::string& bitness);

// The mirrors in the order of this answer; advances the target's rotation.
std::vector<const Mirror*> MirrorsForAnswer(const Target& target);

// The configuration answer's JSON.
std::string RenderAnswer(const Target& target, const std::string& sessionId);

// 128 random bits in lower-case hex.
std::string NewSessionId();

}  // namespace releases
