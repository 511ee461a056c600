/*
 * Stores the backdrop histogram and signals only when a new value differs from the stored one.
 */
#include "Editor/Preview/CurveBackdropModel.h"

namespace vesk {

void CurveBackdropModel::setHistogram(std::optional<image::HistogramData> histogram) {
    if (histogram == histogram_) return;
    histogram_ = std::move(histogram);
    emit histogramChanged();
}

} // namespace vesk
