// Compiled into every module: the mark of the build it belongs to, which the opening
// program compares with its own before it calls the module's entry.
#include "Platform/Modules/ProgramModule.h"

VESK_MODULE_ENTRY const char* vesk_module_build() { return VESK_MODULE_BUILD_ID; }
