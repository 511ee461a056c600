// embed-update-key PUBLIC.pem OUT.inc: writes the raw bytes of an Ed25519 public key as
// the program's pinned update key. Anything but an Ed25519 "PUBLIC KEY" fails the build.

#include <cstdio>

#include <openssl/evp.h>
#include <openssl/pem.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed-update-key PUBLIC.pem OUT.inc\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    EVP_PKEY* key = in ? PEM_read_PUBKEY(in, nullptr, nullptr, nullptr) : nullptr;
    if (in) std::fclose(in);
    unsigned char raw[32];
    size_t size = sizeof raw;
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519 || EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 ||
        size != sizeof raw) {
        std::fprintf(stderr, "embed-update-key: %s is not an Ed25519 public key in PEM\n", argv[1]);
        return 1;
    }
    EVP_PKEY_free(key);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::fprintf(out, "constexpr Ed25519PublicKey kPinnedKey = {");
    for (size_t i = 0; i < size; ++i) std::fprintf(out, "%s0x%02x", i ? ", " : "", raw[i]);
    std::fprintf(out, "};\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
