#pragma once
// Generated images of infinite extent (crop them to use them).

#include "Platform/Image/Image.h"

namespace vesk::image {

// Radial gradient: colour0 within radius0 of the centre, colour1 beyond radius1,
// linear in the distance between (colours mixed premultiplied, in linear light).
Image radialGradient(double cx, double cy, double radius0, double radius1, const Rgba& colour0, const Rgba& colour1);

} // namespace vesk::image
