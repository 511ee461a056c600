/*
 * Stands in for the shell's editor host, so shell tests can drive it without a real editor. Tests
 * set the public fields directly, or through setStage and select, which also emit the signals the
 * shell listens for. The overridden queries read those fields back. An open marks a folder present
 * and an open under way, and whenOpenFinished actions then wait until the test calls finishOpen.
 * openFiles keeps each adoption callback, and the test calls it later with a result of its own
 * choosing.
 */
#pragma once
// A scripted editor for the shell's tests: stage inputs set by the test, every call
// recorded in order, flush answers taken from a queue.

#include <deque>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "App/Shell/ShellEditorHost.h"
#include "Engine/Recipe/AdjustmentDescriptor.h"

namespace vesk::test {

class FakeEditorHost final : public ShellEditorHost {
public:
    bool folder = false, opening = false, images = false;
    std::optional<std::filesystem::path> shownFolder;
    bool undoable = false, redoable = false;
    bool saveFailed = false;
    std::optional<std::string> saveDetail;
    std::deque<std::vector<std::string>> flushAnswers; // empty: nothing fails
    std::vector<std::string> calls;
    std::vector<std::function<void()>> openWaiters;
    bool openUnderWay = false;
    std::vector<std::function<void(HandoffAdoptionResult)>> adoptions;
    std::optional<std::filesystem::path> selected;

    void setStage(bool f, bool o, bool i) {
        folder = f, opening = o, images = i;
        emit stageInputsChanged();
    }

    bool hasFolder() const override { return folder; }
    bool isOpeningFolder() const override { return opening; }
    bool hasImages() const override { return images; }
    std::optional<std::filesystem::path> photoFolder() const override { return shownFolder; }
    // Runs the action at once unless an open is under way. Otherwise it waits in openWaiters until
    // finishOpen.
    void whenOpenFinished(std::function<void()> action) override {
        if (openUnderWay)
            openWaiters.push_back(std::move(action));
        else
            action();
    }
    void finishOpen() {
        openUnderWay = false;
        // The list is moved out first, so openWaiters is empty while the waiters run. A waiter
        // that calls open and queues again adds to a fresh list, and the loop never walks a vector
        // that grows under it.
        auto waiters = std::move(openWaiters);
        for (auto& w : waiters) w();
    }
    void open(const std::filesystem::path& f) override {
        calls.push_back(fmt::format("open {}", f.string()));
        folder = true;
        openUnderWay = true;
    }
    bool importExternalURLs(const QList<QUrl>& urls) override {
        std::string text = "import";
        for (const auto& u : urls) text += fmt::format(" {}", u.toLocalFile().toStdString());
        calls.push_back(text);
        return true;
    }
    void openFiles(const std::vector<std::filesystem::path>& files, const std::optional<std::filesystem::path>& select,
                   std::function<void(HandoffAdoptionResult)> adoption) override {
        std::string text = "openFiles";
        for (const auto& f : files) text += " " + f.string();
        // "-" marks no selection, so the recorded line always ends with a token after "select".
        calls.push_back(text + " select " + (select ? select->string() : "-"));
        adoptions.push_back(std::move(adoption));
    }
    std::optional<std::filesystem::path> selectedPhoto() const override { return selected; }
    void select(std::optional<std::filesystem::path> photo) {
        selected = std::move(photo);
        emit selectionChanged();
    }
    bool canUndo() const override { return undoable; }
    bool canRedo() const override { return redoable; }
    void undo() override { calls.push_back("undo"); }
    void redo() override { calls.push_back("redo"); }
    bool recipeSaveFailed() const override { return saveFailed; }
    std::optional<std::string> recipeSaveFailureDetail() const override { return saveDetail; }
    void endPreservingLook() override { calls.push_back("endPreservingLook"); }
    // The call is recorded before the answer is chosen, so a flush shows in calls even when it
    // reports nothing.
    std::vector<std::string> flush() override {
        calls.push_back("flush");
        if (flushAnswers.empty()) return {};
        auto next = flushAnswers.front();
        flushAnswers.pop_front();
        return next;
    }
    void setAdjustmentValue(const AdjustmentDescriptor& d, double v) override {
        // Six decimals give the value fixed text for the tests to compare: 0.5 on a descriptor
        // named n records "set n 0.500000".
        calls.push_back(fmt::format("set {} {:.6f}", d.name, v));
    }
    void setAdjustingSlider(bool adjusting) override { calls.push_back(adjusting ? "press" : "release"); }
    void injectSyntheticBaseForPerf() override { calls.push_back("synthetic"); }
    void setStatusMessage(std::optional<std::string> m) override {
        // A cleared message records as "status -".
        calls.push_back(fmt::format("status {}", m.value_or("-")));
    }
};

} // namespace vesk::test
