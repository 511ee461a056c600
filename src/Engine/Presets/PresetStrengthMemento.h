#pragma once
// The state of a preset-strength session as an undo step carries it. The session
// service that produces and restores it lives elsewhere; the recipe editor only stores,
// copies and compares it. A memento holds an immutable payload behind a shared pointer,
// so copies are cheap and never share mutable state.

#include <memory>

namespace vesk {

class PresetStrengthMemento {
public:
    // What a session service stores. Implementations are immutable after creation.
    class Payload {
    public:
        virtual ~Payload() = default;
        // Whether `other` describes the same session (it may be of another type).
        virtual bool equals(const Payload& other) const = 0;
    };

    PresetStrengthMemento() = default;
    explicit PresetStrengthMemento(std::shared_ptr<const Payload> payload) : payload_(std::move(payload)) {}

    const std::shared_ptr<const Payload>& payload() const { return payload_; }

    friend bool operator==(const PresetStrengthMemento& a, const PresetStrengthMemento& b) {
        if (a.payload_ == b.payload_) return true;
        if (!a.payload_ || !b.payload_) return false;
        return a.payload_->equals(*b.payload_);
    }

private:
    std::shared_ptr<const Payload> payload_;
};

} // namespace vesk
