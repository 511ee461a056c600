#pragma once
// The program's own places on Linux. Every subsystem asks here; nothing else reads
// HOME or the XDG variables, so tests can point everything at a temporary folder by
// setting the environment.
//
//   applicationSupportDirectory()  $XDG_DATA_HOME/Vesk    (default ~/.local/share/Vesk)
//   configDirectory()              $XDG_CONFIG_HOME/Vesk  (default ~/.config/Vesk)
//   preferencesFile()              configDirectory()/preferences.json
//   cacheDirectory()               $XDG_CACHE_HOME/Vesk   (default ~/.cache/Vesk)
//   homeDirectory()                $HOME, else the user's entry in the password file
//   privateRuntimeDirectory()      $XDG_RUNTIME_DIR/Vesk, else a private mkdtemp folder;
//                                  never a shared /tmp path that others could pre-create

#include <filesystem>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::paths {

namespace fs = std::filesystem;

inline constexpr const char* kApplicationFolderName = "Vesk";

fs::path applicationSupportDirectory();
fs::path configDirectory();
fs::path preferencesFile();
fs::path cacheDirectory();
fs::path homeDirectory();

// Creates the folder (owner-only, 0700) when missing and answers it.
Expected<fs::path, Error> ensureApplicationSupportDirectory();
Expected<fs::path, Error> privateRuntimeDirectory();

} // namespace vesk::paths
