#pragma once
// The combination section of the mask studio: the selected mask's operands, each with
// its operation, kind, invert and remove buttons and its warning, an add menu of the
// three operations over the eight kinds, and the limit text at eight operands. A row's
// name selects its term for editing on the photo.
//
// Long-lived: apply() returns at once when the operands, the limit flag, the selected
// term and the warnings are unchanged; rows are kept per operand identifier, and the
// operation picker is set with its signals blocked, so apply never writes back.
// Main thread only.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "Engine/Recipe/MaskAlgebra.h"

class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vesk {

class MasksModel;

struct MaskAlgebraSnapshot {
    std::optional<std::vector<MaskOperand>> operands;
    bool canAdd = false;
    int selectedTermIndex = 0;
    std::map<std::string, std::string> operandWarnings;
    friend bool operator==(const MaskAlgebraSnapshot&, const MaskAlgebraSnapshot&) = default;

    static MaskAlgebraSnapshot current(const MasksModel& model);
};

class MaskOperandRow : public QWidget {
    Q_OBJECT
public:
    MaskOperandRow(MasksModel& model, QWidget* parent = nullptr);
    void apply(const MaskOperand& operand, int index, bool selected, const std::optional<std::string>& warning);

    QComboBox* operationPicker() const { return op_; }
    QToolButton* nameButton() const { return name_; }
    QToolButton* invertButton() const { return invert_; }
    QToolButton* removeButton() const { return remove_; }
    QLabel* warningLabel() const { return warning_; }
    QLabel* warningMarker() const { return marker_; }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MasksModel& model_;
    int index_ = 0;
    bool selected_ = false;
    QWidget* line_ = nullptr;
    QComboBox* op_ = nullptr;
    QToolButton* name_ = nullptr;
    QLabel* marker_ = nullptr;
    QToolButton* invert_ = nullptr;
    QToolButton* remove_ = nullptr;
    QLabel* warning_ = nullptr;
};

class MaskAlgebraSection : public QWidget {
    Q_OBJECT
public:
    explicit MaskAlgebraSection(MasksModel& model, QWidget* parent = nullptr);

    void apply(const MaskAlgebraSnapshot& snapshot);

    QLabel* heading() const { return heading_; }
    QToolButton* addButton() const { return add_; }
    QLabel* emptyText() const { return empty_; }
    QLabel* limitText() const { return limit_; }
    // The rows in operand order.
    std::vector<MaskOperandRow*> rows() const;

private:
    MasksModel& model_;
    QLabel* heading_ = nullptr;
    QToolButton* add_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* limit_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::map<std::string, MaskOperandRow*> rows_;
    std::vector<std::string> ids_;
    bool applied_ = false;
    MaskAlgebraSnapshot last_;
};

} // namespace vesk
