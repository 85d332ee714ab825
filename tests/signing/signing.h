// Signed test installers: small PE images written here, signing keys and certificates made by
// the openssl command, and Authenticode signatures applied by the osslsigncode command.
#pragma once

#include <string>
#include <vector>

namespace signing {

// A PE image with a code section and a resource section; `pe64` gives PE32+, else PE32.
std::vector<unsigned char> TinyPe(bool pe64);

// Offset of the optional header; 0 when the image has none.
size_t OptionalHeaderAt(const std::vector<unsigned char>& image);
// Offset of a byte in the middle of the named section's file data; 0 when there is no such section.
size_t SectionByte(const std::vector<unsigned char>& image, const char* name);

struct Signer {
    std::string key;   // PEM private key
    std::string cert;  // PEM self-signed certificate
    std::string pin;   // SHA-256 of the certificate's DER SubjectPublicKeyInfo, lower-case hex
};

// Makes an RSA key and certificate in `folder` under `name`; false when a command fails.
bool MakeSigner(const std::string& folder, const std::string& name, Signer& signer);
// Reuses the key and certificate in `folder` under `name` when both are there, else makes them.
bool LoadOrMakeSigner(const std::string& folder, const std::string& name, Signer& signer);

// Signs `in` into `out` with the signer's key; `hash` is the digest osslsigncode uses.
bool Sign(const std::string& in, const std::string& out, const Signer& signer, const std::string& hash = "sha256");

std::vector<unsigned char> ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// The certificate table (offset, size) named by the image's security directory; false without one.
bool CertificateTable(const std::vector<unsigned char>& image, size_t& offset, size_t& size);
// Offset of the image's security directory entry (8 bytes), or 0 when the headers do not hold one.
size_t SecurityDirectoryAt(const std::vector<unsigned char>& image);
// Offset in the image where the first certificate entry's signature data (its DER) ends; 0 when
// the image has no table or the entry holds no readable DER element.
size_t SignatureDataEnd(const std::vector<unsigned char>& image);
// Adds `bytes` at the end of the certificate table (which ends the file), its size in the security
// directory grown to match; with `intoEntry` the first entry's length grows too, so the bytes lie
// inside it after its signature data. False when the image has no table.
bool GrowCertificateTable(std::vector<unsigned char>& image, const std::vector<unsigned char>& bytes, bool intoEntry);
// Sets the first certificate entry's length field; false when the image has no table.
bool SetEntryLength(std::vector<unsigned char>& image, size_t length);

}  // namespace signing
