/*
 * Keeps the three accessibility flags as cached values that reload rebuilds from the preference
 * store and the desktop request. attach installs a store observer that brings changes back to this
 * object's thread, and changed is emitted only when a cached flag flips.
 */
#include "App/Design/AccessibilitySettings.h"

#include <QMetaObject>
#include <QPointer>

#include <string>

namespace vesk {

AccessibilitySettings& AccessibilitySettings::shared() {
    static AccessibilitySettings* instance = new AccessibilitySettings(Preferences::inMemory());
    return *instance;
}

AccessibilitySettings::AccessibilitySettings(std::shared_ptr<Preferences> store, QObject* parent) : QObject(parent) {
    attach(std::move(store));
}

AccessibilitySettings::~AccessibilitySettings() { detach(); }

void AccessibilitySettings::detach() {
    if (store_ && observer_ != 0) store_->removeObserver(observer_);
    observer_ = 0;
}

void AccessibilitySettings::attach(std::shared_ptr<Preferences> store) {
    // Removing the old observer first keeps a replaced store from calling into this object.
    detach();
    store_ = store ? std::move(store) : Preferences::inMemory();
    // The store tells observers on the thread that changed it; the settings are read
    // and announced on this object's thread.
    QPointer<AccessibilitySettings> self(this);
    // Keys other than the three are ignored. The QPointer drops calls once this object is gone,
    // and AutoConnection runs reload directly on the same thread and queued otherwise.
    observer_ = store_->addObserver([self](const std::string& key) {
        if (key != increaseContrastKey && key != reduceTransparencyKey && key != reduceMotionKey) return;
        if (self == nullptr) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) self->reload();
            },
            Qt::AutoConnection);
    });
    // Reads the new store at once, so switching stores emits changed when the values differ.
    reload();
}

void AccessibilitySettings::reload() {
    const bool contrast = store_->boolValue(increaseContrastKey, false) || desktop_.increaseContrast;
    const bool transparency = store_->boolValue(reduceTransparencyKey, false) || desktop_.reduceTransparency;
    // Reduce motion has no desktop part and comes from the store alone.
    const bool motion = store_->boolValue(reduceMotionKey, false);
    if (contrast == increaseContrast_ && transparency == reduceTransparency_ && motion == reduceMotion_) return;
    increaseContrast_ = contrast;
    reduceTransparency_ = transparency;
    reduceMotion_ = motion;
    emit changed();
}

void AccessibilitySettings::setDesktopRequest(DesktopRequest request) {
    if (request == desktop_) return;
    desktop_ = request;
    reload();
}

Expected<void, Error> AccessibilitySettings::setIncreaseContrast(bool on) {
    // The cached flag is updated by the observer's reload, not here.
    return store_->set(increaseContrastKey, on);
}

Expected<void, Error> AccessibilitySettings::setReduceTransparency(bool on) {
    return store_->set(reduceTransparencyKey, on);
}

Expected<void, Error> AccessibilitySettings::setReduceMotion(bool on) { return store_->set(reduceMotionKey, on); }

} // namespace vesk
