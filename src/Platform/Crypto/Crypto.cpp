/*
 * Implements the digest, random-byte and base64url helpers. Hashing goes through OpenSSL's EVP
 * interface, and random bytes come from getrandom in a loop that retries. The encoder handles
 * whole 3-byte groups first, then a 1- or 2-byte tail.
 */
#include "Platform/Crypto/Crypto.h"

#include <cerrno>

#include <openssl/evp.h>
#include <sys/random.h>

namespace vesk::crypto {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // EVP_sha256 produces 32 bytes, which is exactly the size of Sha256Digest.
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

bool randomBytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may return fewer bytes than asked, so the loop advances by what it got. EINTR
        // retries, while another error or a zero return gives false.
        ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

const RandomSource& systemRandomSource() {
    static const RandomSource source = [](std::span<std::uint8_t> out) { return randomBytes(out); };
    return source;
}

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Reserves ceil(4n/3) characters. For 5 bytes that is (20+2)/3 = 7: 4 for the full group plus
    // 3 for the 2-byte tail.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // A 1-byte tail gives 2 characters and a 2-byte tail gives 3, with no padding. For example,
    // the single byte 0xFF gives indexes 63 and 48, which is "_w".
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

} // namespace vesk::crypto
