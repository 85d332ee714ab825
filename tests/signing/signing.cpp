// Test installers signed by keys the tests make; nothing here is checked in.
#include "signing/signing.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace signing {
namespace {

// Makes small Windows programs, signs them with throwaway keys, and finds or alters the parts of a
// signed file that a signature check looks at. An image is built in memory, written to disk,
// signed by an external tool and read back; the openssl and osslsigncode commands must be
// installed. The functions that look up an offset return 0 for "not found". Those that work on the
// certificate table need an image that is already signed. Numbers in the image are little-endian,
// and the helpers that store them expect the bytes to exist already.
void Put16(std::vector<unsigned char>& b, size_t at, unsigned value) {
    b[at] = static_cast<unsigned char>(value);
    b[at + 1] = static_cast<unsigned char>(value >> 8);
}
// Stores the low 32 bits only, lowest byte first: 0x1000 becomes 00 10 00 00. It never grows the
// vector.
void Put32(std::vector<unsigned char>& b, size_t at, unsigned long value) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}
// The casts come before the shifts so that a top byte of 0x80 or more is not shifted into the sign
// bit of an int. Callers check the range first.
unsigned long Get32(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<unsigned long>(b[at]) | static_cast<unsigned long>(b[at + 1]) << 8 |
           static_cast<unsigned long>(b[at + 2]) << 16 | static_cast<unsigned long>(b[at + 3]) << 24;
}

// The parentheses make the redirection cover a whole pipeline. The result is the shell's exit
// status, which for a pipeline is that of its last command.
bool Run(const std::string& command) { return std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) == 0; }

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The pin is the SHA-256 of the public key in DER form, not of the certificate, so another
// certificate for the same key has the same pin. With -r the digest comes first on the line, and
// cut keeps its 64 hex digits.
bool ReadPin(Signer& signer) {
    const std::string pinFile = signer.cert + ".pin";
    if (!Run("openssl x509 -in " + Quoted(signer.cert) + " -pubkey -noout | openssl pkey -pubin -outform DER | "
             "openssl dgst -sha256 -r | cut -c1-64 > " + Quoted(pinFile))) {
        return false;
    }
    std::ifstream in(pinFile);
    std::getline(in, signer.pin);
    return signer.pin.size() == 64;
}

// Fills one 40-byte section header. The name field has 8 bytes and relies on the buffer being
// zeroed for its padding. The fixed size of 0x200 matches the blocks TinyPe lays out.
void AddSection(std::vector<unsigned char>& b, size_t header, const char* name, unsigned long rva,
                unsigned long raw, unsigned long characteristics) {
    for (size_t i = 0; name[i] != '\0' && i < 8; ++i) b[header + i] = static_cast<unsigned char>(name[i]);
    Put32(b, header + 8, 0x200);   // virtual size
    Put32(b, header + 12, rva);
    Put32(b, header + 16, 0x200);  // raw size
    Put32(b, header + 20, raw);
    Put32(b, header + 36, characteristics);
}

}  // namespace

// The file is three blocks of 0x200 bytes: headers at 0, .text at 0x200, .rsrc at 0x400. The
// security directory stays zero, so CertificateTable returns false until the image is signed.
std::vector<unsigned char> TinyPe(bool pe64) {
    std::vector<unsigned char> b(0x600, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, 0x40);
    b[0x40] = 'P';
    b[0x41] = 'E';
    // The 4-byte PE signature at 0x40 puts the COFF header at 0x44; its 20 bytes put the optional
    // header at 0x58.
    const size_t coff = 0x44, optional = 0x58;
    // 16 directories of 8 bytes follow 112 fixed bytes in PE32+ and 96 in PE32, hence 240 and 224.
    const unsigned optionalSize = pe64 ? 240 : 224;
    Put16(b, coff, pe64 ? 0x8664 : 0x14C);
    Put16(b, coff + 2, 2);
    Put16(b, coff + 16, optionalSize);
    Put16(b, coff + 18, pe64 ? 0x0022 : 0x0102);
    Put16(b, optional, pe64 ? 0x20B : 0x10B);
    Put32(b, optional + 4, 0x200);      // size of code
    Put32(b, optional + 8, 0x200);      // size of initialised data
    Put32(b, optional + 16, 0x1000);    // entry point
    Put32(b, optional + 20, 0x1000);    // base of code
    // PE32+ has no base-of-data field; its image base takes all 8 bytes, low half first.
    if (pe64) {
        Put32(b, optional + 24, 0x40000000);
        Put32(b, optional + 28, 0x1);   // image base 0x140000000
    } else {
        Put32(b, optional + 24, 0x2000);  // base of data
        Put32(b, optional + 28, 0x400000);
    }
    Put32(b, optional + 32, 0x1000);  // section alignment
    Put32(b, optional + 36, 0x200);   // file alignment
    Put16(b, optional + 40, 6);
    Put16(b, optional + 48, 6);
    // One 0x1000 page for the headers and one for each section.
    Put32(b, optional + 56, 0x3000);  // size of image
    Put32(b, optional + 60, 0x200);   // size of headers
    Put16(b, optional + 68, 2);       // GUI subsystem
    const size_t count = optional + (pe64 ? 108 : 92);
    Put32(b, count, 16);
    const size_t directories = count + 4;
    Put32(b, directories + 2 * 8, 0x2000);  // resource directory
    Put32(b, directories + 2 * 8 + 4, 0x200);
    // For PE32+ the table starts at 0x148 and its two headers end at 0x198, inside the 0x200 bytes
    // reserved for headers.
    const size_t sections = optional + optionalSize;
    AddSection(b, sections, ".text", 0x1000, 0x200, 0x60000020);
    AddSection(b, sections + 40, ".rsrc", 0x2000, 0x400, 0x40000040);
    for (size_t i = 0; i < 0x200; ++i) {
        b[0x200 + i] = static_cast<unsigned char>(0xC3 ^ i);  // code: anything, it never runs
        b[0x400 + i] = static_cast<unsigned char>(i * 7);
    }
    return b;
}

// Makes a self-signed certificate, replacing any pair of that name. -nodes leaves the key
// unencrypted, so signing needs no password. The folder must exist, and the name goes into both
// file names and the subject, so it must not contain a slash.
bool MakeSigner(const std::string& folder, const std::string& name, Signer& signer) {
    signer.key = folder + "/" + name + ".key";
    signer.cert = folder + "/" + name + ".pem";
    const std::string keyTemp = signer.key + ".new", certTemp = signer.cert + ".new";
    // Made under temporary names and renamed, so a concurrent reader sees either pair whole.
    if (!Run("openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj " + Quoted("/CN=" + name) + " -keyout " +
             Quoted(keyTemp) + " -out " + Quoted(certTemp))) {
        return false;
    }
    // The key moves first, so when a new certificate appears its key is already there.
    if (std::rename(keyTemp.c_str(), signer.key.c_str()) != 0 || std::rename(certTemp.c_str(), signer.cert.c_str()) != 0) {
        return false;
    }
    return ReadPin(signer);
}

// Reusing a pair keeps its pin the same between runs. If either file is absent, both are made
// anew.
bool LoadOrMakeSigner(const std::string& folder, const std::string& name, Signer& signer) {
    signer.key = folder + "/" + name + ".key";
    signer.cert = folder + "/" + name + ".pem";
    if (Exists(signer.key) && Exists(signer.cert)) return ReadPin(signer);
    return MakeSigner(folder, name, signer);
}

// The old output goes first, so a failed run cannot leave an earlier signed file to be mistaken
// for a new one. Hence in and out must differ. The hash is not quoted and must be a plain word
// such as sha256.
bool Sign(const std::string& in, const std::string& out, const Signer& signer, const std::string& hash) {
    std::remove(out.c_str());
    return Run("osslsigncode sign -certs " + Quoted(signer.cert) + " -key " + Quoted(signer.key) + " -h " + hash +
               " -n 'test installer' -in " + Quoted(in) + " -out " + Quoted(out));
}

// A file that cannot be opened gives an empty vector, for which OptionalHeaderAt returns 0.
std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test lets errors in buffered writes reach the result.
    return static_cast<bool>(out.flush());
}

size_t OptionalHeaderAt(const std::vector<unsigned char>& image) {
    if (image.size() < 0x40) return 0;
    // 24 is the 4-byte signature plus the 20-byte COFF header. The check below covers only the
    // 2-byte magic, so callers check whatever lies further on.
    const size_t optional = Get32(image, 0x3C) + 24;
    return optional + 2 <= image.size() ? optional : 0;
}

// Gives an offset in the middle of a section's raw data, well away from the headers: for .text of
// TinyPe, 0x200 + 0x100 = 0x300.
size_t SectionByte(const std::vector<unsigned char>& image, const char* name) {
    const size_t optional = OptionalHeaderAt(image);
    if (optional == 0) return 0;
    const size_t count = image[optional - 20 + 2] | image[optional - 20 + 3] << 8;
    const size_t optionalSize = image[optional - 20 + 16] | image[optional - 20 + 17] << 8;
    const std::string wanted(name);
    for (size_t i = 0; i < count; ++i) {
        const size_t header = optional + optionalSize + 40 * i;
        if (header + 40 > image.size()) return 0;
        const std::string sectionName(reinterpret_cast<const char*>(&image[header]),
                                      wanted.size() <= 8 ? wanted.size() : 8);
        const size_t rawSize = Get32(image, header + 16), raw = Get32(image, header + 20);
        // The zero after the name makes it a full match, so .text does not find .textbss.
        if (sectionName == wanted && image[header + wanted.size()] == 0 && rawSize > 0 && raw + rawSize <= image.size()) {
            return raw + rawSize / 2;
        }
    }
    return 0;
}

size_t SecurityDirectoryAt(const std::vector<unsigned char>& image) {
    const size_t optional = OptionalHeaderAt(image);
    if (optional == 0) return 0;
    const unsigned magic = image[optional] | image[optional + 1] << 8;
    // The security directory is entry 4, at 8 bytes each. For TinyPe this gives 0xE8 in PE32+ and
    // 0xD8 in PE32.
    const size_t at = optional + (magic == 0x20B ? 112 : 96) + 4 * 8;
    return at + 8 <= image.size() ? at : 0;
}

bool CertificateTable(const std::vector<unsigned char>& image, size_t& offset, size_t& size) {
    const size_t at = SecurityDirectoryAt(image);
    if (at == 0) return false;
    // Unlike the other directories, this one holds a file offset, not an RVA, so it indexes the
    // image directly.
    offset = Get32(image, at);
    size = Get32(image, at + 4);
    return offset != 0 && size != 0;
}

// Finds where the signature's DER data really ends, which can be before the end of its entry
// because entries are padded to 8 bytes. The first 8 bytes of an entry are its length, revision
// and type.
size_t SignatureDataEnd(const std::vector<unsigned char>& image) {
    size_t at = 0, size = 0;
    if (!CertificateTable(image, at, size) || at + 8 + 2 > image.size()) return 0;
    // One DER header: tag, then a short length or a long one of up to four bytes.
    const size_t der = at + 8;
    const unsigned first = image[der + 1];
    size_t header = 2, length = first;
    if (first & 0x80) {
        // With the top bit set, the low 7 bits count the length bytes. 30 82 05 10 has two, so
        // length is 0x510, header is 4 and the data ends 0x514 after its tag.
        const size_t count = first & 0x7F;
        if (count == 0 || count > 4 || der + 2 + count > image.size()) return 0;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = length << 8 | image[der + 2 + i];
        header += count;
    }
    const size_t end = der + header + length;
    return end <= image.size() ? end : 0;
}

// Appends bytes to the certificate table, which must be the last thing in the file. Authenticode's
// digest leaves out this table and its directory entry, so the digest stays the same. With
// intoEntry the first entry's own length grows too; without it the bytes lie in the table but
// after that entry.
bool GrowCertificateTable(std::vector<unsigned char>& image, const std::vector<unsigned char>& bytes, bool intoEntry) {
    size_t at = 0, size = 0;
    if (!CertificateTable(image, at, size) || at + size != image.size()) return false;
    image.insert(image.end(), bytes.begin(), bytes.end());
    Put32(image, SecurityDirectoryAt(image) + 4, size + bytes.size());
    if (intoEntry) Put32(image, at, Get32(image, at) + bytes.size());
    return true;
}

// Changes only the length in the first entry's header. The directory's size and the data stay as
// they were, so the two lengths can be made to disagree.
bool SetEntryLength(std::vector<unsigned char>& image, size_t length) {
    size_t at = 0, size = 0;
    if (!CertificateTable(image, at, size)) return false;
    Put32(image, at, length);
    return true;
}

}  // namespace signing
