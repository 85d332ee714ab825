// The installer folder (Downloads under the profile, else the program's folder) and cached installers.
#pragma once

#include <string>
#include <vector>

// Always ends with a separator; empty when not even the program's folder is known.
std::wstring GetDownloadFolder();
// Wide to narrow (ANSI code page / UTF-8); empty when not representable.
std::string ToNarrow(const std::wstring& wide);
// Appends folder + sep + name of every "Pelkyn*.exe" regular file, descending depth-first
// into matching folders (never through a link).
void FindCachedInstallers(std::string folder, std::vector<std::string>& list);
