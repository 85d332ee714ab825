// Stand-in installers for tests: copies of the fake-installer program that carry, in a
// trailer at the end of the file, how long to run and which marker file to write.
// Same options give the same bytes, so a test knows the digest of what it made.
#pragma once

#include <cstddef>
#include <string>

namespace fake_installer {

struct Options {
    unsigned runMs = 300;    // how long the copy runs before it finishes
    std::string marker;      // written ("done\n") when it finishes; empty: none
    std::string until;       // after runMs, keeps running until this file exists; empty: no wait
    int exitCode = 0;
    size_t padBytes = 0;     // extra bytes before the trailer, for larger installers
    std::string tag;         // free text, for copies with otherwise equal options but distinct digests
    // After runMs, writes its successor (a copy with these options but this one empty) here,
    // starts it and ends at once, without the marker: the installation goes on in the successor,
    // as an installer does that re-runs itself under another name. Empty: no hand-over.
    std::string handOver;
};

// Writes a copy of the program at `source` (its own trailer, if any, left out) with
// these options to `out`. The copy is not made executable: starting it is the job of
// the code under test. False when either file fails.
bool MakeFrom(const std::string& source, const std::string& out, const Options& options);

// Reads the options a copy carries; false when the file has no trailer.
bool ReadOptions(const std::string& path, Options& options);

// The built fake-installer program (only in programs linking fake_installer_support).
std::string ProgramPath();
// MakeFrom(ProgramPath(), out, options).
bool Make(const std::string& out, const Options& options);

}  // namespace fake_installer
