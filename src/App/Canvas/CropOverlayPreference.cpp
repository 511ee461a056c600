#include "App/Canvas/CropOverlayPreference.h"

#include <string>
#include <variant>

#include <QPointer>
#include <QThread>

namespace vesk {

namespace {

const std::string& storageKey() {
    static const std::string key(CropOverlayKinds::storageKey);
    return key;
}

} // namespace

CropOverlayPreference::CropOverlayPreference(std::shared_ptr<Preferences> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
    kind_ = load(*store_);
    QPointer<CropOverlayPreference> self(this);
    observer_ = store_->addObserver([self, this](const std::string& key) {
        if (key != storageKey()) return;
        // The observer may run on the writer's thread; the kind lives on ours.
        if (QThread::currentThread() == thread()) {
            reload();
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->reload();
            },
            Qt::QueuedConnection);
    });
}

CropOverlayPreference::~CropOverlayPreference() { store_->removeObserver(observer_); }

CropOverlayKind CropOverlayPreference::load(const Preferences& store) {
    const auto value = store.value(storageKey());
    if (value && std::holds_alternative<std::string>(*value))
        return CropOverlayKinds::resolved(std::string_view(std::get<std::string>(*value)));
    return CropOverlayKind::thirds;
}

Expected<void, Error> CropOverlayPreference::persist(CropOverlayKind kind, Preferences& store) {
    return store.set(storageKey(), std::string(CropOverlayKinds::rawValue(kind)));
}

void CropOverlayPreference::setKind(CropOverlayKind kind) {
    // Written even when the kind already shows: a stored value that only reads as it
    // (say "Thirds") becomes the exact raw value.
    (void)persist(kind, *store_);
    reload();
}

void CropOverlayPreference::reload() {
    const CropOverlayKind now = load(*store_);
    if (now == kind_) return;
    kind_ = now;
    emit kindChanged();
}

} // namespace vesk
