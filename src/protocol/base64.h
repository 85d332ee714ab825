// Base64 (RFC 4648, standard alphabet, '=' padding, no line breaks).
#pragma once

#include <string>

class Base64Encoder {
public:
    Base64Encoder();
    std::string Encode(const std::string& bytes) const;
    // The alphabet as the program writes it out before a urlerror report: 64 lines "i : c".
    std::string TableLines() const;

private:
    char m_alphabet[64];
};

// Strict decoding of what Encode writes: the standard alphabet, length a multiple of four, '='
// only as the last one or two characters, unused low bits zero. False (and `bytes` untouched)
// for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes);
