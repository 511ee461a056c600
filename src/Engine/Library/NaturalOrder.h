#pragma once
// Natural order of names and paths.
//
// The strings are read as UTF-8 code points; a byte that is not part of valid UTF-8
// stands for itself as a code point above the Unicode range, so every byte string has
// a place in the order. At the first position where the strings differ:
//   - runs of ASCII digits compare as numbers: fewer significant digits first, then
//     digit by digit, then fewer leading zeros first ("a1" < "a01" < "a001" < "a2");
//     runs are never converted to integers, so any length works;
//   - other characters compare by their lower-case form, and characters that differ
//     only by case by their own code point (upper case first: "Ab" < "aa");
//   - a string sorts before every longer string that it starts.
//
// Only ASCII digits count as numeric: with every Unicode digit numeric the order
// stops being transitive when scripts mix (for example
// "٩" < "10" by length, "10" < "a" and "a" < "٩" by character), and a sort needs a
// strict weak ordering. Lower-case forms come from the C.UTF-8 locale's simple case
// mapping. Characters are code points, not grapheme clusters, and no Unicode
// normalisation is applied: identity of names stays byte for byte.
//
// Pure and thread-safe. The result is a strict total order on byte strings.

#include <string_view>

namespace vesk {

// True when `a` sorts strictly before `b` in natural order.
bool naturalLess(std::string_view a, std::string_view b);

} // namespace vesk
