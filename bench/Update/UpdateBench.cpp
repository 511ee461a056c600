// Speed of the update engine's two heavy steps: the signature check of a large
// download, and the reading of a feed at its size limit.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TestSupport/UpdateSigning.h"
#include "ZavonUpdate/UpdateEngine/UpdateFeed.h"
#include "ZavonUpdate/UpdateEngine/UpdateSignature.h"

namespace {

using namespace vesk;

void BM_VerifyDownload256MiB(benchmark::State& state) {
    // 256 MiB, written as 256 shifted left by 20 bits.
    const std::size_t size = std::size_t{256} << 20;
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    // Each byte comes from its own index by a multiply and shift, so the content varies without a
    // random generator.
    for (std::size_t i = 0; i < size; ++i) bytes[static_cast<qsizetype>(i)] = static_cast<char>(i * 2654435761u >> 24);
    test::TestSigningKey key;
    // The signature is made once from the in-memory bytes, before they are written and released.
    const auto signature = key.sign(bytes);
    char pattern[] = "/tmp/vesk-bench-update-XXXXXX";
    // mkstemp replaces the trailing X characters in pattern, so pattern names the real file from
    // here on.
    int fd = ::mkstemp(pattern);
    if (fd < 0 || ::write(fd, bytes.constData(), size) != static_cast<ssize_t>(size)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    ::close(fd);
    // Releases the buffer before the loop, so each iteration verifies the file on disk and not
    // memory.
    bytes.clear();
    for (auto _ : state) {
        bool good = verifyEd25519File(pattern, key.rawPublicKey(), signature);
        if (!good) state.SkipWithError("not verified");
        benchmark::DoNotOptimize(good);
    }
    // Each iteration counts the whole file, so the reported rate is verification throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    std::filesystem::remove(pattern);
}
BENCHMARK(BM_VerifyDownload256MiB)->Unit(benchmark::kMillisecond);

QByteArray feedOf2000Items() {
    QByteArray xml = R"(<?xml version="1.0"?><rss version="2.0" xmlns:zu="urn:app.zavon.update:1"><channel><title>Vesk</title>)";
    // The same 64-byte value, base64-encoded to 88 characters, goes on every enclosure.
    const QByteArray signature = QByteArray(64, 's').toBase64();
    for (int i = 0; i < 2000; ++i) {
        // For example, i = 1234 gives "1.12.34"; versions run from 1.0.0 to 1.19.99 and are all
        // distinct.
        const QByteArray version = "1." + QByteArray::number(i / 100) + "." + QByteArray::number(i % 100);
        // Items with i divisible by 3 (667 of 2000) carry a beta channel tag.
        xml += "<item><title>Vesk " + version + "</title><zu:version>" + version + "</zu:version>" +
               (i % 3 == 0 ? QByteArray("<zu:channel>beta</zu:channel>") : QByteArray()) +
               "<link>https://vesk.example.com/notes/" + version + "</link>"
               "<description>Notes for this version, kept short here but padded to the feed's size.</description>"
               "<enclosure url=\"https://dl.example.com/Vesk-" + version + ".tar.xz\" length=\"123456789\" zu:signature=\"" +
               signature + "\" type=\"application/octet-stream\"/></item>";
    }
    xml += "</channel></rss>";
    // Padded with white space up to just below the limit.
    if (xml.size() < kMaxUpdateFeedBytes) xml.insert(xml.indexOf("<channel>"), QByteArray(kMaxUpdateFeedBytes - xml.size(), ' '));
    return xml;
}

void BM_ParseFeed1MiB2000Items(benchmark::State& state) {
    // The feed is built once, outside the loop, so only parsing and selection are timed.
    const QByteArray feed = feedOf2000Items();
    for (auto _ : state) {
        auto items = parseUpdateFeed(feed);
        if (!items || items->size() != 2000) state.SkipWithError("feed not read");
        // With beta allowed, all 2000 items compete for newest.
        auto newest = newestUpdateItem(*items, {"beta"});
        benchmark::DoNotOptimize(newest);
    }
    // A plain counter records the feed's size in bytes; it is not turned into a rate.
    state.counters["bytes"] = static_cast<double>(feed.size());
}
BENCHMARK(BM_ParseFeed1MiB2000Items)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
