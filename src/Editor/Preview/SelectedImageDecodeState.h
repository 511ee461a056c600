#pragma once
// The decode state of the selected photo, from which the editor picks its status text.
// Equal when the case and the file are equal.

#include "Editor/Preview/PreviewTypes.h"

namespace vesk {

struct SelectedImageDecodeState {
    enum class Kind {
        none,     // no photo, or reset (the initial value)
        decoding, // a preview-base decode of `url` is running
        ready,    // the base of `url` is adopted
        failed,   // the first decode of `url` failed
    };

    Kind kind = Kind::none;
    FileURL url; // empty for none

    static SelectedImageDecodeState none() { return {}; }
    static SelectedImageDecodeState decoding(FileURL u) { return {Kind::decoding, std::move(u)}; }
    static SelectedImageDecodeState ready(FileURL u) { return {Kind::ready, std::move(u)}; }
    static SelectedImageDecodeState failed(FileURL u) { return {Kind::failed, std::move(u)}; }

    friend bool operator==(const SelectedImageDecodeState&, const SelectedImageDecodeState&) = default;
};

} // namespace vesk
