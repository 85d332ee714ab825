// What one report says about its run: a success, a failure of the release (or its mirror), or
// a failure that marks the user's network or machine rather than anything the publisher serves.
// The run's outcome, the rollout's halt, the mirrors' ranking and the dashboard's diagnosis all
// read reports through this one table.
#pragma once

#include <cstdint>
#include <string>

#include "store/store.h"

namespace store {

// Ordered: a run keeps the highest outcome of its reports (a success after a failed mirror is a
// success; a failure of the release outweighs one of the network).
enum class Outcome : int { Pending = 0, Network = 1, Failure = 2, Success = 3 };

// The cause on the user's side, or nullptr when the report is a success or the release's (or
// the mirror's) failure: "captive portal", "authenticating proxy", "TLS interception", "DNS",
// "time-out", "reset", "local disk".
const char* UserSideCause(const std::string& kind, bool hasErrorId, int64_t errorId, const std::string& detail);

Outcome OutcomeOf(const std::string& kind, bool hasErrorId, int64_t errorId, const std::string& detail);
inline Outcome OutcomeOf(const ReportRow& r) { return OutcomeOf(r.kind, r.hasErrorId, r.errorId, r.detail); }

// True for a report that judges its mirror: a success, or a urlerror or md5error that is not the
// user's side. An installerror does not (the file was the right one).
bool JudgesMirror(const std::string& kind, bool hasErrorId, int64_t errorId, const std::string& detail);

// The errid's meaning for a report of this kind (libcurl's error names, the stub's own codes);
// empty when unknown.
std::string ErrorIdMeaning(const std::string& kind, int64_t errorId);

}  // namespace store
