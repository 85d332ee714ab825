// Seeds of the signature fuzzer, made at test time: PE32 and PE32+ images, unsigned and signed
// by a key made here. Writes them and the key's pin (file "pin") into the folder it is given.
#include <cstdio>
#include <fstream>
#include <string>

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
        if (!signing::Sign(plain, seeds + "/" + name + "-signed.exe", signer)) return 1;
    }
    std::ofstream(keys + "/pin") << signer.pin;
    return 0;
}
