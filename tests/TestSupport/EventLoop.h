#pragma once
// Runs the Qt event loop until something that arrives through it (a bus message, a
// queued call) has happened. It waits for events, never polls; the guard only keeps a
// broken build from hanging and asserts nothing about time. Header only: the programs
// that use it link Qt themselves.

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace vesk::test {

// True when `done` holds, false when the guard ran out first.
inline bool runEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    bool gaveUp = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { gaveUp = true; });
    timer.start(guard);
    while (!done() && !gaveUp) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace vesk::test
