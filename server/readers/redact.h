// What the server keeps of free text from a client: valid UTF-8 without control bytes, and the
// user's folder name taken out of any profile path.
#pragma once

#include <string>

namespace readers {

// Invalid UTF-8 (the stub sends its ANSI code page) and control bytes become U+FFFD; tab stays.
std::string CleanText(const std::string& bytes);

// "C:\Users\bob\Downloads\x" -> "C:\Users\<user>\Downloads\x"; likewise "Documents and Settings"
// (Windows XP), "/home/bob/" and "/Users/bob/", with either slash, in any letter case. A profile
// elsewhere is known by its Downloads folder: "D:\Profiles\bob\Downloads\x" -> "D:\Profiles\<user>\Downloads\x".
std::string RedactUserFolders(const std::string& text);

}  // namespace readers
