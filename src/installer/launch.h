// Starting a verified installer through the shell and watching its process until it ends.
#pragma once

#include <string>

#include "platform/platform.h"

// True when a running process has exactly this (lower-case) executable name.
bool IsProcessRunning(const std::wstring& exeName);
// True when the installer was seen to start and to end (its file was then deleted).
bool LaunchInstaller(const std::wstring& path);
// The same for a held file: it stays held until the shell has started it, so what runs is
// what was checked; then it is let go, so that it can be deleted once the installer ends.
bool LaunchInstaller(platform::HeldFile& held);
// The process name watched for a launched path: its lower-cased file name.
std::wstring WatchedProcessName(const std::wstring& path);
