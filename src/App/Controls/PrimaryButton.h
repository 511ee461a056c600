#pragma once
// The button of primary actions: an accent capsule with a dark semibold label and a
// soft accent shadow; the whole button fades to 0.82 while pressed.

#include <QAbstractButton>

namespace vesk {

class PrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Room around the capsule for its shadow.
    static constexpr double shadowMargin = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vesk
