#pragma once
// Turning a package copy into the compiled form the editor loads: the package's
// "model.onnx" is imported, one 1×3×256×256 tile is run through it, and only a model
// with one output of the expected shape (×4 for enlargement, ×1 for deblurring) is
// written to a new folder with "model.onnx" and "io.json". The import of a user's file
// runs in the separate program `vesk-model-compile`, started without a shell under a
// time and a memory limit, so a file that crashes or hangs the importer fails the
// compile instead of taking the editor with it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::ml {

inline constexpr const char* kModelFileName = "model.onnx";
inline constexpr const char* kIoFileName = "io.json";
inline constexpr int kProbeTileEdge = 256;
// A model file larger than this is refused before it is read.
inline constexpr std::uint64_t kMaxModelBytes = std::uint64_t(2) << 30;

struct CompiledModelInfo {
    int inputEdge = kProbeTileEdge;
    int outputEdge = kProbeTileEdge;
    int scale = 1;
    friend bool operator==(const CompiledModelInfo&, const CompiledModelInfo&) = default;
};

// The check and the write, in this process (the compile program's body). `outputDir`
// must not exist; it is created 0700. Nothing on success, else why it failed.
std::optional<std::string> compilePackage(const std::string& packageDir, const std::string& outputDir, int scale);

// The io.json of a compiled folder; nothing when it is missing or not what we wrote.
std::optional<CompiledModelInfo> readCompiledInfo(const std::string& compiledDir);

struct ProcessLimits {
    std::chrono::milliseconds time{std::chrono::seconds(120)};
    std::uint64_t memoryBytes = std::uint64_t(8) << 30;
};

enum class ProcessEnd { exited, timedOut, signalled, notStarted };

struct ProcessOutcome {
    ProcessEnd end = ProcessEnd::notStarted;
    int exitCode = -1; // for `exited`
    int signal = 0;    // for `signalled`
};

// Runs `program` with `arguments` (argv[1] on) directly, never through a shell: address
// space and CPU time capped, standard input, output and error on /dev/null, every other
// descriptor closed. Killed when it outlives the time limit.
//
// CPU time is summed over a process's threads, and the importer runs a model on every
// processor, so the CPU cap is the wall limit times the processors this process may use
// (`cpuSecondsLimit`): a cap equal to the wall limit killed a large model's dry run that
// was well inside its wall time.
std::uint64_t cpuSecondsLimit(std::chrono::milliseconds wall, int processors);
// The processors this process may run on (its affinity), at least 1.
int usableProcessors();
ProcessOutcome runConfined(const std::string& program, const std::vector<std::string>& arguments,
                           const ProcessLimits& limits);

// The compile program beside the running executable (bin/ of the build tree or the
// install), unless `setCompilerProgram` named another.
std::string compilerProgram();
void setCompilerProgram(std::string path);

// The limits the compile program runs under (120 s, 8 GiB unless set otherwise).
ProcessLimits compileLimits();
void setCompileLimits(ProcessLimits limits);

// Runs the compile program for the package into `outputDir` under compileLimits().
// Nothing on success.
std::optional<std::string> compileInChild(const std::string& packageDir, const std::string& outputDir, int scale);

} // namespace vesk::ml
