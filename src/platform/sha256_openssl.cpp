// SHA-256 through OpenSSL's libcrypto, by its EVP interface.
#include <openssl/evp.h>

#include <new>

#include "platform/sha256.h"

namespace {

EVP_MD_CTX* Context(void* state) {
    return static_cast<EVP_MD_CTX*>(state);
}

}  // namespace

SHA256_HASH::SHA256_HASH() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        throw std::bad_alloc();
    }
    state = context;
}

SHA256_HASH::~SHA256_HASH() {
    EVP_MD_CTX_free(Context(state));
}

void SHA256_HASH::Add(const char* data, size_t length) {
    if (EVP_DigestUpdate(Context(state), data, length) != 1) throw std::bad_alloc();
}

void SHA256_HASH::Finish(unsigned char digest[kSha256Bytes]) {
    unsigned int length = 0;
    // A null type starts the context again with the digest it has.
    if (EVP_DigestFinal_ex(Context(state), digest, &length) != 1 || length != kSha256Bytes ||
        EVP_DigestInit_ex(Context(state), nullptr, nullptr) != 1) {
        throw std::bad_alloc();
    }
}
