/*
 * Draws one round swatch per HSL band, three signed sliders for the selected band, and the
 * monochrome slider from the descriptor table. Clicking a swatch only tells the editor which band
 * to edit. apply then reads that band back from the editor, moves the white ring, rewrites the
 * "Editing:" line and loads the band's three values into the rows. The sliders pass setHSLValue
 * only a component, so the editor decides which band a write lands in.
 */
#include "App/Inspector/HSLSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "App/Design/Chrome.h"
#include "App/Inspector/EditorControlAccessibility.h"
#include "Editor/Models/InspectorModel.h"
#include "Platform/Foundation/PerfLog.h"
#include "Localization/L10n.h"

namespace vesk {

namespace {

// The translated band name serves as both the swatch tooltip and its accessible name.
QString bandLabel(HSLAdjustments::Band band) {
    return QString::fromStdString(L10n::tr(HSLAdjustments::label(band), "HSL color band"));
}

QLabel* hslSupportingLabel(QWidget* parent, double pixels, QFont::Weight weight) {
    return sectionLabel(parent, pixels, weight, chromeToneColor(ChromeTone::supportingText, false));
}

} // namespace

// The fixed 19×19 size matches sizeHint. describe() runs here so the accessible data exists before
// any selection is made.
HSLSwatch::HSLSwatch(HSLAdjustments::Band band, QWidget* parent) : QAbstractButton(parent), band_(band) {
    setFixedSize(19, 19);
    setCursor(Qt::PointingHandCursor);
    setToolTip(bandLabel(band));
    describe();
}

// The hue degrees are scaled into the 0–1 range QColor expects. For example, a band centred at
// 120° gives hue 0.333.
QColor HSLSwatch::colour(HSLAdjustments::Band band) {
    return QColor::fromHsvF(float(HSLAdjustments::centerHueDegrees(band) / 360.0), 0.85f, 0.95f, 1.0f);
}

// A repeated value does nothing. A real change refreshes the accessible selection state before
// repainting.
void HSLSwatch::setSelectedBand(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    describe();
    update();
}

void HSLSwatch::describe() {
    AccessibleOverride o;
    o.role = QAccessible::Button;
    o.name = bandLabel(band_);
    o.value = QString::fromStdString(DetailEditorAccessibility::selectionValue(selected_));
    o.selected = selected_;
    // Pressing through assistive technology calls click(), so it reaches the same clicked slot as
    // the mouse does.
    o.press = [this] { click(); };
    setAccessibleOverride(this, std::move(o));
}

// The ring uses a 2-pixel pen at radius − 1, so it stays inside the fill. With 19 pixels the
// radius is 9.5 and the ring spans 7.5 to 9.5. The faint dark outline is drawn on every swatch,
// selected or not.
void HSLSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = QRectF(rect());
    const QPointF c = r.center();
    const double radius = r.width() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(colour(band_));
    p.drawEllipse(c, radius, radius);
    p.setBrush(Qt::NoBrush);
    if (selected_) {
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(c, radius - 1, radius - 1);
    }
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.35f), 0.5));
    p.drawEllipse(c, radius - 0.25, radius - 0.25);
}

HSLSection::HSLSection(InspectorModel& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* heading = hslSupportingLabel(this, 10, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("hslHeading"));
    heading->setText(QString::fromStdString(L10n::tr("COLOR MIXER (HSL)", "HSL color mixer heading")));
    stack->addWidget(heading);

    auto* swatchRow = new QHBoxLayout;
    swatchRow->setContentsMargins(0, 0, 0, 0);
    swatchRow->setSpacing(5);
    for (auto band : HSLAdjustments::allBands) {
        auto* s = new HSLSwatch(band, this);
        connect(s, &QAbstractButton::clicked, this, [this, band] { editor_.setSelectedHSLBand(band); });
        // The array is indexed by the band's integer value, so swatch(band) can find it without a
        // search.
        swatches_[static_cast<std::size_t>(band)] = s;
        swatchRow->addWidget(s);
    }
    swatchRow->addStretch(1);
    stack->addLayout(swatchRow);

    selectedLine_ = hslSupportingLabel(this, 10, QFont::Normal);
    selectedLine_->setObjectName(QStringLiteral("hslSelectedBand"));
    stack->addWidget(selectedLine_);

    auto& e = editor_;
    // Hue, saturation and luminance share the −1 to 1 range, with 0 as both the initial value and
    // the reset value.
    const AdjustmentRange signedRange{-1, 1};
    const std::array<std::pair<const char*, ColorComponent>, 3> components{
        {{"Hue", ColorComponent::hue}, {"Saturation", ColorComponent::saturation}, {"Luminance", ColorComponent::luminance}}};
    for (std::size_t i = 0; i < components.size(); ++i) {
        const auto& [key, rowComponent] = components[i];
        const ColorComponent component = rowComponent; // A copy, not the structured binding: clang before 16 cannot capture one.
        rows_[i] = new AdjustmentSliderRow(
            QString::fromStdString(L10n::tr(key, "HSL adjustment")), signedRange, 0,
            [&e, component](double v) { e.setHSLValue(component, v); },
            [&e, component] { e.setHSLValue(component, 0); }, [&e](bool on) { e.setIsAdjustingSlider(on); }, this);
        rows_[i]->setObjectName(QString::fromLatin1(key));
        stack->addWidget(rows_[i]);
    }

    // Unlike the band rows, monochrome comes from its descriptor. Its reset writes the
    // descriptor's default value, not a fixed 0.
    const AdjustmentDescriptor& mono = AdjustmentDescriptor::monochrome();
    const AdjustmentKeyPath path = mono.keyPath;
    const double fresh = mono.defaultValue();
    monochrome_ = new AdjustmentSliderRow(
        QString::fromStdString(mono.localizedLabel()), mono.range, fresh,
        [&e, path](double v) { e.setAdjustmentValue(path, v); },
        [&e, path, fresh] { e.setAdjustmentValue(path, fresh); }, [&e](bool on) { e.setIsAdjustingSlider(on); }, this);
    monochrome_->setObjectName(QString::fromStdString(mono.name));
    stack->addWidget(monochrome_);
}

void HSLSection::apply(const HSLSnapshot& snapshot) {
    const auto band = editor_.selectedHSLBand();
    // The selected band lives in the editor, not in the snapshot, so it is compared separately.
    // Without that check, clicking a swatch would not refresh the rows.
    if (applied_ && snapshot == last_ && band == lastBand_) return;
    applied_ = true;
    last_ = snapshot;
    lastBand_ = band;
    PerfLog::count("HSLSection.body");

    for (auto* s : swatches_) s->setSelectedBand(s->band() == band);
    const QString line = QString::fromStdString(L10n::trf(
        "Editing: %@", {L10n::tr(HSLAdjustments::label(band), "HSL color band")}, "Currently selected HSL color band"));
    if (selectedLine_->text() != line) selectedLine_->setText(line);

    // If the bands vector is not exactly bandCount long, a default-constructed HSLBand is shown
    // instead of indexing into it.
    const HSLBand values = snapshot.hsl.bands.size() == HSLAdjustments::bandCount ? snapshot.hsl[band] : HSLBand();
    rows_[0]->setValue(values.hue);
    rows_[1]->setValue(values.saturation);
    rows_[2]->setValue(values.luminance);
    monochrome_->setValue(snapshot.hsl.monochrome);
}

} // namespace vesk
