// stub-server's figures: configuration answers and stored reports per second for one server
// process on loopback, with SQLite and with PostgreSQL, under many keep-alive clients.
#pragma once

#include <cstdint>
#include <string>

struct ServerBenchOptions {
    std::string work;    // a folder of the benchmark's own (databases, logs)
    double seconds = 5;  // length of each measured load
    int clients = 256;   // connections open at once, each with one request in flight
    std::string program; // another stub-server to measure instead of this build's (to compare)
    int64_t dashboardSessions = 2000000;  // generated for the dashboard's figure (and 1.1 reports each)
};

// Prints the figures as "name: value" lines with their targets; false (with `why`) when it
// could not measure: the server did not start, answered wrongly, or lost a stored row.
bool RunServerBenchmark(const ServerBenchOptions& options, std::string& why);
