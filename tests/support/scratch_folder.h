// The scratch folder of the tests that touch the file system, on every build.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace test_support {

// A fresh folder of its own under the system's temporary folder (only its owner may use it),
// removed with everything in it, whatever a test left read-only or without access; links in it
// are removed, never followed.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& tag = "stub") {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        static std::atomic<unsigned> made{0};
        std::random_device seed;
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            const fs::path candidate = base / (tag + "-" + std::to_string(seed()) + "-" + std::to_string(made++));
            if (fs::create_directory(candidate, error)) {
                fs::permissions(candidate, fs::perms::owner_all, error);
                m_path = candidate;
            }
        }
    }
    ~ScratchFolder() {
        if (m_path.empty()) return;
        MakeRemovable(m_path);
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::wstring wide() const { return m_path.wstring(); }
    // A name inside it, in the form the caller's calls take.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    std::wstring operator/(const std::wstring& name) const { return (m_path / name).wstring(); }

private:
    static void MakeRemovable(const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        std::error_code ignored;
        const fs::file_status status = fs::symlink_status(path, ignored);
        if (fs::is_symlink(status)) return;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        if (!fs::is_directory(status)) return;
        std::error_code error;
        for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error)) {
            MakeRemovable(entry->path());
        }
    }

    std::filesystem::path m_path;
};

}  // namespace test_support
