#pragma once
// The inset card of panel sections: a faint rounded fill with a hairline, opaque with a
// stronger border under Increase contrast. It spans the width it is offered; its
// content (the vertical layout) starts at the leading edge.

#include <QWidget>

class QVBoxLayout;

namespace vesk {

class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_ = nullptr;
};

// A container drawn as a chrome surface: glass, or opaque under Reduce transparency or
// Increase contrast, in a rounded rectangle or a capsule. Its content always gets the
// dark palette.
class ChromeSurfaceFrame : public QWidget {
    Q_OBJECT
public:
    explicit ChromeSurfaceFrame(bool capsule = false, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool capsule_ = false;
    bool applyingPalette_ = false;
};

} // namespace vesk
