// Authenticode signature check of an installer against a pin list of publisher keys.
//
// What is checked, in this order:
//   - the file is a PE image (PE32 or PE32+) whose security directory names a certificate table
//     that lies after the headers and ends exactly at the end of the file (no bytes after it
//     that the signature would not cover), at most kMaxTable bytes long;
//   - the table holds one entry, a PKCS#7 SignedData (revision 2.0, type PKCS_SIGNED_DATA),
//     and nothing else: the signature data is followed by no more than the zero bytes that pad
//     it to the next 8-byte boundary, inside the entry's length or after it, up to the table's
//     end. The digest leaves the table out, so any other byte there (a second entry, a tail
//     after the signature) would be carried along unchecked;
//   - the SignedData has exactly one signer, and its content is SpcIndirectDataContent for a
//     PE image; both the image digest and the signer's digest are SHA-256, SHA-384 or SHA-512;
//   - the signer's signature over that content verifies with the signer certificate the
//     SignedData carries;
//   - the SHA-256 of that certificate's DER SubjectPublicKeyInfo is in the pin list;
//   - the image's Authenticode digest (every byte before the certificate table except the
//     header checksum and the security directory entry) equals the signed one.
// Not checked: a chain to any root (the key pin takes its place), the certificate's validity
// period, key usage and extended key usage, time-stamps, revocation and nested signatures
// (which sit inside the signature data). Replacing a pinned key that was compromised needs a new build.
#include "installer/signature.h"

#ifndef STUB_NO_TEST_SEAMS
#include "common/test_seams.h"
#endif

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <memory>

#include "platform/platform.h"
#include "settings.h"

namespace installer_signature {
namespace {

// Real signatures with a certificate chain and time-stamps take a few tens of KiB.
constexpr uint32_t kMaxTable = 1024 * 1024;
// Certificate table entries start on 8-byte boundaries; the one entry is padded up to the next.
constexpr uint64_t kEntryAlignment = 8;
constexpr size_t kHashPiece = 64 * 1024;
constexpr uint16_t kCertRevision2 = 0x0200;
constexpr uint16_t kCertTypePkcsSignedData = 0x0002;
constexpr char kSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kSpcPeImageData[] = "1.3.6.1.4.1.311.2.1.15";

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool Read16(const ByteSource& file, uint64_t offset, uint16_t& value) {
    unsigned char b[2];
    if (!file.ReadAt(offset, b, sizeof b)) return false;
    value = Le16(b);
    return true;
}
bool Read32(const ByteSource& file, uint64_t offset, uint32_t& value) {
    unsigned char b[4];
    if (!file.ReadAt(offset, b, sizeof b)) return false;
    value = Le32(b);
    return true;
}

// Where the parts of the image that the digest leaves out lie.
struct PeLayout {
    uint64_t checksumAt = 0;    // 4 bytes
    uint64_t securityAt = 0;    // the directory entry, 8 bytes
    uint64_t headersEnd = 0;    // end of the optional header
    uint32_t tableAt = 0;
    uint32_t tableSize = 0;
};

bool ReadLayout(const ByteSource& file, PeLayout& pe) {
    const uint64_t size = file.Size();
    uint16_t mz = 0;
    uint32_t peAt = 0, peSignature = 0;
    if (!Read16(file, 0, mz) || mz != 0x5A4D || !Read32(file, 0x3C, peAt)) return false;
    if (!Read32(file, peAt, peSignature) || peSignature != 0x00004550) return false;
    uint16_t optionalSize = 0, magic = 0;
    const uint64_t optional = uint64_t{peAt} + 24;
    if (!Read16(file, uint64_t{peAt} + 4 + 16, optionalSize) || !Read16(file, optional, magic)) return false;
    uint64_t countAt = 0, directories = 0;
    if (magic == 0x10B) {
        countAt = optional + 92;
        directories = optional + 96;
    } else if (magic == 0x20B) {
        countAt = optional + 108;
        directories = optional + 112;
    } else {
        return false;
    }
    uint32_t count = 0;
    if (!Read32(file, countAt, count) || count <= 4) return false;
    pe.checksumAt = optional + 64;
    pe.securityAt = directories + 4 * 8;
    pe.headersEnd = optional + optionalSize;
    if (pe.securityAt + 8 > pe.headersEnd || pe.headersEnd > size) return false;
    return Read32(file, pe.securityAt, pe.tableAt) && Read32(file, pe.securityAt + 4, pe.tableSize);
}

struct Pkcs7Free {
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct SigFree {
    void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
struct ObjectFree {
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool IsObject(const ASN1_OBJECT* object, const char* dotted) {
    std::unique_ptr<ASN1_OBJECT, ObjectFree> wanted(OBJ_txt2obj(dotted, 1));
    return object != nullptr && wanted && OBJ_cmp(object, wanted.get()) == 0;
}

// One DER element at `p` (definite length only): its tag, where its content starts and how long it is.
struct Element {
    int tag = 0;
    const unsigned char* content = nullptr;
    long length = 0;
    const unsigned char* end = nullptr;
};
bool ReadElement(const unsigned char* p, long available, Element& element) {
    if (available <= 0) return false;
    int tag = 0, objectClass = 0;
    long length = 0;
    const unsigned char* content = p;
    const int flags = ASN1_get_object(&content, &length, &tag, &objectClass, available);
    if ((flags & 0x80) != 0 || (flags & 1) != 0) return false;  // error, or indefinite length
    element.tag = tag | (objectClass != 0 ? 0x1000 : 0) | ((flags & V_ASN1_CONSTRUCTED) != 0 ? 0x2000 : 0);
    element.content = content;
    element.length = length;
    element.end = content + length;
    return true;
}
constexpr int kSequence = V_ASN1_SEQUENCE | 0x2000;

// Bytes between two points of one DER buffer (which is never longer than a long).
long Span(const unsigned char* from, const unsigned char* to) { return static_cast<long>(to - from); }

// SHA-2 only: a signature over MD5 or SHA-1 could be carried over to colliding content.
bool StrongDigest(int nid) { return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512; }

// The signed Authenticode content: the digest algorithm and value of the PE image, and the
// bytes the signer's digest was taken over (the content octets of SpcIndirectDataContent).
struct SignedContent {
    const EVP_MD* md = nullptr;
    std::string digest;
    const unsigned char* signedBytes = nullptr;
    long signedLength = 0;
};

bool ReadIndirectData(const PKCS7* p7, SignedContent& out) {
    const PKCS7* contents = p7->d.sign->contents;
    if (contents == nullptr || !IsObject(contents->type, kSpcIndirectData)) return false;
    const ASN1_TYPE* other = contents->d.other;
    if (other == nullptr || other->type != V_ASN1_SEQUENCE || other->value.sequence == nullptr) return false;
    const unsigned char* der = other->value.sequence->data;
    const long derLength = other->value.sequence->length;

    Element outer, data, digestInfo, dataType;
    if (!ReadElement(der, derLength, outer) || outer.tag != kSequence || outer.end != der + derLength) return false;
    if (!ReadElement(outer.content, outer.length, data) || data.tag != kSequence) return false;
    if (!ReadElement(data.end, Span(data.end, outer.end), digestInfo) || digestInfo.tag != kSequence ||
        digestInfo.end != outer.end) {
        return false;
    }
    if (!ReadElement(data.content, data.length, dataType) || dataType.tag != V_ASN1_OBJECT) return false;
    const unsigned char* oidDer = data.content;
    std::unique_ptr<ASN1_OBJECT, ObjectFree> type(d2i_ASN1_OBJECT(nullptr, &oidDer, Span(data.content, dataType.end)));
    if (!type || !IsObject(type.get(), kSpcPeImageData)) return false;

    const unsigned char* sigDer = data.end;
    std::unique_ptr<X509_SIG, SigFree> sig(d2i_X509_SIG(nullptr, &sigDer, Span(data.end, digestInfo.end)));
    if (!sig) return false;
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_get0(sig.get(), &algorithm, &digest);
    const ASN1_OBJECT* algorithmObject = nullptr;
    X509_ALGOR_get0(&algorithmObject, nullptr, nullptr, algorithm);
    const int nid = OBJ_obj2nid(algorithmObject);
    if (!StrongDigest(nid)) return false;
    out.md = EVP_get_digestbynid(nid);
    if (out.md == nullptr || digest == nullptr || ASN1_STRING_length(digest) != EVP_MD_get_size(out.md)) return false;
    out.digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                      static_cast<size_t>(ASN1_STRING_length(digest)));
    out.signedBytes = outer.content;
    out.signedLength = outer.length;
    return true;
}

std::string Hex(const unsigned char* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// SHA-256 of the signer certificate's SubjectPublicKeyInfo, in lower-case hex; empty on failure.
std::string SignerKeyDigest(PKCS7* p7) {
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
    std::string hex;
    if (signers != nullptr && sk_X509_num(signers) == 1) {
        unsigned char* spki = nullptr;
        const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(sk_X509_value(signers, 0)), &spki);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        if (length > 0 &&
            EVP_Digest(spki, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(), nullptr) == 1) {
            hex = Hex(digest, digestLength);
        }
        OPENSSL_free(spki);
    }
    sk_X509_free(signers);  // the certificates stay the SignedData's
    return hex;
}

bool HashRange(const ByteSource& file, EVP_MD_CTX* ctx, uint64_t from, uint64_t to, std::vector<unsigned char>& buffer) {
    while (from < to) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, buffer.size()));
        if (!file.ReadAt(from, buffer.data(), n) || EVP_DigestUpdate(ctx, buffer.data(), n) != 1) return false;
        from += n;
    }
    return true;
}

// The Authenticode digest of the image; empty when the file cannot be read.
std::string ImageDigest(const ByteSource& file, const PeLayout& pe, const EVP_MD* md) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::vector<unsigned char> buffer(kHashPiece);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return std::string();
    if (!HashRange(file, ctx.get(), 0, pe.checksumAt, buffer) ||
        !HashRange(file, ctx.get(), pe.checksumAt + 4, pe.securityAt, buffer) ||
        !HashRange(file, ctx.get(), pe.securityAt + 8, pe.tableAt, buffer)) {
        return std::string();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::string();
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// True when the table's bytes after `signatureEnd` (the end of the signature data) are zeros
// up to the next entry boundary at most, whether the entry's length counts them or not.
bool OnlyPaddingAfter(const std::vector<unsigned char>& table, size_t signatureEnd) {
    const uint64_t boundary = (uint64_t{signatureEnd} + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment;
    if (table.size() > boundary) return false;
    return std::all_of(table.begin() + static_cast<std::ptrdiff_t>(signatureEnd), table.end(),
                       [](unsigned char byte) { return byte == 0; });
}

Verdict CheckSignedData(const ByteSource& file, const PeLayout& pe, const std::vector<unsigned char>& table,
                        uint32_t entryLength, const std::vector<std::string>& pins) {
    const unsigned char* der = table.data() + 8;
    std::unique_ptr<PKCS7, Pkcs7Free> p7(d2i_PKCS7(nullptr, &der, static_cast<long>(entryLength - 8)));
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) return Verdict::BadSignedData;
    if (!OnlyPaddingAfter(table, static_cast<size_t>(der - table.data()))) return Verdict::UncoveredBytes;
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
    if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return Verdict::BadSignedData;
    X509_ALGOR* signerDigest = nullptr;
    PKCS7_SIGNER_INFO_get0_algs(sk_PKCS7_SIGNER_INFO_value(infos, 0), nullptr, &signerDigest, nullptr);
    const ASN1_OBJECT* signerDigestObject = nullptr;
    if (signerDigest != nullptr) X509_ALGOR_get0(&signerDigestObject, nullptr, nullptr, signerDigest);
    if (!StrongDigest(OBJ_obj2nid(signerDigestObject))) return Verdict::BadSignedData;
    SignedContent content;
    if (!ReadIndirectData(p7.get(), content)) return Verdict::BadSignedData;

    // Only the carried certificate is used: no store, no chain (PKCS7_NOVERIFY). The memory
    // holding the signed bytes is read through a pass-through filter: given a memory BIO itself,
    // PKCS7_verify copies it into one of its own that it loses when the SignedData is unusable.
    BIO* memory = BIO_new_mem_buf(content.signedBytes, static_cast<int>(content.signedLength));
    BIO* filter = BIO_new(BIO_f_null());
    if (memory == nullptr || filter == nullptr) {
        BIO_free(memory);
        BIO_free(filter);
        return Verdict::BadSignature;
    }
    std::unique_ptr<BIO, BioFree> signedBytes(BIO_push(filter, memory));
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store ||
        PKCS7_verify(p7.get(), nullptr, store.get(), signedBytes.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
        return Verdict::BadSignature;
    }
    const std::string key = SignerKeyDigest(p7.get());
    if (key.empty() || std::none_of(pins.begin(), pins.end(), [&](const std::string& pin) { return Lower(pin) == key; })) {
        return Verdict::NotPinned;
    }
    const std::string digest = ImageDigest(file, pe, content.md);
    if (digest.empty()) return Verdict::ReadError;
    return digest == content.digest ? Verdict::Accepted : Verdict::DigestMismatch;
}

platform::Mutex g_signersMutex;
bool g_signersOverridden = false;
std::string g_signersOverride;

}  // namespace

FileSource::FileSource(std::FILE* file) : m_file(file) {
    if (m_file == nullptr) return;
    // The size in 64 bits (a long is 32 bits on Windows).
    const int64_t size = platform::OpenFileSize(m_file);
    if (size > 0) m_size = static_cast<uint64_t>(size);
}

bool FileSource::ReadAt(uint64_t offset, void* out, size_t length) const {
    if (m_file == nullptr || offset > m_size || length > m_size - offset) return false;
    // The C library seeks by long: a stream past that reads as a failed check, never a wrong
    // place. The worker checks through its held file, which has 64-bit offsets.
    if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, length, m_file) == length;
}

bool MemorySource::ReadAt(uint64_t offset, void* out, size_t length) const {
    if (offset > m_size || length > m_size - offset) return false;
    std::copy(m_data + offset, m_data + offset + length, static_cast<unsigned char*>(out));
    return true;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Accepted: return "accepted";
    case Verdict::NotPe: return "not a PE image";
    case Verdict::Unsigned: return "unsigned";
    case Verdict::BadTable: return "bad certificate table";
    case Verdict::UncoveredBytes: return "bytes besides the signature in the certificate table";
    case Verdict::BadSignedData: return "bad SignedData";
    case Verdict::BadSignature: return "bad signature";
    case Verdict::NotPinned: return "signer not pinned";
    case Verdict::DigestMismatch: return "image digest differs";
    case Verdict::ReadError: return "read error";
    }
    return "?";
}

Verdict Check(const ByteSource& file, const std::vector<std::string>& pins) {
    PeLayout pe;
    if (!ReadLayout(file, pe)) return Verdict::NotPe;
    if (pe.tableAt == 0 && pe.tableSize == 0) return Verdict::Unsigned;
    if (pe.tableAt < pe.headersEnd || pe.tableSize < 8 || pe.tableSize > kMaxTable ||
        uint64_t{pe.tableAt} + pe.tableSize != file.Size()) {
        return Verdict::BadTable;
    }
    std::vector<unsigned char> table(pe.tableSize);
    if (!file.ReadAt(pe.tableAt, table.data(), table.size())) return Verdict::ReadError;
    const uint32_t entryLength = Le32(&table[0]);
    if (entryLength <= 8 || entryLength > pe.tableSize || Le16(&table[4]) != kCertRevision2 ||
        Le16(&table[6]) != kCertTypePkcsSignedData) {
        return Verdict::BadTable;
    }
    const Verdict verdict = CheckSignedData(file, pe, table, entryLength, pins);
    ERR_clear_error();  // the library's error queue is this thread's; leave it empty for the next user
    return verdict;
}

std::vector<std::string> Pins() {
    std::string list;
    {
        platform::LockGuard lock(g_signersMutex);
        list = g_signersOverridden ? g_signersOverride : std::string(STUB_INSTALLER_SIGNERS);
    }
    std::vector<std::string> pins;
    size_t from = 0;
    while (from <= list.size()) {
        size_t to = list.find(';', from);
        if (to == std::string::npos) to = list.size();
        if (to > from) pins.push_back(list.substr(from, to - from));
        from = to + 1;
    }
    return pins;
}

#ifndef STUB_NO_TEST_SEAMS  // a release build links no test seam
void SetSignersForTesting(const char* list) {
    platform::LockGuard lock(g_signersMutex);
    g_signersOverridden = list != nullptr;
    g_signersOverride = list != nullptr ? list : "";
}
#endif

bool InstallerMayStart(std::FILE* file) {
    const std::vector<std::string> pins = Pins();
    if (pins.empty()) return true;
    return Check(FileSource(file), pins) == Verdict::Accepted;
}

bool InstallerMayStart(const std::string& path) {
    if (Pins().empty()) return true;
    std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool mayStart = InstallerMayStart(file);
    std::fclose(file);
    return mayStart;
}

}  // namespace installer_signature
