#pragma once
// The supported file extensions as one text, for packaging checks: the extensions of
// the scanner's table in their stored order (RAW first), one a line, with no line feed
// after the last.

#include <string>

namespace vesk::DocumentTypesManifest {

std::string supportedExtensions();

} // namespace vesk::DocumentTypesManifest
