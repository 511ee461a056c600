#pragma once
// Which window a sign-in window is in, for the browser sign-in it starts. The anchor
// holds the window weakly; the reader, an event filter on one widget, writes the
// widget's window into it whenever the widget is shown or moves to another parent (and
// empties it when the widget is taken out of every parent).

#include <memory>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vesk {

class ZavonWebAuthenticationAnchor {
public:
    QPointer<QWidget> window;
};

class ZavonWebAuthenticationAnchorReader : public QObject {
    Q_OBJECT
public:
    // Lives as long as `widget` (it is the widget's child); writes at once.
    ZavonWebAuthenticationAnchorReader(QWidget& widget, std::shared_ptr<ZavonWebAuthenticationAnchor> anchor);

    const std::shared_ptr<ZavonWebAuthenticationAnchor>& anchor() const { return anchor_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void write();

    QWidget& widget_;
    std::shared_ptr<ZavonWebAuthenticationAnchor> anchor_;
};

} // namespace vesk
