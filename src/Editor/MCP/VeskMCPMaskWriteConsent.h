#pragma once
// The user's separate permission for agents to change masks. Never stored: every
// launch starts with mask writes not allowed. Main thread only.

#include <QObject>

namespace vesk::editor_mcp {

class VeskMCPMaskWriteConsent : public QObject {
    Q_OBJECT
public:
    explicit VeskMCPMaskWriteConsent(QObject* parent = nullptr) : QObject(parent) {}

    bool allowed() const { return allowed_; }
    // Every assignment is announced, also one that keeps the value, so a view that
    // reverted its switch locally is brought back in line.
    void setAllowed(bool allowed) {
        allowed_ = allowed;
        emit allowedChanged();
    }
    void revoke() { setAllowed(false); }

signals:
    void allowedChanged();

private:
    bool allowed_ = false;
};

} // namespace vesk::editor_mcp
