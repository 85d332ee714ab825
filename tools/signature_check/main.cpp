// The program's own installer signature check, run on any file from the command line: the
// release signing script checks what it signed with it, against the signer's key pin.
//   stub-signature-check FILE PIN...
// Prints the verdict; exits with 0 when the file is accepted, 1 when not, 2 on wrong use.
#include <cstdio>
#include <string>
#include <vector>

#include "installer/signature.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE PIN...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> pins(argv + 2, argv + argc);
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const installer_signature::FileSource source(file);
    const installer_signature::Verdict verdict = installer_signature::Check(source, pins);
    std::fclose(file);
    std::printf("%s: %s\n", argv[1], installer_signature::VerdictName(verdict));
    return verdict == installer_signature::Verdict::Accepted ? 0 : 1;
}
