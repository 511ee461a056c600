/*
 * Routes every named logger through one process-wide Registry, where each name maps to a single
 * spdlog logger writing into a shared distributing sink that always holds a standard-error sink.
 * named() hands out Logger objects the Registry owns. Logger::write looks up its spdlog logger by
 * name on every call. A CapturedLog adds its own collecting sink for its lifetime and removes it
 * on destruction.
 */
#include "Platform/Log/Log.h"

#include <map>
#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace vesk::log {

namespace {

spdlog::level::level_enum spdLevel(Level level) {
    switch (level) {
    case Level::debug:
        return spdlog::level::debug;
    case Level::info:
        return spdlog::level::info;
    case Level::warning:
        return spdlog::level::warn;
    case Level::error:
        return spdlog::level::err;
    case Level::critical:
        return spdlog::level::critical;
    }
    // Reached only for a value outside the enum's five names; such a level logs as info.
    return spdlog::level::info;
}

// Maps levels back for captured lines: trace folds into debug, and off or any other unlisted level
// becomes info.
Level ourLevel(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
        return Level::debug;
    case spdlog::level::warn:
        return Level::warning;
    case spdlog::level::err:
        return Level::error;
    case spdlog::level::critical:
        return Level::critical;
    default:
        return Level::info;
    }
}

// Every logger writes into one distributing sink: standard error always, and the
// captures that tests hold.
struct Registry {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> handles;

    Registry() {
        auto standardError = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        standardError->set_pattern("%Y-%m-%d %H:%M:%S.%e [%n] %v");
        sinks->add_sink(standardError);
    }
    std::shared_ptr<spdlog::logger> logger(std::string_view name) {
        std::lock_guard lock(mutex);
        auto found = loggers.find(name);
        if (found != loggers.end()) return found->second;
        auto made = std::make_shared<spdlog::logger>(std::string(name), sinks);
        // Debug and above pass the logger's own filter, and each line of info or above is flushed
        // at once.
        made->set_level(spdlog::level::debug);
        made->flush_on(spdlog::level::info);
        loggers.emplace(std::string(name), made);
        return made;
    }
};

Registry& registry() {
    // The Registry is never deleted, so no destructor runs at exit and logging from other static
    // destructors still finds it.
    static Registry* shared = new Registry(); // kept for the life of the process
    return *shared;
}

} // namespace

struct CapturedLog::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<CapturedLine> lines;
    std::vector<CapturedLine> snapshot() {
        std::lock_guard lock(mutex_);
        return lines;
    }

protected:
    // base_sink calls this with mutex_ held, the same mutex snapshot() takes, so a copy never sees
    // a half-added line.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), ourLevel(msg.level),
                         std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

// Passing the message as the argument of "{}" keeps braces inside it from being read as format
// fields.
void Logger::write(Level level, std::string_view message) const {
    registry().logger(name_)->log(spdLevel(level), "{}", message);
}

// Each Logger lives behind a unique_ptr, so adding other names never moves it and the returned
// reference stays valid.
const Logger& named(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.handles.find(name);
    if (found != r.handles.end()) return *found->second;
    auto made = std::make_unique<Logger>(std::string(name));
    const Logger& result = *made;
    r.handles.emplace(std::string(name), std::move(made));
    return result;
}

CapturedLog::CapturedLog() : sink_(std::make_shared<Sink>()) { registry().sinks->add_sink(sink_); }

// Only this capture's own sink is removed, so an outer capture that is still alive keeps
// collecting.
CapturedLog::~CapturedLog() { registry().sinks->remove_sink(sink_); }

std::vector<CapturedLine> CapturedLog::lines() const { return sink_->snapshot(); }

std::vector<std::string> CapturedLog::messages(std::string_view logger) const {
    std::vector<std::string> result;
    for (const CapturedLine& line : lines()) {
        if (line.logger == logger) result.push_back(line.message);
    }
    return result;
}

} // namespace vesk::log
