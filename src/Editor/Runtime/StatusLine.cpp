#include "Editor/Runtime/StatusLine.h"

#include <QPointer>

namespace vesk {

StatusLine::StatusLine(MainQueue& queue, QObject* parent) : QObject(parent), clearDebounce_(queue) {}

// The pending expiry is left posted on purpose; it holds the line through a QPointer.
StatusLine::~StatusLine() = default;

void StatusLine::setStatusMessage(std::optional<std::string> message) {
    if (message == message_) return;
    message_ = std::move(message);
    emit statusMessageChanged();
}

void StatusLine::postStatus(std::optional<std::string> message, std::optional<double> expiresAfter) {
    // The expiry is settled before observers hear of the new text, so a post made from
    // inside an observer wins over this one in both respects.
    if (!message || !expiresAfter) {
        clearDebounce_.cancel();
    } else {
        QPointer<StatusLine> self(this);
        clearDebounce_.schedule(*expiresAfter, [self, text = *message] {
            if (!self) return;
            // Withdraw only our own text: a newer post or a direct write stays.
            if (self->message_ && *self->message_ == text) self->setStatusMessage(std::nullopt);
        });
    }
    setStatusMessage(std::move(message));
}

void StatusLine::clearStatusIfStillShowing(const std::string& text) {
    if (!message_ || *message_ != text) return;
    setStatusMessage(std::nullopt);
    clearDebounce_.cancel();
}

void StatusLine::postRenderStatus(std::string text) {
    setStatusMessage(std::move(text));
    clearDebounce_.cancel();
}

} // namespace vesk
