#pragma once
// What assistive technology sees of the canvas: the canvas itself and, while split
// compare is on, its divider as one adjustable element ("Split comparison divider",
// valued "Before 50%", with increase and decrease actions of 5 %), followed by the
// named places the layers offer (the mask overlay's labelled handles, as grips). The
// canvas paints all of them itself, so each is a child interface without a widget.

namespace vesk {

// Installs the accessibility factory for PreviewCanvas once; later calls do nothing.
void installPreviewCanvasAccessibility();

} // namespace vesk
