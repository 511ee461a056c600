// Model store benchmarks on generated packages in a private temporary folder:
//
//   BM_TreeDigest        the tree digest of a 100 MB package of 50 files (two walks,
//                        per-file record checks, 1 MiB reads)
//   BM_PlainSha256       SHA-256 through EVP of the same 100 MB, read file by file
//                        with the same 1 MiB buffer: the floor the digest is held to
//   BM_CacheHit          a compiled-model preparation that finds a valid cache (two
//                        package digests, one cache digest, one manifest read), for a
//                        10 MB package and a 10 MB cache
//   BM_Install100MB      a verified install of the 100 MB package that replaces the
//                        installed one (copy with fsync, six digests, two renames)
//
// The page cache is warm after the first iteration.

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "Engine/Models/ModelTreeChecksum.h"
#include "Engine/Models/OptionalModelDiskStore.h"
#include "Support/BenchSupport.h"

namespace fs = std::filesystem;
using namespace vesk::models;

namespace {

void writeRandom(const fs::path& path, std::size_t bytes, std::mt19937_64& random) {
    fs::create_directories(path.parent_path());
    std::string block(bytes, '\0');
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(block.data() + i, &v, 8);
    }
    std::ofstream(path, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
}

// `files` files of `total / files` bytes in five folders, plus model.onnx.
fs::path makePackage(const fs::path& path, std::size_t total, int files, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::size_t each = total / static_cast<std::size_t>(files);
    writeRandom(path / "model.onnx", each, random);
    for (int i = 1; i < files; ++i)
        writeRandom(path / ("w" + std::to_string(i % 5)) / ("part" + std::to_string(i)), each, random);
    return path;
}

struct Fixture {
    vesk::bench::PrivateFolder folder{"vesk-models-bench"};
    fs::path big, bigOther, small;
    Fixture() {
        big = makePackage(folder.path() / "big/Restormer.vmodel", 100u << 20, 50, 1);
        bigOther = makePackage(folder.path() / "big-other/Restormer.vmodel", 100u << 20, 50, 2);
        small = makePackage(folder.path() / "small/RealESRGAN-x4plus.vmodel", 10u << 20, 10, 3);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_TreeDigest(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(ModelTreeChecksum::sha256(f.big.string()));
    state.SetBytesProcessed(state.iterations() * (100 << 20));
}
BENCHMARK(BM_TreeDigest)->Unit(benchmark::kMillisecond);

void BM_PlainSha256(benchmark::State& state) {
    const auto& f = fixture();
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(f.big))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[1 << 20]);
    for (auto _ : state) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        for (const auto& file : files) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t got;
            while ((got = ::read(fd, buffer.get(), 1 << 20)) > 0) EVP_DigestUpdate(context, buffer.get(), std::size_t(got));
            ::close(fd);
        }
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, out, &length);
        EVP_MD_CTX_free(context);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * (100 << 20));
}
BENCHMARK(BM_PlainSha256)->Unit(benchmark::kMillisecond);

void BM_CacheHit(benchmark::State& state) {
    auto& f = fixture();
    const fs::path models = f.folder.path() / "cache-models";
    const OptionalModelDiskStore store(models.string());
    store.install(f.small.string(), Model::realESRGAN);
    const fs::path outputs = f.folder.path() / "compiler-output";
    auto compile = [&](const std::string& input) {
        fs::remove_all(outputs);
        fs::copy(input, outputs, fs::copy_options::recursive);
        return outputs.string();
    };
    auto load = [](const std::string& compiled) { return compiled.size(); };
    store.withPreparedCompiledModel(Model::realESRGAN, compile, load);
    for (auto _ : state) benchmark::DoNotOptimize(store.withPreparedCompiledModel(Model::realESRGAN, compile, load));
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMillisecond);

void BM_Install100MB(benchmark::State& state) {
    auto& f = fixture();
    const fs::path models = f.folder.path() / "install-models";
    const OptionalModelDiskStore store(models.string());
    store.install(f.big.string(), Model::restormer);
    bool other = true;
    for (auto _ : state) {
        store.install((other ? f.bigOther : f.big).string(), Model::restormer);
        other = !other;
    }
    state.SetBytesProcessed(state.iterations() * (100 << 20));
}
BENCHMARK(BM_Install100MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
