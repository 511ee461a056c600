/*
 * Tests how the store prepares a compiled model. withPreparedCompiledModel takes a compile
 * function and a load function, compiles the installed package into a public cache folder and
 * writes a manifest holding both digests, and later calls load that cache without compiling while
 * the manifest still matches. PrepFixture gives each test a fresh temporary store, with the
 * process-wide hooks cleared when it ends, and CopyingCompiler stands in for the compiler. The
 * tests check refusal texts, that no ".staging-" entries are left behind, rollback when a commit
 * fails, and the lock deadline. They also cover the cacheMatches probe and the manifest's byte
 * format.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include "Engine/Models/OptionalModelDiskStore.h"
#include "ForkedHolder.h"
#include "ModelsTestSupport.h"

namespace vesk::models {
namespace {

using E = OptionalModelStoreError;
using namespace test;

// A stand-in for the model compiler: copies its input to a fresh folder outside the
// store, adds a compiled file, and counts its calls.
struct CopyingCompiler {
    // Parent of every output folder. Outputs are named out1, out2, … from the call count, so each
    // call gets a fresh folder outside the store.
    fs::path outputs;
    int calls = 0;
    // Takes the input path the store hands over and returns the new output folder. compiled.bin
    // embeds the input's model.onnx, so packages with different salts give different compiled
    // digests.
    std::string operator()(const std::string& input) {
        ++calls;
        const fs::path out = outputs / ("out" + std::to_string(calls));
        fs::create_directories(out);
        // Copies the whole input tree under "package", so the output is a full tree rather than a
        // single file.
        fs::copy(input, out / "package", fs::copy_options::recursive);
        writeFile(out / "compiled.bin", "compiled:" + readAll(fs::path(input) / "model.onnx"));
        return out.string();
    }
};

// Members are built in declaration order, which lets models and compiler use temp. They are
// destroyed in reverse order, so the hooks are cleared after the store goes and before the
// temporary folder is removed.
struct PrepFixture {
    vesk::test::TempDir temp;
    HookReset reset;
    fs::path models = temp / "models";
    OptionalModelDiskStore store{models.string()};
    CopyingCompiler compiler{temp / "outputs"};
    // The package, compiled cache and manifest paths for Restormer inside the store. The expected
    // error texts are built from these names.
    fs::path P() const { return models / "Restormer.vmodel"; }
    fs::path C() const { return models / "Restormer.vmodelc"; }
    fs::path F() const { return models / "Restormer.vmodelc.manifest.json"; }
    // Builds the package in its own pick-<salt> folder outside the store and installs it from
    // there. A different salt gives a different package digest.
    void installPackage(const std::string& salt) {
        store.install(makePackage(temp / ("pick-" + salt) / "Restormer.vmodel", salt).string(), Model::restormer);
    }
    // The loader returns the path it was given, so the result shows which compiled folder the
    // store loaded.
    std::string prepare() {
        return store.withPreparedCompiledModel(
            Model::restormer, [&](const std::string& in) { return compiler(in); },
            [](const std::string& compiled) { return compiled; });
    }
    // Leftover staging entries in the store's folder. Every test expects 0, after success and
    // after failure alike.
    int stagingItems() const { return countEntries(models, ".staging-"); }
};

TEST(PreparedCompiledModel, NoPackageNoPreparation) {
    PrepFixture f;
    // Preparation fails before any compile when the package is missing, with the package name in
    // the text.
    EXPECT_EQ(outcomeOf([&] { f.prepare(); }).text, "The required package is not installed: Restormer.vmodel.");
}

TEST(PreparedCompiledModel, CompilesOnceThenLoadsTheCache) {
    PrepFixture f;
    f.installPackage("a");
    EXPECT_EQ(f.prepare(), f.C().string());
    EXPECT_EQ(f.compiler.calls, 1);
    EXPECT_EQ(f.stagingItems(), 0);
    // 186 bytes is the compact JSON with two 64-character digests: 1+16+1+66+1+15+1+1+1+15+1+66+1
    // bytes, counting braces, quoted keys, colons and commas.
    EXPECT_EQ(fs::file_size(f.F()), 186u);
    const auto manifest = f.store.compiledManifest(Model::restormer);
    EXPECT_EQ(manifest, CompiledModelCacheManifest(digest(f.P()), digest(f.C())));
    // Keys come out in sorted order with no whitespace, and formatVersion is the bare number 1.
    EXPECT_EQ(readAll(f.F()), "{\"compiledSHA256\":\"" + digest(f.C()) + "\",\"formatVersion\":1,\"packageSHA256\":\"" +
                                  digest(f.P()) + "\"}");
    EXPECT_TRUE(fs::exists(f.temp / "outputs/out1")); // the compiler's output is its caller's

    int copies = 0;
    // A cache hit must not copy anything, so this hook counts copies during the second
    // preparation.
    modelStoreTestHooks().afterCopy = [&](const std::string&) { ++copies; };
    EXPECT_EQ(f.prepare(), f.C().string());
    EXPECT_EQ(f.compiler.calls, 1);
    EXPECT_EQ(copies, 0);
    EXPECT_EQ(f.stagingItems(), 0);

    // Another process: compiles nothing, stages nothing.
    const pid_t child = ::fork();
    // The forked child uses the same store folder. A copy exits with 20 and an exception with 30.
    // Otherwise the exit status is the number of compiles, so a status of 0 means the cache was
    // accepted without compiling or staging.
    if (child == 0) {
        modelStoreTestHooks().afterCopy = [](const std::string&) { ::_exit(20); };
        CopyingCompiler other{f.temp / "child-outputs"};
        try {
            f.store.withPreparedCompiledModel(
                Model::restormer, [&](const std::string& in) { return other(in); }, [](const std::string& c) { return c; });
        } catch (...) {
            ::_exit(30);
        }
        ::_exit(other.calls);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PreparedCompiledModel, AReplacedPackageRebuildsAndTheOldCacheGoes) {
    PrepFixture f;
    f.installPackage("a");
    f.prepare();
    // Records the cache folder's identity, so the test can show that a new folder replaced it
    // rather than being rewritten in place.
    const auto oldCache = identityOf(f.C());
    f.installPackage("b");
    f.prepare();
    EXPECT_EQ(f.compiler.calls, 2);
    EXPECT_NE(identityOf(f.C()), oldCache);
    EXPECT_EQ(f.store.compiledManifest(Model::restormer).packageSHA256, digest(f.P()));
    EXPECT_EQ(f.stagingItems(), 0);
    // Three entries: the package, the cache and the manifest. No old cache or staging copy
    // remains.
    EXPECT_EQ(countEntries(f.models, "Restormer"), 3);
}

TEST(PreparedCompiledModel, ADamagedCacheIsRebuiltAndDisposed) {
    PrepFixture f;
    f.installPackage("a");
    // A cache folder with only an empty subfolder, plus an unparsable manifest. The check that
    // "empty" is gone shows the old folder was disposed of, not merged into.
    fs::create_directories(f.C() / "empty");
    writeFile(f.F(), "not json");
    f.prepare();
    EXPECT_EQ(f.compiler.calls, 1);
    EXPECT_FALSE(fs::exists(f.C() / "empty"));
    EXPECT_EQ(f.stagingItems(), 0);
    EXPECT_EQ(f.store.compiledManifest(Model::restormer).compiledSHA256, digest(f.C()));
}

// Each case either arranges the store before preparing or supplies the compiler's behaviour. The
// expected text is built after the run because some texts need the input path, which is only known
// then.
TEST(PreparedCompiledModel, RefusalTable) {
    struct Case {
        const char* name;
        std::function<void(PrepFixture&)> arrange;
        std::function<std::string(const std::string& input)> compile; // null: the copying compiler
        std::function<std::string(PrepFixture&)> text;
        // 0 means the compiler must not run; any other value means it runs exactly once. The
        // values -2, -3 and -4 also choose which path the default compile below returns.
        int calls;
    };
    // The refusal text for an output that is not a separate folder outside the store.
    auto outside = [](const std::string& output) {
        return "Unsafe model item at " + output + "; expected a separate temporary compiled directory outside the model store.";
    };
    const Case cases[] = {
        {"link at the cache path", [](PrepFixture& f) { fs::create_directory_symlink(f.temp / "elsewhere", f.C()); }, nullptr,
         [](PrepFixture& f) { return "Unsafe model item at " + f.C().string() + "; expected a non-symlink directory."; }, 0},
        {"folder at the manifest path", [](PrepFixture& f) { fs::create_directories(f.F()); }, nullptr,
         [](PrepFixture& f) { return "Unsafe model item at " + f.F().string() + "; expected a regular file."; }, 0},
        {"output is the input", nullptr, [](const std::string& in) { return in; },
         [&](PrepFixture&) { return std::string("input"); }, -1},
        {"output is the models folder", nullptr, nullptr, [&](PrepFixture& f) { return outside(f.models.string()); }, -2},
        {"output is the package", nullptr, nullptr, [&](PrepFixture& f) { return outside(f.P().string()); }, -3},
        {"output is inside the store", nullptr, nullptr,
         [&](PrepFixture& f) { return outside((f.models / "inside").string()); }, -4},
        {"compiler writes into its input", nullptr,
         [](const std::string& in) {
             // The compiler changes the input it was given and returns a bogus path. The expected
             // error is the input change, not the bad output.
             writeFile(fs::path(in) / "model.onnx", "changed");
             return std::string("/nonexistent");
         },
         [](PrepFixture&) { return std::string("input-changed"); }, -1},
    };
    for (const auto& c : cases) {
        PrepFixture f;
        f.installPackage("a");
        if (c.arrange) c.arrange(f);
        // The path the store passed in. The "input" and "input-changed" placeholders are resolved
        // from it after the run.
        std::string input;
        int calls = 0;
        auto compile = [&](const std::string& in) -> std::string {
            input = in;
            ++calls;
            if (c.compile) return c.compile(in);
            // -2 returns the store's own folder, -3 the package and -4 a real subfolder inside the
            // store. All must be refused as not outside the store.
            if (c.calls == -2) return f.models.string();
            if (c.calls == -3) return f.P().string();
            if (c.calls == -4) {
                // The folder is created so the refusal comes from its location and not from a
                // missing path.
                fs::create_directories(f.models / "inside");
                return (f.models / "inside").string();
            }
            return f.compiler(in);
        };
        const auto out = outcomeOf([&] {
            f.store.withPreparedCompiledModel(Model::restormer, compile, [](const std::string& x) { return x; });
        });
        std::string expected = c.text(f);
        if (expected == "input") expected = outside(input);
        if (expected == "input-changed") expected = "The model tree changed while it was being verified: " + input + ".";
        EXPECT_EQ(out.text, expected) << c.name;
        EXPECT_EQ(calls, c.calls == 0 ? 0 : 1) << c.name;
        EXPECT_EQ(f.stagingItems(), 0) << c.name;
        // No manifest may be committed as a regular file. A directory is allowed because one case
        // places a folder there on purpose.
        EXPECT_FALSE(fs::exists(f.F()) && !fs::is_directory(f.F())) << c.name;
    }
}

TEST(PreparedCompiledModel, ACacheReplacedWhileCompilingIsLeftAlone) {
    PrepFixture f;
    f.installPackage("a");
    const auto out = outcomeOf([&] {
        f.store.withPreparedCompiledModel(
            Model::restormer,
            [&](const std::string& in) {
                // Writes into the public cache path while compiling, as another process might. The
                // store must not replace that cache, and "theirs" must survive.
                writeFile(f.C() / "theirs", "other process");
                return f.compiler(in);
            },
            [](const std::string& x) { return x; });
    });
    EXPECT_EQ(out.text, "The model transaction failed: the public compiled cache changed while its replacement was staged.");
    EXPECT_EQ(readAll(f.C() / "theirs"), "other process");
    EXPECT_EQ(f.stagingItems(), 0);
}

// The loader's exception passes through with its own text. The committed cache and manifest stay,
// so the next preparation loads them and the compile count stays at 1.
TEST(PreparedCompiledModel, AFailingLoadKeepsTheNewPair) {
    PrepFixture f;
    f.installPackage("a");
    const auto out = outcomeOf([&] {
        f.store.withPreparedCompiledModel(
            Model::restormer, [&](const std::string& in) { return f.compiler(in); },
            [](const std::string&) -> int { throw std::runtime_error("load failed"); });
    });
    EXPECT_EQ(out.text, "load failed");
    EXPECT_EQ(f.prepare(), f.C().string());
    EXPECT_EQ(f.compiler.calls, 1);
}

TEST(PreparedCompiledModel, AFailedManifestCommitRollsTheCacheBack) {
    PrepFixture f;
    f.installPackage("a");
    // Runs after the cache is committed and before the manifest is. The manifest rename then
    // refuses to overwrite the file with EEXIST, and the store removes its new cache while leaving
    // the foreign file alone.
    modelStoreTestHooks().betweenCommits = [&] { writeFile(f.F(), "in the way"); };
    const auto out = outcomeOf([&] { f.prepare(); });
    EXPECT_EQ(out.text, "The model transaction failed: renameat2 failed for " + f.F().string() + ": " + std::strerror(EEXIST) + ".");
    EXPECT_FALSE(fs::exists(f.C()));
    EXPECT_EQ(readAll(f.F()), "in the way");
    EXPECT_EQ(f.stagingItems(), 0);
}

TEST(PreparedCompiledModel, TwoFailedRollbacksAreJoined) {
    PrepFixture f;
    f.installPackage("a");
    bool committed = false;
    std::string sc, sf;
    // Changing compiled.bin after the commit makes the post-commit check fail, which starts a
    // rollback.
    modelStoreTestHooks().afterCommit = [&](const std::string& compiled) {
        committed = true;
        appendFile(fs::path(compiled) / "compiled.bin", "!");
    };
    modelStoreTestHooks().failCall = [&](std::string_view call, const std::string& path) {
        // Only renames after the commit fail. The manifest path goes into sf and the cache path
        // into sc, and both rollback renames fail with EIO. The joined text lists the manifest
        // failure first, separated by " · ".
        if (!committed || call != "renameat2") return 0;
        (path.find("manifest") != std::string::npos ? sf : sc) = path;
        return EIO;
    };
    const auto out = outcomeOf([&] { f.prepare(); });
    EXPECT_EQ(out.kind, E::Kind::rollbackFailed);
    const std::string io = std::strerror(EIO);
    EXPECT_EQ(out.text, "The model transaction failed (Model checksum verification failed: the committed compiled cache and "
                        "manifest do not form the verified pair.) and rollback failed (The model transaction failed: "
                        "renameat2 failed for " + sf + ": " + io + ". \u00B7 The model transaction failed: renameat2 failed for " +
                            sc + ": " + io + ".).");
}

TEST(PreparedCompiledModel, ADeadlineEndsTheWaitForTheLock) {
    PrepFixture f;
    f.installPackage("a");
    // Another process holds the store's transaction lock. With a 50 ms deadline preparation gives
    // up without compiling.
    ForkedHolder holder(f.models.string());
    ASSERT_TRUE(holder.holding());
    const auto out = outcomeOf([&] {
        f.store.withPreparedCompiledModel(
            Model::restormer, [&](const std::string& in) { return f.compiler(in); }, [](const std::string& c) { return c; },
            std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    });
    EXPECT_EQ(out.text, "The model transaction failed: the transaction lock was not acquired before the deadline.");
    EXPECT_EQ(f.compiler.calls, 0);
}

// The cache probe on its own, against a valid pair that each case then damages.
TEST(CacheProbe, Table) {
    struct Case {
        const char* name;
        std::function<void(PrepFixture&)> change;
        bool matches;
    };
    // A valid manifest written with a different key order and spacing, a chosen version token and
    // optional extra members.
    auto manifestText = [](PrepFixture& f, const std::string& version, const std::string& extra) {
        return "{\n  \"packageSHA256\" : \"" + digest(f.P()) + "\",\n  \"formatVersion\": " + version + extra +
               ",\n  \"compiledSHA256\": \"" + digest(f.C()) + "\"\n}";
    };
    // In the oversized case, 65537 − 186 spaces after the 186-byte manifest make it 65537 bytes,
    // one above 64 KiB. That must not match.
    const Case cases[] = {
        {"as written", [](PrepFixture&) {}, true},
        {"reordered with spaces and an extra key",
         [&](PrepFixture& f) { writeFile(f.F(), manifestText(f, "1", ", \"extra\": [1, 2]")); }, true},
        {"version 2", [&](PrepFixture& f) { writeFile(f.F(), manifestText(f, "2", "")); }, false},
        {"version as text", [&](PrepFixture& f) { writeFile(f.F(), manifestText(f, "\"1\"", "")); }, false},
        {"oversized", [&](PrepFixture& f) { writeFile(f.F(), readAll(f.F()) + std::string(65537 - 186, ' ')); }, false},
        {"cache is a link",
         [](PrepFixture& f) {
             // The content is identical, but the cache path is now a symlink, which must not
             // match.
             fs::rename(f.C(), f.temp / "moved");
             fs::create_directory_symlink(f.temp / "moved", f.C());
         },
         false},
        {"cache is empty",
         [](PrepFixture& f) {
             fs::remove_all(f.C());
             fs::create_directories(f.C());
         },
         false},
        {"cache altered", [](PrepFixture& f) { appendFile(f.C() / "compiled.bin", "!"); }, false},
        {"no manifest", [](PrepFixture& f) { fs::remove(f.F()); }, false},
    };
    for (const auto& c : cases) {
        PrepFixture f;
        f.installPackage("a");
        f.prepare();
        c.change(f);
        // The probe takes a package digest computed beforehand, plus the cache and manifest paths.
        EXPECT_EQ(f.store.cacheMatches(digest(f.P()), f.C().string(), f.F().string(), Model::restormer), c.matches) << c.name;
    }
}

TEST(CacheProbe, OversizedManifestFailsTheReaderAndAChangedPackageFailsTheProbe) {
    PrepFixture f;
    f.installPackage("a");
    f.prepare();
    const std::string packageDigest = digest(f.P());
    // The 65537-byte manifest makes the reader throw unsafeItem instead of returning a manifest.
    writeFile(f.F(), readAll(f.F()) + std::string(65537 - 186, ' '));
    EXPECT_EQ(outcomeOf([&] { f.store.compiledManifest(Model::restormer); }).kind, E::Kind::unsafeItem);
    // A manifest with version 2 makes the next preparation rebuild.
    f.prepare();
    // The unreadable manifest forces a rebuild, so the compile count reaches 2.
    EXPECT_EQ(f.compiler.calls, 2);
    // The package replaced between the caller's digest and the probe.
    appendFile(f.P() / "model.onnx", "!");
    // packageDigest was taken before the append. The probe rehashes the package and throws a
    // change error rather than returning false.
    EXPECT_EQ(outcomeOf([&] { f.store.cacheMatches(packageDigest, f.C().string(), f.F().string(), Model::restormer); }).text,
              "The model tree changed while it was being verified: " + f.P().string() + ".");
}

TEST(CompiledModelCacheManifest, EncodesSortedCompactAndRoundTrips) {
    // With 64-character digests the encoding is 186 bytes and starts with the compiledSHA256 key.
    // decode rejects an object that lacks the digests and a value that is not an object.
    const CompiledModelCacheManifest m(std::string(64, 'a'), std::string(64, 'b'));
    const std::string bytes = m.encoded();
    EXPECT_EQ(bytes.size(), 186u);
    EXPECT_EQ(bytes.find("{\"compiledSHA256\":"), 0u);
    EXPECT_EQ(CompiledModelCacheManifest::decode(bytes), m);
    EXPECT_THROW(CompiledModelCacheManifest::decode("{\"formatVersion\":1}"), ManifestDecodingError);
    EXPECT_THROW(CompiledModelCacheManifest::decode("[]"), ManifestDecodingError);
}

} // namespace
} // namespace vesk::models
