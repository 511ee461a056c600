/*
 * Keeps the on-disk model store: each model's installed package folder, its compiled cache folder
 * and the cache's manifest file, all in one private models folder. install and
 * prepareCompiledModel each hold the store's transaction lock and sweep staging items left by
 * processes that have ended. New content is first copied beside its destination under a hidden
 * staging name and its tree digest is checked repeatedly against the source. Only then does
 * AtomicItemTransaction swap it into place, and it is rolled back if the committed result fails
 * its final check. Digests also serve as content tokens that guard removals, so an item is deleted
 * only while it still matches what was verified.
 */
#include "Engine/Models/OptionalModelDiskStore.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Engine/Models/AtomicItemTransaction.h"
#include "Engine/Models/DerivedCacheDisposal.h"
#include "Engine/Models/ModelStoreError.h"
#include "Engine/Models/ModelTreeChecksum.h"
#include "Engine/Models/TransactionLock.h"
#include "Engine/Models/TreeOperations.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Uuid.h"

namespace vesk::models {

using detail::Descriptor;
using detail::joinPath;
using detail::standardizedPath;
using E = OptionalModelStoreError;
using ModelStore::kAllModels;
using ModelStore::kManifestSuffix;
using ModelStore::modelNames;

namespace {

constexpr const char* kNonSymlinkDirectory = "a non-symlink directory";

// Tells whether a captured exception is a store error of the given kind; any other exception
// answers false. Catch blocks use it to choose a cleanup path and still rethrow the original
// error.
bool isStoreError(const std::exception_ptr& error, E::Kind kind) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.kind() == kind;
    } catch (...) {
        return false;
    }
}

// Test hooks are optional; an empty one is skipped.
void fire(const std::function<void(const std::string&)>& hook, const std::string& path) {
    if (hook) hook(path);
}

// What a copy of this process left when it failed (a full disk, a refused item): the
// copy of data the selection still holds, so it is disposed of at once, item by item and
// only while every item is as it was just seen, instead of waiting for this process to end.
void disposeOwnFailedCopy(const std::string& path, const std::optional<FileSystemIdentity>& created) {
    // When the copy failed before creating its root there is nothing of ours at the path, so
    // nothing is removed.
    if (!created) return;
    try {
        const auto found = FileSystemItem::record(path);
        // Only the exact item the copy created is touched; a different item at the path, or none,
        // is left alone.
        if (!found || found->identity != *created) return;
        // The token captures the tree as it is now, and removal goes ahead only if the token's
        // root is still the created item. Errors are swallowed because this runs while another
        // exception is already propagating.
        const auto token = DerivedCacheDisposalToken::capture(path);
        if (token.rootRecord().identity == *created) token.removeIfStable(path);
    } catch (...) {
    }
}

// Parses a staging name's process number: an optional sign, then decimal digits and nothing else,
// within 32-bit range. "123" gives 123, "-5" gives -5, and "12x" or "" give nothing. The caller
// rejects values below 1.
std::optional<std::int32_t> parseProcessId(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Lists a folder's names without "." and "..". Any failure, including a read error partway
// through, gives nothing rather than a partial list, so the sweep skips the folder entirely.
std::optional<std::vector<std::string>> listNames(const std::string& folder) {
    if (detail::injectedFailure("open directory", folder) != 0) return std::nullopt;
    const int fd = detail::openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        // errno is cleared first because readdir returns null both at the end of the directory and
        // on error; only errno tells the two apart.
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) return std::nullopt;
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        names.emplace_back(item->d_name);
    }
    return names;
}

// Creates the file exclusively, so an existing item or link at the path fails the open. It writes
// all bytes across short writes and EINTR, and fsyncs so the content is on disk before the file is
// committed.
void writeNewFile(const std::string& path, const std::string& bytes) {
    Descriptor fd(detail::openRetrying(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw posixError("open", path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (detail::injectedFailure("write", path) != 0) throw posixError("write", path);
        const ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw posixError("write", path);
        }
        done += static_cast<std::size_t>(put);
    }
    if (::fsync(fd.get()) != 0) throw posixError("fsync", path);
}

// Joins error descriptions with a middle-dot separator: {"a","b"} gives "a · b".
std::string joinDescriptions(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (!joined.empty()) joined += " \u00B7 ";
        joined += part;
    }
    return joined;
}

} // namespace

std::string OptionalModelDiskStore::packageURL(Model model) const {
    return joinPath(modelsDirectory_, modelNames(model).packageFileName);
}

// The package counts as installed only when its path is a directory; a failed lookup also counts
// as not installed.
std::optional<std::string> OptionalModelDiskStore::installedPackageURL(Model model) const {
    const std::string path = packageURL(model);
    try {
        const auto found = FileSystemItem::record(path);
        if (found && found->identity.kind == FileSystemItemKind::directory) return path;
    } catch (...) {
    }
    return std::nullopt;
}

std::string OptionalModelDiskStore::compiledURL(Model model) const {
    return joinPath(modelsDirectory_, modelNames(model).compiledFileName);
}

std::string OptionalModelDiskStore::compiledManifestURL(Model model) const {
    return compiledURL(model) + std::string(kManifestSuffix);
}

// Makes sure the models folder exists as a directory owned by this user with mode 0700, creating
// it when missing. It opens the folder without following links and checks that the opened item is
// the one looked up, so a link or a swapped folder throws unsafeItem.
void OptionalModelDiskStore::ensureModelsDirectory() const {
    const std::string& folder = modelsDirectory_;
    auto found = FileSystemItem::record(folder);
    if (!found) {
        if (auto made = files::createDirectories(folder, 0700); !made)
            throw PosixError(made.error().sysErrno ? made.error().sysErrno : EIO, "mkdir", folder);
        found = FileSystemItem::record(folder);
    }
    if (!found || found->identity.kind != FileSystemItemKind::directory)
        throw E::unsafeItem(folder, kNonSymlinkDirectory);
    Descriptor fd(detail::openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw posixError("open", folder);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw posixError("fstat", folder);
    if (FileSystemRecord::fromStat(status).identity != found->identity) throw E::unsafeItem(folder, kNonSymlinkDirectory);
    // Another local user's folder could hold a planted package: only our own is used.
    if (status.st_uid != ::geteuid()) throw E::unsafeItem(folder, "a non-symlink directory owned by the current user");
    // Only the permission bits are compared: mode 040755 masks to 0755. The mode is then tightened
    // through the open descriptor, so the change reaches the folder that was checked.
    if ((status.st_mode & 07777) != 0700) {
        if (detail::injectedFailure("fchmod", folder) != 0 || ::fchmod(fd.get(), 0700) != 0)
            throw posixError("fchmod", folder);
    }
}

// Names a hidden sibling of item: for "/m/pkg" it is "/m/.pkg.staging-<pid>-<uuid>". The pid lets
// the sweep tell whether the creating process is still running, and the uuid keeps one process's
// names apart.
std::string OptionalModelDiskStore::stagingURL(const std::string& item) {
    const std::string parent = detail::parentPath(item);
    // Appended piece by piece: gcc 12 warns falsely about `"literal" + string`.
    std::string name = ".";
    name += detail::lastComponent(item) + ".staging-" + std::to_string(::getpid()) + "-" + makeUuidString();
    return joinPath(parent, name);
}

// True when the paths are equal or one lies inside the other by whole components. "/a/b" and
// "/a/b/c" overlap, but "/a/b" and "/a/bc" do not, because the tested prefix ends in a slash. The
// comparison is textual, so callers pass standardized paths.
bool OptionalModelDiskStore::pathsOverlap(const std::string& p, const std::string& q) {
    if (p == q) return true;
    auto inside = [](const std::string& item, const std::string& folder) {
        const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
        return item.compare(0, prefix.size(), prefix) == 0;
    };
    return inside(p, q) || inside(q, p);
}

// Without an identity nothing was recorded as ours, so nothing is removed. With a checksum, the
// item must also still hash to that digest.
void OptionalModelDiskStore::removeOwnedStaging(const std::string& path, const std::optional<FileSystemIdentity>& identity,
                                                const std::optional<std::string>& directoryChecksum) const {
    if (!identity) return;
    std::optional<FileSystemContentToken> token;
    if (directoryChecksum) token = FileSystemContentToken::directorySHA256(*directoryChecksum);
    FileSystemItem::removeIfStable(path, *identity, token);
}

// Sweeps the models folder for staging items whose creating process has ended. Each model gives
// three name families matching stagingURL: package copies, compiled-cache copies and manifest
// copies, each with the kind it must have.
void OptionalModelDiskStore::cleanupAbandonedStaging() const {
    struct Family {
        std::string prefix;
        FileSystemItemKind kind;
        bool derivedCache;
    };
    std::vector<Family> families;
    for (Model model : kAllModels) {
        const auto& names = modelNames(model);
        const std::string compiled(names.compiledFileName);
        // Appended, not `"." + name`: gcc 12 warns falsely about that insert.
        const std::string hiddenPackage = std::string(".").append(names.packageFileName);
        const std::string hiddenCompiled = std::string(".").append(compiled);
        families.push_back({hiddenPackage + ".staging-", FileSystemItemKind::directory, false});
        families.push_back({hiddenCompiled + ".staging-", FileSystemItemKind::directory, true});
        families.push_back({std::string(hiddenCompiled).append(kManifestSuffix).append(".staging-"),
                            FileSystemItemKind::regularFile, false});
    }
    const auto names = listNames(modelsDirectory_);
    if (!names) return;
    const pid_t self = ::getpid();
    for (const std::string& name : *names) {
        try {
            const Family* family = nullptr;
            for (const Family& candidate : families)
                if (name.compare(0, candidate.prefix.size(), candidate.prefix) == 0) {
                    family = &candidate;
                    break;
                }
            if (!family) continue;
            // After the prefix comes "<pid>-<uuid>". The pid is read up to the first dash, so
            // "4211-<uuid>" gives 4211, and the rest must be a canonical uuid string.
            const std::string rest = name.substr(family->prefix.size());
            const auto dash = rest.find('-');
            if (dash == std::string::npos) continue;
            const auto pid = parseProcessId(std::string_view(rest).substr(0, dash));
            // This process's own staging items may still be in use, and a pid below 1 would make
            // kill address process groups, so both are skipped.
            if (!pid || *pid < 1 || *pid == self) continue;
            if (!canonicalUuidString(std::string_view(rest).substr(dash + 1))) continue;
            // Signal 0 only probes. Success, or any error other than ESRCH (such as EPERM), means
            // a process with that number may exist, so the item stays.
            if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
            const std::string path = joinPath(modelsDirectory_, name);
            const auto found = FileSystemItem::record(path);
            if (!found || found->identity.kind != family->kind) continue;
            std::optional<std::string> checksum;
            bool empty = false;
            // Only directories are hashed. A tree without a regular file marks the item empty
            // instead of giving a checksum.
            if (found->identity.kind == FileSystemItemKind::directory) {
                try {
                    checksum = ModelTreeChecksum::sha256(path);
                } catch (...) {
                    empty = isStoreError(std::current_exception(), E::Kind::emptyTree);
                }
            }
            // A compiled cache is derived data, and a staging tree without a regular file
            // (a copy or removal killed early) holds no data: both go item by item.
            if (found->identity.kind == FileSystemItemKind::directory && !checksum && (family->derivedCache || empty)) {
                try {
                    const auto token = DerivedCacheDisposalToken::capture(path);
                    // The token's root must be the item just examined. Otherwise control falls
                    // through to the identity-guarded removal below.
                    if (token.rootRecord().identity == found->identity) {
                        token.removeIfStable(path);
                        continue;
                    }
                } catch (...) {
                }
            }
            // For a hashed tree the digest becomes the content token, so removal requires the
            // exact content that was hashed; for a manifest file only the identity is checked.
            removeOwnedStaging(path, found->identity, checksum);
        } catch (...) {
            // The sweep never fails: whatever cannot be proven stays for a later one.
        }
    }
}

// Checks that the selection's last component is the model's package name before touching the
// store, then holds the store's transaction lock for the whole install and releases it on both the
// success and the error path.
InstallResult OptionalModelDiskStore::install(const std::string& packageAt, Model model) const {
    const std::string expected(modelNames(model).packageFileName);
    const std::string actual = detail::lastComponent(packageAt);
    if (actual != expected) throw E::unexpectedPackageName(expected, actual);
    ensureModelsDirectory();
    OptionalModelTransactionLock lock(modelsDirectory_);
    try {
        const InstallResult result = installLocked(packageAt, model);
        lock.release();
        return result;
    } catch (...) {
        lock.release();
        throw;
    }
}

// Returns unchanged when the selection is the installed package itself or has the same digest as
// it. Otherwise the selection is copied to staging, verified and committed, giving installed or
// replaced.
InstallResult OptionalModelDiskStore::installLocked(const std::string& packageAt, Model model) const {
    cleanupAbandonedStaging();
    const std::string selection = packageAt;
    // S is the selection's digest; every later check compares against it.
    const std::string S = ModelTreeChecksum::sha256(selection);
    const std::string destination = packageURL(model);
    if (standardizedPath(selection) == standardizedPath(destination)) return InstallResult::unchanged;

    // Compares device and inode only, not the other fields of the record.
    auto sameDirectory = [](const std::optional<FileSystemRecord>& found, const FileSystemIdentity& identity) {
        return found && found->identity.kind == FileSystemItemKind::directory &&
               found->identity.device == identity.device && found->identity.inode == identity.inode;
    };
    std::optional<FileSystemIdentity> previous;
    std::optional<std::string> D;
    if (const auto found = FileSystemItem::record(destination)) {
        if (found->identity.kind != FileSystemItemKind::directory)
            throw E::unsafeItem(destination, "an existing non-symlink package directory");
        previous = found->identity;
        D = ModelTreeChecksum::sha256(destination);
        // Equal digests mean identical content. Both trees are hashed again and the destination's
        // identity rechecked before answering unchanged, so the answer holds for the trees as they
        // stand now.
        if (*D == S) {
            if (ModelTreeChecksum::sha256(selection) != S) throw E::treeChanged(selection);
            if (!sameDirectory(FileSystemItem::record(destination), *previous))
                throw E::transactionFailed("the installed package path changed before the unchanged result");
            if (ModelTreeChecksum::sha256(destination) != *D) throw E::treeChanged(destination);
            if (!sameDirectory(FileSystemItem::record(destination), *previous)) throw E::treeChanged(destination);
            return InstallResult::unchanged;
        }
    }

    const std::string staging = stagingURL(destination);
    std::optional<FileSystemIdentity> created;
    try {
        // copyTree fills created once it has made the staging root; on failure only that item is
        // disposed of.
        TreeOperations::copyTree(selection, staging, &created);
    } catch (...) {
        disposeOwnFailedCopy(staging, created);
        throw;
    }
    fire(modelStoreTestHooks().afterCopy, staging);
    const auto staged = FileSystemItem::record(staging);
    if (!staged) throw E::treeChanged(staging);
    const FileSystemIdentity stagedIdentity = staged->identity;
    std::string T;
    try {
        T = ModelTreeChecksum::sha256(staging);
    } catch (...) {
        const auto error = std::current_exception();
        try {
            const auto now = FileSystemItem::record(staging);
            if (now && now->identity == stagedIdentity) {
                // A regular file at the staging path cannot be a copied package and is unlinked.
                // An empty tree that is this copy's own root is disposed of item by item. Anything
                // else stays, and the original error is rethrown.
                if (stagedIdentity.kind == FileSystemItemKind::regularFile)
                    ::unlink(staging.c_str());
                else if (isStoreError(error, E::Kind::emptyTree) && created && stagedIdentity == *created)
                    disposeOwnFailedCopy(staging, created);
            }
        } catch (...) {
        }
        std::rethrow_exception(error);
    }

    try {
        // Before committing: staging must equal the selection, the selection must be unchanged,
        // the destination must still be the item seen earlier (or still absent), and neither the
        // destination's content nor staging may have changed.
        if (T != S) throw E::checksumMismatch("the staged package differs from the selection");
        if (ModelTreeChecksum::sha256(selection) != S) throw E::treeChanged(selection);
        const auto now = FileSystemItem::record(destination);
        // With no previous package, any item now at the destination fails. Someone installing in
        // the meantime, for example, gives transactionFailed.
        const bool asLeft = previous ? (now && now->identity == *previous) : !now;
        if (!asLeft) throw E::transactionFailed("the installed package path changed while the replacement was staged");
        if (previous && ModelTreeChecksum::sha256(destination) != *D) throw E::treeChanged(destination);
        if (ModelTreeChecksum::sha256(staging) != S) throw E::treeChanged(staging);

        fire(modelStoreTestHooks().beforeCommit, destination);
        std::optional<FileSystemContentToken> previousContent;
        if (D) previousContent = FileSystemContentToken::directorySHA256(*D);
        const auto transaction =
            AtomicItemTransaction::commit(staging, destination, stagedIdentity, previous, previousContent, false);
        fire(modelStoreTestHooks().afterCommit, destination);
        try {
            // With a previous package, the staging path must hash to D, the replaced package's
            // digest, and the destination must hash to S. Any failure rolls back and rethrows the
            // first error, or throws rollbackFailed carrying both descriptions.
            if (previous && ModelTreeChecksum::sha256(staging) != *D) throw E::treeChanged(destination);
            if (ModelTreeChecksum::sha256(selection) != S) throw E::treeChanged(selection);
            if (ModelTreeChecksum::sha256(destination) != S)
                throw E::checksumMismatch("the committed package differs from the verified staging tree");
        } catch (...) {
            const auto primary = std::current_exception();
            try {
                transaction.rollback();
            } catch (...) {
                throw E::rollbackFailed(describe(primary), describe(std::current_exception()));
            }
            std::rethrow_exception(primary);
        }
        // The replaced item is discarded only after verification. Anything left at the staging
        // path is removed only if it still hashes to T.
        transaction.discardReplacedItem();
        FileSystemItem::removeIfStable(staging, stagedIdentity, FileSystemContentToken::directorySHA256(T));
        return previous ? InstallResult::replaced : InstallResult::installed;
    } catch (...) {
        // On any failure, staging is removed only while it still has the staged identity and the
        // verified content T.
        FileSystemItem::removeIfStable(staging, stagedIdentity, FileSystemContentToken::directorySHA256(T));
        throw;
    }
}

// Reads the manifest as stable regular data, limited to kContentTokenFileLimit bytes, and decodes
// it.
CompiledModelCacheManifest OptionalModelDiskStore::compiledManifest(Model model) const {
    return CompiledModelCacheManifest::decode(
        FileSystemItem::readStableRegularData(compiledManifestURL(model), kContentTokenFileLimit));
}

// True only when the compiled folder and manifest exist with the right kinds, the manifest decodes
// with the current format version and names packageDigest, and the compiled tree hashes to the
// manifest's compiledSHA256. Unsafe, empty or undecodable items answer false; other errors
// propagate.
bool OptionalModelDiskStore::cacheMatches(const std::string& packageDigest, const std::string& compiled,
                                          const std::string& manifest, Model model) const {
    auto probe = [&]() -> bool {
        const auto cache = FileSystemItem::record(compiled);
        if (!cache || cache->identity.kind != FileSystemItemKind::directory) return false;
        const auto file = FileSystemItem::record(manifest);
        if (!file || file->identity.kind != FileSystemItemKind::regularFile) return false;
        std::string bytes;
        try {
            bytes = FileSystemItem::readStableRegularData(manifest, kContentTokenFileLimit);
        } catch (const E& e) {
            if (e.kind() == E::Kind::unsafeItem) return false;
            throw;
        }
        CompiledModelCacheManifest decoded;
        try {
            decoded = CompiledModelCacheManifest::decode(bytes);
        } catch (const ManifestDecodingError&) {
            return false;
        }
        if (decoded.formatVersion != CompiledModelCacheManifest::currentFormatVersion ||
            decoded.packageSHA256 != packageDigest)
            return false;
        try {
            return ModelTreeChecksum::sha256(compiled) == decoded.compiledSHA256;
        } catch (const E& e) {
            if (e.kind() == E::Kind::unsafeItem || e.kind() == E::Kind::emptyTree) return false;
            throw;
        }
    };
    // The installed package is hashed again after probing, so a package that changed during the
    // probe throws treeChanged instead of leaving a stale answer.
    const bool answer = probe();
    const std::string package = packageURL(model);
    if (ModelTreeChecksum::sha256(package) != packageDigest) throw E::treeChanged(package);
    return answer;
}

// The compiler's output must be its own folder: not the input, the package or the compiled cache,
// and not overlapping the models folder, for example a folder inside the store.
void OptionalModelDiskStore::validateCompilerOutputLocation(const std::string& output, const std::string& compilerInput,
                                                            Model model) const {
    const std::string o = standardizedPath(output);
    if (o == standardizedPath(compilerInput) || o == standardizedPath(packageURL(model)) ||
        o == standardizedPath(compiledURL(model)) || pathsOverlap(o, standardizedPath(modelsDirectory_)))
        throw E::unsafeItem(output, "a separate temporary compiled directory outside the model store");
}

// Returns the identity of what is at path when it has the expected kind, nothing when the path is
// absent, and throws unsafeItem for any other kind. prepareCompiledModel compares the result again
// just before committing.
std::optional<FileSystemIdentity> OptionalModelDiskStore::validateCacheDestination(const std::string& path,
                                                                                   FileSystemItemKind expected) const {
    const auto found = FileSystemItem::record(path);
    if (!found) return std::nullopt;
    if (found->identity.kind == expected) return found->identity;
    throw E::unsafeItem(path, expected == FileSystemItemKind::directory ? kNonSymlinkDirectory : "a regular file");
}

// Under the transaction lock, waited for until deadline when one is given, it loads the compiled
// cache if the cache matches the installed package. Otherwise it compiles a private copy of the
// package, stages the output and a new manifest, commits cache then manifest as a pair, verifies
// the pair and loads it. load is called while the lock object is still in scope.
void OptionalModelDiskStore::prepareCompiledModel(Model model, const std::function<std::string(const std::string&)>& compile,
                                                  const std::function<void(const std::string&)>& load,
                                                  std::optional<Deadline> deadline) const {
    ensureModelsDirectory();
    OptionalModelTransactionLock lock(modelsDirectory_, deadline);
    cleanupAbandonedStaging();
    const auto& names = modelNames(model);
    const auto installed = installedPackageURL(model);
    if (!installed) throw E::packageNotInstalled(std::string(names.packageFileName));
    const std::string P = *installed;
    // D, the installed package's digest, is what every copy, the compiler input and the new
    // manifest are checked against.
    const std::string D = ModelTreeChecksum::sha256(P);
    const std::string C = compiledURL(model);
    const std::string F = compiledManifestURL(model);
    // Identities of the current cache and manifest, or nothing when absent. They are rechecked
    // before committing to detect concurrent changes.
    const auto IC = validateCacheDestination(C, FileSystemItemKind::directory);
    const auto IF = validateCacheDestination(F, FileSystemItemKind::regularFile);
    if (cacheMatches(D, C, F, model)) {
        load(C);
        return;
    }

    // The old cache's digest becomes the commit's content token. An unsafe or empty old cache
    // gives no token; other errors propagate.
    std::optional<std::string> oldCompiledDigest;
    if (IC) {
        try {
            oldCompiledDigest = ModelTreeChecksum::sha256(C);
        } catch (const E& e) {
            if (e.kind() != E::Kind::unsafeItem && e.kind() != E::Kind::emptyTree) throw;
        }
    }
    std::optional<std::string> oldManifest;
    if (IF) {
        try {
            oldManifest = FileSystemItem::readStableRegularData(F, kContentTokenFileLimit);
        } catch (const E& e) {
            if (e.kind() != E::Kind::unsafeItem) throw;
        }
    }

    // Three staging names: S, a folder that will hold the package copy; SC, for the copy of the
    // compiled output; and SF, for the new manifest.
    const std::string S = stagingURL(P);
    const std::string SC = stagingURL(C);
    const std::string SF = stagingURL(F);
    std::optional<FileSystemIdentity> IS, ISC, ISF;
    std::optional<std::string> DS, DC;
    // Removes what this call staged, each item guarded by its recorded identity and, for folders,
    // its digest. It runs on both the success and the failure path.
    auto cleanUp = [&] {
        if (DC && ISC) FileSystemItem::removeIfStable(SC, *ISC, FileSystemContentToken::directorySHA256(*DC));
        if (ISF) {
            try {
                const auto now = FileSystemItem::record(SF);
                if (now && now->identity == *ISF) ::unlink(SF.c_str());
            } catch (...) {
            }
        }
        if (DS && IS) {
            FileSystemItem::removeIfStable(S, *IS, FileSystemContentToken::directorySHA256(*DS));
            // S is this process's private copy of the package: if the compiler changed it,
            // its digest no longer proves it, but nothing in it is anybody's data.
            disposeOwnFailedCopy(S, IS);
        }
    };

    try {
        // Private 0700 folder; the package is copied inside it under the package's own file name,
        // and that copy is the compiler's input.
        if (detail::injectedFailure("mkdir", S) != 0 || ::mkdir(S.c_str(), 0700) != 0) throw posixError("mkdir", S);
        const auto madeS = FileSystemItem::record(S);
        if (!madeS || madeS->identity.kind != FileSystemItemKind::directory) throw E::treeChanged(S);
        IS = madeS->identity;
        const std::string I = joinPath(S, names.packageFileName);
        std::optional<FileSystemIdentity> createdI;
        try {
            TreeOperations::copyTree(P, I, &createdI);
        } catch (...) {
            // This process's own failed copy: the whole staging folder goes at once.
            disposeOwnFailedCopy(S, IS);
            IS.reset();
            throw;
        }
        fire(modelStoreTestHooks().afterCopy, I);
        const std::string digestI = ModelTreeChecksum::sha256(I);
        // DS covers the whole staging folder, so a compiler that adds to or changes anything in it
        // is caught afterwards.
        DS = ModelTreeChecksum::sha256(S);
        if (digestI != D) throw E::treeChanged(P);
        if (ModelTreeChecksum::sha256(P) != D) throw E::treeChanged(P);

        // The compiler gets the private copy, not the installed package, and returns the path of
        // its output folder.
        const std::string O = compile(I);
        // After compiling, both the input copy and the whole staging folder must be unchanged.
        if (ModelTreeChecksum::sha256(I) != D) throw E::treeChanged(I);
        if (ModelTreeChecksum::sha256(S) != *DS) throw E::treeChanged(I);
        validateCompilerOutputLocation(O, I, model);
        const std::string DO = ModelTreeChecksum::sha256(O);
        std::optional<FileSystemIdentity> createdSC;
        try {
            // The output is copied into the store's staging name; the compiler's own output folder
            // stays where it is.
            TreeOperations::copyTree(O, SC, &createdSC);
        } catch (...) {
            disposeOwnFailedCopy(SC, createdSC);
            throw;
        }
        fire(modelStoreTestHooks().afterCopy, SC);
        const auto stagedC = FileSystemItem::record(SC);
        if (!stagedC) throw E::treeChanged(SC);
        ISC = stagedC->identity;
        DC = ModelTreeChecksum::sha256(SC);
        // The staged copy must hash exactly like the compiler output, and the output itself must
        // be unchanged afterwards.
        if (*DC != DO) throw E::checksumMismatch("the staged compiled model differs from the compiler output");
        if (ModelTreeChecksum::sha256(O) != DO) throw E::treeChanged(O);
        if (ModelTreeChecksum::sha256(P) != D) throw E::treeChanged(P);

        // The manifest pairs the package digest D with the staged cache digest DC, which
        // cacheMatches later checks.
        const std::string B = CompiledModelCacheManifest(D, *DC).encoded();
        writeNewFile(SF, B);
        const auto stagedF = FileSystemItem::record(SF);
        if (!stagedF) throw E::treeChanged(SF);
        ISF = stagedF->identity;
        if (ModelTreeChecksum::sha256(SC) != *DC) throw E::treeChanged(SC);
        const auto againF = FileSystemItem::record(SF);
        if (!againF || againF->identity.kind != FileSystemItemKind::regularFile) throw E::treeChanged(SF);
        // The written bytes are read back and must equal the encoded manifest.
        if (FileSystemItem::readStableRegularData(SF, kContentTokenFileLimit) != B) throw E::treeChanged(SF);
        // The public cache and manifest must still be the items seen at the start, or still
        // absent. An item appearing at C in the meantime, for example, fails as transactionFailed.
        if (validateCacheDestination(C, FileSystemItemKind::directory) != IC ||
            validateCacheDestination(F, FileSystemItemKind::regularFile) != IF)
            throw E::transactionFailed("the public compiled cache changed while its replacement was staged");

        fire(modelStoreTestHooks().beforeCommit, C);
        std::optional<FileSystemContentToken> oldCompiledToken, oldManifestToken;
        if (oldCompiledDigest) oldCompiledToken = FileSystemContentToken::directorySHA256(*oldCompiledDigest);
        if (oldManifest) oldManifestToken = FileSystemContentToken::regularData(*oldManifest);
        // Cache first, then manifest. If the manifest commit throws, the cache commit is rolled
        // back so the old pair stays together.
        const auto TC = AtomicItemTransaction::commit(SC, C, *ISC, IC, oldCompiledToken, true);
        if (const auto& hook = modelStoreTestHooks().betweenCommits) hook();
        std::optional<AtomicItemTransaction> TF;
        try {
            TF = AtomicItemTransaction::commit(SF, F, *ISF, IF, oldManifestToken, false);
        } catch (...) {
            const auto primary = std::current_exception();
            try {
                TC.rollback();
            } catch (...) {
                throw E::rollbackFailed(describe(primary), describe(std::current_exception()));
            }
            std::rethrow_exception(primary);
        }
        fire(modelStoreTestHooks().afterCommit, C);
        try {
            // Final check of the committed pair. On failure the manifest and then the cache are
            // rolled back; rollback errors are collected and joined into rollbackFailed.
            if (!cacheMatches(D, C, F, model))
                throw E::checksumMismatch("the committed compiled cache and manifest do not form the verified pair");
        } catch (...) {
            const auto primary = std::current_exception();
            std::vector<std::string> rollbackErrors;
            try {
                TF->rollback();
            } catch (...) {
                rollbackErrors.push_back(describe(std::current_exception()));
            }
            try {
                TC.rollback();
            } catch (...) {
                rollbackErrors.push_back(describe(std::current_exception()));
            }
            if (rollbackErrors.empty()) std::rethrow_exception(primary);
            throw E::rollbackFailed(describe(primary), joinDescriptions(rollbackErrors));
        }
        // Replaced items are discarded only after the new pair has been verified.
        TC.discardReplacedItem();
        TF->discardReplacedItem();
    } catch (...) {
        cleanUp();
        throw;
    }
    // Staging leftovers are removed before the new cache is loaded.
    cleanUp();
    load(C);
}

// Captures the compiler output folder's identity and content token, so removeIfStable later
// deletes it only while both are unchanged.
OwnedTemporaryModelTree OwnedTemporaryModelTree::capture(const std::string& url) {
    const auto found = FileSystemItem::record(url);
    if (!found || found->identity.kind != FileSystemItemKind::directory)
        throw E::unsafeItem(url, "a non-symlink compiler-output directory");
    return {url, found->identity, FileSystemContentToken::capture(url, found->identity)};
}

void OwnedTemporaryModelTree::removeIfStable() const { FileSystemItem::removeIfStable(url, identity, content); }

} // namespace vesk::models
