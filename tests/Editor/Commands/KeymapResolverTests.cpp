/*
 * Exercises KeymapResolver, which layers per-command chord overrides on the default table, checks
 * each chord for conflicts, persists the overrides as JSON and announces changes through Qt
 * signals. A Harness builds a resolver on a file in a temporary folder and counts the
 * overridesChanged and saveFailed signals. The tests cover conflict messages, assigning and
 * clearing overrides, refusals for chords that are taken, desktop-reserved or help-only, and
 * dropping conflicts at load. They also cover when writes happen, failed saves, slots reading
 * during a signal, lookups from other threads, and the order of occupancy rules.
 */
#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Editor/Commands/KeymapResolver.h"
#include "TestSupport/TempDir.h"

#include "CommandsTestSupport.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::C;

// A resolver on a file in a temporary folder, counting its signals.
struct Harness {
    explicit Harness(const std::string& fileText = {}) {
        // An empty text creates no file, so the resolver starts from the defaults.
        if (!fileText.empty()) dir.write("keymap.json", fileText);
        resolver = std::make_unique<KeymapResolver>(file());
        // The lambdas capture this, so a Harness must not be moved after construction.
        QObject::connect(resolver.get(), &KeymapResolver::overridesChanged, [this] { ++changes; });
        QObject::connect(resolver.get(), &KeymapResolver::saveFailed, [this] { ++failures; });
    }
    fs::path file() const { return dir / "keymap.json"; }
    std::string text() const { return fs::exists(file()) ? test::readFile(file()) : std::string("<none>"); }

    test::TempDir dir;
    std::unique_ptr<KeymapResolver> resolver;
    int changes = 0;
    int failures = 0;
};

TEST(KeymapConflict, SaysItsMessageExactly) {
    EXPECT_EQ(KeymapConflict::occupied(CommandID::copyLook).message(), "Already used by \u201cCopy Settings\u201d");
    EXPECT_EQ(KeymapConflict::catalogOnly(CatalogRowID::openFolder).message(), "Used by \u201cOpen Folder\u2026\u201d");
    EXPECT_EQ(KeymapConflict::systemReserved().message(), "Reserved by the desktop");
    EXPECT_EQ(KeymapConflict::unbindable().message(), "This key can\u2019t be used as a shortcut");
}

TEST(KeymapResolver, ResolvesDefaultsAndAppliesAFreeChord) {
    Harness h;
    EXPECT_FALSE(h.resolver->hasAnyOverride());
    EXPECT_EQ(h.resolver->resolvedChord(CommandID::showBefore), C::letter("b"));
    EXPECT_EQ(h.resolver->resolvedCommands(), EditorCommandMap::commands());

    const CommandChord ctrlK = C::letter("k", C::command);
    // A free chord returns applied and updates the resolved entry. It also writes the whole
    // override map as two-space-indented JSON with a trailing newline and emits exactly one
    // change.
    EXPECT_EQ(h.resolver->setOverride(CommandID::showBefore, ctrlK), KeymapAssignment::applied());
    EXPECT_EQ(h.resolver->resolvedChord(CommandID::showBefore), ctrlK);
    EXPECT_EQ(h.resolver->resolved(CommandID::showBefore),
              EditorCommandMap::command(CommandID::showBefore).withChord(ctrlK));
    EXPECT_TRUE(h.resolver->hasOverride(CommandID::showBefore));
    EXPECT_EQ(h.text(), "{\n  \"showBefore\": \"cmd+k\"\n}\n");
    EXPECT_EQ(h.changes, 1);
    EXPECT_EQ(h.failures, 0);
    // Group 1, row 1 is the B row of the View group, which now shows Ctrl+K.
    EXPECT_EQ(h.resolver->catalogGroups()[1].entries[1].keys, "Ctrl+K");

    // The same chord again is applied and written again.
    fs::remove(h.file());
    EXPECT_EQ(h.resolver->setOverride(CommandID::showBefore, ctrlK), KeymapAssignment::applied());
    EXPECT_EQ(h.text(), "{\n  \"showBefore\": \"cmd+k\"\n}\n");
}

TEST(KeymapResolver, TheDefaultChordClearsTheOverride) {
    Harness h(R"({"showBefore": "cmd+k"})");
    // Setting a command's own default removes its override, writes "{}\n" and signals. With no
    // override present it gives the same result but neither writes nor signals, so changes stays
    // 1.
    EXPECT_EQ(h.resolver->setOverride(CommandID::showBefore, C::letter("b")), KeymapAssignment::clearedToDefault());
    EXPECT_FALSE(h.resolver->hasOverride(CommandID::showBefore));
    EXPECT_EQ(h.text(), "{}\n");
    EXPECT_EQ(h.changes, 1);

    // Without an override: the same answer, and nothing is written.
    fs::remove(h.file());
    EXPECT_EQ(h.resolver->setOverride(CommandID::showBefore, C::letter("b")), KeymapAssignment::clearedToDefault());
    EXPECT_EQ(h.text(), "<none>");
    EXPECT_EQ(h.changes, 1);
}

TEST(KeymapResolver, RefusesAChordAnotherCommandHas) {
    Harness h;
    // Ctrl+Shift+C is copyLook's default, so the refusal names copyLook and leaves memory, the
    // disk and the signal count untouched.
    const auto result = h.resolver->setOverride(CommandID::showBefore, C::letter("c", {C::command, C::shift}));
    EXPECT_EQ(result, KeymapAssignment::rejected(KeymapConflict::occupied(CommandID::copyLook)));
    EXPECT_EQ(result.conflict->message(), "Already used by \u201cCopy Settings\u201d");
    EXPECT_FALSE(h.resolver->hasAnyOverride());
    EXPECT_EQ(h.text(), "<none>");
    EXPECT_EQ(h.changes, 0);
}

TEST(KeymapResolver, RefusesTheDesktopsChords) {
    Harness h;
    const auto& reserved = KeymapResolver::systemReservedChords();
    // There are ten reserved chords, each refused for autoTone; displayKeys renders them in
    // declaration order.
    ASSERT_EQ(reserved.size(), 10u);
    std::vector<std::string> shown;
    for (const CommandChord& chord : reserved) {
        shown.push_back(chord.displayKeys());
        EXPECT_EQ(h.resolver->setOverride(CommandID::autoTone, chord),
                  KeymapAssignment::rejected(KeymapConflict::systemReserved()));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Ctrl+Q", "Ctrl+W", "Ctrl+,", "Ctrl+X", "Ctrl+C", "Ctrl+V", "Alt+Tab",
                                               "Alt+Space", "Ctrl+Alt+T", "Ctrl+Alt+L"}));
    EXPECT_FALSE(h.resolver->hasAnyOverride());
    EXPECT_EQ(h.text(), "<none>");
}

TEST(KeymapResolver, RefusesHelpOnlyChords) {
    Harness h;
    struct Row {
        CommandChord chord;
        CatalogRowID row;
    };
    const std::vector<Row> rows = {
        {C::tab(), CatalogRowID::maskChipTab},
        {CommandChord(C::Key::tab(), C::shift), CatalogRowID::maskChipTab},
        {C::letter("o", C::command), CatalogRowID::openFolder},
        {C::letter("e", C::command), CatalogRowID::exportPhotos},
        {C::letter("/", C::command), CatalogRowID::shortcutHelp},
        {C::letter("z", {C::command, C::shift}), CatalogRowID::undoRedo},
    };
    // Each help-only binding is refused with the catalog row that lists it. Tab and Shift+Tab both
    // point to the mask-chip row.
    for (const Row& row : rows)
        EXPECT_EQ(h.resolver->setOverride(CommandID::syncSettings, row.chord),
                  KeymapAssignment::rejected(KeymapConflict::catalogOnly(row.row)))
            << row.chord.token();

    // The left arrow: first another command has it; once it moves off, the slider keeps it.
    EXPECT_EQ(h.resolver->setOverride(CommandID::syncSettings, C::left()),
              KeymapAssignment::rejected(KeymapConflict::occupied(CommandID::previousImage)));
    EXPECT_EQ(h.resolver->setOverride(CommandID::previousImage, C::letter(",")), KeymapAssignment::applied());
    EXPECT_EQ(h.resolver->setOverride(CommandID::syncSettings, C::left()),
              KeymapAssignment::rejected(KeymapConflict::catalogOnly(CatalogRowID::sliderArrows)));
    EXPECT_EQ(h.resolver->setOverride(CommandID::previousImage, C::left()), KeymapAssignment::clearedToDefault());
    EXPECT_FALSE(h.resolver->hasAnyOverride());
}

// Returning a command to its default must not let two commands share a key.
TEST(KeymapResolver, RefusesADefaultAnotherCommandTookMeanwhile) {
    Harness h;
    ASSERT_EQ(h.resolver->setOverride(CommandID::showBefore, C::letter("k", C::command)), KeymapAssignment::applied());
    ASSERT_EQ(h.resolver->setOverride(CommandID::toggleHistogram, C::letter("b")), KeymapAssignment::applied());
    const std::string before = h.text();
    const int changes = h.changes;

    // toggleHistogram now holds B, so returning showBefore to B is refused by both setOverride and
    // reset, with no write and no signal.
    EXPECT_EQ(h.resolver->setOverride(CommandID::showBefore, C::letter("b")),
              KeymapAssignment::rejected(KeymapConflict::occupied(CommandID::toggleHistogram)));
    EXPECT_EQ(h.resolver->reset(CommandID::showBefore),
              KeymapReset::rejected(KeymapConflict::occupied(CommandID::toggleHistogram)));
    EXPECT_EQ(h.resolver->resolvedChord(CommandID::showBefore), C::letter("k", C::command));
    EXPECT_EQ(h.text(), before);
    EXPECT_EQ(h.changes, changes);

    // Once the other command moves on, the way back is free.
    ASSERT_EQ(h.resolver->setOverride(CommandID::toggleHistogram, C::letter("j")), KeymapAssignment::applied());
    EXPECT_EQ(h.resolver->reset(CommandID::showBefore), KeymapReset::removed());
    EXPECT_EQ(h.resolver->resolvedChord(CommandID::showBefore), C::letter("b"));
}

TEST(KeymapResolver, LoadDropsConflictingOverrides) {
    struct Row {
        std::string file;
        KeymapOverrides expected;
    };
    // Loading drops every override involved in a clash and keeps the rest. A command's default
    // counts as taken unless the same file moves that command off it, whatever the member order.
    const std::vector<Row> rows = {
        // Two commands claim one chord: neither keeps it.
        {R"({"showBefore": "cmd+k", "autoTone": "cmd+k", "deselect": "cmd+j"})",
         {{CommandID::deselect, C::letter("j", C::command)}}},
        // Another, unchanged command's default.
        {R"({"showBefore": "h"})", {}},
        // ... but free once that command has moved, whatever the order of the members.
        {R"({"showBefore": "h", "toggleHistogram": "j"})",
         {{CommandID::showBefore, C::letter("h")}, {CommandID::toggleHistogram, C::letter("j")}}},
        {R"({"toggleHistogram": "j", "showBefore": "h"})",
         {{CommandID::showBefore, C::letter("h")}, {CommandID::toggleHistogram, C::letter("j")}}},
        // Reserved and help-only chords.
        {R"({"autoTone": "cmd+w", "resetRecipe": "cmd+/", "copyLook": "tab"})", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        Harness h(row.file);
        EXPECT_EQ(h.resolver->overrides(), row.expected);
        // Dropping happens in memory: the file is as it was.
        EXPECT_EQ(h.text(), row.file);
    }
}

TEST(KeymapResolver, ResetWritesOnlyWhenSomethingWasRemovedResetAllAlways) {
    Harness h;
    // reset on a command without an override returns hadNoOverride, which tests false, and writes
    // nothing.
    EXPECT_EQ(h.resolver->reset(CommandID::autoTone), KeymapReset::hadNoOverride());
    EXPECT_FALSE(h.resolver->reset(CommandID::autoTone));
    EXPECT_EQ(h.text(), "<none>");

    // resetAll writes "{}\n" even with nothing to remove, but then emits no change. The final
    // count of 4 comes from set, reset, set and resetAll, one change each.
    h.resolver->resetAll();
    EXPECT_EQ(h.text(), "{}\n");
    EXPECT_EQ(h.changes, 0);

    ASSERT_EQ(h.resolver->setOverride(CommandID::autoTone, C::letter("t", C::command)), KeymapAssignment::applied());
    EXPECT_TRUE(h.resolver->reset(CommandID::autoTone));
    EXPECT_EQ(h.text(), "{}\n");
    ASSERT_EQ(h.resolver->setOverride(CommandID::autoTone, C::letter("t", C::command)), KeymapAssignment::applied());
    h.resolver->resetAll();
    EXPECT_FALSE(h.resolver->hasAnyOverride());
    EXPECT_EQ(h.text(), "{}\n");
    EXPECT_EQ(h.changes, 4);
}

TEST(KeymapResolver, ReloadPicksUpAnEditWithoutWriting) {
    Harness h(R"({"autoTone": "cmd+t"})");
    const std::string edited = R"({"deselect": "cmd+j", "pasteLook": "cmd+d"})";
    h.dir.write("keymap.json", edited);
    // Reload reads the edited file into memory and emits one change without rewriting the file.
    // pasteLook keeps cmd+d because deselect, whose default that is, moves to cmd+j in the same
    // file.
    h.resolver->reloadFromDisk();
    // deselect moved off Ctrl+D, so pasteLook may take it.
    EXPECT_EQ(h.resolver->overrides(), (KeymapOverrides{{CommandID::deselect, C::letter("j", C::command)},
                                                        {CommandID::pasteLook, C::letter("d", C::command)}}));
    EXPECT_EQ(h.text(), edited);
    EXPECT_EQ(h.changes, 1);
}

TEST(KeymapResolver, ReportsAFailedSaveAndKeepsTheChange) {
    test::TempDir dir;
    dir.write("blocker", "a file");
    // The parent path is a regular file, so saving fails. setOverride still applies in memory,
    // emits saveFailed once and records fileWriteFailed.
    KeymapResolver resolver(dir / "blocker" / "keymap.json");
    int failures = 0;
    QObject::connect(&resolver, &KeymapResolver::saveFailed, [&] { ++failures; });

    EXPECT_EQ(resolver.setOverride(CommandID::autoTone, C::letter("t", C::command)), KeymapAssignment::applied());
    EXPECT_EQ(resolver.resolvedChord(CommandID::autoTone), C::letter("t", C::command));
    EXPECT_EQ(failures, 1);
    ASSERT_TRUE(resolver.lastSaveError().has_value());
    EXPECT_EQ(resolver.lastSaveError()->code, ErrorCode::fileWriteFailed);
}

TEST(KeymapResolver, ASuccessfulSaveClearsTheLastError) {
    test::TempDir dir;
    const fs::path blocker = dir.write("blocker", "a file");
    KeymapResolver resolver(dir / "blocker" / "keymap.json");
    // resetAll is used because it writes even when nothing changed. The first call records an
    // error; the second, after the blocker is removed, clears it.
    resolver.resetAll();
    ASSERT_TRUE(resolver.lastSaveError().has_value());
    fs::remove(blocker);
    resolver.resetAll();
    EXPECT_FALSE(resolver.lastSaveError().has_value());
}

// A slot that reads chords while the change is announced must not find the lock held.
TEST(KeymapResolver, SlotsMayReadChordsDuringTheSignal) {
    test::TempDir dir;
    dir.write("blocker", "a file");
    KeymapResolver resolver(dir / "blocker" / "keymap.json");
    std::vector<std::string> seen;
    QObject::connect(&resolver, &KeymapResolver::overridesChanged, [&] {
        seen.push_back(resolver.resolvedChord(CommandID::autoTone).token());
        (void)resolver.catalogGroups();
    });
    QObject::connect(&resolver, &KeymapResolver::saveFailed,
                     [&] { seen.push_back(resolver.lastSaveError() ? "failed" : "?"); });
    // overridesChanged is delivered before saveFailed, and both slots call back into the resolver
    // from inside the signal; the order in seen pins this.
    resolver.setOverride(CommandID::autoTone, C::letter("t", C::command));
    EXPECT_EQ(seen, (std::vector<std::string>{"cmd+t", "failed"}));
}

// Lookups from other threads see either chord, never a torn or missing one.
TEST(KeymapResolver, LookupsAreSafeFromOtherThreads) {
    Harness h;
    const CommandChord moved = C::letter("t", C::command);
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    // Three readers poll resolvedChord and overrides() while the main thread toggles autoTone 50
    // times. Any chord other than the default or cmd+t counts as odd, and after the last reset no
    // override remains.
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const CommandChord chord = h.resolver->resolvedChord(CommandID::autoTone);
                if (chord != moved && chord != KeymapResolver::defaultChord(CommandID::autoTone)) ++odd;
                (void)h.resolver->overrides();
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        h.resolver->setOverride(CommandID::autoTone, moved);
        h.resolver->reset(CommandID::autoTone);
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_FALSE(h.resolver->hasAnyOverride());
}

TEST(KeymapResolver, OccupancyFollowsTheRulesInOrder) {
    ResolvedChords resolved;
    // The default chords are built directly, so occupancy can be probed statically without a
    // resolver.
    for (const EditorCommand& entry : EditorCommandMap::commands()) resolved.emplace(entry.id, entry.chord);
    // Another command first, even where a help-only binding lists the chord too.
    EXPECT_EQ(KeymapResolver::occupancy(C::left(), CommandID::autoTone, resolved),
              KeymapConflict::occupied(CommandID::previousImage));
    // For previousImage itself, Left skips the owner and falls through to the slider's help-only
    // row.
    EXPECT_EQ(KeymapResolver::occupancy(C::left(), CommandID::previousImage, resolved),
              KeymapConflict::catalogOnly(CatalogRowID::sliderArrows));
    // Once autoTone holds Ctrl+Q, deselect is told autoTone has it, while autoTone itself meets
    // the reserved check; Ctrl+K is free and gives nullopt.
    resolved.insert_or_assign(CommandID::autoTone, C::letter("q", C::command));
    EXPECT_EQ(KeymapResolver::occupancy(C::letter("q", C::command), CommandID::deselect, resolved),
              KeymapConflict::occupied(CommandID::autoTone));
    EXPECT_EQ(KeymapResolver::occupancy(C::letter("q", C::command), CommandID::autoTone, resolved),
              KeymapConflict::systemReserved());
    EXPECT_EQ(KeymapResolver::occupancy(C::letter("k", C::command), CommandID::autoTone, resolved), std::nullopt);
}

} // namespace
} // namespace vesk
