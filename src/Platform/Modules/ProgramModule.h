#pragma once
// Parts of the program that only some runs need (the HEIF codec, the model runtime, the
// text layout of the watermark, the vision backend) live in modules of our own, shared objects opened on first use, so that
// a process that never asks for them does not pay for mapping, relocating and
// initialising the large libraries behind them before `main`.
//
// A module is looked up in one place only: beside the running program (the folder of
// /proc/self/exe), never on a search path the environment controls. A module exports one
// C function, its entry, that returns the table of functions the module serves, and the
// mark of the build it belongs to: a module of another build is not opened.

#include <string>
#include <string_view>

// Marks a module's entry: modules are compiled with hidden visibility, so the entry is
// the only name they export.
#define VESK_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

namespace vesk::modules {

// Where the module file `fileName` is looked up: the folder of the running program.
// Empty when the program's own path cannot be read.
std::string modulePath(std::string_view fileName);

// Opens the module `fileName` (once per process; it stays open) and calls its entry
// `entry`, returning what it returns. Nothing when the module is missing, cannot be
// opened, belongs to another build or has no such entry; `error` then says why, naming the path. Safe to call
// from several threads.
const void* moduleTable(std::string_view fileName, const char* entry, std::string* error = nullptr);

// The same, typed: `Table` is the struct of function pointers the entry returns.
template <typename Table>
const Table* loadModule(std::string_view fileName, const char* entry, std::string* error = nullptr) {
    return static_cast<const Table*>(moduleTable(fileName, entry, error));
}

} // namespace vesk::modules
