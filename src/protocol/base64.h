// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks).
#pragma once

#include <string>

class Base64Encoder {
public:
    // Fills the alphabet and writes its 64 entries to standard output, one per line.
    Base64Encoder();
    std::string Encode(const std::string& bytes) const;

private:
    char m_alphabet[64];
};
