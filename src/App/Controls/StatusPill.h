#pragma once
// The on-canvas status pill: one presentation drawn as a dark capsule, with a spinner
// and accent text while a batch export runs. The editor view decides whether it shows
// (EditorStatusPresentation::resolve) and places it.

#include <QWidget>

#include "App/Design/EditorChrome.h"

class QTimer;

namespace vesk {

class EditorStatusPill : public QWidget {
    Q_OBJECT
public:
    explicit EditorStatusPill(QWidget* parent = nullptr);

    const EditorStatusPresentation& presentation() const { return presentation_; }
    void setPresentation(const EditorStatusPresentation& presentation);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Whether the spinner turns: only while busy and shown.
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSpinner();

    EditorStatusPresentation presentation_;
    QTimer* spinner_ = nullptr;
    double spinnerAngle_ = 0;
};

} // namespace vesk
