/*
 * Prepares two things for the application: Qt's own texts in Russian, and the title read from the
 * settings file. The title is read only after a trial open and read through system calls, whose
 * error codes are turned into a readable Russian reason. Each function reports failure by
 * returning false and leaves the reaction to its caller.
 */
#include "appstart.h"

#include "pharm/inifile.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pharm::ui {
namespace {

QString failureText(int err) {
    switch (err) {
    case ENOENT:
        return QStringLiteral("файл не найден");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав на чтение");
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    case ENOTDIR:
        return QStringLiteral("путь к файлу не существует");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    // Codes without a wording of their own carry the system's description in brackets.
    default:
        return QStringLiteral("ошибка ввода-вывода (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

QString failure(const QString& file, int err) {
    return QStringLiteral("Не удалось прочитать файл настроек\n%1:\n%2.")
        .arg(file, failureText(err));
}

} // namespace

bool installRussianQtTranslation(QCoreApplication& app) {
    // Installing a translator does not transfer ownership, and it must exist as long as it is in
    // use, so the application is its parent.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

// Both pointers must be valid. On failure *error holds the message and *title is untouched; on
// success *error is untouched.
bool readApplicationTitle(const QString& settingsFile, QString* title, QString* error) {
    // The reason comes from the system's own open and read, so that the user learns why.
    const QByteArray native = QFile::encodeName(settingsFile);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = failure(settingsFile, errno);
        return false;
    }
    struct stat st {};
    // Keeps the first error apart from errno, which close() may overwrite.
    int err = 0;
    char byte = 0;
    // Opening a directory read-only succeeds, so it has to be recognised by its type. The one-byte
    // read brings out errors that appear only on reading; an empty file returns 0 there, which is
    // not an error.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (::read(fd, &byte, 1) < 0)
        err = errno;
    ::close(fd);
    if (err != 0) {
        *error = failure(settingsFile, err);
        return false;
    }
    // The file is opened again by name here, so an IniError is still possible after the trial and
    // gets the same message layout.
    try {
        *title = IniFile::readTitle(settingsFile);
    } catch (const IniError& e) {
        *error = QStringLiteral("Не удалось прочитать файл настроек\n%1:\n%2.")
                     .arg(settingsFile, QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

} // namespace pharm::ui
