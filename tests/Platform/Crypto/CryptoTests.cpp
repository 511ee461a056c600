/*
 * Checks the crypto helpers against fixed answers: SHA-256 digests of short texts, unpadded
 * base64url encoding, and random sources that actually write differing bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Crypto/Crypto.h"

namespace vesk::crypto {
namespace {

// Writes each byte as two lower-case hex digits, high nibble first, so a digest compares as text.
std::string hexOf(const Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(CryptoTests, Sha256OfKnownTexts) {
    EXPECT_EQ(hexOf(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hexOf(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoTests, Base64UrlHasNoPaddingAndTheUrlAlphabet) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // One, two and four bytes show padding is dropped, so "f" encodes to Zg with no trailing
    // equals signs. The last case needs both URL-alphabet characters.
    const std::vector<Case> cases = {
        {bytesOf(""), ""},
        {bytesOf("f"), "Zg"},
        {bytesOf("fo"), "Zm8"},
        {bytesOf("foo"), "Zm9v"},
        {bytesOf("foob"), "Zm9vYg"},
        {{0xfb, 0xff, 0xbf}, "-_-_"}, // "+/+/" in the standard alphabet
    };
    for (const Case& c : cases) EXPECT_EQ(base64UrlEncode(c.bytes), c.text);
}

TEST(CryptoTests, RandomBytesFillTheBufferAndDiffer) {
    std::vector<std::uint8_t> first(32, 0), second(32, 0);
    ASSERT_TRUE(randomBytes(first));
    ASSERT_TRUE(systemRandomSource()(second));
    // The zero fill lets the checks catch a buffer left unwritten; two 32-byte draws differing
    // shows each call produced fresh bytes.
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<std::uint8_t>(32, 0));
}

} // namespace
} // namespace vesk::crypto
