// fake-account-service --port-file FILE [--script FILE] [--requests FILE]
//
// The tests' account service as a program, for trying the account tools by hand. It
// listens on 127.0.0.1 (a free port, written to the port file once it listens),
// answers as a working service unless the script says otherwise, and appends each
// request it receives to the requests file as one JSON line {"method", "target",
// "headers", "body"}. The script is a JSON array of {"method", "target", "status",
// "body", "delay_ms", "action"} ("action": "hang" or "close"), each used once, in order
// per route. Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include "Platform/Foundation/Json.h"
#include "TestSupport/FakeAccountService.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

int usage() {
    std::fputs("usage: fake-account-service --port-file FILE [--script FILE] [--requests FILE]\n", stderr);
    return 2;
}

bool loadScript(const std::string& path, vesk::test::FakeAccountService& service) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fake-account-service: cannot read %s\n", path.c_str());
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = vesk::json::parse(text.str());
    if (!parsed || !parsed->is_array()) {
        std::fprintf(stderr, "fake-account-service: %s is not a JSON array\n", path.c_str());
        return false;
    }
    for (const auto& entry : *parsed) {
        if (!entry.is_object() || !entry.contains("method") || !entry.contains("target")) {
            std::fprintf(stderr, "fake-account-service: every entry needs \"method\" and \"target\"\n");
            return false;
        }
        vesk::test::FakeReply reply = vesk::test::FakeReply::with(entry.value("status", 200),
                                                                  QByteArray::fromStdString(entry.value("body", std::string())));
        reply.delayMs = entry.value("delay_ms", 0);
        const std::string action = entry.value("action", std::string());
        if (action == "hang") reply.action = vesk::test::FakeReply::Action::hang;
        if (action == "close") reply.action = vesk::test::FakeReply::Action::close;
        service.script(entry.at("method").get<std::string>(), entry.at("target").get<std::string>(), reply);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string portFile, scriptFile, requestsFile;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (i + 1 >= argc) return usage();
        if (argument == "--port-file") {
            portFile = argv[++i];
        } else if (argument == "--script") {
            scriptFile = argv[++i];
        } else if (argument == "--requests") {
            requestsFile = argv[++i];
        } else {
            return usage();
        }
    }
    if (portFile.empty()) return usage();

    QCoreApplication app(argc, argv);
    vesk::test::FakeAccountService service;
    if (service.port() == 0) {
        std::fputs("fake-account-service: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    if (!scriptFile.empty() && !loadScript(scriptFile, service)) return 1;

    std::ofstream requests;
    if (!requestsFile.empty()) {
        requests.open(requestsFile, std::ios::app);
        if (!requests) {
            std::fprintf(stderr, "fake-account-service: cannot write %s\n", requestsFile.c_str());
            return 1;
        }
    }
    service.onRequest = [&](const vesk::test::RecordedRequest& request) {
        if (!requests.is_open()) return;
        nlohmann::json line = {{"method", request.method}, {"target", request.target}, {"headers", request.headers},
                               {"body", request.body}};
        requests << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
    };

    // Written whole and then renamed, so a script waiting for it never reads half a number.
    const std::string partial = portFile + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << service.port() << '\n';
        if (!out) {
            std::fprintf(stderr, "fake-account-service: cannot write %s\n", portFile.c_str());
            return 1;
        }
    }
    if (std::rename(partial.c_str(), portFile.c_str()) != 0) {
        std::fprintf(stderr, "fake-account-service: cannot write %s\n", portFile.c_str());
        return 1;
    }

    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, &app, [&] {
        if (stopRequested) app.quit();
    });
    stopCheck.start(100);
    return app.exec();
}
