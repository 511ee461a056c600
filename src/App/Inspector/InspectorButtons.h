#pragma once
// The inspector's bordered buttons: a symbol and a title on a faint rounded fill with a
// hairline, tinted as a whole (icon and title) in one colour, drawn the same on every
// desktop style. The tint changes without rebuilding the button.

#include <string>

#include <QColor>
#include <QPushButton>

namespace vesk {

class InspectorButton : public QPushButton {
    Q_OBJECT
public:
    enum class Size { small, regular };

    InspectorButton(std::string symbol, const QString& title, QWidget* parent = nullptr, Size size = Size::regular);

    // Nothing happens when the title or tint is the one shown.
    void setTitle(const QString& title);
    void setTint(const QColor& tint);
    // The accent tint, or the neutral one.
    void setTinted(bool accent);
    QColor tint() const { return tint_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    Size size_;
    QColor tint_;
};

} // namespace vesk
