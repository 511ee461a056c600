#pragma once
// Named loggers for the few lines the program writes about itself (no user interface
// sees them). Each logger writes to standard error; a test can capture what every
// logger writes while a CapturedLog lives. The library behind it stays inside Log.cpp.
//
// Messages are formatted by the caller (fmt, never the process locale) and logged as
// they are. Every call is safe from any thread; a logger is created once, on first use.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::log {

// critical marks faults: packaging defects and broken invariants.
enum class Level { debug, info, warning, error, critical };

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void write(Level level, std::string_view message) const;
    void info(std::string_view message) const { write(Level::info, message); }
    void warning(std::string_view message) const { write(Level::warning, message); }
    void error(std::string_view message) const { write(Level::error, message); }
    void critical(std::string_view message) const { write(Level::critical, message); }

private:
    std::string name_;
};

// The process's logger of that name, made on first use and kept for the process.
const Logger& named(std::string_view name);

// One line as a logger wrote it.
struct CapturedLine {
    std::string logger;
    Level level = Level::info;
    std::string message;

    bool operator==(const CapturedLine&) const = default;
};

// While one lives, every line of every logger is also kept here (tests). Captures may
// nest; each keeps what was written during its own life.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<CapturedLine> lines() const;
    // The messages of one logger, in order.
    std::vector<std::string> messages(std::string_view logger) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

} // namespace vesk::log
