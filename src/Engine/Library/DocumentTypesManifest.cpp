/*
 * Joins the scanner's ordered extension list into one text, putting a line feed before each entry
 * after the first; an empty list gives an empty string.
 */
#include "Engine/Library/DocumentTypesManifest.h"

#include "Engine/Library/Scanner.h"

namespace vesk::DocumentTypesManifest {

std::string supportedExtensions() {
    std::string out;
    for (auto e : Scanner::supportedExtensionsOrdered) {
        if (!out.empty()) out.push_back('\n');
        out += e;
    }
    return out;
}

} // namespace vesk::DocumentTypesManifest
