#include "wholesaler.h"

#include "pharm/paths.h"
#include "pharm/scramble.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pharm::test {
namespace {

QString prepared(const TempDir& root) {
    QDir().mkpath(root.file(QStringLiteral("in/orders")));
    return root.path();
}

} // namespace

Wholesaler::Wholesaler()
    : ftp(prepared(root)) {}

QStringList Wholesaler::received() const {
    return QDir(root.file(QStringLiteral("in/orders"))).entryList(QDir::Files, QDir::Name);
}

QString Wholesaler::path(const QString& name) const {
    return root.file(QStringLiteral("in/orders/") + name);
}

QByteArray Wholesaler::file(const QString& name) const {
    return readFile(path(name));
}

QString ftpSettings(const Wholesaler& server, const QString& password) {
    return QStringLiteral("[FTP]\r\nHost=127.0.0.1\r\nPort=%1\r\nUser=%2\r\nPass=%3\r\n")
        .arg(server.ftp.port())
        .arg(server.ftp.user(), ScramblePassword(password));
}

bool installTransferTool(const engine::Folders& folders) {
    const QString built =
        binDir() + QStringLiteral("/") + paths::exeName(QStringLiteral("Shuttle"));
    const QString installed = folders.inProgram(paths::exeName(QStringLiteral("Shuttle")));
    if (!QFileInfo::exists(built))
        return false;
    // The tool opens its window; here it has no display, also when the test is run by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QFile::remove(installed);
    // A copy, not a link: the tool finds Files.ftp and Options.ini beside its real file.
    return QFile::copy(built, installed);
}

} // namespace pharm::test
