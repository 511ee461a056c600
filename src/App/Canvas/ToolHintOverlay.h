#pragma once
// The hint pill of an armed click tool, centred 22 points above the canvas's bottom
// edge: how to crop, where to click for the eye, white balance, range colour or
// sharpening, and the spot tool's own prompt. Draws only; clicks pass through.

#include <optional>
#include <string>

#include "App/Canvas/CanvasOverlay.h"

namespace vesk {

class CanvasHost;
struct CanvasToolFlags;

class ToolHintOverlay : public CanvasOverlay {
public:
    explicit ToolHintOverlay(CanvasHost& host) : host_(host) {}

    // The hint for the armed tools; nothing when none is armed.
    static std::optional<std::string> hintText(const CanvasToolFlags& tools, const std::string& spotHint);

    // Laid out on the whole canvas.
    void paint(QPainter& painter) override;
    bool hitTest(QPointF) const override { return false; }

private:
    CanvasHost& host_;
};

} // namespace vesk
