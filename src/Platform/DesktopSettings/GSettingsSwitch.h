#pragma once
// One boolean key of a desktop settings schema (GSettings), read now and followed.
//
// Changes arrive through GLib's default main context, which Qt's event loop runs on
// Linux, so `onChange` is called on the main thread while that loop runs. Make, use and
// destroy on the main thread.

#include <functional>
#include <memory>
#include <string>

namespace vesk {

class GSettingsSwitch {
public:
    // Nothing when the schema is not installed or has no boolean key of that name
    // (GSettings itself would end the process on either).
    static std::unique_ptr<GSettingsSwitch> open(const std::string& schema, const std::string& key);
    ~GSettingsSwitch();
    GSettingsSwitch(const GSettingsSwitch&) = delete;
    GSettingsSwitch& operator=(const GSettingsSwitch&) = delete;

    bool value() const;
    // Called with the new value whenever the key changes; replaces an earlier callback.
    void onChange(std::function<void(bool)> changed);

private:
    struct State;
    explicit GSettingsSwitch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace vesk
