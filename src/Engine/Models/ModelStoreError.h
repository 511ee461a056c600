#pragma once
// The two error values of the model store.
//
// OptionalModelStoreError is every failure the store detects itself; its what() is the
// description the error display and the logs show. PosixError is a failed system call:
// a std::system_error (generic category, the errno) whose what() reads the operation,
// " failed for ", the path, ": " and the system's message.

#include <exception>
#include <string>
#include <system_error>

namespace vesk::models {

class OptionalModelStoreError : public std::exception {
public:
    enum class Kind {
        packageNotInstalled,
        unexpectedPackageName,
        unsafeItem,
        emptyTree,
        treeChanged,
        checksumMismatch,
        transactionFailed,
        rollbackFailed,
        backgroundWorkRequired,
    };

    static OptionalModelStoreError packageNotInstalled(std::string package);
    static OptionalModelStoreError unexpectedPackageName(std::string expected, std::string actual);
    static OptionalModelStoreError unsafeItem(std::string path, std::string expected);
    static OptionalModelStoreError emptyTree(std::string path);
    static OptionalModelStoreError treeChanged(std::string path);
    static OptionalModelStoreError checksumMismatch(std::string what);
    static OptionalModelStoreError transactionFailed(std::string what);
    static OptionalModelStoreError rollbackFailed(std::string primary, std::string rollback);
    static OptionalModelStoreError backgroundWorkRequired();

    Kind kind() const { return kind_; }
    // The first associated text (the package, the expected name, the path, the primary
    // failure ...) and the second one where the case has two (actual, expected, rollback).
    const std::string& text() const { return first_; }
    const std::string& secondText() const { return second_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    OptionalModelStoreError(Kind kind, std::string first, std::string second);
    Kind kind_;
    std::string first_, second_, description_;
};

class PosixError : public std::system_error {
public:
    PosixError(int error, std::string operation, std::string path);
    const std::string& operation() const { return operation_; }
    const std::string& path() const { return path_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string operation_, path_, description_;
};

// The POSIX error of the call just failed (reads errno: build it before anything else).
PosixError posixError(const std::string& operation, const std::string& path);

// The description of any error the store passes on: its what().
std::string describe(const std::exception& error);
std::string describe(const std::exception_ptr& error);

} // namespace vesk::models
