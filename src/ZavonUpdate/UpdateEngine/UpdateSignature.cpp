/*
 * Turns a PEM public key into the raw 32-byte Ed25519 key, gives the key compiled into the build
 * when there is one, and checks a signature over bytes in memory or over a whole file. The file
 * check maps the regular file read-only and hands the mapping to the in-memory check. That check
 * builds an OpenSSL key from the raw bytes and verifies in one EVP_DigestVerify call with no
 * separate digest. Every failure answers false or nothing, never an error value.
 */
#include "ZavonUpdate/UpdateEngine/UpdateSignature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vesk {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

#if defined(VESK_HAS_PINNED_UPDATE_KEY)
// Written at build time from VESK_UPDATE_PUBLIC_KEY_FILE: `constexpr Ed25519PublicKey kPinnedKey`.
#include "PinnedUpdateKey.inc"
#endif

} // namespace

std::optional<Ed25519PublicKey> ed25519PublicKeyFromPem(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return std::nullopt;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A valid PEM holding any other key type, such as RSA or EC, is refused here, before its raw
    // bytes are read.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
    Ed25519PublicKey raw{};
    std::size_t size = raw.size();
    // The size is checked after the call as well, so a key that yields other than exactly 32 raw
    // bytes gives nothing.
    if (EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &size) != 1 || size != raw.size()) return std::nullopt;
    return raw;
}

std::optional<Ed25519PublicKey> pinnedUpdatePublicKey() {
#if defined(VESK_HAS_PINNED_UPDATE_KEY)
    return kPinnedKey;
#else
    return std::nullopt;
#endif
}

bool verifyEd25519(const std::uint8_t* data, std::size_t size, const Ed25519PublicKey& key, const Ed25519Signature& signature) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // The digest argument is null because Ed25519 hashes the message internally; for this reason
    // the whole message must go to EVP_DigestVerify at once, not through update calls.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, size) == 1;
}

bool verifyEd25519File(const std::filesystem::path& file, const Ed25519PublicKey& key, const Ed25519Signature& signature) {
    // With O_NOFOLLOW, a symbolic link as the last path component makes the open fail, so the
    // answer is false.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // A zero-length file is refused here because mmap of length zero fails; a directory or device
    // fails the regular-file test.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return false;
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    const bool good = verifyEd25519(static_cast<const std::uint8_t*>(mapped), size, key, signature);
    ::munmap(mapped, size);
    return good;
}

} // namespace vesk
