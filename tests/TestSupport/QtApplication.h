#pragma once
// One Qt application object for a whole test program, made on first use and kept until
// the program ends. Header-only, so test programs that use it link Qt themselves.
// Tests run with QT_QPA_PLATFORM=offscreen (set by vesk_test); it is set here as well
// when missing, so a test program started by hand needs no display.

#include <cstdlib>

namespace vesk::test {

template <typename App> App& qtApplication() {
    static int argc = 1;
    static char name[] = "vesk-tests";
    static char* argv[] = {name, nullptr};
    static App* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new App(argc, argv);
    }();
    return *app;
}

} // namespace vesk::test
