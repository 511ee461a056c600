#pragma once
// Ed25519 keys made for one test run (EVP_PKEY_keygen; no private key is ever kept in
// the tree), signatures over bytes, and the public key as PEM and as raw bytes.
// Header-only: a program that includes it links OpenSSL::Crypto.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace vesk::test {

class TestSigningKey {
public:
    TestSigningKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        key_.reset(key);
    }

    std::array<std::uint8_t, 64> sign(const QByteArray& bytes) const {
        std::array<std::uint8_t, 64> signature{};
        std::size_t size = signature.size();
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx, signature.data(), &size, reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<std::size_t>(bytes.size()));
        EVP_MD_CTX_free(ctx);
        return signature;
    }
    QByteArray signBase64(const QByteArray& bytes) const {
        auto s = sign(bytes);
        return QByteArray(reinterpret_cast<const char*>(s.data()), static_cast<qsizetype>(s.size())).toBase64();
    }

    std::array<std::uint8_t, 32> rawPublicKey() const {
        std::array<std::uint8_t, 32> raw{};
        std::size_t size = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &size);
        return raw;
    }
    std::string publicKeyPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key_.get());
        char* data = nullptr;
        long size = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(size));
        BIO_free(bio);
        return pem;
    }

private:
    struct Free {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
};

} // namespace vesk::test
