#pragma once
// One editor per user session. The first instance owns a well-known name on the D-Bus
// session bus and answers OpenFiles calls there; a later start hands its files to it
// and ends. Without a session bus every instance runs on its own.
//
// Only calls from the same user are accepted, and only absolute paths are taken; what
// the paths name is checked by the editor's ordinary open, as for a drop.

#include <functional>
#include <string>
#include <vector>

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

    // Files handed over by later starts (an empty list only asks to be shown).
    std::function<void(const QList<QUrl>&)> onOpenFiles;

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
};

} // namespace vesk
