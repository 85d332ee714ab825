// What the server keeps of free text from a client: valid UTF-8 (line breaks and tabs as they
// came), and the user's folder name taken out of any profile path.
#pragma once

#include <string>

namespace readers {

// Each byte that is not part of valid UTF-8 (the stub sends its ANSI code page) becomes U+FFFD, and
// so does NUL, which the databases cannot hold; every other character stays, control ones included.
std::string CleanText(const std::string& bytes);

// "C:\Users\bob\Downloads\x" -> "C:\Users\<user>\Downloads\x"; likewise "Documents and Settings"
// (Windows XP), "/home/bob/" and "/Users/bob/", with either slash, in any letter case. A profile
// elsewhere is known by its Downloads folder: "D:\Profiles\bob\Downloads\x" -> "D:\Profiles\<user>\Downloads\x".
std::string RedactUserFolders(const std::string& text);

}  // namespace readers
