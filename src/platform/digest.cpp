/*
 * Hashes bytes with SHA-1 through OpenSSL's EVP interface and returns the digest as hex text,
 * throwing std::runtime_error when the context or a digest step fails.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace plat {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// EVP_sha1() makes every EVP_DigestInit_ex look the implementation up again; fetched once, it is
// kept for the life of the process.
const EVP_MD* sha1() {
    static const EVP_MD* const md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        // A failed fetch falls back to the static handle, and whichever pointer results is cached.
        return fetched != nullptr ? fetched : EVP_sha1();
    }();
    return md;
}

}  // namespace

std::string sha1Hex(std::string_view data) {
    MdCtx ctx(EVP_MD_CTX_new());
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int mdLen = 0;
    // Short-circuit evaluation keeps a null context out of the calls and stops at the first
    // failing step.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), md.data(), &mdLen) != 1) {
        throw std::runtime_error("SHA-1 digest failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(mdLen * 2);
    for (unsigned int i = 0; i < mdLen; ++i) {
        // The high half goes first: 0xA7 becomes "a7".
        hex += kHex[md[i] >> 4];
        hex += kHex[md[i] & 0x0F];
    }
    return hex;
}

}  // namespace plat
