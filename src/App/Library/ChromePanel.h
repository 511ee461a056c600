#pragma once
// A plain widget painted as a chrome surface (rounded rectangle or capsule) that follows
// the reduce-transparency and increased-contrast settings.

#include <QWidget>

#include "App/Design/Chrome.h"

namespace vesk {

class ChromePanel : public QWidget {
    Q_OBJECT
public:
    explicit ChromePanel(ChromeSurfaceShape shape, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChromeSurfaceShape shape_;
};

} // namespace vesk
