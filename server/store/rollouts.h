// The SQL of staged rollouts: when each was first in force, its runs per side, and its halt.
#pragma once

#include <string>
#include <vector>

#include "store/sql.h"

namespace store {

bool StartRollout(SqlConnection& c, const std::string& rollout, const std::string& target, const std::string& release,
                  int64_t nowMs, std::string& error);
bool ReadRollouts(SqlConnection& c, std::vector<RolloutRow>& out, std::string& error);
bool CountRollout(SqlConnection& c, const std::string& rollout, int64_t sinceMs, ArmCounts out[2], std::string& error);
bool HaltRollout(SqlConnection& c, const RolloutRow& evidence, bool& first, std::string& error);
bool ReadRuns(SqlConnection& c, const Period& period, size_t limit, std::vector<RunRow>& out, std::string& error);
bool DeleteBefore(SqlConnection& c, int64_t beforeMs, int64_t batch, int64_t& deleted, std::string& error);
bool ReadMirrorShares(SqlConnection& c, int64_t sinceMs, std::vector<MirrorShare>& out, std::string& error);
bool ReadRecentRuns(SqlConnection& c, int64_t sinceMs, std::vector<std::pair<std::string, int64_t>>& out,
                    std::string& error);

}  // namespace store
