// The one-image export on fakes of the render, the enhance engines and the encoder:
// naming without replacing, the order of failures, settings read per call, the
// normalised enhance request.

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <stop_token>
#include <limits>

#include <gtest/gtest.h>

#include "Engine/Export/ExportPreferences.h"
#include "Engine/Export/ExportService.h"
#include "ExportTestSupport.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Text/TextLine.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/StandardStages.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using ExportService::Dependencies;

// Shared through a shared_ptr by every fake built from one fakes() call, so a test can read after
// the export what reached each engine and the encoder. There is one entry per call, in call order.
// encodedExtents holds the extent of the image handed to encode, after any resize or enlargement.
struct Seen {
    std::vector<double> deblurStrengths;
    std::vector<double> upscaleFactors;
    std::vector<ExportCompressionSpec> compressions;
    std::vector<image::Rect> encodedExtents;
};

// A fake develop of `w` × `h` (lazy: the fake encoder never renders it), recording what
// reached the engines and the encoder.
Dependencies fakes(std::shared_ptr<Seen> seen, int w = 300, int h = 200) {
    // Starts from the live dependencies, so every member not replaced below keeps its live
    // behaviour, including preferences and willPublish. live() needs a non-null set of stages (see
    // TheLiveExportIsRefusedWithoutItsStages), so the shared standard stages are passed.
    Dependencies d = Dependencies::live(Preferences::inMemory(), test::sharedStandardStages());
    // Ignores both the recipe and the source path and returns a w × h gradient, so the fixed
    // source path used by run() never has to exist on disk.
    d.render = [w, h](const EditRecipe&, const fs::path&) -> std::optional<image::Image> {
        return test::gradientImage(w, h);
    };
    // Records the strength exactly as the service passed it, then delegates to the live engine, so
    // the Status the service reports is the real engine's.
    d.deblur = [seen](const image::Image& img, double s, DeblurMethod m) {
        seen->deblurStrengths.push_back(s);
        return DeblurEngine::deblurWithStatus(img, s, m, DeblurEngine::Dependencies::live());
    };
    // Records the factor the service settled on, then runs the live upscaler, so the extent
    // recorded by encode reflects the real enlargement.
    d.upscale = [seen](const image::Image& img, double f, UpscaleMethod m) {
        seen->upscaleFactors.push_back(f);
        return UpscaleEngine::upscaleWithStatus(img, f, m, UpscaleEngine::Dependencies::live());
    };
    // No metadata, so the encoder is never handed any to embed.
    d.metadata = [](const fs::path&) { return std::optional<imageio::ImageMetadata>(); };
    // Records the compression spec and the extent, then returns the fixed bytes "bytes". Tests
    // compare a published file against that string to tell this export's output from a file that
    // was already there.
    d.encode = [seen](const image::Image& img, ExportFormat, const ExportCompressionSpec& spec,
                      const std::optional<imageio::ImageMetadata>&, std::stop_token) -> std::optional<std::string> {
        seen->compressions.push_back(spec);
        seen->encodedExtents.push_back(img.extent());
        return std::string("bytes");
    };
    return d;
}

// Exports from the fixed source "/photos/IMG_0001.CR3", so every published name derives from the
// base name IMG_0001. No stop token is passed, so the service's default for that parameter
// applies.
ExportService::Output run(const Dependencies& d, const fs::path& dest, ExportFormat format = ExportFormat::jpeg,
                          const EditRecipe& recipe = {}, std::optional<double> scale = std::nullopt,
                          std::optional<UpscaleMethod> method = std::nullopt) {
    return ExportService::exportImage(d, recipe, "/photos/IMG_0001.CR3", dest, format, scale, method);
}

// Includes hidden entries, so leftover temporaries show up. The names are sorted bytewise as
// std::string, so expected vectors must follow that order: "IMG_0001-1.jpg" sorts before
// "IMG_0001.jpg" because '-' (0x2D) is below '.' (0x2E). directory_iterator throws if the folder
// is missing, so any call here also requires the destination to exist.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExportService, NamesTheFileAfterTheSourceAndNeverReplacesOne) {
    test::TempDir dir;
    const fs::path dest = dir / "out";
    struct Case {
        std::vector<std::string> existing;
        ExportFormat format;
        std::string expected;
    };
    // Traced against the expectations: with .jpg and -1.jpg taken, -2 is chosen. A .heic of the
    // same base does not block a .jpg. With -2.tiff taken but -1.tiff free, -1 is chosen, so the
    // search takes the first free suffix counting up from 1, not one past the highest. A folder of
    // the wanted name also blocks it.
    const std::vector<Case> cases = {
        {{}, ExportFormat::jpeg, "IMG_0001.jpg"},
        {{"IMG_0001.jpg", "IMG_0001-1.jpg"}, ExportFormat::jpeg, "IMG_0001-2.jpg"},
        {{"IMG_0001.heic"}, ExportFormat::jpeg, "IMG_0001.jpg"},
        {{"IMG_0001.tiff", "IMG_0001-2.tiff"}, ExportFormat::tiff16, "IMG_0001-1.tiff"},
        {{"IMG_0001.heic/"}, ExportFormat::heic, "IMG_0001-1.heic"}, // a folder is in the way too
    };
    auto seen = std::make_shared<Seen>();
    for (const auto& c : cases) {
        // Empties the folder so each case starts with only its own existing names. The seen
        // records are shared across cases but never inspected here.
        fs::remove_all(dest);
        for (const auto& name : c.existing) {
            // A trailing '/' marks an entry to create as a folder. Any other entry is written as a
            // file holding "kept <name>", so the later read proves it was not overwritten.
            if (name.back() == '/')
                fs::create_directories(dest / name);
            else
                dir.write("out/" + name, "kept " + name);
        }
        // Uses fresh fakes for every case, while the destination folder is reused between cases.
        const auto out = run(fakes(seen), dest, c.format);
        EXPECT_EQ(out.url, dest / c.expected);
        EXPECT_EQ(test::readFile(out.url), "bytes");
        for (const auto& name : c.existing)
            if (name.back() != '/') {
                EXPECT_EQ(test::readFile(dest / name), "kept " + name);
            }
        // No temporary file stays behind.
        EXPECT_EQ(namesIn(dest).size(), c.existing.size() + 1) << c.expected;
    }
    // a.b.NEF keeps its inner dot.
    EXPECT_EQ(ExportService::baseName("/x/a.b.NEF"), "a.b");
}

TEST(ExportService, AFileMadeWhilePublishingIsKeptAndTheNextNameTaken) {
    test::TempDir dir;
    const fs::path dest = dir / "out";
    Dependencies d = fakes(std::make_shared<Seen>());
    int calls = 0;
    // calls counts the hook's invocations, and only the first writes the candidate's name. The
    // expected IMG_0001-1.jpg shows that the service calls willPublish again with the next name
    // instead of replacing the file that appeared.
    d.willPublish = [&](const fs::path& candidate) {
        // Someone else writes the chosen name just before the rename.
        if (calls++ == 0) dir.write("out/" + candidate.filename().string(), "theirs");
    };
    const auto out = run(d, dest);
    EXPECT_EQ(out.url, dest / "IMG_0001-1.jpg");
    EXPECT_EQ(test::readFile(dest / "IMG_0001.jpg"), "theirs");
    EXPECT_EQ(test::readFile(out.url), "bytes");
    // Exactly two entries: the other writer's file and this export's. No temporary is left over
    // from the first publish attempt.
    EXPECT_EQ(namesIn(dest).size(), 2u);
}

TEST(ExportService, AnUnrenderableSourceFailsBeforeTouchingTheDestination) {
    test::TempDir dir;
    const fs::path dest = dir / "missing" / "out";
    Dependencies d = fakes(std::make_shared<Seen>());
    // A render that yields nothing stands for a source that cannot be decoded.
    d.render = [](const EditRecipe&, const fs::path&) -> std::optional<image::Image> { return std::nullopt; };
    try {
        run(d, dest);
        FAIL() << "no error";
    } catch (const ExportError& e) { EXPECT_EQ(e, ExportError::decodeFailed("IMG_0001.CR3")); }
    // The destination's parent is absent too, so the failure came before any folder was created.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The live export develops with the stages it is given; without them it is refused,
// never developed without the vision rasters or retouch stages.
TEST(ExportService, TheLiveExportIsRefusedWithoutItsStages) {
    // Both the dependency set and the delivery operation reject null stages with
    // std::invalid_argument.
    EXPECT_THROW(Dependencies::live(Preferences::inMemory(), nullptr), std::invalid_argument);
    EXPECT_THROW(ExportLiveDelivery::exportOperation(Preferences::inMemory(), nullptr), std::invalid_argument);
}

// A process with no GUI application cannot draw text: an export with a watermark to draw
// fails there, naming why, instead of writing the photo unmarked; one with nothing to
// draw goes ahead.
TEST(ExportService, AWatermarkThatCannotBeDrawnFailsTheExport) {
    // The failing case needs a process that cannot draw text, so the test cannot run where text
    // drawing is available.
    if (text::isAvailable()) GTEST_SKIP() << "an application of this process draws text";
    test::TempDir dir;
    auto seen = std::make_shared<Seen>();
    Dependencies d = fakes(seen);
    // A fresh in-memory store, so the watermark persisted below is the only watermark setting this
    // export reads.
    d.preferences = Preferences::inMemory();
    // The watermark is enabled and has text, so it has something to draw.
    ExportWatermarkPreferences::persist(WatermarkSpec::make(true, "© Ada", 0.6, WatermarkPosition::bottomRight, false),
                                        *d.preferences);
    try {
        run(d, dir / "out");
        FAIL() << "the photo was written without its watermark";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("the watermark cannot be drawn: "), std::string::npos) << e.what();
    }
    // The encoder was never reached, so no unmarked photo could have been written.
    EXPECT_TRUE(seen->encodedExtents.empty());

    // Still enabled but with empty text, which the export accepts. Both runs share dir/"out", and
    // naming never replaces a file, so a second write takes a new name.
    ExportWatermarkPreferences::persist(WatermarkSpec::make(true, "", 0.6, WatermarkPosition::bottomRight, false),
                                        *d.preferences);
    EXPECT_NO_THROW(run(d, dir / "out")) << "a watermark with no text has nothing to draw";
}

TEST(ExportService, AnEncodeWithoutBytesFailsAndLeavesNoFile) {
    test::TempDir dir;
    Dependencies d = fakes(std::make_shared<Seen>());
    // An encoder that returns no bytes must surface as an ExportError, not as an empty file.
    d.encode = [](const image::Image&, ExportFormat, const ExportCompressionSpec&,
                  const std::optional<imageio::ImageMetadata>&,
                  std::stop_token) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_THROW(run(d, dir / "out"), ExportError);
    // namesIn throws on a missing folder, so this also shows the destination was created before
    // the encode failed and that it is now empty.
    EXPECT_TRUE(namesIn(dir / "out").empty());
}

// A source changed between the start of the export and the end of its encode (while the
// develop reads it, or while the encoder renders the bands that read it) fails the photo
// naming the file, and nothing is left in the destination, not even a temporary; one
// left alone is exported. The source is a day old, as photos are, so that a change made
// now moves its modification time.
TEST(ExportService, ASourceChangedWhileItIsExportedFailsAndLeavesNoFile) {
    // Chooses which fake gets wrapped, and so whether the change happens before the develop or
    // after the encode.
    enum class When { render, encode };
    struct Case {
        const char* name;
        When when;
        // Each change, given the test's folder and the source path, alters or removes the source
        // file. A null change means the source is left alone.
        std::function<void(test::TempDir&, const fs::path& source)> change; // nothing: left alone
    };
    const std::vector<Case> cases = {
        {"left alone", When::encode, nullptr},
        {"cut short while the encoder reads it", When::encode,
         [](test::TempDir&, const fs::path& source) { fs::resize_file(source, 100); }},
        {"cut short while it is developed", When::render,
         [](test::TempDir&, const fs::path& source) { fs::resize_file(source, 0); }},
        // Same length: only the modification time tells.
        {"rewritten in place", When::encode,
         [](test::TempDir& dir, const fs::path&) { dir.write("IMG_0001.DNG", std::string(4096, 'b')); }},
        // Same length and time: only the inode tells.
        {"replaced by another file", When::encode,
         [](test::TempDir& dir, const fs::path& source) {
             // Same length as the source, and it is then given the source's modification time, so
             // the rename leaves size and time unchanged and only the inode differs.
             const fs::path other = dir.write("other.DNG", std::string(4096, 'b'));
             fs::last_write_time(other, fs::last_write_time(source));
             // rename replaces the source's directory entry with the other file.
             fs::rename(other, source);
         }},
        {"removed", When::render, [](test::TempDir&, const fs::path& source) { fs::remove(source); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // A 4096-byte source. Each change of the same length (4096 bytes) keeps the size, so only
        // the time or the inode can reveal it.
        const fs::path source = dir.write("IMG_0001.DNG", std::string(4096, 'a'));
        // The rewrite in place stamps the time as now, a day away from this backdated time, so the
        // two differ by far more than any timestamp granularity.
        fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(24));
        Dependencies d = fakes(std::make_shared<Seen>());
        // Captures the case, the folder and the source by reference. These outlive the export
        // call, so the wrappers below may copy this lambda.
        const auto change = [&] {
            if (c.change) c.change(dir, source);
        };
        if (c.when == When::render) {
            // The previous render is copied into the capture before d.render is reassigned, so the
            // wrapper calls the gradient fake rather than itself. That fake ignores the file, so
            // detection must come from the service checking the source.
            d.render = [render = d.render, change](const EditRecipe& r, const fs::path& p) {
                change();
                return render(r, p);
            };
        } else {
            d.encode = [encode = d.encode, change](const image::Image& img, ExportFormat f,
                                                   const ExportCompressionSpec& spec,
                                                   const std::optional<imageio::ImageMetadata>& m,
                                                   std::stop_token stop) {
                // The encode finishes first and the change follows, so the service must compare
                // the source's state after encode returns. A check made only at the start would
                // miss this case.
                auto bytes = encode(img, f, spec, m, stop);
                change(); // as if the last band were read after the change
                return bytes;
            };
        }
        const fs::path dest = dir / "out";
        // The untouched source exports normally and leaves only the published file.
        if (!c.change) {
            EXPECT_EQ(ExportService::exportImage(d, {}, source, dest, ExportFormat::jpeg, std::nullopt, std::nullopt)
                          .url,
                      dest / "IMG_0001.jpg");
            EXPECT_EQ(namesIn(dest), std::vector<std::string>{"IMG_0001.jpg"});
            continue;
        }
        try {
            ExportService::exportImage(d, {}, source, dest, ExportFormat::jpeg, std::nullopt, std::nullopt);
            ADD_FAILURE() << "exported a source that changed under it";
        } catch (const ExportError& e) { EXPECT_EQ(e, ExportError::sourceChanged("IMG_0001.DNG")); }
        // Neither the published name nor a temporary remains.
        EXPECT_TRUE(namesIn(dest).empty());
    }
}

// Temporaries are named by files::atomicWriteTemporaryName with the given random parts, so the
// sweep can recognise them.
TEST(ExportService, TemporariesAreNamedForTheSweepWhichRunsWhenAnExportStarts) {
    test::TempDir dir;
    const fs::path dest = dir / "out";
    // What an export killed a while ago left, what another export is writing right now,
    // and a hidden file of the user's.
    const std::string stale = files::atomicWriteTemporaryName("IMG_0007.jpg", "a1B2c3");
    const std::string fresh = files::atomicWriteTemporaryName("IMG_0008.jpg", "d4E5f6");
    dir.write("out/" + stale, "half a picture");
    dir.write("out/" + fresh, "half a picture");
    dir.write("out/.notes", "mine");
    // Only the stale temporary is backdated five minutes. The fresh one keeps the current time, as
    // if another export were still writing it.
    fs::last_write_time(dest / stale, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    Dependencies d = fakes(std::make_shared<Seen>());
    std::vector<std::string> ownTemporaries;
    // Runs just before the rename, when this export's own temporary exists, and collects the names
    // that start with ".IMG_0001.jpg".
    d.willPublish = [&](const fs::path&) {
        // What this export would leave if it were killed now.
        for (const auto& name : namesIn(dest))
            if (name.starts_with(".IMG_0001.jpg")) ownTemporaries.push_back(name);
    };
    run(d, dest);
    // Exactly one temporary of this export existed at publish time.
    ASSERT_EQ(ownTemporaries.size(), 1u);
    EXPECT_TRUE(files::isAtomicWriteTemporary(ownTemporaries[0])) << ownTemporaries[0];
    // The sweep removed only the backdated temporary. It kept the fresh temporary and the user's
    // hidden file, and this export's own temporary was gone after publishing.
    EXPECT_EQ(namesIn(dest), (std::vector<std::string>{fresh, ".notes", "IMG_0001.jpg"}));
}

// A source the decoder refuses as damaged fails with the decoder's code and its reason
// alone: no path, no damage wording, even where the file's name carries that wording.
TEST(ExportService, ADamagedSourceFailsWithTheDecodersCodeAndBareReason) {
    test::TempDir dir;
    // Uses the live render, so the real decoder judges the bytes below.
    const Dependencies d = Dependencies::live(Preferences::inMemory(), test::sharedStandardStages());
    // The second name carries the damage wording itself, so finding "damaged" in the reason would
    // mean the file name or path had leaked into it.
    for (const std::string name : {"cut.dng", "x: the file is damaged or cut short \u2014 y.dng"}) {
        SCOPED_TRACE(name);
        // Eight header bytes followed by text that is not picture data. The explicit length of 8
        // keeps the embedded zero bytes that a C-string constructor would stop at.
        const fs::path source = dir.write(name, std::string("II*\0\x08\0\0\0", 8) + "not a picture");
        try {
            // Calls the render dependency directly, without a destination.
            d.render(EditRecipe(), source);
            ADD_FAILURE() << "developed a damaged file";
        } catch (const ExportError& e) {
            EXPECT_EQ(e.kind(), ExportError::Kind::decodeFailed);
            EXPECT_EQ(e.code(), ErrorCode::fileReadCorruptFile);
            EXPECT_FALSE(e.reason().empty());
            EXPECT_EQ(e.reason().find("damaged"), std::string::npos) << e.reason();
            EXPECT_EQ(e.reason().find(dir.path().string()), std::string::npos) << e.reason();
        }
    }
}

TEST(ExportService, ABatchIntoOneFolderSweepsItOnce) {
    test::TempDir dir;
    const fs::path dest = dir / "out";
    // Writes a temporary and backdates it five minutes, so it counts as left by an export that was
    // killed.
    const auto plantStale = [&](const std::string& name) {
        dir.write("out/" + name, "half a picture");
        fs::last_write_time(dest / name, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    };
    const std::string first = files::atomicWriteTemporaryName("IMG_0007.jpg", "a1B2c3");
    const std::string later = files::atomicWriteTemporaryName("IMG_0008.jpg", "d4E5f6");
    plantStale(first);
    const Dependencies d = fakes(std::make_shared<Seen>());
    // The first photo of the batch sweeps the folder and removes the first temporary.
    run(d, dest);
    // Left after the batch's first photo swept: the later photos do not list the folder again.
    plantStale(later);
    // Three more photos share the same Dependencies and folder, take the suffixes -1 to -3, and
    // leave the later temporary in place.
    for (int photo = 2; photo <= 4; ++photo) run(d, dest);
    EXPECT_EQ(namesIn(dest), (std::vector<std::string>{later, "IMG_0001-1.jpg", "IMG_0001-2.jpg", "IMG_0001-3.jpg",
                                                       "IMG_0001.jpg"}));
}

TEST(ExportService, AStopAbandonsThePhotoAndWritesNothing) {
    struct Case {
        const char* name;
        // Where the stop is asked for: d's dependencies get the source to trigger.
        std::function<void(Dependencies&, std::stop_source&)> arrange;
        // Whether the destination folder exists after the stop. A stop during the develop comes
        // before the folder is made.
        bool destinationMade;
    };
    const std::vector<Case> cases = {
        {"before the develop ends",
         [](Dependencies& d, std::stop_source& source) {
             // Copies the existing render first, so the wrapper calls the gradient fake.
             auto render = d.render;
             d.render = [render, &source](const EditRecipe& r, const fs::path& p) {
                 // The stop is asked for during the develop, so the service sees it once the
                 // develop returns.
                 source.request_stop();
                 return render(r, p);
             };
         },
         false},
        {"while the encoder renders its strips",
         [](Dependencies& d, std::stop_source& source) {
             // The fake checks the very token the service passed in, so asking the source to stop
             // is seen at once, as it would be between two strips.
             d.encode = [&source](const image::Image&, ExportFormat, const ExportCompressionSpec&,
                                  const std::optional<imageio::ImageMetadata>&,
                                  std::stop_token stop) -> std::optional<std::string> {
                 source.request_stop();
                 // No bytes because of a stop must end as ExportStopped rather than the
                 // ExportError an empty encode gives.
                 if (stop.stop_requested()) return std::nullopt; // between two strips
                 return std::string("bytes");
             };
         },
         true},
        {"before the live encoder starts",
         [](Dependencies& d, std::stop_source& source) {
             // The live encoder, with the stop asked for in the metadata hook. destinationMade
             // being true shows the metadata is read after the destination exists and before the
             // encode runs.
             d.encode = Dependencies::live(Preferences::inMemory(), test::sharedStandardStages()).encode;
             d.metadata = [&source](const fs::path&) {
                 source.request_stop();
                 return std::optional<imageio::ImageMetadata>();
             };
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::stop_source source;
        Dependencies d = fakes(std::make_shared<Seen>());
        c.arrange(d, source);
        // The token comes from the case's stop source, which the arranged dependencies trigger.
        EXPECT_THROW(ExportService::exportImage(d, {}, "/photos/IMG_0001.CR3", dir / "out", ExportFormat::jpeg,
                                                std::nullopt, std::nullopt, source.get_token()),
                     ExportStopped);
        // In the stopped cases that had already made the folder, the folder is left empty.
        EXPECT_EQ(fs::exists(dir / "out"), c.destinationMade);
        if (c.destinationMade) { EXPECT_TRUE(namesIn(dir / "out").empty()); }
    }
}

TEST(ExportService, TheDestinationIsMadeWithItsParentsAtTheUsualPermissions) {
    test::TempDir dir;
    // umask has no read-only form, so it is set to 0 to learn the current mask and then restored
    // at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const fs::path dest = dir / "a" / "b" / "c";
    run(fakes(std::make_shared<Seen>()), dest);
    for (const fs::path& p : {dir / "a", dir / "a" / "b", dest}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // Created folders get 0777 minus the mask. For example, a mask of 022 gives 0755.
        EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask) << p;
    }
    // A file where the folder should be is the file system's error.
    dir.write("file", "x");
    // A file at the destination path surfaces as ExportFileError.
    EXPECT_THROW(run(fakes(std::make_shared<Seen>()), dir / "file"), ExportFileError);
}

TEST(ExportService, SettingsAreReadAnewForEveryPhoto) {
    test::TempDir dir;
    auto seen = std::make_shared<Seen>();
    // 3000 × 2000 is wider than the 2048 long edge set later, so the resize has a visible effect.
    Dependencies d = fakes(seen, 3000, 2000);
    // A quality of 0.5 and a size limit of 800,000 bytes for the first photo.
    ExportCompressionPreferences::persist(ExportCompressionSpec(0.5, 800'000), *d.preferences);
    run(d, dir / "out");
    ExportCompressionPreferences::persist(ExportCompressionSpec(0.3, std::nullopt), *d.preferences);
    ExportResizePreferences::persist({ExportLongEdge::px2048, ExportScreenSharpen::off}, *d.preferences);
    // The same Dependencies as before, yet the new quality, the missing limit and the 2048 long
    // edge all apply, so preferences are read on each export rather than kept from the first.
    run(d, dir / "out");
    // The same stored settings, now with a TIFF. Only its spec is checked.
    run(d, dir / "out", ExportFormat::tiff16);
    ASSERT_EQ(seen->compressions.size(), 3u);
    EXPECT_EQ(seen->compressions[0], ExportCompressionSpec(0.5, 800'000));
    EXPECT_EQ(seen->encodedExtents[0].width, 3000);
    EXPECT_EQ(seen->compressions[1], ExportCompressionSpec(0.3, std::nullopt));
    EXPECT_EQ(seen->encodedExtents[1].width, 2048);
    // TIFF: one encode at 0.92, never under the limit.
    EXPECT_EQ(seen->compressions[2], ExportCompressionSpec(0.92, std::nullopt));
}

TEST(ExportService, TheEnhanceRequestIsNormalisedAndRecorded) {
    test::TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double recipeFactor;
        std::optional<double> scale;
        double deblur;
        double recordedFactor;
        double recordedDeblur;
    };
    // Traced: 0.5 is raised to 1, 7 is capped at 4, and NaN becomes 1. With an explicit scale of
    // 2.0, the 2 wins over the recipe's 4. A deblur of 1.7 is recorded as 1, and -0.2 as 0.
    const std::vector<Case> cases = {
        {0.5, std::nullopt, 0, 1, 0}, {7, std::nullopt, 0, 4, 0},    {nan, std::nullopt, 0, 1, 0}, {4, 2.0, 0, 2, 0},
        {1, std::nullopt, 1.7, 1, 1}, {1, std::nullopt, -0.2, 1, 0},
    };
    for (const auto& c : cases) {
        auto seen = std::make_shared<Seen>();
        EditRecipe recipe;
        recipe.upscale.factor = c.recipeFactor;
        recipe.deblur.strength = c.deblur;
        const auto out = run(fakes(seen, 30, 20), dir / "out", ExportFormat::jpeg, recipe, c.scale);
        EXPECT_EQ(out.processing.request.upscaleFactor, c.recordedFactor) << c.recipeFactor;
        EXPECT_EQ(out.processing.request.deblurStrength, c.recordedDeblur) << c.deblur;
        // Deblur runs once even when the strength is 0.
        ASSERT_EQ(seen->deblurStrengths.size(), 1u);
        // The strength reaches the engine as stored; the engine clamps it.
        EXPECT_EQ(seen->deblurStrengths[0], c.deblur);
        EXPECT_EQ(seen->upscaleFactors[0], c.recordedFactor);
        // For example, the factor 7 is recorded as 4, so the 30-pixel-wide gradient reaches the
        // encoder 120 wide.
        EXPECT_EQ(seen->encodedExtents[0].width, std::round(30 * c.recordedFactor));
    }
}

TEST(ExportService, TheReportSaysWhichPathsRan) {
    test::TempDir dir;
    EditRecipe recipe;
    // Both engines are asked for their AI path.
    recipe.upscale = {2, UpscaleMethod::ai};
    recipe.deblur = {0.5, DeblurMethod::ai};
    const auto out = run(fakes(std::make_shared<Seen>(), 30, 20), dir / "out", ExportFormat::jpeg, recipe);
    // Where the model is missing, each status keeps the requested method and the availability, and
    // names the fallback path that actually ran.
    EXPECT_EQ(out.processing.upscale, (UpscaleEngine::Status{UpscaleMethod::ai, OptionalModelAvailability::modelMissing,
                                                             UpscaleEngine::Path::lanczos}));
    EXPECT_EQ(out.processing.deblur, (DeblurEngine::Status{DeblurMethod::ai, OptionalModelAvailability::modelMissing,
                                                           DeblurEngine::Path::deblurLite}));
    // matches compares the factor and method of the upscale together with the strength and method
    // of the deblur. A change in any one of them, such as the factor 3 or the deblur method, fails
    // the match.
    EXPECT_TRUE(out.processing.request.matches(recipe.upscale, recipe.deblur));
    EXPECT_TRUE(out.processing.request.matches({2, UpscaleMethod::ai}, {0.5, DeblurMethod::ai}));
    EXPECT_FALSE(out.processing.request.matches({3, UpscaleMethod::ai}, recipe.deblur));
    EXPECT_FALSE(out.processing.request.matches(recipe.upscale, {0.5, DeblurMethod::deblurLite}));
}

TEST(ExportService, MatchesComparesTheNormalisedSettings) {
    const ExportService::ProcessingRequest request{4, UpscaleMethod::fast, 1, DeblurMethod::deblurLite};
    // 4.5 normalises to 4 and 1.7 to 1, so the raw settings match the normalised request.
    EXPECT_TRUE(request.matches({4.5, UpscaleMethod::fast}, {1.7, DeblurMethod::deblurLite}));
    EXPECT_FALSE(request.matches({3, UpscaleMethod::fast}, {1, DeblurMethod::deblurLite}));
    // Infinity is treated like NaN and falls back to 1.
    EXPECT_EQ(ExportService::clampScale(std::numeric_limits<double>::infinity()), 1);
    EXPECT_EQ(ExportService::normalizedDeblurStrength(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(ExportService, AFourTimesEnlargementEncodesAtTheEnlargedSize) {
    test::TempDir dir;
    Dependencies d = Dependencies::live(Preferences::inMemory(), test::sharedStandardStages());
    d.render = [](const EditRecipe&, const fs::path&) -> std::optional<image::Image> {
        return test::gradientImage(40, 30);
    };
    for (auto format : {ExportFormat::jpeg, ExportFormat::tiff16}) {
        // An explicit scale of 4 with the fast method, encoded by the live encoder. The two
        // formats have different extensions, so the second run does not collide with the first.
        const auto out = ExportService::exportImage(d, {}, "/x/p.dng", dir / "out", format, 4.0, UpscaleMethod::fast);
        const std::string bytes = test::readFile(out.url);
        const auto info = format == ExportFormat::jpeg ? test::decodeJpegInfo(bytes) : test::decodeTiffInfo(bytes);
        // 40 × 30 enlarged 4 times gives 160 × 120, read back from the written file itself.
        EXPECT_EQ(info.width, 160);
        EXPECT_EQ(info.height, 120);
    }
}

} // namespace
} // namespace vesk
