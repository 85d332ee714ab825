// The installer signature check against images signed here by keys made here: what it accepts,
// each way a file may fail it, and the open-file and path forms the worker uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/test_seams.h"
#include "installer/signature.h"
#include "signing/signing.h"
#include "support/temp_folder.h"

namespace {

using installer_signature::Verdict;
using Bytes = std::vector<unsigned char>;

class Signature : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new test_support::ScratchFolder("stub-sign");
        ASSERT_TRUE(signing::MakeSigner(s_folder->str(), "publisher", s_publisher));
        ASSERT_TRUE(signing::MakeSigner(s_folder->str(), "other", s_other));
        ASSERT_NE(s_publisher.pin, s_other.pin);
    }
    static void TearDownTestSuite() {
        delete s_folder;
        s_folder = nullptr;
    }
    void TearDown() override { installer_signature::SetSignersForTesting(nullptr); }

    // The image signed by `signer` with `hash`.
    static Bytes Signed(const Bytes& image, const signing::Signer& signer, const std::string& hash = "sha256") {
        // Each call overwrites the same two files. That works because the signed image is returned
        // as bytes in memory before another call can replace it.
        const std::string in = *s_folder / "in.exe", out = *s_folder / "out.exe";
        // These are EXPECT and not ASSERT because a fatal assertion can only stand in a function
        // that returns void.
        EXPECT_TRUE(signing::WriteBytes(in, image));
        EXPECT_TRUE(signing::Sign(in, out, signer, hash));
        return signing::ReadBytes(out);
    }

    static Verdict CheckBytes(const Bytes& bytes, const std::vector<std::string>& pins) {
        // The source is given a pointer and a length into the caller's vector, so the vector must
        // stay alive and unresized until Check returns. An empty file arrives here as length 0.
        return installer_signature::Check(installer_signature::MemorySource(bytes.data(), bytes.size()), pins);
    }

    static test_support::ScratchFolder* s_folder;
    static signing::Signer s_publisher, s_other;
};
test_support::ScratchFolder* Signature::s_folder = nullptr;
signing::Signer Signature::s_publisher, Signature::s_other;

void Put32(Bytes& b, size_t at, uint32_t value) {
    // Writes the lowest byte first, as PE fields are stored: 0xFFFFFFF0 becomes F0 FF FF FF.
    // Nothing checks the range, so the caller must make sure that at + 4 lies within the vector.
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The signature data followed by `padding` bytes of `fill` up to the table's end, which the
// entry's length counts or not; the table and the file end there.
void Repad(Bytes& b, size_t padding, bool inEntry, unsigned char fill = 0) {
    // A failed ASSERT in this helper leaves only the helper. The calling case goes on with the
    // bytes as they are, and the test is marked as failed.
    size_t at = 0, size = 0;
    ASSERT_TRUE(signing::CertificateTable(b, at, size));
    const size_t end = signing::SignatureDataEnd(b);
    // The entry starts with 8 bytes of length, revision and type, so real signature data must end
    // beyond them.
    ASSERT_GT(end, at + 8);
    // Cuts off the padding that signing left, so that the only padding in the result is what this
    // call adds.
    b.resize(end);
    // The directory's size, 4 bytes after its offset, and the entry's own length must both match
    // the shortened table before it grows again. With the table at 1024 and the data ending at
    // 2500, both become 1476.
    Put32(b, signing::SecurityDirectoryAt(b) + 4, static_cast<uint32_t>(end - at));
    ASSERT_TRUE(signing::SetEntryLength(b, end - at));
    ASSERT_TRUE(signing::GrowCertificateTable(b, Bytes(padding, fill), inEntry));
}

// Zero bytes from the end of the signature data to the next 8-byte boundary of the table.
size_t AlignmentPadding(const Bytes& b) {
    size_t at = 0, size = 0;
    EXPECT_TRUE(signing::CertificateTable(b, at, size));
    // The distance is counted from the start of the table. Data of 1476 bytes leaves a remainder
    // of 4 and needs 4 bytes; 1480 leaves 0, and the outer remainder turns the 8 into 0.
    return (8 - (signing::SignatureDataEnd(b) - at) % 8) % 8;
}

// A well-formed second entry: PKCS#7 type, 64 bytes of someone else's.
Bytes SecondEntry() {
    // 8 bytes of header and 64 of content make 72, already a multiple of 8, so the entry needs no
    // padding of its own. The header is then written over the first 8 filler bytes, low byte
    // first: revision 0x0200, type 0x0002.
    Bytes entry(72, 0xA5);
    Put32(entry, 0, 72);
    entry[4] = 0x00;
    entry[5] = 0x02;
    entry[6] = 0x02;
    entry[7] = 0x00;
    return entry;
}

// Runs each case on each image. A case starts from the unsigned image and makes its own bytes, so
// no edit carries over to the next.
TEST_F(Signature, CasesOnEachImage) {
    struct Case {
        const char* name;
        // Takes the unsigned image and returns the bytes to check. A case may sign and edit, sign
        // with another hash, or ignore the image.
        std::function<Bytes(const Bytes& image)> make;
        bool secondKeyPinned;  // pins: the publisher's, and the other key too when set
        Verdict expected;
    };
    const auto edited = [](const signing::Signer& signer, std::function<void(Bytes&)> edit) {
        // The edit is captured by value because the parameter is gone once this function returns.
        // The signer can be captured by reference because it is a static member that outlives the
        // table.
        return [&signer, edit](const Bytes& image) {
            Bytes b = Signed(image, signer);
            edit(b);
            return b;
        };
    };
    // The two cases that capture by reference use this helper when they run, so it must be
    // declared in the same scope and before the table.
    const auto table = [](const Bytes& b, size_t& at, size_t& size) {
        EXPECT_TRUE(signing::CertificateTable(b, at, size));
    };
    // Several cases sit on the edge of a rule. A directory size of 0xFFFFFFF0 added to an offset
    // of 0x600 wraps to 0x5F0 in 32 bits, so a range check on a 32-bit sum would let it through.
    // Eight extra zero bytes are refused although they are zero, because padding may only reach
    // the next boundary.
    const Case cases[] = {
        {"signed by the publisher", edited(s_publisher, [](Bytes&) {}), false, Verdict::Accepted},
        {"signed by the second pinned key", edited(s_other, [](Bytes&) {}), true, Verdict::Accepted},
        {"unsigned", [](const Bytes& image) { return image; }, false, Verdict::Unsigned},
        {"signed by another key", edited(s_other, [](Bytes&) {}), false, Verdict::NotPinned},
        {"code byte changed after signing", edited(s_publisher, [](Bytes& b) { b[signing::SectionByte(b, ".text")] ^= 1; }),
         false, Verdict::DigestMismatch},
        {"resource byte changed after signing",
         edited(s_publisher, [](Bytes& b) { b[signing::SectionByte(b, ".rsrc")] ^= 0x80; }), false, Verdict::DigestMismatch},
        {"header byte changed after signing", edited(s_publisher, [](Bytes& b) { b[signing::OptionalHeaderAt(b) + 44] ^= 1; }), false,
         Verdict::DigestMismatch},
        {"checksum changed after signing (left out of the digest)",
         edited(s_publisher, [](Bytes& b) { b[signing::OptionalHeaderAt(b) + 64] ^= 0x5A; }), false, Verdict::Accepted},
        {"signature byte changed",
         edited(s_publisher,
                [&](Bytes& b) {
                    size_t at = 0, size = 0;
                    table(b, at, size);
                    // Puts the low three bytes of the entry's length together, which is enough for
                    // entries below 16 MiB. Up to 7 bytes of padding may be counted in that
                    // length, so 20 bytes back is still at least 13 bytes inside the signature
                    // data.
                    const size_t entryEnd = at + (b[at] | b[at + 1] << 8 | b[at + 2] << 16);
                    b[entryEnd - 20] ^= 1;  // inside the signer's signature value, the last field
                }),
         false, Verdict::BadSignature},
        {"signed image digest changed",
         edited(s_publisher,
                [&](Bytes& b) {
                    size_t at = 0, size = 0;
                    table(b, at, size);
                    // The signed image digest sits in the SignedData's content, early in the entry.
                    for (size_t i = at + 8; i + 2 < at + size; ++i) {
                        if (b[i] == 0x04 && b[i + 1] == 0x20) {  // OCTET STRING of 32 bytes: the image digest
                            b[i + 2] ^= 1;
                            return;
                        }
                    }
                    ADD_FAILURE() << "no image digest found";
                }),
         false, Verdict::BadSignature},
        {"certificate table truncated", edited(s_publisher, [](Bytes& b) { b.resize(b.size() - 16); }), false,
         Verdict::BadTable},
        {"bytes appended after the certificate table", edited(s_publisher, [](Bytes& b) { b.push_back(0); }), false,
         Verdict::BadTable},
        {"security directory past the end",
         edited(s_publisher, [](Bytes& b) { Put32(b, signing::SecurityDirectoryAt(b), static_cast<uint32_t>(b.size() + 64)); }),
         false, Verdict::BadTable},
        {"security directory size past the end",
         edited(s_publisher,
                [](Bytes& b) { Put32(b, signing::SecurityDirectoryAt(b) + 4, 0xFFFFFFF0u); }),
         false, Verdict::BadTable},
        {"certificate entry longer than the table",
         edited(s_publisher,
                [](Bytes& b) {
                    size_t at = 0, size = 0;
                    EXPECT_TRUE(signing::CertificateTable(b, at, size));
                    // The directory still gives the true size, so the entry claims 8 bytes more
                    // than the table holds.
                    Put32(b, at, static_cast<uint32_t>(size + 8));
                }),
         false, Verdict::BadTable},
        {"certificate entry of another type",
         edited(s_publisher,
                [](Bytes& b) {
                    size_t at = 0, size = 0;
                    EXPECT_TRUE(signing::CertificateTable(b, at, size));
                    // The type is a 16-bit field stored low byte first, so changing this byte
                    // turns 2 into 1. The length and the signature data stay intact, and only the
                    // type can cause the refusal.
                    b[at + 6] = 1;  // X.509 instead of PKCS#7 SignedData
                }),
         false, Verdict::BadTable},
        // The table is outside the image digest: every byte in it must be the signature's.
        {"64 foreign bytes after the signature data inside the entry",
         edited(s_publisher, [](Bytes& b) { EXPECT_TRUE(signing::GrowCertificateTable(b, Bytes(64, 'X'), true)); }), false,
         Verdict::UncoveredBytes},
        {"a second entry after the signature's",
         edited(s_publisher, [](Bytes& b) { EXPECT_TRUE(signing::GrowCertificateTable(b, SecondEntry(), false)); }), false,
         Verdict::UncoveredBytes},
        {"entry shorter than the table",
         edited(s_publisher, [](Bytes& b) { EXPECT_TRUE(signing::GrowCertificateTable(b, Bytes(64, 'X'), false)); }), false,
         Verdict::UncoveredBytes},
        {"eight zero bytes more inside the entry",
         edited(s_publisher, [](Bytes& b) { EXPECT_TRUE(signing::GrowCertificateTable(b, Bytes(8, 0), true)); }), false,
         Verdict::UncoveredBytes},
        {"signature data unpadded, the table ending with it",
         edited(s_publisher, [](Bytes& b) { Repad(b, 0, true); }), false, Verdict::Accepted},
        {"zero padding to the boundary after the entry's length",
         edited(s_publisher, [](Bytes& b) { Repad(b, AlignmentPadding(b), false); }), false, Verdict::Accepted},
        {"zero padding to the boundary inside the entry's length",
         edited(s_publisher, [](Bytes& b) { Repad(b, AlignmentPadding(b), true); }), false, Verdict::Accepted},
        {"padding past the boundary",
         edited(s_publisher, [](Bytes& b) { Repad(b, AlignmentPadding(b) + 8, false); }), false, Verdict::UncoveredBytes},
        {"padding byte not zero",
         edited(s_publisher,
                [](Bytes& b) {
                    // Signature data that happens to end on the boundary (its length varies with
                    // the signer's certificate and the signing tool) leaves no padding to spoil:
                    // a non-zero byte after it is refused all the same.
                    const size_t padding = AlignmentPadding(b);
                    Repad(b, padding > 0 ? padding : 8, true, 0);
                    // The file ends with the padding, so this is its last byte. Four bytes of
                    // padding become 00 00 00 01, which a look at the first padding byte alone
                    // would miss.
                    b.back() = 1;
                }),
         false, Verdict::UncoveredBytes},
        {"signature blob garbled",
         edited(s_publisher,
                [](Bytes& b) {
                    size_t at = 0, size = 0;
                    EXPECT_TRUE(signing::CertificateTable(b, at, size));
                    // Overwrites the first 16 bytes of the signature data and leaves the 8-byte
                    // entry header alone, so the table itself is still well formed and the verdict
                    // concerns its content.
                    for (size_t i = at + 8; i < at + 24; ++i) b[i] = 0xFF;
                }),
         false, Verdict::BadSignedData},
        {"signed with SHA-1", [](const Bytes& image) { return Signed(image, s_publisher, "sha1"); }, false,
         Verdict::BadSignedData},
        {"signed with SHA-512", [](const Bytes& image) { return Signed(image, s_publisher, "sha512"); }, false,
         Verdict::Accepted},
        {"not a PE image", [](const Bytes&) { return Bytes{'\x7f', 'E', 'L', 'F', 2, 1, 1, 0}; }, false, Verdict::NotPe},
        {"PE header past the end",
         [](const Bytes& image) {
             Bytes b = image;
             // The field at 0x3C holds the offset of the PE header. An offset this close to the
             // 32-bit limit wraps to a small number when a header size is added in 32 bits.
             Put32(b, 0x3C, 0xFFFFFFF0u);
             return b;
         },
         false, Verdict::NotPe},
        {"empty file", [](const Bytes&) { return Bytes{}; }, false, Verdict::NotPe},
    };
    // Written here, and the cross-built Windows fake installers when the build names them.
    std::vector<std::pair<std::string, Bytes>> images = {{"PE32", signing::TinyPe(false)},
                                                         {"PE32+", signing::TinyPe(true)}};
    for (const char* program : {SIGNATURE_TEST_WINDOWS_PROGRAMS}) {
        // An empty name adds no image, so the two small images built here are then the whole set.
        if (*program != '\0') images.emplace_back(program, signing::ReadBytes(program));
    }
    for (const auto& [imageName, image] : images) {
        // The edits index into the image without checks of their own, so the image must be big
        // enough and have both sections. A section position of 0 would send the edit to the first
        // byte of the file and test something else.
        ASSERT_GT(image.size(), 0x400u) << imageName;
        ASSERT_NE(signing::SectionByte(image, ".text"), 0u) << imageName;
        ASSERT_NE(signing::SectionByte(image, ".rsrc"), 0u) << imageName;
        for (const Case& c : cases) {
            // Built anew for each case, so a second pin does not stay for the cases after it.
            std::vector<std::string> pins{s_publisher.pin};
            if (c.secondKeyPinned) pins.push_back(s_other.pin);
            const Verdict got = CheckBytes(c.make(image), pins);
            EXPECT_EQ(got, c.expected) << imageName << ": " << c.name << ": got " << installer_signature::VerdictName(got);
        }
    }
}

TEST_F(Signature, PinsCompareWithoutLetterCase) {
    std::string upper = s_publisher.pin;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(CheckBytes(Signed(signing::TinyPe(true), s_publisher), {upper}), Verdict::Accepted);
    // A valid signature with an empty pin list is still NotPinned. Letting everything start when
    // no pins are set belongs to InstallerMayStart, not to Check.
    EXPECT_EQ(CheckBytes(Signed(signing::TinyPe(true), s_publisher), {}), Verdict::NotPinned);
}

// Empty pieces are dropped wherever they stand: ";ab;;cd;" splits into five pieces, three of them
// empty, and gives two pins. An empty string gives no pins, not one empty pin.
TEST_F(Signature, PinListSplitsAtSemicolons) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"ab", {"ab"}},
        {"ab;cd", {"ab", "cd"}},
        {";ab;;cd;", {"ab", "cd"}},
    };
    for (const auto& c : cases) {
        installer_signature::SetSignersForTesting(c.first);
        EXPECT_EQ(installer_signature::Pins(), c.second) << c.first;
    }
}

TEST_F(Signature, OpenFileAndPathForms) {
    const std::string signedPath = *s_folder / "signed.exe", unsignedPath = *s_folder / "unsigned.exe";
    ASSERT_TRUE(signing::WriteBytes(signedPath, Signed(signing::TinyPe(false), s_publisher)));
    ASSERT_TRUE(signing::WriteBytes(unsignedPath, signing::TinyPe(false)));

    installer_signature::SetSignersForTesting("");  // no pins: everything may start, even a missing file
    EXPECT_TRUE(installer_signature::InstallerMayStart(unsignedPath));
    EXPECT_TRUE(installer_signature::InstallerMayStart(*s_folder / "missing.exe"));

    installer_signature::SetSignersForTesting((s_other.pin + ";" + s_publisher.pin).c_str());
    EXPECT_TRUE(installer_signature::InstallerMayStart(signedPath));
    EXPECT_FALSE(installer_signature::InstallerMayStart(unsignedPath));
    EXPECT_FALSE(installer_signature::InstallerMayStart(*s_folder / "missing.exe"));
    EXPECT_FALSE(installer_signature::InstallerMayStart(std::string()));
    EXPECT_FALSE(installer_signature::InstallerMayStart(s_folder->str()));  // a folder

    // The held-file form reads the bytes through the caller's open file.
    std::FILE* file = std::fopen(signedPath.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(installer_signature::InstallerMayStart(file));
    std::fclose(file);
    EXPECT_FALSE(installer_signature::InstallerMayStart(static_cast<std::FILE*>(nullptr)));
}

}  // namespace
