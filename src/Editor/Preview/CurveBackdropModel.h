#pragma once
// The histogram behind the tone-curve editor. Set after each adopted render that
// computed one; never set back to nothing (a histogram stays across photo switches
// until a newer one arrives). histogramChanged() fires only on a real change.
// Main thread only.

#include <optional>

#include <QObject>

#include "Platform/Image/Histogram.h"

namespace vesk {

class CurveBackdropModel : public QObject {
    Q_OBJECT
public:
    explicit CurveBackdropModel(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<image::HistogramData>& histogram() const { return histogram_; }
    void setHistogram(std::optional<image::HistogramData> histogram);

signals:
    void histogramChanged();

private:
    std::optional<image::HistogramData> histogram_;
};

} // namespace vesk
