// The installer folder (Downloads under the profile, else the program's folder) and cached installers.
#pragma once

#include <string>
#include <vector>

// A full path that always ends with a separator; empty when not even the program's folder is
// known, which callers take as a failed step, never as the current folder.
std::wstring GetDownloadFolder();
// Wide to narrow (ANSI code page / UTF-8); empty when not representable.
std::string ToNarrow(const std::wstring& wide);
// Appends folder + sep + name of every "Pelkyn*.exe" regular file, descending depth-first
// into matching folders (never through a link). An empty folder adds nothing.
void FindCachedInstallers(std::wstring folder, std::vector<std::wstring>& list);

// A path as a report's detail carries it: its narrow form (ANSI code page / UTF-8) when that
// names exactly this path, else "utf-8:" and the path in UTF-8. A full path never begins with
// that prefix, so the two forms cannot be taken for each other. Empty for an empty path.
inline constexpr const char kReportPathUtf8Prefix[] = "utf-8:";
std::string ReportPathText(const std::wstring& path);
// The UTF-8 form of a wide text (UTF-16 or UTF-32 by the platform's wchar_t). A unit that pairs
// with none is written as the three bytes of its own value, so every path has one form.
std::string Utf8FromWide(const std::wstring& wide);
