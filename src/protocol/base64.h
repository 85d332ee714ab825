// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks).
#pragma once

#include <string>

class Base64Encoder {
public:
    // Fills the alphabet and writes its 64 entries to standard output, one per line.
    Base64Encoder();
    // Fills the alphabet and appends those 64 lines to `tableLines` instead, for a caller that
    // must not wait on standard output.
    explicit Base64Encoder(std::string& tableLines);
    std::string Encode(const std::string& bytes) const;

private:
    void FillAlphabet();
    char m_alphabet[64];
};
