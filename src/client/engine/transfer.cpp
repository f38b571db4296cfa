/*
 * Hands uploads and downloads to a separate transfer program by way of a job file in the program
 * folder. Each run writes the job file, minimizes the application, waits for the program to end,
 * deletes the job file and restores the window. An upload counts as sent only if the marker file
 * exists afterwards, so the marker has to be removed before the start. Downloads do not use the
 * marker.
 */
#include "pharm/engine/transfer.h"

#include "pharm/engine/errors.h"
#include "pharm/inifile.h"
#include "pharm/jobfile.h"
#include "pharm/paths.h"
#include "pharm/scramble.h"
#include "pharm/url.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#ifndef PHARM_DEFAULT_PRICE_HOST
// The value must be a string literal, because defaultPriceUrl joins it to its neighbours at
// compile time.
#define PHARM_DEFAULT_PRICE_HOST "localhost"
#endif

namespace pharm::engine {
namespace {

void addUploadLines(QList<jobfile::JobLine>& lines, const IniFile& ini, const Folders& folders,
                    const QString& pattern, const QString& description, bool resend) {
    const QString host = ini.readString(QStringLiteral("FTP"), QStringLiteral("Host"), {});
    const QString dir = ini.readString(QStringLiteral("Order"), QStringLiteral("Dir"), {});
    for (const QString& file : paths::matchFiles(folders.upload(), pattern)) {
        const QString name = QFileInfo(file).fileName();
        lines << jobfile::uploadLine(file, QStringLiteral("ftp://") + host + '/' + dir + '/' + name,
                                     resend ? QStringLiteral("заказ ") + name : description);
    }
}

bool runTransfer(const IniFile& ini, const Folders& folders, UserDialogs& ui, bool resend) {
    // A marker left from an earlier run would report this one as sent.
    const QString marker = markerPath(folders);
    // remove() also fails when there is no marker, which is fine, so the error needs proof that
    // one is still there. exists() follows links and reports false for a dangling one, hence the
    // separate link test.
    if (!QFile::remove(marker) && (QFileInfo::exists(marker) || QFileInfo(marker).isSymLink()))
        throw Error(
            QStringLiteral("%1: не удаётся удалить отметку прошлой отправки, без этого не "
                           "узнать, ушла ли заявка. Заявка не отправлена.")
                .arg(marker),
            QStringLiteral("%1: cannot delete the marker of an earlier upload").arg(marker));
    writeUploadJobFile(ini, folders, resend);
    ui.minimizeApplication();
    RunAndWait(transferToolPath(folders));
    QFile::remove(jobFilePath(folders));
    // The result comes from the marker and not from RunAndWait, which tells only whether the
    // program started. A program that never started leaves no marker, so this gives false.
    const bool sent = QFileInfo::exists(markerPath(folders));
    ui.restoreApplication();
    return sent;
}

} // namespace

// The bracketed placeholders stay in the text until writePriceJobFile passes it to
// FillUrlPlaceholders.
QString defaultPriceUrl() {
    return QStringLiteral("http://" PHARM_DEFAULT_PRICE_HOST
                          "/client/sql/price.php?user=[Код]&pass=[Пароль]");
}

QString jobFilePath(const Folders& folders) {
    return folders.inProgram(QStringLiteral("Files.ftp"));
}
QString markerPath(const Folders& folders) {
    return folders.inProgram(QStringLiteral("ok"));
}
QString transferToolPath(const Folders& folders) {
    return folders.inProgram(paths::exeName(QStringLiteral("Shuttle")));
}

// Blocks the caller until the program ends, while the event loop keeps windows repainting. True
// means that it started and ended, whatever its exit code; false means that it could not be
// started.
bool RunAndWait(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    QEventLoop loop;
    bool failedToStart = false;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // finished is not emitted for a program that failed to start, so this error has to end the
    // loop itself. Other errors, such as a crash, are followed by finished.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            failedToStart = true;
            loop.quit();
        }
    });
    process.start();
    // The failure can be signalled inside start(), before the loop runs, when quit() has no
    // effect; entering the loop then would wait forever. Keys and clicks are held back so that the
    // user cannot start other work meanwhile.
    if (!failedToStart && process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (failedToStart)
        return false;
    // The loop can also be ended from outside, for instance when the application quits. The wait
    // without a time limit keeps the program from being killed with its QProcess object.
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    return true;
}

// Order tables are listed before text messages, and both go through one connection.
void writeUploadJobFile(const IniFile& ini, const Folders& folders, bool resend) {
    QList<jobfile::JobLine> lines;
    addUploadLines(lines, ini, folders, QStringLiteral("*.dbf"), QStringLiteral("заказ"), resend);
    addUploadLines(lines, ini, folders, QStringLiteral("*.txt"), QStringLiteral("сообщение"),
                   resend);
    jobfile::write(jobFilePath(folders), jobfile::connectionFromSettings(ini), lines);
}

// The price list is always requested. The version file is added unless updates are switched off,
// and the new program file only if its download is switched on as well.
void writePriceJobFile(const IniFile& ini, const Folders& folders) {
    const QString url =
        ini.readString(QStringLiteral("Price"), QStringLiteral("url"), defaultPriceUrl());
    const QString code = ini.readString(QStringLiteral("Settings"), QStringLiteral("Code"), {});
    // The password goes into the address in the form ScramblePassword gives it, not as it stands
    // in the settings.
    const QString password = ScramblePassword(
        ini.readString(QStringLiteral("Settings"), QStringLiteral("Password"), {}));
    QList<jobfile::JobLine> lines{
        jobfile::downloadLine(FillUrlPlaceholders(url, code, password),
                              paths::join(folders.download(), QStringLiteral("price.rar")),
                              QStringLiteral("Прайс - лист"))};
    const QString kUpdate = QStringLiteral("Update");
    if (ini.readString(kUpdate, QStringLiteral("Type"), {}) != QStringLiteral("Не обновлять")) {
        const QString dir = ini.readString(kUpdate, QStringLiteral("Dir"), {});
        lines << jobfile::downloadLine(
            dir + QStringLiteral("/version.txt"),
            paths::join(folders.download(), QStringLiteral("version.txt")),
            QStringLiteral("проверка обновлений"));
        if (ini.readBool(kUpdate, QStringLiteral("Download"), false)) {
            const QString file = ini.readString(kUpdate, QStringLiteral("File"), {});
            lines << jobfile::downloadLine(dir + '/' + file, paths::join(folders.download(), file),
                                           QStringLiteral("новая версия"));
        }
    }
    jobfile::write(jobFilePath(folders), jobfile::connectionFromSettings(ini), lines);
}

bool SendOrderFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui) {
    return runTransfer(ini, folders, ui, false);
}

bool ResendOrderFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui) {
    return runTransfer(ini, folders, ui, true);
}

// Does not look at the marker and returns no result, so a caller learns nothing here about whether
// the files arrived.
void FetchPriceFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui) {
    writePriceJobFile(ini, folders);
    ui.minimizeApplication();
    RunAndWait(transferToolPath(folders));
    QFile::remove(jobFilePath(folders));
    ui.restoreApplication();
}

} // namespace pharm::engine
