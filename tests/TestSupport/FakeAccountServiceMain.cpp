// fake-account-service --port-file FILE [--script FILE] [--requests FILE]
//                      [--https [--port N] [--ca-file FILE]]
//
// The tests' account service as a program, for trying the account tools by hand. It
// listens on 127.0.0.1 (a free port, written to the port file once it listens),
// answers as a working service unless the script says otherwise, and appends each
// request it receives to the requests file as one JSON line {"method", "target",
// "headers", "body"}. The script is a JSON array of {"method", "target", "status",
// "body", "delay_ms", "action"} ("action": "hang" or "close"), each used once, in order
// per route. With --https it speaks TLS with a certificate made for this run, written to
// the CA file for the client to trust; --port asks for that port (443 makes a bare
// https origin, as the editor needs). Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdlib>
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
    std::fputs("usage: fake-account-service --port-file FILE [--script FILE] [--requests FILE] [--https [--port N] "
               "[--ca-file FILE]]\n",
               stderr);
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
    std::string portFile, scriptFile, requestsFile, caFile;
    bool https = false;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--https") {
            https = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (argument == "--port-file") {
            portFile = argv[++i];
        } else if (argument == "--script") {
            scriptFile = argv[++i];
        } else if (argument == "--requests") {
            requestsFile = argv[++i];
        } else if (argument == "--port") {
            port = std::atoi(argv[++i]);
            if (port <= 0 || port > 65535) return usage();
        } else if (argument == "--ca-file") {
            caFile = argv[++i];
        } else {
            return usage();
        }
    }
    if (portFile.empty()) return usage();

    QCoreApplication app(argc, argv);
    vesk::test::FakeAccountService service(https ? vesk::test::FakeAccountService::Transport::https
                                                  : vesk::test::FakeAccountService::Transport::http,
                                            std::uint16_t(port));
    if (!caFile.empty()) {
        std::ofstream ca(caFile, std::ios::trunc);
        for (const auto& certificate : service.certificateAuthorities()) ca << certificate.toPem().toStdString();
    }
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
