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

// Strict decoding of what Encode writes: the standard alphabet, length a multiple of four, '='
// only as the last one or two characters, unused low bits zero. False (and `bytes` untouched)
// for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);
