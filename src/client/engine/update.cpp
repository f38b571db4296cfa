/*
 * Arms the download of a newer client, unpacks and verifies a fetched one, and starts a separate
 * updater program. The steps are linked by the [Update] section of the ini file and by fixed file
 * names in the download folder. CheckVersion compares version.txt with the stored Version and sets
 * Download; UnpackUpdate turns client.rar into a client whose signature has been verified, or
 * deletes that client and clears Download. InstallUpdate does no verification of its own, so a
 * true result from UnpackUpdate has to come first.
 */
#include "pharm/engine/update.h"

#include "pharm/archive/extract.h"
#include "pharm/cp1251.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "pharm/signature.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace pharm::engine {
namespace {

const QString kUpdate = QStringLiteral("Update");

QString clientName() {
    return paths::exeName(QStringLiteral("client"));
}

} // namespace

QString UpdateArchivePath(const Folders& folders) {
    return paths::join(folders.download(), QStringLiteral("client.rar"));
}
QString NewClientPath(const Folders& folders) {
    return paths::join(folders.download(), clientName());
}
QString VersionFilePath(const Folders& folders) {
    return paths::join(folders.download(), QStringLiteral("version.txt"));
}

// Takes the first line, cut to seven characters, which keeps the number well inside an int.
// "12\r\n" gives 12 and " +7" gives 7, while "12a", "12 " and an empty line throw VersionError
// with the text that was read.
int ParseVersion(const QByteArray& fileContent) {
    qsizetype end = 0;
    while (end < fileContent.size() && fileContent[end] != '\r' && fileContent[end] != '\n')
        ++end;
    const QString head = cp1251::decode(QByteArrayView(fileContent).first(end)).left(7);
    // Leading blanks and a sign are allowed, nothing after the digits.
    qsizetype i = 0;
    while (i < head.size() && head[i] == QLatin1Char(' '))
        ++i;
    qsizetype digits = i;
    if (digits < head.size() &&
        (head[digits] == QLatin1Char('+') || head[digits] == QLatin1Char('-')))
        ++digits;
    const qsizetype firstDigit = digits;
    // isDigit() alone also accepts the decimal digits of other scripts; the bound leaves only 0 to
    // 9.
    while (digits < head.size() && head[digits].isDigit() && head[digits].unicode() < 128)
        ++digits;
    // A lone sign fails the first test, because no digit follows it; trailing characters fail the
    // second.
    bool ok = digits > firstDigit && digits == head.size();
    const int value = ok ? head.mid(i).toInt(&ok) : 0;
    if (!ok)
        throw VersionError(QStringLiteral("В файле version.txt «%1» — не целое число").arg(head),
                           QStringLiteral("'%1' is not a valid integer value").arg(head));
    return value;
}

// Returns true only when a client with a verified signature lies in the download folder. The check
// does not depend on an archive being there: a client left by an earlier call is verified again
// before it is accepted.
bool UnpackUpdate(IniFile& ini, const Folders& folders, UserDialogs& ui) {
    const QString archive = UpdateArchivePath(folders);
    if (QFileInfo::exists(archive)) {
        // A damaged archive unpacks nothing: the extraction is all or nothing.
        archive::ExtractArchive(archive, folders.download());
        // Reached only once the extraction has returned; an exception from it leaves the archive
        // in place.
        QFile::remove(archive);
    }
    const QString client = NewClientPath(folders);
    if (!QFileInfo(client).isFile())
        return false;
    // Downloaded code that the next start runs: only the wholesaler's signature lets it in.
    const QString sig = client + QLatin1String(signature::kSignatureSuffix);
    const signature::Result check = signature::verifyFile(
        client, sig, folders.inProgram(QLatin1String(signature::kPublicKeyFile)));
    if (check)
        return true;
    // With the rejected client gone, a later call without a new archive stops at the isFile() test
    // and does not repeat the warning.
    QFile::remove(client);
    QFile::remove(sig);
    // This version is not fetched again: [Update] Version already holds it, so only a newer
    // one in version.txt arms the download once more.
    ini.writeBool(kUpdate, QStringLiteral("Download"), false);
    // A missing key is something the user can put right, so that case gets its own instruction;
    // all other failures are referred to the supplier.
    const QString todo =
        check.kind == signature::Status::MissingKey
            ? QStringLiteral("Положите в папку программы файл открытого ключа %1, полученный от "
                             "поставщика: по нему будет проверена следующая версия.")
                  .arg(QLatin1String(signature::kPublicKeyFile))
            : QStringLiteral("Сообщите об этом поставщику. Эта версия больше загружаться не "
                             "будет; следующую программа получит сама.");
    ui.messageDialog(QStringLiteral("Новая версия программы не установлена: она не прошла "
                                    "проверку подлинности.\n") +
                         check.message + QLatin1Char('\n') + todo +
                         (check.detail.isEmpty() ? QString() : QLatin1Char('\n') + check.detail),
                     UserDialogs::Icon::Warning);
    return false;
}

void CheckVersion(IniFile& ini, const Folders& folders, UserDialogs& ui) {
    const QString path = VersionFilePath(folders);
    if (!QFileInfo::exists(path))
        return;
    // Version holds the newest version accepted for download, not necessarily the one running.
    // With 5 stored and 7 in the file, 7 is written and Download set; another version.txt with 7
    // then changes nothing.
    const int current = ini.readInteger(kUpdate, QStringLiteral("Version"), 0);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VersionError(QStringLiteral("Не удалось прочитать файл %1.").arg(path),
                           file.errorString());
    // Only the first line counts; a line of more than a few kilobytes is not a version anyway.
    const int newest = ParseVersion(file.read(4096));
    file.close();
    if (current < newest) {
        const QString mode =
            ini.readString(kUpdate, QStringLiteral("Type"), QStringLiteral("Автоматически"));
        // Any Type other than the two compared here leaves this false, so the new version is
        // neither recorded nor fetched.
        bool accept = false;
        if (mode == QStringLiteral("Автоматически"))
            accept = true;
        else if (mode == QStringLiteral("Спрашивать"))
            accept = ui.question(QStringLiteral(
                "Обнаружена новая версия программы.\n\rПолучить её в следующий раз"));
        if (accept) {
            ini.writeInteger(kUpdate, QStringLiteral("Version"), newest);
            ini.writeBool(kUpdate, QStringLiteral("Download"), true);
        }
    }
    // Removed also when the version is not newer or the user declined. After a refusal Version is
    // unchanged, so a later version.txt with the same number asks again.
    QFile::remove(path);
}

void StartUpdater(const Folders& folders) {
    // Detached, the updater is not tied to this process and can go on after the client has closed.
    // The last argument makes the program folder its working directory.
    QProcess::startDetached(folders.inProgram(paths::exeName(QStringLiteral("update"))), {},
                            folders.exePath);
}

void InstallUpdate(IniFile& ini, const Folders& folders, UserDialogs& ui) {
    ui.message(QStringLiteral("Получено обновление программы"));
    StartUpdater(folders);
    ini.writeBool(kUpdate, QStringLiteral("Download"), false);
    ui.closeMainWindow();
}

} // namespace pharm::engine
