#pragma once

namespace vesk::imageio {

// Sets exiv2 up once for the process: its XMP parser's set-up is not thread-safe, and its
// log would print to standard error. Every reader and writer of metadata calls it first.
void initialiseExiv2();

} // namespace vesk::imageio
