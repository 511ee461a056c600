#pragma once
// File operations every subsystem shares.
//
// Outside files (sidecars, LUTs, presets, XMP, hand-off lists) are read with
// readRegularFileCapped: opened once without blocking, checked to be a regular file on
// that same descriptor, and read with a size cap, so a FIFO, a device or a symlink to
// /dev/zero fails at once instead of hanging or filling memory.
//
// Files the program owns are written with writeFileAtomically: a temporary file in the
// same folder, fsync, rename over the target, fsync of the folder. The rename replaces
// a symlink planted at the target rather than writing through it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/Expected.h"

namespace vesk::files {

namespace fs = std::filesystem;

// Reads the whole regular file at `path` if it holds at most `maxBytes` bytes.
// Errors: fileNoSuchFile, fileNotRegular, fileReadTooLarge, fileReadFailed (with errno).
Expected<std::string, Error> readRegularFileCapped(const fs::path& path, std::uint64_t maxBytes);

// Replaces (or creates) `path` with `bytes` atomically; `mode` applies to a new file
// and to the replacement. Error: fileWriteFailed (with errno).
Expected<void, Error> writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// Renames `from` to `to` only when nothing exists at `to`; fails with fileExists
// otherwise. Uses renameat2(RENAME_NOREPLACE), and link+unlink on file systems
// without it.
Expected<void, Error> renameNoReplace(const fs::path& from, const fs::path& to);

// fsyncs a folder so a rename inside it survives a crash.
Expected<void, Error> syncDirectory(const fs::path& folder);

// True when something (a file, folder or dangling symlink) exists at `path`.
bool entryExists(const fs::path& path);

// Creates `folder` and its parents with `mode` where missing.
Expected<void, Error> createDirectories(const fs::path& folder, unsigned mode = 0700);

} // namespace vesk::files
