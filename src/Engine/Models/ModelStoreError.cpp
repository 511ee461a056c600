/*
 * Builds the store's error values. Each OptionalModelStoreError keeps its kind and up to two
 * texts, and composes its message once in the constructor, so what() returns a pointer into a
 * string that lives as long as the error. PosixError does the same around an errno. describe turns
 * any caught or stored exception into text.
 */
#include "Engine/Models/ModelStoreError.h"

#include <cerrno>
#include <cstring>

namespace vesk::models {

namespace {

// Example: rollbackFailed("rename failed", "unlink failed") reads "The model transaction failed
// (rename failed) and rollback failed (unlink failed)."
std::string describeCase(OptionalModelStoreError::Kind kind, const std::string& a, const std::string& b) {
    using K = OptionalModelStoreError::Kind;
    switch (kind) {
    case K::packageNotInstalled: return "The required package is not installed: " + a + ".";
    case K::unexpectedPackageName: return "Expected " + a + ", but selected " + b + ".";
    case K::unsafeItem: return "Unsafe model item at " + a + "; expected " + b + ".";
    case K::emptyTree: return "The model tree contains no regular files: " + a + ".";
    case K::treeChanged: return "The model tree changed while it was being verified: " + a + ".";
    case K::checksumMismatch: return "Model checksum verification failed: " + a + ".";
    case K::transactionFailed: return "The model transaction failed: " + a + ".";
    case K::rollbackFailed: return "The model transaction failed (" + a + ") and rollback failed (" + b + ").";
    case K::backgroundWorkRequired: return "Model hashing, copying, and compiling must run outside the main thread.";
    }
    // This line is reached only for a kind outside the enum, and the description is then empty.
    return {};
}

} // namespace

OptionalModelStoreError::OptionalModelStoreError(Kind kind, std::string first, std::string second)
    : kind_(kind), first_(std::move(first)), second_(std::move(second)),
      description_(describeCase(kind_, first_, second_)) {}

OptionalModelStoreError OptionalModelStoreError::packageNotInstalled(std::string package) {
    // A case with only one text leaves the second one empty.
    return {Kind::packageNotInstalled, std::move(package), {}};
}
OptionalModelStoreError OptionalModelStoreError::unexpectedPackageName(std::string expected, std::string actual) {
    return {Kind::unexpectedPackageName, std::move(expected), std::move(actual)};
}
OptionalModelStoreError OptionalModelStoreError::unsafeItem(std::string path, std::string expected) {
    return {Kind::unsafeItem, std::move(path), std::move(expected)};
}
OptionalModelStoreError OptionalModelStoreError::emptyTree(std::string path) { return {Kind::emptyTree, std::move(path), {}}; }
OptionalModelStoreError OptionalModelStoreError::treeChanged(std::string path) {
    return {Kind::treeChanged, std::move(path), {}};
}
OptionalModelStoreError OptionalModelStoreError::checksumMismatch(std::string what) {
    return {Kind::checksumMismatch, std::move(what), {}};
}
OptionalModelStoreError OptionalModelStoreError::transactionFailed(std::string what) {
    return {Kind::transactionFailed, std::move(what), {}};
}
OptionalModelStoreError OptionalModelStoreError::rollbackFailed(std::string primary, std::string rollback) {
    return {Kind::rollbackFailed, std::move(primary), std::move(rollback)};
}
OptionalModelStoreError OptionalModelStoreError::backgroundWorkRequired() { return {Kind::backgroundWorkRequired, {}, {}}; }

PosixError::PosixError(int error, std::string operation, std::string path)
    : std::system_error(error, std::generic_category()), operation_(std::move(operation)), path_(std::move(path)) {
    // Example: operation "lstat", path "/m" and EACCES give "lstat failed for /m: " followed by
    // the system's message for EACCES.
    description_ = operation_ + " failed for " + path_ + ": " + std::strerror(error);
}

PosixError posixError(const std::string& operation, const std::string& path) {
    // errno is read first, because building the strings could change it.
    const int error = errno;
    return PosixError(error, operation, path);
}

std::string describe(const std::exception& error) { return error.what(); }

std::string describe(const std::exception_ptr& error) {
    try {
        // Anything that does not derive from std::exception is reported as "unknown error".
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace vesk::models
