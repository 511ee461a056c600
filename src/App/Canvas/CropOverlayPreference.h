#pragma once
// The user's crop guide kind, kept as text under "Vesk.cropOverlay" in the standard
// preference store. The crop section's picker writes it; the canvas decoration reads
// it. Both hold the same CropOverlayPreference, so a new choice redraws the guides at
// once, and the choice survives restarts.
//
// Reading: only the exact raw value of a kind counts ("thirds", "goldenRatio",
// "diagonals", "grid6x4", case-sensitive); a missing key, a value that is not text or
// any other text reads as thirds.
//
// kindChanged is emitted on the main thread whenever the stored kind really changes,
// whoever wrote the store (a change made on another thread is handed over to the
// owner's thread). Main thread only otherwise.

#include <memory>

#include <QObject>

#include "App/Canvas/CropOverlayGeometry.h"
#include "Platform/Preferences/Preferences.h"

namespace vesk {

class CropOverlayPreference : public QObject {
    Q_OBJECT
public:
    explicit CropOverlayPreference(std::shared_ptr<Preferences> store, QObject* parent = nullptr);
    ~CropOverlayPreference() override;

    // The stored kind, resolved as above.
    static CropOverlayKind load(const Preferences& store);
    // Writes the kind's raw value; a failed file write keeps the value in memory and
    // is answered by the store.
    static Expected<void, Error> persist(CropOverlayKind kind, Preferences& store);

    CropOverlayKind kind() const { return kind_; }
    // Stores the kind's raw value at once; kindChanged follows when the kind moved.
    void setKind(CropOverlayKind kind);

signals:
    void kindChanged();

private:
    void reload();

    std::shared_ptr<Preferences> store_;
    Preferences::ObserverId observer_ = 0;
    CropOverlayKind kind_ = CropOverlayKind::thirds;
};

} // namespace vesk
