// Filters against cull metadata, counts, selection commands,
// effectiveSelection and positionLabel, driven through the fake editor host.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Editor/Library/SelectionCommands.h"
#include "Editor/Library/SessionLibrary.h"
#include "LibraryTestSupport.h"

using namespace vesk;
using namespace vesk::test;

namespace {

// Builds a path under /shoot, the folder every library test here uses.
fs::path img(const std::string& name) { return fs::path("/shoot") / name; }

// One image per kind of decision; the name says what its sidecar holds.
const std::vector<fs::path> kImages = {img("none.jpg"),  img("zero.jpg"),   img("zeroLabel.jpg"),
                                       img("three.jpg"), img("reject.jpg"), img("rejectLabel.jpg"),
                                       img("seven.jpg"), img("minus3.jpg")};

// Sidecar decisions per image: none.jpg has no entry, reject.jpg and rejectLabel.jpg have rating
// -1, and minus3.jpg has -3. The tables below show which of these count as keepers and rejects.
CullMetadataMap kMetadata() {
    CullMetadataMap m;
    m.emplace(img("zero.jpg"), CullMetadata(0, std::nullopt));
    m.emplace(img("zeroLabel.jpg"), CullMetadata(0, "Red"));
    m.emplace(img("three.jpg"), CullMetadata(3, std::nullopt));
    m.emplace(img("reject.jpg"), CullMetadata(-1, std::nullopt));
    m.emplace(img("rejectLabel.jpg"), CullMetadata(-1, "Blue"));
    m.emplace(img("seven.jpg"), CullMetadata(7, std::nullopt));
    m.emplace(img("minus3.jpg"), CullMetadata(-3, std::nullopt));
    return m;
}

} // namespace

// Each case sets both filters on a fresh library and compares the visible names in listing order.
TEST(SessionLibraryFilters, VisibilityTable) {
    struct Case {
        bool keepersOnly;
        bool hideRejects;
        std::vector<std::string> visible;
    };
    // With rejects hidden only the two rating -1 images go and minus3.jpg stays. Keepers-only
    // shows the positive ratings and the labelled zero, whatever hideRejects is.
    const std::vector<Case> cases = {
        {false, true, {"none.jpg", "zero.jpg", "zeroLabel.jpg", "three.jpg", "seven.jpg", "minus3.jpg"}},
        {false,
         false,
         {"none.jpg", "zero.jpg", "zeroLabel.jpg", "three.jpg", "reject.jpg", "rejectLabel.jpg", "seven.jpg",
          "minus3.jpg"}},
        {true, true, {"zeroLabel.jpg", "three.jpg", "seven.jpg"}},
        {true, false, {"zeroLabel.jpg", "three.jpg", "seven.jpg"}}, // keepers-only never shows a reject
    };
    for (const auto& c : cases) {
        LibraryFixture f;
        // With reactLikeEditor off, the fake host makes no selection of its own, so only the
        // filters are tested.
        f.host->reactLikeEditor = false;
        f.load(kImages, kMetadata());
        f.library->setKeepersOnly(c.keepersOnly);
        f.library->setHideRejects(c.hideRejects);
        EXPECT_EQ(names(f.library->visibleImages()), c.visible)
            << "keepersOnly " << c.keepersOnly << " hideRejects " << c.hideRejects;
    }
}

TEST(SessionLibraryFilters, CountsWalkTheImagesInOrder) {
    LibraryFixture f;
    f.load(kImages, kMetadata());
    EXPECT_EQ(f.library->keeperCount(), 3); // zeroLabel, three, seven
    // Only the two -1 ratings count as rejects; -3 does not.
    EXPECT_EQ(f.library->rejectCount(), 2);
    // The same URL listed twice counts twice; entries for unlisted URLs never count.
    CullMetadataMap m = kMetadata();
    m.emplace(img("unlisted.jpg"), CullMetadata(5, std::nullopt));
    // three.jpg is listed twice, and unlisted.jpg has metadata but is not listed.
    f.load({img("three.jpg"), img("three.jpg"), img("reject.jpg")}, m);
    EXPECT_EQ(f.library->keeperCount(), 2);
    EXPECT_EQ(f.library->rejectCount(), 1);
    // Rejects are hidden by default, so both three.jpg listings show and reject.jpg does not.
    EXPECT_EQ(names(f.library->visibleImages()), (std::vector<std::string>{"three.jpg", "three.jpg"}));
}

TEST(SessionLibraryFilters, MetadataForAnImageWithoutSidecarIsUndecided) {
    LibraryFixture f;
    f.load(kImages, kMetadata());
    const CullMetadata none = f.library->metadataFor(img("none.jpg"));
    // An image with no metadata entry reads as rating 0 with no label.
    EXPECT_EQ(none, CullMetadata(0, std::nullopt));
    EXPECT_FALSE(none.isKeeper());
    EXPECT_FALSE(none.isReject());
    EXPECT_EQ(f.library->metadataFor(img("three.jpg")).rating, 3);
}

TEST(SessionLibraryFilters, FilterWritesClearTheCacheAndTellTheHostOnlyOnChange) {
    LibraryFixture f;
    f.load(kImages, kMetadata());
    (void)f.library->visibleImages();
    // Reading visibleImages twice rebuilds once; the second read uses the cache.
    const auto rebuilt = f.library->visibleImagesRecomputeCount();
    (void)f.library->visibleImages();
    EXPECT_EQ(f.library->visibleImagesRecomputeCount(), rebuilt); // cached

    int visibleSignals = 0, hideSignals = 0;
    QObject::connect(f.library.get(), &SessionLibrary::visibleImagesChanged, [&] { ++visibleSignals; });
    QObject::connect(f.library.get(), &SessionLibrary::hideRejectsChanged, [&] { ++hideSignals; });

    f.library->setHideRejects(true); // same value: cache cleared, host not told
    EXPECT_EQ(f.host->filterChanges, 0);
    EXPECT_EQ(hideSignals, 0);
    EXPECT_EQ(visibleSignals, 1);
    (void)f.library->visibleImages();
    // The cleared cache is rebuilt on the next read, adding one recompute.
    EXPECT_EQ(f.library->visibleImagesRecomputeCount(), rebuilt + 1);

    f.library->setHideRejects(false); // new value: told once
    // A real change reaches the host once and emits hideRejectsChanged.
    EXPECT_EQ(f.host->filterChanges, 1);
    EXPECT_EQ(hideSignals, 1);
}

TEST(SessionLibraryFilters, FilterChangeMovesTheSelectionLikeTheEditor) {
    LibraryFixture f;
    f.load(kImages, kMetadata());
    // select then commandClick leaves two images selected, with three.jpg mounted.
    SelectionCommands::select(*f.library, img("zero.jpg"));
    SelectionCommands::commandClick(*f.library, img("three.jpg"));
    ASSERT_EQ(f.library->multiSelection().size(), 2u);
    f.library->setKeepersOnly(true); // zero.jpg is hidden now
    EXPECT_EQ(f.host->filterChanges, 1);
    // three.jpg was the mounted image and is still visible, so the selection stays.
    EXPECT_EQ(f.library->selectedURL(), img("three.jpg"));
    EXPECT_EQ(f.library->multiSelection(), (PathSet{img("three.jpg")}));

    SelectionCommands::select(*f.library, img("seven.jpg"));
    f.library->setKeepersOnly(false);
    f.library->setHideRejects(false);
    // Rejects are shown so that reject.jpg can be selected before they are hidden again.
    SelectionCommands::select(*f.library, img("reject.jpg"));
    f.library->setHideRejects(true); // the selected image is hidden: first visible is selected
    EXPECT_EQ(f.library->selectedURL(), img("none.jpg"));
}

TEST(SessionLibraryFilters, HiddenSelectedImageHasEmptyPositionAndIsStillTheEffectiveSelection) {
    LibraryFixture f;
    f.host->reactLikeEditor = false;
    f.load(kImages, kMetadata());
    f.library->setActiveIndex(4); // reject.jpg, hidden by default
    f.library->setMultiSelection(PathSet{img("reject.jpg"), img("rejectLabel.jpg")});
    // The hidden image has no place among the visible ones, so the label is empty.
    EXPECT_EQ(f.library->positionLabel(), "");
    // Both multi-selection members are hidden, so effectiveSelection falls back to the selected
    // image even though it is hidden.
    EXPECT_EQ(names(f.library->effectiveSelection()), (std::vector<std::string>{"reject.jpg"}));
}

TEST(SessionLibrarySelection, EffectiveSelectionTable) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> active;
        std::vector<std::string> multi;
        std::vector<std::string> expected;
    };
    // The rows cover the order of visible members, the dropping of hidden ones, and the fallback
    // to the selected image when the multi-selection is empty or fully hidden.
    const std::vector<Case> cases = {
        {"visible multi in visible order",
         0,
         {"seven.jpg", "zero.jpg", "three.jpg"},
         {"zero.jpg", "three.jpg", "seven.jpg"}},
        {"hidden members left out", 0, {"reject.jpg", "three.jpg"}, {"three.jpg"}},
        {"fully hidden multi falls back to selected", 1, {"reject.jpg"}, {"zero.jpg"}},
        {"empty multi falls back to selected", 3, {}, {"three.jpg"}},
        {"hidden selected image still returned", 4, {}, {"reject.jpg"}},
        {"nothing selected, nothing multi", std::nullopt, {}, {}},
        {"nothing selected, multi visible", std::nullopt, {"none.jpg"}, {"none.jpg"}},
    };
    for (const auto& c : cases) {
        LibraryFixture f;
        f.host->reactLikeEditor = false;
        f.load(kImages, kMetadata());
        // Without an active index nothing is selected, since loading with reactLikeEditor off
        // leaves the selection empty.
        if (c.active) f.library->setActiveIndex(*c.active);
        PathSet multi;
        for (const auto& n : c.multi) multi.insert(img(n));
        f.library->setMultiSelection(multi);
        EXPECT_EQ(names(f.library->effectiveSelection()), c.expected) << c.name;
    }
}

TEST(SessionLibrarySelection, PositionLabel) {
    LibraryFixture f;
    std::vector<fs::path> twelve;
    // p1 to p12 are listed, then p13 is added, with p3 as the only reject.
    for (int k = 1; k <= 12; ++k) twelve.push_back(img(std::string("p").append(std::to_string(k)).append(".jpg")));
    CullMetadataMap m;
    m.emplace(img("p3.jpg"), CullMetadata(-1, std::nullopt));
    twelve.push_back(img("p13.jpg")); // 13 images, the reject hidden: 12 visible
    f.load(twelve, m);
    SelectionCommands::select(*f.library, img("p4.jpg"));
    // With p3 hidden, p4 is the third of 12 visible images.
    EXPECT_EQ(f.library->positionLabel(), "3 / 12");
    SelectionCommands::select(*f.library, img("p3.jpg"));
    EXPECT_EQ(f.library->positionLabel(), "");
}

TEST(SessionLibrarySelection, SetActiveIndexIgnoresOutOfRange) {
    LibraryFixture f;
    f.host->reactLikeEditor = false;
    f.load(kImages, kMetadata());
    f.library->setActiveIndex(2);
    f.library->setActiveIndex(-1);
    // Index -1 and one past the end are both ignored, keeping 2.
    f.library->setActiveIndex(static_cast<std::int64_t>(kImages.size()));
    EXPECT_EQ(f.library->selectionIndex(), 2);
}

// Each row applies one command to the state left by the previous row of its script.
TEST(SessionLibrarySelection, CommandScripts) {
    using Op = std::function<void(SessionLibrary&)>;
    // Each step names its command and gives the expected selected image, multi-selection and
    // anchor after it, all as file names.
    struct Step {
        const char* what;
        Op op;
        std::optional<std::string> selected;
        std::vector<std::string> multi;
        std::optional<std::string> anchor;
    };
    // Each helper wraps one SelectionCommands call or filter write with its argument into an Op;
    // sel picks by index.
    auto sel = [](std::int64_t i) { return [i](SessionLibrary& l) { SelectionCommands::select(l, i); }; };
    auto cmd = [](std::string n) { return [n](SessionLibrary& l) { SelectionCommands::commandClick(l, img(n)); }; };
    auto shift = [](std::string n) { return [n](SessionLibrary& l) { SelectionCommands::shiftClick(l, img(n)); }; };
    auto stepBy = [](std::int64_t d) { return [d](SessionLibrary& l) { SelectionCommands::step(l, d); }; };
    auto all = [](SessionLibrary& l) { SelectionCommands::selectAllShown(l); };
    auto clear = [](SessionLibrary& l) { SelectionCommands::clearMultiSelection(l); };
    auto filter = [](bool keepers) { return [keepers](SessionLibrary& l) { l.setKeepersOnly(keepers); }; };

    // Shift-click ranges run from the anchor over visible images only, so reject.jpg and
    // rejectLabel.jpg between three.jpg and seven.jpg are left out. Shift-clicking a hidden image
    // changes nothing. Stepping from no selection goes to the first or last visible image and
    // clamps at the ends.
    const std::vector<std::vector<Step>> scripts = {
        {
            {"select 1", sel(1), "zero.jpg", {"zero.jpg"}, "zero.jpg"},
            {"select out of range", sel(99), "zero.jpg", {"zero.jpg"}, "zero.jpg"},
            {"cmd-click adds", cmd("three.jpg"), "three.jpg", {"zero.jpg", "three.jpg"}, "three.jpg"},
            {"cmd-click removes, still mounted", cmd("three.jpg"), "three.jpg", {"zero.jpg"}, "three.jpg"},
            {"cmd-click unlisted", cmd("nope.jpg"), "three.jpg", {"zero.jpg"}, "three.jpg"},
            {"shift-click range over visible",
             shift("seven.jpg"),
             "seven.jpg",
             {"three.jpg", "seven.jpg"},
             "three.jpg"},
            {"shift-click backwards",
             shift("none.jpg"),
             "none.jpg",
             {"none.jpg", "zero.jpg", "zeroLabel.jpg", "three.jpg"},
             "three.jpg"},
            {"shift-click hidden does nothing",
             shift("reject.jpg"),
             "none.jpg",
             {"none.jpg", "zero.jpg", "zeroLabel.jpg", "three.jpg"},
             "three.jpg"},
            {"clear multi", clear, "none.jpg", {"none.jpg"}, "none.jpg"},
        },
        {
            {"previous from nothing goes to last visible", stepBy(-1), "minus3.jpg", {"minus3.jpg"}, "minus3.jpg"},
            {"next clamps at the end", stepBy(1), "minus3.jpg", {"minus3.jpg"}, "minus3.jpg"},
            {"previous skips hidden", stepBy(-1), "seven.jpg", {"seven.jpg"}, "seven.jpg"},
            {"previous", stepBy(-1), "three.jpg", {"three.jpg"}, "three.jpg"},
            {"select all shown keeps the visible selection",
             all,
             "three.jpg",
             {"none.jpg", "zero.jpg", "zeroLabel.jpg", "three.jpg", "seven.jpg", "minus3.jpg"},
             "three.jpg"},
        },
        {
            {"next from nothing goes to first visible", stepBy(1), "none.jpg", {"none.jpg"}, "none.jpg"},
            {"keepers only hides it: first visible selected",
             filter(true),
             "zeroLabel.jpg",
             {"zeroLabel.jpg"},
             "zeroLabel.jpg"},
            {"select all shown", all, "zeroLabel.jpg", {"zeroLabel.jpg", "three.jpg", "seven.jpg"}, "zeroLabel.jpg"},
            {"step back clamps at the start", stepBy(-5), "zeroLabel.jpg", {"zeroLabel.jpg"}, "zeroLabel.jpg"},
        },
        {
            {"shift-click without anchor or selection selects one",
             shift("three.jpg"),
             "three.jpg",
             {"three.jpg"},
             std::nullopt},
        },
    };
    for (std::size_t s = 0; s < scripts.size(); ++s) {
        LibraryFixture f;
        f.host->reactLikeEditor = false; // every script starts with nothing selected
        f.load(kImages, kMetadata());
        // From here on, the fake host reacts to selection changes like the editor.
        f.host->reactLikeEditor = true;
        for (const auto& step : scripts[s]) {
            step.op(*f.library);
            const auto selected = f.library->selectedURL();
            EXPECT_EQ(selected ? std::optional<std::string>(selected->filename().string()) : std::nullopt,
                      step.selected)
                << "script " << s << ": " << step.what;
            // Visible members are listed in visible order, then any hidden members with a hidden:
            // prefix, so a stray hidden member fails the step.
            std::vector<std::string> multi;
            for (const auto& p : f.library->visibleImages()) {
                if (f.library->multiSelection().count(p)) multi.push_back(p.filename().string());
            }
            for (const auto& p : f.library->multiSelection()) {
                if (!f.library->isVisible(p)) multi.push_back("hidden:" + p.filename().string());
            }
            EXPECT_EQ(multi, step.multi) << "script " << s << ": " << step.what;
            const auto anchor = f.library->selectionAnchor();
            EXPECT_EQ(anchor ? std::optional<std::string>(anchor->filename().string()) : std::nullopt, step.anchor)
                << "script " << s << ": " << step.what;
        }
    }
}

TEST(SessionLibrarySelection, EqualWritesDoNotNotify) {
    LibraryFixture f;
    int multi = 0, anchor = 0, index = 0;
    QObject::connect(f.library.get(), &SessionLibrary::multiSelectionChanged, [&] { ++multi; });
    QObject::connect(f.library.get(), &SessionLibrary::selectionAnchorChanged, [&] { ++anchor; });
    QObject::connect(f.library.get(), &SessionLibrary::selectionIndexChanged, [&] { ++index; });
    f.load(kImages, kMetadata()); // selects none.jpg through the fake editor
    EXPECT_EQ(multi, 1);
    EXPECT_EQ(anchor, 1);
    EXPECT_EQ(index, 1);
    // Selecting the already selected image writes equal values, so none of the three signals fire
    // again.
    SelectionCommands::select(*f.library, std::int64_t{0});
    EXPECT_EQ(multi, 1);
    EXPECT_EQ(anchor, 1);
    EXPECT_EQ(index, 1);
    // Byte-different spellings are different images.
    f.library->setSelectionAnchor(fs::path("/shoot//none.jpg"));
    EXPECT_EQ(anchor, 2);
}

TEST(SessionLibrarySession, ResetEmptiesButKeepsFiltersAndSelectionSet) {
    LibraryFixture f;
    f.load(kImages, kMetadata());
    f.library->setHideRejects(false);
    f.library->setKeepersOnly(true);
    // reset keeps the filters and the multi-selection set.
    const PathSet multi = f.library->multiSelection();
    f.library->reset();
    EXPECT_FALSE(f.library->folder());
    EXPECT_TRUE(f.library->images().empty());
    EXPECT_FALSE(f.library->selectionIndex());
    EXPECT_TRUE(f.library->metadata().empty());
    EXPECT_EQ(f.library->keeperCount(), 0);
    EXPECT_FALSE(f.library->hideRejects());
    EXPECT_TRUE(f.library->keepersOnly());
    EXPECT_EQ(f.library->multiSelection(), multi);
    // The kept multi-selection members are no longer listed and no image is selected, so
    // effectiveSelection is empty.
    EXPECT_TRUE(f.library->effectiveSelection().empty());
    EXPECT_EQ(f.library->positionLabel(), "");
}

TEST(SessionLibrarySession, MountSyntheticForPerf) {
    LibraryFixture f;
    f.library->mountSyntheticForPerf("/perf/base.dng");
    // The folder is the parent of the single synthetic image, which is both listed and selected.
    EXPECT_EQ(f.library->folder(), fs::path("/perf"));
    EXPECT_EQ(f.library->images(), std::vector<fs::path>{"/perf/base.dng"});
    EXPECT_EQ(f.library->selectedURL(), fs::path("/perf/base.dng"));
}
