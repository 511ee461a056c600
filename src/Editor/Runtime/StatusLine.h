#pragma once
// The editor's stored status text with its one pending expiry. The editor state owns
// one and forwards its status members here; views observe statusMessageChanged().
//
// Rules:
//  - postStatus(text, lifetime) stores the text and (re)starts the expiry; posting the
//    same text again restarts its lifetime; a post without lifetime, or of nothing,
//    cancels any pending expiry.
//  - An expiry withdraws its text only while that text is still the one stored; a text
//    written meanwhile (by a post or setStatusMessage) stays.
//  - clearStatusIfStillShowing(text) clears only an equal text, and then also cancels
//    the pending expiry; otherwise nothing happens, and another text's expiry survives.
//  - setStatusMessage() writes the text directly and leaves a pending expiry in place.
//  - statusMessageChanged() is emitted only when the stored value really changes.
//
// Main thread only. The pending expiry holds the line weakly: destroying the line
// leaves a posted expiry that does nothing.

#include <optional>
#include <string>

#include <QObject>

#include "Editor/Runtime/MainQueueDebouncedWork.h"
#include "Editor/Runtime/StatusPosting.h"

namespace vesk {

class StatusLine : public QObject, public StatusPosting {
    Q_OBJECT
public:
    explicit StatusLine(MainQueue& queue, QObject* parent = nullptr);
    ~StatusLine() override;

    using StatusPosting::postStatus;
    void postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) override;

    const std::optional<std::string>& statusMessage() const { return message_; }
    void setStatusMessage(std::optional<std::string> message);

    void clearStatusIfStillShowing(const std::string& text);

    // A render or decode text of the preview: stored with no expiry (any pending expiry
    // is cancelled).
    void postRenderStatus(std::string text);
    // Exactly clearStatusIfStillShowing(text).
    void clearRenderStatus(const std::string& text) { clearStatusIfStillShowing(text); }

    bool hasPendingExpiry() const { return clearDebounce_.isPending(); }
    const MainQueueDebouncedWork& clearDebounce() const { return clearDebounce_; }

signals:
    void statusMessageChanged();

private:
    std::optional<std::string> message_;
    MainQueueDebouncedWork clearDebounce_;
};

} // namespace vesk
