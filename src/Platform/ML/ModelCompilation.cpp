/*
 * Checks a model package and writes its compiled form, and runs that check in a confined child
 * process. compilePackage reads the capped model bytes, copies them into a fresh folder, imports
 * the copy, runs a seeded random tile and records the edges in io.json, which readCompiledInfo
 * reads back under the same rules. runConfined forks and execs a program under address-space and
 * CPU limits and polls it until it ends or its deadline passes. compileInChild joins these, using
 * a program path and limits kept in settings behind one mutex.
 */
#include "Platform/ML/ModelCompilation.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Json.h"
#include "Platform/ML/OnnxModel.h"

namespace vesk::ml {

namespace fs = std::filesystem;

namespace {

// This one mutex guards both the program override and the limits setting.
std::mutex& programMutex() {
    static std::mutex m;
    return m;
}
std::string& programOverride() {
    static std::string p;
    return p;
}
ProcessLimits& limitsSetting() {
    static ProcessLimits l;
    return l;
}

} // namespace

std::optional<std::string> compilePackage(const std::string& packageDir, const std::string& outputDir, int scale) {
    if (scale != 1 && scale != 4) return "the scale must be 1 or 4";
    const std::string source = (fs::path(packageDir) / kModelFileName).string();
    auto bytes = files::readRegularFileCapped(source, kMaxModelBytes);
    if (!bytes) return fmt::format("{} cannot be read", source);

    // Import from the bytes read, so what is checked is what is written.
    const fs::path dir(outputDir);
    // mkdir fails when the folder already exists, so an existing folder is never written into.
    if (::mkdir(dir.c_str(), 0700) != 0) return fmt::format("{} cannot be created", outputDir);
    const std::string copy = (dir / kModelFileName).string();
    if (auto written = files::writeFileAtomically(copy, *bytes, 0600); !written)
        return fmt::format("{} cannot be written", copy);

    std::string error;
    auto model = OnnxModel::load(copy, &error);
    if (!model) return fmt::format("the model cannot be imported: {}", error);
    if (model->outputCount() != 1) return "the model must have exactly one output";

    // For scale 4 the probe is 256×256 in and 1024×1024 out; the input holds 3·256·256 = 196608
    // floats.
    const int edge = kProbeTileEdge;
    const int outEdge = edge * scale;
    std::vector<float> input(std::size_t(3) * edge * edge);
    // A fixed seed gives the same probe tile on every compile.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (float& v : input) v = unit(random);
    std::vector<float> output;
    // A graph with a second input fails here: only the first one is given.
    if (!model->run(input, edge, outEdge, output, &error))
        return fmt::format("the model did not run on a {}×{} tile: {}", edge, edge, error);

    // For scale 4 this writes {"inputEdge":256,"outputEdge":1024,"scale":4}.
    json::Value io = json::Value::object();
    io["inputEdge"] = edge;
    io["outputEdge"] = outEdge;
    io["scale"] = scale;
    auto text = json::encode(io, json::Style::compact);
    if (!text) return "io.json cannot be encoded";
    if (auto written = files::writeFileAtomically(dir / kIoFileName, *text, 0600); !written)
        return "io.json cannot be written";
    return std::nullopt;
}

std::optional<CompiledModelInfo> readCompiledInfo(const std::string& compiledDir) {
    auto bytes = files::readRegularFileCapped(fs::path(compiledDir) / kIoFileName, 4096);
    if (!bytes) return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value || !value->is_object()) return std::nullopt;
    CompiledModelInfo info;
    const auto integer = [&](const char* key) -> std::optional<int> {
        auto it = value->find(key);
        if (it == value->end() || !it->is_number_integer()) return std::nullopt;
        return it->get<int>();
    };
    auto in = integer("inputEdge"), out = integer("outputEdge"), scale = integer("scale");
    if (!in || !out || !scale) return std::nullopt;
    // Accepts only what compilePackage could have written: input edge 256, scale 1 or 4, and
    // output edge equal to their product, e.g. 1024 for scale 4.
    if (*in != kProbeTileEdge || (*scale != 1 && *scale != 4) || *out != *in * *scale) return std::nullopt;
    info.inputEdge = *in;
    info.outputEdge = *out;
    info.scale = *scale;
    return info;
}

// Wall time is rounded up to whole seconds, one second is added, then it is multiplied by the
// processors: 1500 ms on 8 processors gives (2 + 1) · 8 = 24 s. A negative wall time counts as 0,
// and fewer than 1 processor as 1.
std::uint64_t cpuSecondsLimit(std::chrono::milliseconds wall, int processors) {
    const auto seconds = std::uint64_t(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::seconds>(wall).count()));
    return (seconds + 1) * std::uint64_t(std::max(processors, 1));
}

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only processors this process may run on; hardware_concurrency can
    // return 0, hence the floor of 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max(int(std::thread::hardware_concurrency()), 1);
}

ProcessOutcome runConfined(const std::string& program, const std::vector<std::string>& arguments,
                           const ProcessLimits& limits) {
    // Everything the child needs is made before fork: after it, a child of a threaded
    // process may only make async-signal-safe calls.
    std::vector<std::string> strings;
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    char* const envp[] = {nullptr};
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The default outcome is notStarted, which compileInChild reports as a failure to start.
    if (devnull < 0) return {};
    const rlim_t cpuSeconds = rlim_t(cpuSecondsLimit(limits.time, usableProcessors()));
    const rlimit memory{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
    // Past the soft CPU limit the kernel sends SIGXCPU; one second later, at the hard limit, it
    // sends SIGKILL.
    const rlimit cpu{cpuSeconds, cpuSeconds + 1};

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(devnull);
        return {};
    }
    // In the child, descriptors 0 to 2 are pointed at /dev/null, every descriptor from 3 up is
    // closed, address space and CPU are capped, core files are turned off, then execve runs the
    // program with an empty environment; exit status 127 means execve itself failed.
    if (pid == 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::close_range(3, ~0u, 0);
        ::setrlimit(RLIMIT_AS, &memory);
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::setrlimit(RLIMIT_CORE, std::array<rlimit, 1>{rlimit{0, 0}}.data());
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    ::close(devnull);

    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return {ProcessEnd::exited, WEXITSTATUS(status), 0};
            // A child ended by a resource limit lands here, with SIGXCPU or SIGKILL as its signal.
            return {ProcessEnd::signalled, -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
        }
        if (done < 0 && errno != EINTR) return {};
        // After SIGKILL the child is reaped with a blocking waitpid, retried on EINTR, so no
        // zombie is left.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return {ProcessEnd::timedOut, -1, SIGKILL};
        }
        std::this_thread::sleep_for(pause);
        // The pause doubles from 2 ms up to 50 ms: 2, 4, 8, 16, 32, then 50 for every later poll.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::string compilerProgram() {
    {
        std::lock_guard lock(programMutex());
        if (!programOverride().empty()) return programOverride();
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "vesk-model-compile";
    return (self.parent_path() / "vesk-model-compile").string();
}

void setCompilerProgram(std::string path) {
    std::lock_guard lock(programMutex());
    programOverride() = std::move(path);
}

ProcessLimits compileLimits() {
    std::lock_guard lock(programMutex());
    return limitsSetting();
}

void setCompileLimits(ProcessLimits limits) {
    std::lock_guard lock(programMutex());
    limitsSetting() = limits;
}

std::optional<std::string> compileInChild(const std::string& packageDir, const std::string& outputDir, int scale) {
    const std::string program = compilerProgram();
    // Program and limits are read once, so settings changed while the child runs do not affect it.
    const ProcessLimits limits = compileLimits();
    const auto outcome =
        runConfined(program, {"--scale", std::to_string(scale), packageDir, outputDir}, limits);
    switch (outcome.end) {
    case ProcessEnd::exited:
        if (outcome.exitCode == 0) return std::nullopt;
        return fmt::format("the model compiler refused the package (exit status {})", outcome.exitCode);
    case ProcessEnd::timedOut: return "the model compiler did not finish in time";
    case ProcessEnd::signalled: return fmt::format("the model compiler ended on signal {}", outcome.signal);
    // notStarted breaks out to the shared message below.
    case ProcessEnd::notStarted: break;
    }
    return fmt::format("{} could not be started", program);
}

} // namespace vesk::ml
