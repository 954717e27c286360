// SHA-256 from the system's own crypto library, never a copy of the algorithm here: OpenSSL's
// libcrypto on Linux (sha256_openssl.cpp), the BCrypt API of Windows (sha256_windows.cpp).
#pragma once

#include <cstddef>

const size_t kSha256Bytes = 32;

// A SHA-256 digest being computed, over the bytes added since it was made or last finished.
// Exhausted memory, or a library that cannot give the digest at all, throws std::bad_alloc.
struct SHA256_HASH {
    SHA256_HASH();
    SHA256_HASH(const SHA256_HASH&) = delete;
    SHA256_HASH& operator=(const SHA256_HASH&) = delete;
    ~SHA256_HASH();

    // Adds `length` bytes of `data` to what the digest covers.
    void Add(const char* data, size_t length);

    // Stores the digest of everything added in `digest`, and starts again with nothing.
    void Finish(unsigned char digest[kSha256Bytes]);

    void* state = nullptr;  // the library's own
};
