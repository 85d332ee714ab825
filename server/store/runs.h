// Runs: the sessions one stub process opened across the endpoints, stitched as their rows are
// written, and each run's outcome kept up to date as its reports arrive.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "store/day_counts.h"
#include "store/sql.h"

namespace store {

// The run of each session, in the order given: the latest run of the same key whose last session
// was answered at most kRunWindowMs before, else a new run (its id the session's). Creates and
// extends the runs' rows; inside the caller's transaction.
bool StitchRuns(SqlConnection& c, const std::vector<SessionRow>& sessions, std::vector<std::string>& runIds,
                DayCounts& counts, std::string& error);

// Raises each run's outcome to the highest of its reports'. `batch` and `batchRuns` are the
// sessions written in the same transaction and their runs; `info` gets each report's session.
bool RecordOutcomes(SqlConnection& c, const std::vector<ReportRow>& reports, const std::vector<SessionRow>& batch,
                    const std::vector<std::string>& batchRuns, DayCounts& counts,
                    std::map<std::string, SessionInfo>& info, std::string& error);

// Adds the reports that judge their mirror to their host's slot.
bool RecordMirrorReports(SqlConnection& c, const std::vector<ReportRow>& reports, std::string& error);

}  // namespace store
