// Seeds of the signature fuzzer, made at test time: PE32 and PE32+ images, unsigned and signed
// by a key made here, and the signed ones with foreign bytes in their certificate table (inside
// the entry, and as a second entry). Writes them and the key's pin (file "pin") into the folder
// it is given.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "signing/signing.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: signature_seeds SEED_FOLDER KEY_FOLDER\n");
        return 2;
    }
    const std::string seeds = argv[1], keys = argv[2];
    signing::Signer signer;
    if (!signing::LoadOrMakeSigner(keys, "fuzz-publisher", signer)) return 1;
    for (const bool pe64 : {false, true}) {
        const std::string name = pe64 ? "pe32plus" : "pe32";
        const std::string plain = seeds + "/" + name + "-unsigned.exe";
        if (!signing::WriteBytes(plain, signing::TinyPe(pe64))) return 1;
        const std::string signedPath = seeds + "/" + name + "-signed.exe";
        if (!signing::Sign(plain, signedPath, signer)) return 1;
        for (const bool intoEntry : {true, false}) {
            std::vector<unsigned char> image = signing::ReadBytes(signedPath);
            std::vector<unsigned char> extra(64, 'X');
            if (!intoEntry) extra = {72, 0, 0, 0, 0x00, 0x02, 0x02, 0x00};  // a second entry's header...
            extra.resize(intoEntry ? 64 : 72, 'X');                         // ...and its 64 bytes
            if (!signing::GrowCertificateTable(image, extra, intoEntry)) return 1;
            const std::string grown = seeds + "/" + name + (intoEntry ? "-tail-in-entry.exe" : "-second-entry.exe");
            if (!signing::WriteBytes(grown, image)) return 1;
        }
    }
    std::ofstream(keys + "/pin") << signer.pin;
    return 0;
}
