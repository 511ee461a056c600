// vesk-update-check --feed URL --key PUBLIC.pem [--ca CA.pem] [--token-file FILE] [--channel C]
//                   [--current-version V] [--download DIR]
//
// One user-initiated update check as the editor runs it (the update engine and its feed
// delegate with the application key "vesk"), without a window. --key replaces the
// program's pinned key for this tool only. The account's access token is read from
// --token-file: a file only its owner may read (0600), or "-" for standard input; never
// from the command line, where every local user could read it. With --download, a
// found update is fetched, checked and, when verified, moved into DIR. The last line
// on standard output is one of
//   up-to-date | update-available version=V length=N | verified version=V path=ABSOLUTE   (status 0)
//   refused version=V reason=<length|signature|no-key> | not-allowed state=<unauthenticated|sessionExpired>
//   | failed code=N status=<HTTP status or -1>                                             (status 1)
// and a usage error ends with status 2.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QStringList>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Foundation/Expected.h"
#include "Platform/Foundation/ProgramVersion.h"
#include "ZavonUpdate/UpdateEngine/UpdateFiles.h"
#include "ZavonUpdate/Updater/UpdateFeedDelegate.h"

namespace vesk {
namespace {

// Writes the problem and the usage text to standard error and returns 2, which run hands back
// unchanged as the exit status for every argument error.
int usage(const char* problem) {
    std::fprintf(stderr, "vesk-update-check: %s\n", problem);
    std::fprintf(stderr,
                 "usage: vesk-update-check --feed URL --key PUBLIC.pem [--ca CA.pem] [--token-file FILE|-] [--channel C]\n"
                 "                         [--current-version V] [--download DIR]\n");
    return 2;
}

// Reads the whole file in binary mode. It gives nullopt only when the file cannot be opened, so an
// empty file yields an empty string and not nullopt.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The token without its surrounding blanks and line end.
std::string trimmedToken(std::string text) {
    // Example: "  abc\n" gives first=2 and last=4, so substr(2, 3) is "abc". Text made only of
    // blanks returns empty, which readToken reports as "no token".
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The token of --token-file: standard input for "-", else a regular file that neither
// its group nor others may read. The reason it cannot be had otherwise.
Expected<std::string, std::string> readToken(const std::string& path) {
    // Caps how much is read. Standard input stops at exactly 65536 characters. The file loop
    // checks the size before each read, so it can end up to 4095 bytes past the limit.
    constexpr std::size_t kLimit = 64 * 1024;
    std::string text;
    if (path == "-") {
        int c = 0;
        while ((c = std::fgetc(stdin)) != EOF && text.size() < kLimit) text.push_back(static_cast<char>(c));
    } else {
        // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps open
        // from waiting on a FIFO, which the regular-file test below then rejects.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) return unexpected("--token-file: cannot open " + path + ": " + std::strerror(errno));
        struct stat info {};
        // fstat examines the descriptor that was opened, so the checks apply to the same file that
        // is later read, not to whatever the path names afterwards.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return unexpected("--token-file: " + path + " is not a regular file");
        }
        // 077 covers the group and other permission bits. Example: mode 0640 leaves 040, so it is
        // refused with "(mode 0640)". Mode 0600 leaves 0 and passes.
        if ((info.st_mode & 077) != 0) {
            ::close(fd);
            char mode[8];
            // Four octal digits plus the terminator fit in the 8-byte buffer.
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
            return unexpected("--token-file: " + path + " may be read by others (mode " + mode +
                              "); make it readable by its owner only: chmod 600 " + path);
        }
        char buffer[4096];
        ssize_t n = 0;
        while (text.size() < kLimit && (n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(n));
        ::close(fd);
        if (n < 0) return unexpected("--token-file: cannot read " + path);
    }
    // Trims after reading, so a trailing newline from an editor or from echo is not part of the
    // token.
    std::string token = trimmedToken(std::move(text));
    if (token.empty()) return unexpected(std::string("--token-file: no token in ") + (path == "-" ? "standard input" : path));
    return token;
}

// Hears the engine on behalf of the feed delegate and decides the tool's last line.
class ToolRun final : public UpdateEngineDelegate, public UpdateUserDriver {
public:
    // The delegate is held by reference and must outlive this object. download decides whether a
    // found update ends the run or gets accepted for download.
    explicit ToolRun(UpdateFeedDelegate& delegate, bool download) : delegate_(delegate), download_(download) {}

    std::optional<QUrl> feedURL() override { return delegate_.feedURL(); }
    std::set<std::string> allowedChannels() override { return delegate_.allowedChannels(); }
    void willDownloadUpdate(QNetworkRequest& request) override { delegate_.willDownloadUpdate(request); }
    // A refusal ends the run with status 1. Any refusal other than sessionExpired is reported as
    // unauthenticated. The refusal is still returned, so the engine sees the check as refused.
    std::optional<UpdateError> mayPerformUpdateCheck(UpdateCheckKind kind) override {
        auto refusal = delegate_.mayPerformUpdateCheck(kind);
        if (refusal) {
            const bool expired = asUpdateCheckError(*refusal) == ZavonUpdateCheckError::sessionExpired;
            finish(1, std::string("not-allowed state=") + (expired ? "sessionExpired" : "unauthenticated"));
        }
        return refusal;
    }
    // With --download the last line waits for showVerified, showRefused or showDownloadFailed.
    void didFindValidUpdate(const UpdateItem& item) override {
        delegate_.didFindValidUpdate(item);
        if (!download_) finish(0, "update-available version=" + item.versionText + " length=" + std::to_string(item.length));
    }
    // Whatever error comes with "not found" is reported as up-to-date with status 0.
    void didNotFindUpdate(const UpdateError& error) override {
        delegate_.didNotFindUpdate(error);
        finish(0, "up-to-date");
    }
    void didAbort(const UpdateError& error) override {
        delegate_.didAbort(error);
        failed(error);
    }

    // In download mode the update is accepted at once. Without --download, choose is never called.
    void showUpdateFound(const UpdateItem&, UpdateCheckKind, bool, std::function<void(bool)> choose) override {
        if (download_) choose(true);
    }
    void showDownloadStarted(const UpdateItem&, std::function<void()>) override {}
    void showDownloadProgress(std::uint64_t, std::uint64_t) override {}
    // absolute resolves a relative path against the current working directory.
    void showVerified(const UpdateItem& item, const std::filesystem::path& file) override {
        finish(0, "verified version=" + item.versionText + " path=" + std::filesystem::absolute(file).string());
    }
    void showRefused(const UpdateItem& item, UpdateRefusal reason) override {
        // Any reason that is neither length nor signature prints as "no-key".
        const char* name = reason == UpdateRefusal::length ? "length" : reason == UpdateRefusal::signature ? "signature" : "no-key";
        finish(1, "refused version=" + item.versionText + " reason=" + name);
    }
    void showDownloadFailed(const UpdateItem&, const UpdateError& error) override { failed(error); }

    int status() const { return status_; }

private:
    // Every description in the chain of underlying errors goes to standard error. The last line
    // carries only the outermost error's code and HTTP status.
    void failed(const UpdateError& error) {
        for (const UpdateError* e = &error; e; e = e->underlying.get()) std::fprintf(stderr, "vesk-update-check: %s\n", e->description.c_str());
        finish(1, "failed code=" + std::to_string(error.code) + " status=" + std::to_string(error.httpStatus));
    }
    void finish(int status, const std::string& line) {
        // Only the first outcome is printed and exits. Later callbacks from the engine or delegate
        // are ignored.
        if (done_) return;
        done_ = true;
        status_ = status;
        std::printf("%s\n", line.c_str());
        // Flushes so the line reaches a pipe before the event loop stops.
        std::fflush(stdout);
        QCoreApplication::exit(status);
    }

    UpdateFeedDelegate& delegate_;
    bool download_;
    bool done_ = false;
    // Stays 1 if the event loop ends without any finish call.
    int status_ = 1;
};

int run(int argc, char** argv) {
    // The application object is built before parsing, because the arguments are read through it.
    QCoreApplication app(argc, argv);
    std::optional<std::string> feed, key, ca, tokenFile, channel, currentVersion, download;
    const QStringList args = app.arguments();
    // Every argument must be a known flag followed by its value. Example: "--feed a --feed b"
    // stops at the second --feed with "repeated --feed".
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString name = args[i];
        std::optional<std::string>* target = name == "--feed"              ? &feed
                                             : name == "--key"             ? &key
                                             : name == "--ca"              ? &ca
                                             : name == "--token-file"      ? &tokenFile
                                             : name == "--channel"         ? &channel
                                             : name == "--current-version" ? &currentVersion
                                             : name == "--download"        ? &download
                                                                           : nullptr;
        if (!target) return usage(("unknown argument " + name.toStdString()).c_str());
        if (i + 1 >= args.size()) return usage(("missing value for " + name.toStdString()).c_str());
        if (*target) return usage(("repeated " + name.toStdString()).c_str());
        *target = args[++i].toStdString();
    }
    if (!feed || !key) return usage("--feed and --key are required");
    const QUrl feedURL(QString::fromStdString(*feed), QUrl::StrictMode);
    // StrictMode parsing plus the relative check rejects values such as "feed.xml" that have no
    // scheme.
    if (!feedURL.isValid() || feedURL.isRelative()) return usage("--feed is not an absolute URL");
    auto pem = readText(*key);
    // An unreadable key file and text that is not an Ed25519 PEM key both produce the same
    // message.
    auto publicKey = pem ? ed25519PublicKeyFromPem(*pem) : std::nullopt;
    if (!publicKey) return usage("--key is not an Ed25519 public key in PEM");
    QList<QSslCertificate> authorities;
    if (ca) {
        auto caText = readText(*ca);
        // An unreadable CA file and one without PEM certificates both end in the "holds no PEM
        // certificate" message.
        authorities = caText ? QSslCertificate::fromData(QByteArray::fromStdString(*caText), QSsl::Pem) : QList<QSslCertificate>{};
        if (authorities.isEmpty()) return usage("--ca holds no PEM certificate");
    }
    if (download && !std::filesystem::is_directory(*download)) return usage("--download is not a folder");
    std::optional<std::string> token;
    if (tokenFile) {
        auto read = readToken(*tokenFile);
        // Token problems, including bad file permissions, end as usage errors with status 2.
        if (!read) return usage(read.error().c_str());
        token = *read;
    }

    QtMainQueue mainQueue;
    SerialQueue verifyQueue("app.zavon.vesk.update-verify");
    // The lambda holds a copy of the token; it is nullopt when --token-file was not given.
    UpdateFeedDelegate delegate("vesk", feedURL, channel, [token] { return token; });
    ToolRun tool(delegate, download.has_value());
    UpdateEngineEnvironment environment;
    environment.mainQueue = &mainQueue;
    environment.verifyQueue = &verifyQueue;
    // --current-version, when given, replaces the program's own version in the comparison.
    environment.currentVersion = currentVersion.value_or(programVersion());
    environment.publicKey = publicKey;
    environment.extraAuthorities = authorities;
    environment.cacheFolder = UpdateFiles::cacheFolder();
    // A given download folder is made absolute; otherwise the shared download folder is used.
    environment.downloadFolder = download ? std::filesystem::absolute(*download) : UpdateFiles::downloadFolder();
    environment.driver = &tool;
    // tool serves both as the engine's delegate and as its user driver.
    UpdateEngine engine(environment, tool);
    engine.start();
    engine.setHTTPHeaders(delegate.authHeaders());
    // The check is posted instead of called directly, so it runs inside app.exec, whose loop
    // finish ends.
    mainQueue.post([&engine] { engine.checkForUpdates(); });
    app.exec();
    // The status recorded by the first finish call, or 1 if there was none.
    return tool.status();
}

} // namespace
} // namespace vesk

// main only forwards to run.
int main(int argc, char** argv) { return vesk::run(argc, argv); }
