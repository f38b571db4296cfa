#include "pharm/engine/transfer.h"

#include "pharm/cp1251.h"
#include "pharm/engine/errors.h"
#include "pharm/fieldlist.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "pharm/result.h"
#include "pharm/scramble.h"
#include "pharm/url.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PHARM_DEFAULT_PRICE_HOST
#define PHARM_DEFAULT_PRICE_HOST "localhost"
#endif

namespace pharm::engine {
namespace {

const QString kFtp = QStringLiteral("FTP");

Error jobFileError(const QString& path, int err) {
    return Error(QStringLiteral("Не удалось записать файл заданий %1: %2.")
                     .arg(QDir::toNativeSeparators(path), systemCause(err)),
                 QStringLiteral("%1: %2").arg(path, systemDetail(err)));
}

// Creates or truncates the job file with owner-only access and writes it whole.
void writeJobFile(const QString& path, const QList<QStringList>& lines) {
    QByteArray data;
    for (const QStringList& fields : lines) {
        data += cp1251::encode(encodeFieldList(fields));
        data += "\r\n";
    }
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw jobFileError(path, errno);
    ::fchmod(fd, 0600); // an older file may have been readable by others
    const char* p = data.constData();
    qsizetype left = data.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    const int err = errno;
    ::close(fd);
    if (!ok)
        throw jobFileError(path, err);
}

void addUploadLines(QList<QStringList>& lines, const IniFile& ini, const Folders& folders,
                    const QString& pattern, const QString& description, bool resend) {
    const QString host = ini.readString(kFtp, QStringLiteral("Host"), {});
    const QString dir = ini.readString(QStringLiteral("Order"), QStringLiteral("Dir"), {});
    for (const QString& file : paths::matchFiles(folders.upload(), pattern)) {
        const QString name = QFileInfo(file).fileName();
        lines << QStringList{file, QStringLiteral("ftp://") + host + '/' + dir + '/' + name,
                             resend ? QStringLiteral("заказ ") + name : description};
    }
}

bool runTransfer(const IniFile& ini, const Folders& folders, UserDialogs& ui, bool resend) {
    // A marker left from an earlier run would report this one as sent.
    const QString marker = MarkerPath(folders);
    if (!QFile::remove(marker) && (QFileInfo::exists(marker) || QFileInfo(marker).isSymLink()))
        throw Error(
            QStringLiteral("%1: не удаётся удалить отметку прошлой отправки, без этого не "
                           "узнать, ушла ли заявка. Заявка не отправлена.")
                .arg(marker),
            QStringLiteral("%1: cannot delete the marker of an earlier upload").arg(marker));
    WriteUploadJobFile(ini, folders, resend);
    ui.minimizeApplication();
    RunAndWait(TransferToolPath(folders));
    QFile::remove(JobFilePath(folders));
    const bool sent = QFileInfo::exists(MarkerPath(folders));
    ui.restoreApplication();
    return sent;
}

} // namespace

QString defaultPriceUrl() {
    return QStringLiteral("http://" PHARM_DEFAULT_PRICE_HOST
                          "/client/sql/price.php?user=[Код]&pass=[Пароль]");
}

QString JobFilePath(const Folders& folders) {
    return folders.inProgram(QStringLiteral("Files.ftp"));
}
QString MarkerPath(const Folders& folders) {
    return folders.inProgram(QStringLiteral("ok"));
}
QString TransferToolPath(const Folders& folders) {
    return folders.inProgram(paths::exeName(QStringLiteral("Shuttle")));
}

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
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            failedToStart = true;
            loop.quit();
        }
    });
    process.start();
    if (!failedToStart && process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (failedToStart)
        return false;
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    return true;
}

QStringList ConnectionLine(const IniFile& ini) {
    return {ini.readString(kFtp, QStringLiteral("Host"), {}),
            ini.readString(kFtp, QStringLiteral("Port"), QStringLiteral("21")),
            ini.readString(kFtp, QStringLiteral("User"), {}),
            ini.readString(kFtp, QStringLiteral("Pass"), {}),
            ini.readString(QStringLiteral("Dial"), QStringLiteral("Entry"), {})};
}

void WriteUploadJobFile(const IniFile& ini, const Folders& folders, bool resend) {
    QList<QStringList> lines{ConnectionLine(ini)};
    addUploadLines(lines, ini, folders, QStringLiteral("*.dbf"), QStringLiteral("заказ"), resend);
    addUploadLines(lines, ini, folders, QStringLiteral("*.txt"), QStringLiteral("сообщение"),
                   resend);
    writeJobFile(JobFilePath(folders), lines);
}

void WritePriceJobFile(const IniFile& ini, const Folders& folders) {
    const QString url =
        ini.readString(QStringLiteral("Price"), QStringLiteral("url"), defaultPriceUrl());
    const QString code = ini.readString(QStringLiteral("Settings"), QStringLiteral("Code"), {});
    const QString password = ScramblePassword(
        ini.readString(QStringLiteral("Settings"), QStringLiteral("Password"), {}));
    QList<QStringList> lines{ConnectionLine(ini)};
    lines << QStringList{FillUrlPlaceholders(url, code, password),
                         paths::join(folders.download(), QStringLiteral("price.rar")),
                         QStringLiteral("Прайс - лист")};
    const QString kUpdate = QStringLiteral("Update");
    if (ini.readString(kUpdate, QStringLiteral("Type"), {}) != QStringLiteral("Не обновлять")) {
        const QString dir = ini.readString(kUpdate, QStringLiteral("Dir"), {});
        lines << QStringList{dir + QStringLiteral("/version.txt"),
                             paths::join(folders.download(), QStringLiteral("version.txt")),
                             QStringLiteral("проверка обновлений")};
        if (ini.readBool(kUpdate, QStringLiteral("Download"), false)) {
            const QString file = ini.readString(kUpdate, QStringLiteral("File"), {});
            lines << QStringList{dir + '/' + file, paths::join(folders.download(), file),
                                 QStringLiteral("новая версия")};
        }
    }
    writeJobFile(JobFilePath(folders), lines);
}

bool SendOrderFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui) {
    return runTransfer(ini, folders, ui, false);
}

bool ResendOrderFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui) {
    return runTransfer(ini, folders, ui, true);
}

void FetchPriceFiles(const IniFile& ini, const Folders& folders, UserDialogs& ui) {
    WritePriceJobFile(ini, folders);
    ui.minimizeApplication();
    RunAndWait(TransferToolPath(folders));
    QFile::remove(JobFilePath(folders));
    ui.restoreApplication();
}

} // namespace pharm::engine
