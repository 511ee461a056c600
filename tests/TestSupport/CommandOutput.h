#pragma once
// Runs a shell command of a test (a fixed text of the test, never outside input) and
// collects what it writes to its standard output.

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vesk::test {

struct CommandOutput {
    int exitCode = -1; // -1 when the command could not start or did not exit normally
    std::string out;
};

inline CommandOutput runCommand(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The text split at line feeds; a last piece without one is left out.
inline std::vector<std::string> fullLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace vesk::test
