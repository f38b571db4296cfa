/*
 * Builds a transfer session from Options.ini and the job file and starts it. The job file is
 * opened first, then the session and its log; after that the connection line and the settings fill
 * the transport and dial-up structures, the secret mask is set, the jobs are queued and the
 * session starts. A failure on the way puts a line in the view and calls setButtons(false, false).
 * Without a job file the caller gets a null pointer, while later failures return a session that
 * was not started.
 */
#include "pharm/shuttle/startup.h"

#include "pharm/inifile.h"
#include "pharm/jobfile.h"
#include "pharm/paths.h"
#include "pharm/scramble.h"

#include <QDir>

#include <optional>

namespace pharm::shuttle {
namespace {

// Options.ini for reading; a missing file gives every default.
class Settings {
public:
    // An IniError leaves ini_ empty, and the three getters test for that before they read. An
    // exception of another type still leaves the constructor.
    explicit Settings(const QString& path) {
        try {
            ini_.emplace(path);
        } catch (const IniError&) {
            // The tool runs on the defaults of every key without the file.
        }
    }
    QString str(const char* section, const char* key, const QString& def = {}) const {
        return ini_ ? ini_->readString(QLatin1String(section), QLatin1String(key), def) : def;
    }
    int integer(const char* section, const char* key, int def) const {
        return ini_ ? ini_->readInteger(QLatin1String(section), QLatin1String(key), def) : def;
    }
    bool boolean(const char* section, const char* key, bool def) const {
        return ini_ ? ini_->readBool(QLatin1String(section), QLatin1String(key), def) : def;
    }

private:
    std::optional<IniFile> ini_;
};

// Only reports: it does not stop the start-up, so the caller has to return right after it.
void failStartup(SessionView& view, const QString& message) {
    view.appendLine(message);
    view.setButtons(false, false);
}

} // namespace

// Trimming serves the test alone. An argument of blanks falls back to Files.ftp in the program
// directory, while "a.ftp " comes back with its trailing blank.
QString jobFilePathFor(const StartupOptions& options) {
    if (!options.jobFileArg.trimmed().isEmpty())
        return options.jobFileArg;
    return paths::join(options.programDir, QStringLiteral("Files.ftp"));
}

// The caller owns the result. A non-null pointer does not mean that the session runs: log, TLS and
// job file errors return it as well.
std::unique_ptr<TGetData> startShuttle(SessionView& view, const Clock& clock,
                                       const StartupOptions& options) {
    // 2. The settings serve the whole start-up.
    const Settings ini(paths::join(options.programDir, QStringLiteral("Options.ini")));

    // 3. The job file.
    jobfile::JobFileReader jobFile;
    // Opened before the session exists, so a run with nothing to fetch adds no entry to ftp.log.
    if (!jobFile.open(jobFilePathFor(options))) {
        view.appendLine(QStringLiteral("Нечего получать"));
        view.setButtons(false, false);
        return nullptr;
    }

    // 4. The session and its log.
    auto session = std::make_unique<TGetData>(view, clock, options.programDir);
    QString error;
    const QString logPath = paths::join(options.workDir, QStringLiteral("ftp.log"));
    if (!session->openLog(logPath, &error)) {
        failStartup(view, QStringLiteral("Не могу открыть журнал %1: %2")
                              .arg(QDir::toNativeSeparators(logPath), error));
        return session;
    }

    try {
        // 5. Line 1.
        const jobfile::ConnectionLine line = jobFile.readConnectionLine();
        // 6.
        session->MaxAttempts = ini.integer("Dial", "DialAttempsCount", 50);
        session->DirectConnect = ini.boolean("Dial", "DirectConnect", true);
        // 7, 8. The transports.
        TransportSettings t;
        t.ftpPort = line.portNumber();
        t.ftpUser = line.user;
        t.ftpPassword = line.password();
        t.passive = ini.boolean("FTP", "Passive", true);
        t.timeoutSeconds = ini.integer("FTP", "Timeout", 120);
        t.proxy.use = ini.boolean("FTP", "Proxy.Use", false);
        if (t.proxy.use) {
            t.proxy.host = ini.str("FTP", "Proxy.Host");
            t.proxy.port = ini.integer("FTP", "Proxy.Port", 3128);
            t.proxy.user = ini.str("FTP", "Proxy.User");
            // The result of ScramblePassword, not the text in the file, is what the proxy gets and
            // what the mask below has to hide.
            t.proxy.password = ScramblePassword(ini.str("FTP", "Proxy.Pass"));
            t.proxy.kind = parseFtpProxyKind(ini.str("FTP", "Proxy.Type"));
        }
        // TLS. A value that is none of the three stops the start-up: a mistyped "require"
        // must not send the login in the clear.
        const QString tls = ini.str("FTP", "TLS");
        // A missing key reads as an empty string, which parseFtpTls accepts as off.
        if (!parseFtpTls(tls, &t.ftpTls)) {
            failStartup(view, QStringLiteral("Неверное значение [FTP] TLS=\"%1\": ожидается off, "
                                             "try или require")
                                  .arg(tls));
            return session;
        }
        const QString caFile = ini.str("FTP", "CAFile").trimmed();
        // A relative name counts from the program directory, so the result does not depend on
        // where the tool was started.
        if (!caFile.isEmpty())
            t.caFile = QDir::isRelativePath(caFile) ? paths::join(options.programDir, caFile)
                                                    : paths::resolve(caFile);
        // 9, 10. The dial-up side.
        DialSettings dial;
        dial.entry = line.entry;
        dial.myParams = ini.boolean("Dial", "MyParams", false);
        if (dial.myParams) {
            dial.user = ini.str("Dial", "User");
            dial.password = ScramblePassword(ini.str("Dial", "Pass"));
        }
        dial.maxAttempts = session->MaxAttempts;
        session->PauseAfterDial = ini.integer("Dial", "PauseAfterDial", 0);
        dial.pauseAfterDial = session->PauseAfterDial;

        // Built once the passwords above are known and set before StartSession, so that the log
        // entries of the transfers pass through it. An empty password, such as that of an unused
        // proxy, is ignored by addSecret.
        SecretMask mask;
        mask.addSecret(t.ftpPassword);
        mask.addSecret(t.proxy.password);
        mask.addSecret(dial.password);
        mask.addSecret(ScramblePassword(ini.str("Settings", "Password")));
        session->setMask(mask);

        // 11. The jobs.
        const QList<jobfile::JobLine> jobs = jobFile.readJobs();
        // The jobs have been read in full by now, so a JobFileError among them leaves no
        // half-filled queue behind.
        session->setTransport(t);
        if (!session->DirectConnect && options.dialUpFactory)
            session->setDialUp(options.dialUpFactory(*session, clock, dial));
        // The jobs keep the order of the file. HttpGet becomes "HTTP" with "Get", FtpSend becomes
        // "FTP" with "Send", and what remains becomes "FTP" with "Get".
        for (const jobfile::JobLine& job : jobs)
            session->AddJob(job.kind == jobfile::JobKind::HttpGet ? QStringLiteral("HTTP")
                                                                  : QStringLiteral("FTP"),
                            job.remoteUrl, job.localFile, job.description,
                            job.kind == jobfile::JobKind::FtpSend ? QStringLiteral("Send")
                                                                  : QStringLiteral("Get"));
    } catch (const jobfile::JobFileError& e) {
        failStartup(view, e.message());
        return session;
    }

    // 12.
    session->StartSession();
    return session;
}

} // namespace pharm::shuttle
