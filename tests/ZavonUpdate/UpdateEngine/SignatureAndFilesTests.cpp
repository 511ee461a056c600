// The pinned-key reader, Ed25519 over files, and the download and delivery folders.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "TestSupport/TempDir.h"
#include "TestSupport/UpdateSigning.h"
#include "ZavonUpdate/UpdateEngine/UpdateFiles.h"
#include "ZavonUpdate/UpdateEngine/UpdateSignature.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// The result keeps the permission bits plus setuid, setgid and sticky. Because lstat is used, a
// link is not followed. Its result is ignored, so a missing path reads as 0 from the zeroed
// struct.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The PEM reader must return the same 32 raw bytes as the signing key. Both text that is not PEM
// and a P-256 key in a valid SubjectPublicKeyInfo PEM must fail.
TEST(UpdateSignatureTests, PublicKeyFromPem) {
    test::TestSigningKey key;
    auto raw = ed25519PublicKeyFromPem(key.publicKeyPem());
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, key.rawPublicKey());
    EXPECT_FALSE(ed25519PublicKeyFromPem("not a key"));
    // An EC key in the right wrapper is still not an Ed25519 key.
    EVP_PKEY* ec = EVP_EC_gen("P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, ec);
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the std::string copy is made before
    // BIO_free releases it.
    long size = BIO_get_mem_data(bio, &data);
    EXPECT_FALSE(ed25519PublicKeyFromPem(std::string(data, static_cast<std::size_t>(size))));
    BIO_free(bio);
    EVP_PKEY_free(ec);
}

// verifyEd25519File answers only true or false. A flipped signature bit, another key, a file one
// byte short, an empty file and an absent file all give false.
TEST(UpdateSignatureTests, VerificationTable) {
    test::TempDir dir;
    test::TestSigningKey key, otherKey;
    const QByteArray payload = QByteArray(100000, 'p') + "end";
    const fs::path file = dir.write("payload.bin", payload.toStdString());
    auto good = key.sign(payload);
    auto flipped = good;
    // XOR with 0x04 flips bit 2 of byte 17, one bit inside the 64-byte signature.
    flipped[17] ^= 0x04;
    struct Case {
        const char* name;
        fs::path file;
        Ed25519PublicKey key;
        Ed25519Signature signature;
        bool expected;
    };
    const Case cases[] = {
        {"good", file, key.rawPublicKey(), good, true},
        {"flipped bit", file, key.rawPublicKey(), flipped, false},
        {"wrong key", file, otherKey.rawPublicKey(), good, false},
        {"truncated", dir.write("short.bin", payload.left(payload.size() - 1).toStdString()), key.rawPublicKey(), good, false},
        {"empty", dir.write("empty.bin", ""), key.rawPublicKey(), good, false},
        {"missing", dir / "missing.bin", key.rawPublicKey(), good, false},
    };
    for (const auto& c : cases) EXPECT_EQ(verifyEd25519File(c.file, c.key, c.signature), c.expected) << c.name;
}

// The cases show the delivered name coming from the last path segment after percent-decoding.
// Characters such as spaces and parentheses are dropped and leading dots are stripped. If nothing
// usable is left, the name falls back to "Vesk-" plus the version. For example
// "..%2F..%2Fetc%2Fpasswd" decodes to "../../etc/passwd", and only "passwd" survives.
TEST(UpdateFilesTests, DeliveredNameTable) {
    struct Case {
        const char* url;
        const char* version;
        const char* expected;
    };
    const Case cases[] = {
        {"https://h/dl/Vesk-2.0.0.tar.xz", "2.0.0", "Vesk-2.0.0.tar.xz"},
        {"https://h/dl/Vesk%20Setup%20(x).tar", "2.0.0", "VeskSetupx.tar"},
        {"https://h/dl/..%2F..%2Fetc%2Fpasswd", "2.0.0", "passwd"},
        {"https://h/dl/", "2.0.0", "Vesk-2.0.0"},
        {"https://h/dl/...", "2.1-beta", "Vesk-2.1-beta"},
        {"https://h/dl/.hidden", "2.0", "hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(UpdateFiles::deliveredFileName(QUrl(c.url), c.version), c.expected) << c.url;
}

// None of cache/Vesk/updates exists yet, so createDownloadFile must create the chain, leaving the
// folder at 0700 and the file at 0600. It hands back an open descriptor that the caller closes.
TEST(UpdateFilesTests, DownloadFilesArePrivateAndNew) {
    test::TempDir dir;
    const fs::path folder = dir / "cache" / "Vesk" / "updates";
    auto file = UpdateFiles::createDownloadFile(folder);
    ASSERT_TRUE(file) << file.error().message;
    ::close(file->fd);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file->path), 0600u);
    // A link in place of the folder is refused.
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", dir / "linked");
    // A symbolic link in place of the folder fails rather than being followed.
    EXPECT_FALSE(UpdateFiles::createDownloadFile(dir / "linked"));
}

// Delivery keeps an existing file of the same name. The new file gets "-2" inserted before the
// first dot, so "Vesk-2.0.tar.xz" becomes "Vesk-2-2.0.tar.xz". The incoming 0700 file ends at 0644
// and is gone from its old place, so it is moved rather than copied.
TEST(UpdateFilesTests, DeliveryNeverReplacesAndIsNotExecutable) {
    test::TempDir dir;
    const fs::path downloads = dir / "Downloads";
    fs::create_directories(downloads);
    dir.write("Downloads/Vesk-2.0.tar.xz", "older");
    const fs::path incoming = dir.write("incoming.part", "new bytes");
    ::chmod(incoming.c_str(), 0700);
    auto kept = UpdateFiles::deliver(incoming, downloads, "Vesk-2.0.tar.xz");
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->filename(), "Vesk-2-2.0.tar.xz");
    EXPECT_EQ(test::readFile(downloads / "Vesk-2.0.tar.xz"), "older");
    EXPECT_EQ(test::readFile(*kept), "new bytes");
    EXPECT_EQ(modeOf(*kept), 0644u);
    EXPECT_FALSE(fs::exists(incoming));
}

} // namespace
} // namespace vesk
