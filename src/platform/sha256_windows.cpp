// SHA-256 through the BCrypt API that every Windows since Vista has.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <new>

#include "platform/sha256.h"

namespace {

// The SHA-256 provider, opened on first use and kept for the process.
BCRYPT_ALG_HANDLE Provider() {
    static BCRYPT_ALG_HANDLE provider = nullptr;
    if (provider == nullptr && !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
                                   &provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        provider = nullptr;
        throw std::bad_alloc();
    }
    return provider;
}

BCRYPT_HASH_HANDLE NewHash() {
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::bad_alloc();
    }
    return hash;
}

}  // namespace

SHA256_HASH::SHA256_HASH() {
    state = NewHash();
}

SHA256_HASH::~SHA256_HASH() {
    if (state != nullptr) BCryptDestroyHash(state);
}

void SHA256_HASH::Add(const char* data, size_t length) {
    // BCrypt takes at most 4 GiB - 1 at a time.
    const size_t kMostAtOnce = 1u << 30;
    while (length > 0) {
        const size_t chunk = length < kMostAtOnce ? length : kMostAtOnce;
        PUCHAR bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data));
        if (!BCRYPT_SUCCESS(BCryptHashData(state, bytes, static_cast<ULONG>(chunk), 0))) {
            throw std::bad_alloc();
        }
        data += chunk;
        length -= chunk;
    }
}

void SHA256_HASH::Finish(unsigned char digest[kSha256Bytes]) {
    // A hash object gives its digest once; the next digest gets a new one.
    const NTSTATUS finished = BCryptFinishHash(state, digest, kSha256Bytes, 0);
    BCryptDestroyHash(state);
    state = nullptr;
    if (!BCRYPT_SUCCESS(finished)) throw std::bad_alloc();
    state = NewHash();
}
