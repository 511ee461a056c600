#pragma once
// One editor per user session. The first instance owns a well-known name on the D-Bus
// session bus and answers OpenFiles calls there; a later start hands its files to it
// and ends. Without a session bus every instance runs on its own.
//
// Only calls from the same user are accepted, and only absolute paths are taken; what
// the paths name is checked by the editor's ordinary open, as for a drop.
//
// SignInCallback carries the browser's answer to a sign-in (`vesk --sign-in-callback
// URL`, started by the desktop for the app.zavon.account scheme); the same user check
// holds, and answers over 8 KiB are refused. The call fails unless a sign-in in
// progress took the answer, and the error then says so.

#include <functional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace vesk {

class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.zavon.vesk.Editor")
public:
    static constexpr const char* kServiceName = "app.zavon.vesk.Editor";
    static constexpr const char* kObjectPath = "/app/zavon/vesk/Editor";

    enum class Role {
        primary,   // this process owns the name and receives later starts' files
        forwarded, // another instance took the files; this process should end
        alone,     // no session bus (or it refused us): run on our own
    };

    explicit SingleInstance(QObject* parent = nullptr);

    // Owns the name, or forwards `paths` (made absolute against the working folder) to
    // the instance that owns it.
    Role claim(const QStringList& paths);
    Role claim(const QStringList& paths, QDBusConnection bus);

    // Hands a browser's sign-in answer to the running editor and says what became of it.
    // Takes no name on the bus.
    enum class SignInCallbackDelivery {
        taken,        // a sign-in in progress took it
        notWaitedFor, // the editor runs, but no sign-in there waits for this answer
        noEditor,     // no editor answered
        tooLong,      // over 8 KiB: not sent
    };
    static SignInCallbackDelivery sendSignInCallback(const QString& address,
                                                     QDBusConnection bus = QDBusConnection::sessionBus());
    static constexpr int kMaxSignInCallbackBytes = 8 * 1024;
    // Files handed over by later starts (an empty list only asks to be shown).
    std::function<void(const QList<QUrl>&)> onOpenFiles;
    // A sign-in answer (at most 8 KiB); answers whether a sign-in in progress took it.
    std::function<bool(const std::string& address)> onSignInCallback;

    // The paths as absolute local-file URLs, in order; empty entries are dropped. An
    // entry may also be a "file:" URL whose percent escapes hold the name's exact bytes
    // (how handOffPaths sends a name that is not UTF-8); other URLs are dropped.
    static QList<QUrl> fileURLs(const QStringList& absolutePaths);
    // Command-line arguments made absolute against `workingFolder`.
    static QStringList absolutePaths(const QStringList& arguments, const QString& workingFolder);
    // The same from the arguments' bytes, as they are sent to the running editor: a path
    // that is UTF-8 as its text, any other as a "file:" URL of its exact bytes (D-Bus
    // text is UTF-8, and decoding such a name would replace the bytes that make it).
    static QStringList handOffPaths(const std::vector<std::string>& arguments, const std::string& workingFolder);

public slots:
    Q_SCRIPTABLE void OpenFiles(const QStringList& paths);
    Q_SCRIPTABLE void SignInCallback(const QString& address);

private:
    bool callerIsThisUser();
};

} // namespace vesk
