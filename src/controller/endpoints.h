// The configuration endpoints of a run and the rule for moving on from one to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/url_entry.h"

// Filled once on the main thread before the first worker starts; read-only after.
extern std::vector<UrlEntry> g_servers;
// Position of the endpoint in use; written only on the main thread, only ever increased.
extern int32_t g_serverIndex;

// Appends the three built-in endpoints to g_servers, in endpoint order.
void AppendConfiguredServers();

// The endpoint in use; false once the list is exhausted.
bool CurrentServer(UrlEntry& out);
// Moves on to the next endpoint (main thread): true while one is left.
bool AdvanceServer();

// The length of the longest endpoint URL: every report must fit behind each endpoint.
size_t LongestServerUrl();
