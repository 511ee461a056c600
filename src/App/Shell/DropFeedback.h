#pragma once
// What the window shows about a drag of files: an accent outline while a drag hovers
// over it, and the guidance banner at the bottom for six seconds after a refused drop.
// Drawn over everything, it never takes the pointer.

#include <QTimer>
#include <QWidget>

namespace vesk {

class DropFeedback : public QWidget {
    Q_OBJECT
public:
    static constexpr int bannerSeconds = 6;
    // The banner keeps this far from the window's sides, its text cut short to fit...
    static constexpr int bannerMargin = 24;
    // ...and sits this far above the bottom edge: 24 points, plus the band where the
    // editor's status pill shows the same guidance, so the two never overlap.
    static constexpr int bannerBottom = 24 + 36;

    // The banner for a single line of text of `text` size in a window of `view` size.
    static QRect bannerRect(QSize text, QSize view);

    explicit DropFeedback(QWidget* parent = nullptr);

    // A drag entered (which also hides an earlier banner) or left.
    void setTargeted(bool targeted);
    bool isTargeted() const { return targeted_; }
    // A refused drop: the guidance; nothing: an accepted drop (hides the banner).
    void setRejection(std::optional<QString> text);
    const std::optional<QString>& rejection() const { return rejection_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool targeted_ = false;
    std::optional<QString> rejection_;
    QTimer clear_;
};

} // namespace vesk
