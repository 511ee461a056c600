/*
 * Keeps each service's secret as a file named <service>.dev.json in the given folder, or in the
 * application support directory when the folder is empty. Store creates that folder with
 * owner-only access and writes the file atomically with 0600. Lookup reads the file back up to a 1
 * MiB cap, remove deletes it, and count reports whether it exists. Every call resolves the path
 * again through fileFor.
 */
#include "Platform/Secrets/FileSecretOperations.h"

#include <cerrno>
#include <system_error>

#include "Platform/Foundation/AppPaths.h"
#include "Platform/Foundation/Files.h"

namespace vesk::secrets {

namespace {
// A session document is a few kilobytes; anything far larger is not ours.
constexpr std::uint64_t kMaxDocumentBytes = 1 << 20;
} // namespace

FileSecretOperations::FileSecretOperations(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileSecretOperations::fileFor(const std::string& service) const {
    // The empty-folder fallback is looked up on each call, so service "acct" maps to <support
    // dir>/acct.dev.json.
    auto folder = folder_.empty() ? paths::applicationSupportDirectory() : folder_;
    return folder / (service + ".dev.json");
}

SecretStatus FileSecretOperations::store(const std::string& service, const std::string& secret) {
    auto path = fileFor(service);
    if (!files::createDirectories(path.parent_path(), 0700)) return SecretStatus::failed;
    return files::writeFileAtomically(path, secret, 0600) ? SecretStatus::ok : SecretStatus::failed;
}

// The unlock flag is ignored because a file has nothing to unlock.
SecretLookup FileSecretOperations::lookup(const std::string& service, bool) {
    auto read = files::readRegularFileCapped(fileFor(service), kMaxDocumentBytes);
    if (read) return SecretLookup{SecretStatus::ok, std::move(*read)};
    // A path that exists but could not be read reports failed, not notFound.
    if (!files::entryExists(fileFor(service))) return SecretLookup{SecretStatus::notFound, {}};
    return SecretLookup{SecretStatus::failed, {}};
}

SecretStatus FileSecretOperations::remove(const std::string& service) {
    std::error_code error;
    bool removed = std::filesystem::remove(fileFor(service), error);
    // std::filesystem::remove returns false without an error for a missing file, so that case
    // becomes notFound below.
    if (error) return SecretStatus::failed;
    return removed ? SecretStatus::ok : SecretStatus::notFound;
}

SecretCount FileSecretOperations::count(const std::string& service) {
    // Answers ok with 0 or 1 items, and never reports a locked item.
    return SecretCount{SecretStatus::ok, files::entryExists(fileFor(service)) ? 1 : 0, false};
}

} // namespace vesk::secrets
