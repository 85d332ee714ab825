// MD5 (RFC 1321) and the file digest test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

class MD5 {
public:
    MD5();
    void reset();
    void update(const unsigned char* data, size_t length);
    // Reads the open file to its end and closes it; a null file, or one already in an error
    // state, is left alone.
    void update(std::FILE* file);
    // Finalises unless already finished; the state stays open for more input.
    const unsigned char* digest();
    std::string toString();

private:
    void final();
    void transform(const unsigned char block[64]);

    uint32_t m_state[4];
    uint32_t m_count[2];
    unsigned char m_buffer[64];
    unsigned char m_digest[16];
    bool m_finished;
};

// 32 lower-case hex characters; a file that cannot be read digests as empty input.
std::string FileMd5Hex(const std::string& path);
// True when the file's digest occurs (case-insensitively) within `expected`.
bool FileMatchesMd5(const std::string& expected, const std::string& path);
// The same two over the bytes of a held file, so what is checked is what stays held; a file
// that is not held, or fails to read, digests as what was read of it.
std::string FileMd5Hex(const platform::HeldFile& file);
bool FileMatchesMd5(const std::string& expected, const platform::HeldFile& file);
