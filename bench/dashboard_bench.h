// The dashboard's time per period on a database of generated rows.
#pragma once

#include <cstdint>
#include <string>

// Fills `database` (a new one) with `sessions` sessions over the last year (and 1.1 reports a
// session) through the store, then times every period of the page; the slowest in `slowestSeconds`.
bool MeasureDashboard(const std::string& database, int64_t sessions, double& slowestSeconds, std::string& why);
