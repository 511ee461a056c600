#pragma once
// The error type of file and document operations. `code` says what kind of failure
// it was (callers branch on it); `sysErrno` keeps the operating system's reason when
// there is one, so callers can tell an I/O error from damaged content.

#include <string>
#include <string_view>

namespace vesk {

enum class ErrorCode {
    fileNoSuchFile,      // nothing at the path
    fileReadTooLarge,    // larger than the caller's cap
    fileReadCorruptFile, // readable, but beyond a structural limit or not what it must be
    fileNotRegular,      // a FIFO, device, folder or socket where a regular file is needed
    fileReadFailed,      // the operating system refused or failed the read (EIO, EACCES ...)
    fileWriteFailed,     // creating, writing, syncing or renaming failed
    fileExists,          // a rename that must not replace found something in the way
    jsonSyntax,          // the bytes are not JSON
    jsonWrongType,       // JSON, but the top level or a required value has the wrong type
    jsonEncodeFailed,    // a value cannot be written as JSON (a non-finite number)
    outOfMemory,         // an allocation failed while reading or decoding
};

struct Error {
    ErrorCode code = ErrorCode::fileReadFailed;
    int sysErrno = 0;
    std::string message;

    // True for failures of the content itself (as opposed to the file system): a
    // document that is not JSON, has the wrong shape or breaks a structural limit.
    bool isContentError() const {
        return code == ErrorCode::jsonSyntax || code == ErrorCode::jsonWrongType ||
               code == ErrorCode::fileReadCorruptFile;
    }
};

Error makeError(ErrorCode code, std::string message, int sysErrno = 0);
// Untrusted text (a path, a name read from a file) made safe to put in a message or a
// log line: control characters, backslashes and bytes that are not UTF-8 become
// escapes (\n, \x00, \\), so a message can neither be cut at a NUL nor forge a line.
std::string escapedText(std::string_view text);
const char* errorCodeName(ErrorCode code);

} // namespace vesk
