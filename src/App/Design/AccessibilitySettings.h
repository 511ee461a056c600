#pragma once
// The three accessibility settings the chrome follows: Increase contrast, Reduce
// transparency and Reduce motion. The desktop does not report them to Qt, so they are
// application preferences, kept in the preference store, with one change signal so
// every chrome surface, card, tone and slider restyles at once. What the desktop asks
// for (DesktopAccessibility reads it) turns a setting on as well: a setting is on when
// either the store or the desktop says so.
//
// One object for the process (`shared()`), made on the main thread on first use. It
// reads an in-memory store until start-up attaches the application's store.

#include <QObject>

#include <memory>

#include "Platform/Preferences/Preferences.h"

namespace vesk {

class AccessibilitySettings : public QObject {
    Q_OBJECT
public:
    static constexpr const char* increaseContrastKey = "vesk.accessibility.increaseContrast";
    static constexpr const char* reduceTransparencyKey = "vesk.accessibility.reduceTransparency";
    static constexpr const char* reduceMotionKey = "vesk.accessibility.reduceMotion";

    static AccessibilitySettings& shared();

    explicit AccessibilitySettings(std::shared_ptr<Preferences> store, QObject* parent = nullptr);
    ~AccessibilitySettings() override;

    // Reads `store` from now on; emits `changed` when that changes any setting.
    void attach(std::shared_ptr<Preferences> store);
    const std::shared_ptr<Preferences>& store() const { return store_; }

    bool increaseContrast() const { return increaseContrast_; }
    bool reduceTransparency() const { return reduceTransparency_; }
    bool reduceMotion() const { return reduceMotion_; }

    // Writes through the store. A failed file write still takes effect for this run
    // (the store keeps the value in memory) and answers the error for the caller to show.
    Expected<void, Error> setIncreaseContrast(bool on);
    Expected<void, Error> setReduceTransparency(bool on);
    Expected<void, Error> setReduceMotion(bool on);

    // What the desktop asks for; kept apart from the store and never written to it.
    struct DesktopRequest {
        bool increaseContrast = false;
        bool reduceTransparency = false;
        bool operator==(const DesktopRequest&) const = default;
    };
    void setDesktopRequest(DesktopRequest request);
    DesktopRequest desktopRequest() const { return desktop_; }

signals:
    // Emitted on this object's thread, only when a setting really changed.
    void changed();

private:
    void reload();
    void detach();

    std::shared_ptr<Preferences> store_;
    Preferences::ObserverId observer_ = 0;
    bool increaseContrast_ = false;
    bool reduceTransparency_ = false;
    bool reduceMotion_ = false;
    DesktopRequest desktop_;
};

} // namespace vesk
