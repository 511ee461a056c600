#pragma once
// The floating panel of local masking over the canvas. Collapsed it is one pill: the
// chevron, the Before and Histogram toggles, a title that summarises the layers and the
// add-mask menu. Expanded it adds the clipping toggle (while the histogram is on), the
// layer strip (when there are masks) and a scroll area with the combination section,
// the range controls and the masks section. The collapsed flag lives in the editor,
// which persists it. Only the chevron and the add-mask items expand the panel: masks
// that arrive otherwise (another photo, a paste, undo, an agent) leave it as the user
// left it.
//
// The panel owns no data: every change goes through its models. Its sections are
// long-lived and skip updates whose own inputs did not change. Main thread only; the
// models belong to the window that shows the panel and outlive it.

#include <QWidget>

#include "App/Library/ChromePanel.h"

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace vesk {

class ContentRangeMaskControls;
class MasksModel;
class ToolCommandsModel;
class MaskAlgebraSection;
class MaskLayerStrip;
class MasksSection;

class MaskStudioPanel : public ChromePanel {
    Q_OBJECT
public:
    // Both models belong to the window that shows the panel.
    MaskStudioPanel(MasksModel& model, ToolCommandsModel& commands, QWidget* parent = nullptr);
    ~MaskStudioPanel() override;

    // Reads the editor again and updates what changed.
    void refresh();

    QSize sizeHint() const override;

    QToolButton* chevron() const { return chevron_; }
    QToolButton* beforeToggle() const { return before_; }
    QToolButton* histogramToggle() const { return histogram_; }
    QToolButton* clippingToggle() const { return clipping_; }
    QLabel* title() const { return title_; }
    QToolButton* addButton() const { return add_; }
    QMenu* addMenu() const { return menu_; }
    // The 13 items of the add menu, in menu order (dividers left out).
    const std::vector<QAction*>& addItems() const { return items_; }
    QWidget* body() const { return body_; }
    MaskLayerStrip* strip() const { return strip_; }
    QWidget* stripDivider() const { return stripDivider_; }
    QScrollArea* scrollArea() const { return scroll_; }
    MaskAlgebraSection* algebra() const { return algebra_; }
    ContentRangeMaskControls* rangeControls() const { return range_; }
    MasksSection* masksSection() const { return masks_; }

private:
    void buildMenu();
    void fitScrollArea();
    void refreshMenu();
    bool increasedContrast() const;

    MasksModel& model_;
    ToolCommandsModel& commands_;
    QToolButton* chevron_ = nullptr;
    QToolButton* before_ = nullptr;
    QToolButton* histogram_ = nullptr;
    QToolButton* clipping_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* add_ = nullptr;
    QMenu* menu_ = nullptr;
    std::vector<QAction*> items_;
    QWidget* headerDivider_ = nullptr;
    QWidget* body_ = nullptr;
    MaskLayerStrip* strip_ = nullptr;
    QWidget* stripDivider_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    MaskAlgebraSection* algebra_ = nullptr;
    ContentRangeMaskControls* range_ = nullptr;
    MasksSection* masks_ = nullptr;
};

} // namespace vesk
