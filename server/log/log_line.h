// The server's log: one line per event on standard error, stamped with the UTC time, and the
// clocks the rest of the server reads.
#pragma once

#include <cstdint>
#include <string>

// Unix time in milliseconds.
int64_t NowMs();
// A monotonic clock in milliseconds, for budgets and deadlines.
int64_t SteadyMs();
// One line to standard error, with the time in front.
void LogLine(const std::string& text);
