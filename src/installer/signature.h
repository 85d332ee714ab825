// The publisher check of an installer before it is started: an Authenticode signature by a
// key in the build's signer pin list (STUB_INSTALLER_SIGNERS). With an empty list nothing is checked.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace installer_signature {

// The bytes of a file under check, read at offsets; the file stays open (and held) by the caller.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Exactly `length` bytes from `offset`; false when they are not all there.
    virtual bool ReadAt(uint64_t offset, void* out, size_t length) const = 0;
};

// Over an open stdio file; its position is moved, nothing else about it.
class FileSource : public ByteSource {
public:
    explicit FileSource(std::FILE* file);
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;

private:
    std::FILE* m_file;
    uint64_t m_size = 0;
};

// Over bytes in memory (not copied; they must outlive the source).
class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : m_data(static_cast<const unsigned char*>(data)), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* out, size_t length) const override;

private:
    const unsigned char* m_data;
    size_t m_size;
};

enum class Verdict {
    Accepted,        // signed by a pinned key over exactly these bytes
    NotPe,           // no PE image, or its headers do not hold together
    Unsigned,        // no certificate table
    BadTable,        // the certificate table lies outside the file or its entry is malformed
    UncoveredBytes,  // the table holds bytes besides its one signature and that entry's alignment padding
    BadSignedData,   // not a PKCS#7 SignedData with one signer over Authenticode content
    BadSignature,    // the signer's signature does not verify with the certificate it carries
    NotPinned,       // verifies, but the signer's key is not in the pin list
    DigestMismatch,  // the image's Authenticode digest differs from the signed one
    ReadError,       // the file could not be read
};
const char* VerdictName(Verdict verdict);

// The whole check against `pins` (lower- or upper-case hex SHA-256 digests of the signer
// certificate's DER SubjectPublicKeyInfo). What it covers is described at its definition.
Verdict Check(const ByteSource& file, const std::vector<std::string>& pins);

// The pin list of the build (or of a test's), split at ';', empty entries left out.
std::vector<std::string> Pins();

// True when the open file may be started: no pins are set, or Check accepts it.
bool InstallerMayStart(std::FILE* file);
// The same for a path, opened here for the duration of the check; a file that cannot be
// opened may not start when pins are set.
bool InstallerMayStart(const std::string& path);

}  // namespace installer_signature
