/*
 * Shows and edits the operand list that combines the selected mask with others.
 * MaskAlgebraSnapshot::current reads everything from the model. MaskAlgebraSection::apply diffs
 * that snapshot against the rows it holds: rows are keyed by operand id, so an operand keeps its
 * widget across reorders. Each MaskOperandRow keeps the list position from its latest apply and
 * uses it for every edit it sends back to the model. The add menu offers every operation crossed
 * with every stored mask kind. The section hides itself when the snapshot has no operands list.
 */
#include "App/MaskStudio/MaskAlgebraSection.h"

#include <array>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "App/Design/Chrome.h"
#include "App/Design/Symbols.h"
#include "App/Design/Theme.h"
#include "App/MaskStudio/MaskStudioStyle.h"
#include "Editor/Masks/MaskPresentation.h"
#include "Editor/Models/MasksModel.h"
#include "Localization/L10n.h"
#include "Platform/Foundation/PerfLog.h"

namespace vesk {

namespace {

// Translation context for the operation names in both the row picker and the add menu.
const char* kOperation = "Mask algebra operation";
// Order matters: combo index i stands for kOps[i] in both directions, and the add menu lists the
// operations in this order.
constexpr std::array<MaskOp, 3> kOps{MaskOp::union_, MaskOp::intersect, MaskOp::subtract};

// Returns an empty title for any operation not listed in kOps.
QString opTitle(MaskOp op) {
    switch (op) {
    case MaskOp::union_: return maskstudio::tr("Union", kOperation);
    case MaskOp::intersect: return maskstudio::tr("Intersect", kOperation);
    case MaskOp::subtract: return maskstudio::tr("Subtract", kOperation);
    }
    return {};
}

// Shared by the warning marker icon and the warning text.
QColor warningYellow() { return QColor(255, 214, 10); }

} // namespace

// canAdd is false when no mask is selected; operands stays as the model returns it, possibly
// empty-optional.
MaskAlgebraSnapshot MaskAlgebraSnapshot::current(const MasksModel& model) {
    MaskAlgebraSnapshot s;
    s.operands = model.selectedMaskOperands();
    const auto id = model.selectedMaskID();
    s.canAdd = id ? model.canAddMaskOperand(*id) : false;
    s.selectedTermIndex = model.selectedMaskTermIndex();
    s.operandWarnings = model.selectedMaskOperandWarnings();
    return s;
}

// --- Row ---------------------------------------------------------------------------------

MaskOperandRow::MaskOperandRow(MasksModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 3, 6, 3);
    column->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    op_ = new QComboBox(this);
    op_->setFocusPolicy(Qt::NoFocus);
    for (MaskOp op : kOps) op_->addItem(opTitle(op));
    op_->setAccessibleName(maskstudio::tr("Combination operation", "Mask operand operation picker"));
    // The range check drops index -1 from a cleared combo. apply() blocks this signal while it
    // sets the index, so only user picks reach the model.
    connect(op_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (i >= 0 && i < int(kOps.size())) model_.setMaskOperandOp(index_, kOps[std::size_t(i)]);
    });
    line->addWidget(op_);
    name_ = new QToolButton(this);
    name_->setAutoRaise(true);
    name_->setFocusPolicy(Qt::NoFocus);
    name_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    name_->setIconSize(QSize(12, 12));
    name_->setStyleSheet("QToolButton { border: none; background: transparent; }");
    name_->setToolTip(maskstudio::tr("Edit this combination on the photo", "Select mask operand term"));
    // Operand i is addressed as term i + 1, which matches the section's check that marks row i as
    // selected.
    connect(name_, &QToolButton::clicked, this, [this] { model_.setSelectedMaskTermIndex(index_ + 1); });
    line->addWidget(name_);
    marker_ = new QLabel(this);
    marker_->setPixmap(QPixmap::fromImage(renderSymbol("exclamationmark.triangle.fill", QSizeF(11, 11), warningYellow(),
                                                       devicePixelRatioF())));
    line->addWidget(marker_);
    line->addStretch(1);
    invert_ = maskstudio::iconButton("circle", chromeToneColor(ChromeTone::icon, false), 12, this);
    invert_->setToolTip(maskstudio::tr("Invert this combination", "Invert mask operand"));
    invert_->setAccessibleName(invert_->toolTip());
    // index_ is read at click time, so a row that moved keeps sending the right position.
    connect(invert_, &QToolButton::clicked, this, [this] { model_.toggleMaskOperandInverted(index_); });
    line->addWidget(invert_);
    remove_ = maskstudio::iconButton("xmark.circle.fill", chromeToneColor(ChromeTone::icon, false), 12, this);
    remove_->setToolTip(maskstudio::tr("Remove combination", "Remove mask operand"));
    remove_->setAccessibleName(remove_->toolTip());
    connect(remove_, &QToolButton::clicked, this, [this] { model_.removeMaskOperand(index_); });
    line->addWidget(remove_);
    column->addLayout(line);
    warning_ = maskstudio::textLabel({}, 10, false, warningYellow(), this);
    warning_->setWordWrap(true);
    warning_->setContentsMargins(4, 0, 0, 0);
    column->addWidget(warning_);
}

// Stores the position and selection that the handlers and paintEvent read, then restyles every
// part in place.
void MaskOperandRow::apply(const MaskOperand& operand, int index, bool selected,
                           const std::optional<std::string>& warning) {
    index_ = index;
    selected_ = selected;
    {
        const QSignalBlocker block(op_);
        op_->setCurrentIndex(int(std::find(kOps.begin(), kOps.end(), operand.op) - kOps.begin()));
    }
    const QColor text = selected ? Theme::accent() : Theme::white(0.70);
    name_->setIcon(symbolIcon(MaskPresentation::symbolName(operand.spec), chromeToneColor(ChromeTone::icon, false)));
    name_->setText(QString::fromStdString(MaskPresentation::kindLabel(operand.spec)));
    maskstudio::setColour(name_, text);
    // Sets the text colour again through the style sheet. HexArgb keeps the alpha of the
    // unselected 70% white.
    name_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
                             .arg(text.name(QColor::HexArgb)));
    marker_->setVisible(warning.has_value());
    warning_->setVisible(warning.has_value());
    warning_->setText(warning ? QString::fromStdString(*warning) : QString());
    maskstudio::setSymbol(invert_, operand.spec.inverted() ? "circle.lefthalf.filled" : "circle",
                          chromeToneColor(ChromeTone::icon, false));
    // Repaints so the highlight follows a change in selected_.
    update();
}

void MaskOperandRow::paintEvent(QPaintEvent*) {
    // Only the selected row gets a background: the accent colour at 14% alpha in a rounded rect.
    if (!selected_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = Theme::accent();
    fill.setAlphaF(0.14f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

// --- Section -------------------------------------------------------------------------------

MaskAlgebraSection::MaskAlgebraSection(MasksModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    const QColor supporting = chromeToneColor(ChromeTone::supportingText, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    heading_ = maskstudio::textLabel(maskstudio::tr("COMBINE", "Mask algebra heading"), 10, true, supporting, this);
    header->addWidget(heading_);
    header->addStretch(1);
    add_ = maskstudio::iconButton("plus", Theme::label(), 11, this);
    add_->setFixedSize(18, 18);
    add_->setToolTip(maskstudio::tr("Add combination", "Add mask operand"));
    add_->setAccessibleName(add_->toolTip());
    add_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(add_);
    // One submenu per operation, each listing every stored mask kind. Picking one builds a spec
    // for that kind and adds it; the returned value is ignored.
    for (MaskOp op : kOps) {
        QMenu* sub = menu->addMenu(opTitle(op));
        for (StoredMaskKind kind : allStoredMaskKinds) {
            QAction* a = sub->addAction(QString::fromStdString(MaskPresentation::kindLabel(kind)));
            connect(a, &QAction::triggered, this,
                    [this, op, kind] { (void)model_.addMaskOperand(model_.makeOperandSpec(kind), op); });
        }
    }
    add_->setMenu(menu);
    header->addWidget(add_);
    column->addLayout(header);
    auto* description = maskstudio::textLabel(
        maskstudio::tr("Combine this mask with others. Evaluated left to right. Invert is on each row.",
                       "Mask algebra description"),
        10, false, supporting, this);
    description->setWordWrap(true);
    column->addWidget(description);
    empty_ = maskstudio::textLabel(maskstudio::tr("No combinations yet.", "Empty mask algebra list"), 11, false,
                                   Theme::white(0.55), this);
    column->addWidget(empty_);
    list_ = new QVBoxLayout;
    list_->setSpacing(2);
    column->addLayout(list_);
    // Shown whenever canAdd is false, which also disables the add button.
    limit_ = maskstudio::textLabel(maskstudio::tr("This mask is at the 8-combination limit.", "Mask algebra cap reached"),
                                   10, false, supporting, this);
    limit_->setWordWrap(true);
    column->addWidget(limit_);
    // Hidden until apply() gets an operands list.
    setVisible(false);
}

// Returns rows in display order. at() relies on every id in ids_ having a row, which apply() keeps
// true.
std::vector<MaskOperandRow*> MaskAlgebraSection::rows() const {
    std::vector<MaskOperandRow*> out;
    for (const auto& id : ids_) out.push_back(rows_.at(id));
    return out;
}

void MaskAlgebraSection::apply(const MaskAlgebraSnapshot& s) {
    // The first call always runs because applied_ is false. An unchanged snapshot returns at once.
    if (applied_ && s == last_) return;
    applied_ = true;
    last_ = s;
    PerfLog::count("MaskAlgebraSection.body");
    if (!s.operands) {
        setVisible(false);
        return;
    }
    const auto& operands = *s.operands;
    std::vector<std::string> ids;
    for (const auto& o : operands) ids.push_back(o.id);
    // Rows whose id has left the list are hidden at once and destroyed later. deleteLater waits
    // for the event loop, so a row is not freed while one of its own handlers may still be
    // running.
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
            it->second->hide();
            it->second->deleteLater();
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const MaskOperand& o = operands[i];
        // operator[] inserts a null slot for a new id, which is then filled with a fresh row.
        // Known ids reuse their widget.
        MaskOperandRow*& row = rows_[o.id];
        if (!row) row = new MaskOperandRow(model_, this);
        const auto w = s.operandWarnings.find(o.id);
        // Example: selectedTermIndex 2 highlights the row at i = 1. Operands without an entry in
        // operandWarnings get no warning.
        row->apply(o, int(i), s.selectedTermIndex == int(i) + 1,
                   w == s.operandWarnings.end() ? std::nullopt : std::optional<std::string>(w->second));
        // A row is moved only when its layout slot differs. Example: operands a, b becoming b, a
        // moves b to slot 0, and a is then already at slot 1.
        if (list_->indexOf(row) != int(i)) {
            list_->removeWidget(row);
            list_->insertWidget(int(i), row);
        }
        row->show();
    }
    ids_ = std::move(ids);
    // The empty note shows only for an empty list. The limit note and the add button both follow
    // canAdd.
    empty_->setVisible(operands.empty());
    add_->setEnabled(s.canAdd);
    limit_->setVisible(!s.canAdd);
    setVisible(true);
}

} // namespace vesk
