#include "Platform/Foundation/Error.h"

namespace vesk {

Error makeError(ErrorCode code, std::string message, int sysErrno) {
    return Error{code, sysErrno, std::move(message)};
}

const char* errorCodeName(ErrorCode code) {
    switch (code) {
    case ErrorCode::fileNoSuchFile: return "fileNoSuchFile";
    case ErrorCode::fileReadTooLarge: return "fileReadTooLarge";
    case ErrorCode::fileReadCorruptFile: return "fileReadCorruptFile";
    case ErrorCode::fileNotRegular: return "fileNotRegular";
    case ErrorCode::fileReadFailed: return "fileReadFailed";
    case ErrorCode::fileWriteFailed: return "fileWriteFailed";
    case ErrorCode::fileExists: return "fileExists";
    case ErrorCode::jsonSyntax: return "jsonSyntax";
    case ErrorCode::jsonWrongType: return "jsonWrongType";
    case ErrorCode::jsonEncodeFailed: return "jsonEncodeFailed";
    }
    return "unknown";
}

} // namespace vesk
