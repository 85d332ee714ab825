// Starting a verified installer through the shell and watching its process until it ends.
#pragma once

#include <string>

// True when a running process has exactly this (lower-case) executable name.
bool IsProcessRunning(const std::wstring& exeName);
// True when the installer was seen to start and to end (its file was then deleted).
bool LaunchInstaller(const std::string& path);
// The process name watched for a launched path: its lower-cased file name.
std::wstring WatchedProcessName(const std::string& path);
