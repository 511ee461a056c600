/*
 * Keeps one process-wide session factory behind a mutex and builds each updater session either
 * from that factory or from a real, started engine. make copies the factory's shared_ptr under the
 * lock and calls it after the lock is released, so the factory stays alive even if it is replaced
 * meanwhile. A factory that itself calls install or reset cannot deadlock on the lock. The
 * standard session's closures all share one LiveUpdaterHost. Its engine lives as long as any copy
 * of any closure does, and its observations are disconnected when the last copy goes.
 */
#include "ZavonUpdate/Updater/ZavonUpdaterSession.h"

#include <memory>
#include <mutex>
#include <vector>

#include "ZavonUpdate/Updater/UpdateFeedDelegate.h"

namespace vesk {

namespace {

std::mutex& factoryLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<ZavonUpdaterSession::Factory>& installedFactory() {
    static std::shared_ptr<ZavonUpdaterSession::Factory> factory;
    return factory;
}

// Owns the engine and the observations made of it; lives as long as any closure.
struct LiveUpdaterHost {
    std::unique_ptr<UpdateEngine> engine;
    std::vector<QMetaObject::Connection> observations;
    ~LiveUpdaterHost() {
        for (const auto& connection : observations) QObject::disconnect(connection);
    }
};

} // namespace

// The old factory is moved into `released` and destroyed when the function returns, after the lock
// block has ended, so its destructor never runs under the lock.
void ZavonUpdaterSession::install(Factory factory) {
    auto replacement = std::make_shared<Factory>(std::move(factory));
    std::shared_ptr<Factory> released;
    {
        std::lock_guard lock(factoryLock());
        released = std::exchange(installedFactory(), std::move(replacement));
    }
}

void ZavonUpdaterSession::reset() {
    // `released` is declared before the lock_guard, so it is destroyed after the lock is released,
    // and the old factory's destructor again runs unlocked.
    std::shared_ptr<Factory> released;
    std::lock_guard lock(factoryLock());
    released = std::exchange(installedFactory(), nullptr);
}

ZavonUpdaterSession ZavonUpdaterSession::make(UpdateFeedDelegate& delegate, const UpdateEngineEnvironment& environment) {
    std::shared_ptr<Factory> factory;
    {
        std::lock_guard lock(factoryLock());
        factory = installedFactory();
    }
    if (factory) return (*factory)(delegate);
    return standard(delegate, environment);
}

ZavonUpdaterSession ZavonUpdaterSession::standard(UpdateFeedDelegate& delegate, const UpdateEngineEnvironment& environment) {
    auto host = std::make_shared<LiveUpdaterHost>();
    host->engine = std::make_unique<UpdateEngine>(environment, delegate);
    // The engine is started before any closure is handed out, so every operation below acts on a
    // running engine.
    host->engine->start();
    ZavonUpdaterSession session;
    session.setAutomaticallyChecksForUpdates = [host](bool on) { host->engine->setAutomaticallyChecksForUpdates(on); };
    session.setSendsSystemProfile = [host](bool on) { host->engine->setSendsSystemProfile(on); };
    session.setHTTPHeaders = [host](const UpdateHeaders& headers) { host->engine->setHTTPHeaders(headers); };
    session.httpHeaders = [host] { return host->engine->httpHeaders(); };
    session.canCheckForUpdates = [host] { return host->engine->canCheckForUpdates(); };
    session.sessionInProgress = [host] { return host->engine->sessionInProgress(); };
    session.checkForUpdates = [host] { host->engine->checkForUpdates(); };
    session.checkForUpdatesInBackground = [host] { host->engine->checkForUpdatesInBackground(); };
    // The handler is called once with the current value and then connected for each change. The
    // connection is kept in the host so that ~LiveUpdaterHost disconnects it; its context object
    // is the engine, so it also ends when the engine is destroyed.
    session.observeCanCheckForUpdates = [host](std::function<void(bool)> handler) {
        handler(host->engine->canCheckForUpdates());
        host->observations.push_back(
            QObject::connect(host->engine.get(), &UpdateEngine::canCheckForUpdatesChanged, host->engine.get(), handler));
    };
    return session;
}

} // namespace vesk
