// fake-settings-portal [--contrast N]
//
// The tests' settings portal as a program, for trying the editor's contrast by hand: it
// takes the portal's name on the session bus of DBUS_SESSION_BUS_ADDRESS and answers
// the appearance contrast N (none: "not found", so the editor reads GNOME's switch).
// Each line on standard input is a new contrast, announced as the portal announces a
// change. Runs until it is ended.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "TestSupport/FakeSettingsPortal.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<unsigned> contrast;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--contrast" && i + 1 < argc) {
            contrast = unsigned(std::stoul(argv[++i]));
        } else {
            std::fputs("usage: fake-settings-portal [--contrast N]\n", stderr);
            return 2;
        }
    }
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    vesk::test::FakeSettingsPortal portal(address);
    if (address.isEmpty() || !portal.registered()) {
        std::fputs("fake-settings-portal: cannot take the portal's name on the session bus\n", stderr);
        return 1;
    }
    portal.contrast = contrast;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            input.setEnabled(false);
            return;
        }
        try {
            portal.contrast = unsigned(std::stoul(line));
            portal.announceContrast(*portal.contrast);
        } catch (const std::exception&) {
            std::fputs("fake-settings-portal: a line is a number\n", stderr);
        }
    });
    return app.exec();
}
