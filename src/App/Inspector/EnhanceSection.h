#pragma once
// The "Enhance" block of the develop inspector: enlargement, noise reduction and
// deblur for export, the captions saying what the next or last export does, and the
// "Optional models" block that installs the two model packages from local folders and
// shows the models folder in the file manager.
//
// Every control writes through the editor; the section keeps only its own view state
// (the installation in progress, the last message, the disclosure). The installed
// state is read from disk on every evaluation. An install runs on a worker thread that
// the section owns (closing it waits for the install); its outcome comes back through
// the main queue and reaches the section only while it still exists.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <QWidget>

#include "Editor/Enhance/EnhancePresentation.h"
#include "Engine/Models/ModelCatalogue.h"

class QAbstractButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

namespace vesk {

class DevelopModel;
class MainQueue;

struct EnhanceSnapshot {
    UpscaleSpec upscale;
    DeblurSpec deblur;
    std::optional<ExportProcessingReport> report;
    std::optional<std::string> upscaleOutputLabel;
    double denoiseAmount = 0;
    bool isRaw = false;
    friend bool operator==(const EnhanceSnapshot& a, const EnhanceSnapshot& b) {
        return a.upscale.factor == b.upscale.factor && a.upscale.method == b.upscale.method &&
               a.deblur.strength == b.deblur.strength && a.deblur.method == b.deblur.method && a.report == b.report &&
               a.upscaleOutputLabel == b.upscaleOutputLabel && a.denoiseAmount == b.denoiseAmount &&
               a.isRaw == b.isRaw;
    }
};

// What the folder chooser gave: a folder, a cancel, or an error of the chooser itself.
struct ModelFolderChoice {
    enum class Kind { chosen, cancelled, failed };
    Kind kind = Kind::cancelled;
    std::filesystem::path folder;
};
using ModelFolderChooser = std::function<ModelFolderChoice(QWidget* parent, models::Model model)>;
// A modal folder dialog for one package folder.
ModelFolderChoice chooseModelFolderWithDialog(QWidget* parent, models::Model model);

class EnhanceSection : public QWidget {
    Q_OBJECT
public:
    EnhanceSection(DevelopModel& develop, MainQueue& queue, ModelFolderChooser chooser = chooseModelFolderWithDialog,
                   QWidget* parent = nullptr);

    // Returns at once when the snapshot and the view state are unchanged.
    void apply(const EnhanceSnapshot& snapshot);

    // A row's button: asks for a package folder and installs it.
    void requestInstall(models::Model model);
    // The chooser's answer for the model whose button asked.
    void handleModelImport(const ModelFolderChoice& choice);
    // Prepares the models folder and shows it; nothing when it cannot be prepared.
    void revealModelsFolder();

    void setFolderChooser(ModelFolderChooser chooser) { chooser_ = std::move(chooser); }
    void setRevealer(std::function<void(const std::filesystem::path&)> reveal) { reveal_ = std::move(reveal); }

    // For tests and the harness.
    QAbstractButton* factorButton(int index) const { return factorButtons_[index]; }
    QWidget* upscaleMethodPicker() const { return upscaleMethods_; }
    QAbstractButton* upscaleMethodButton(int index) const { return upscaleMethodButtons_[index]; }
    QWidget* deblurMethodPicker() const { return deblurMethods_; }
    QLabel* upscaleCaption() const { return upscaleCaption_; }
    QLabel* deblurCaption() const { return deblurCaption_; }
    QLabel* enlargeReadout() const { return enlargeReadout_; }
    QSlider* noiseSlider() const { return noiseSlider_; }
    QLabel* noiseHint() const { return noiseHint_; }
    QSlider* deblurSlider() const { return deblurSlider_; }
    QToolButton* modelsDisclosure() const { return disclosure_; }
    QPushButton* installButton(models::Model model) const;
    QLabel* rowStatus(models::Model model) const;
    QLabel* feedback() const { return feedback_; }
    QWidget* progressRow() const { return progress_; }
    QPushButton* revealButton() const { return reveal__; }
    std::optional<models::Model> installingModel() const { return installing_; }
    // Blocks until the install in progress, if any, has finished its work; its outcome
    // still reaches the section through the main queue.
    void waitForInstallWork() {
        if (install_.joinable()) install_.join();
    }

private:
    void evaluate();
    void setInstallFeedback(std::optional<std::string> text);

    DevelopModel& develop_;
    MainQueue& queue_;
    ModelFolderChooser chooser_;
    std::function<void(const std::filesystem::path&)> reveal_;

    EnhanceSnapshot snapshot_;
    bool applied_ = false;
    // Local view state.
    std::optional<models::Model> pending_;
    std::optional<models::Model> installing_;
    std::optional<std::string> feedbackText_;
    int modelStateRevision_ = 0;
    int evaluatedRevision_ = -1;

    QAbstractButton* factorButtons_[3] = {};
    QWidget* upscaleMethods_ = nullptr;
    QAbstractButton* upscaleMethodButtons_[2] = {};
    QLabel* enlargeReadout_ = nullptr;
    QLabel* upscaleCaption_ = nullptr;
    QLabel* noiseReadout_ = nullptr;
    QSlider* noiseSlider_ = nullptr;
    QLabel* noiseHint_ = nullptr;
    QLabel* deblurReadout_ = nullptr;
    QSlider* deblurSlider_ = nullptr;
    QWidget* deblurMethods_ = nullptr;
    QAbstractButton* deblurMethodButtons_[2] = {};
    QLabel* deblurCaption_ = nullptr;
    QToolButton* disclosure_ = nullptr;
    QWidget* modelsBody_ = nullptr;
    QLabel* guidance_ = nullptr;
    QLabel* rowStatus_[2] = {};
    QLabel* rowExpected_[2] = {};
    QPushButton* rowButton_[2] = {};
    QWidget* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* feedback_ = nullptr;
    QPushButton* reveal__ = nullptr;
    // The install thread, last so it goes first: closing waits for an install in progress.
    std::jthread install_;
};

} // namespace vesk
