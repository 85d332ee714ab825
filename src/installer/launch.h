// Starting a verified installer through the shell and watching its process until it ends.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// True when a running process has exactly this (lower-case) executable name.
bool IsProcessRunning(const std::wstring& exeName);
// True when the installer was seen to start and to end (its file was then deleted).
bool LaunchInstaller(const std::string& path);
// The same for a held file: it stays held until the shell has started it, so what runs is
// what was checked; then it is let go, so that it can be deleted once the installer ends.
bool LaunchInstaller(platform::HeldFile& held);
// The fixed name an installer may re-run itself under, whatever its file was called.
extern const wchar_t kInstallerProcessName[];
// The lower-cased file name of a launched path.
std::wstring WatchedProcessName(const std::string& path);
// The process names watched for a launched path: its own name and kInstallerProcessName (once
// when they are the same). The installer runs while a process of either name does.
std::vector<std::wstring> WatchedProcessNames(const std::string& path);
// True when a running process has one of these (lower-case) executable names.
bool AnyProcessRunning(const std::vector<std::wstring>& exeNames);
