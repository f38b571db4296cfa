/*
 * Turns failures into text: errno values become short Russian causes or the system's own wording,
 * and a message is joined with its detail for display. No state is kept between calls.
 */
#include "pharm/result.h"

#include <cerrno>
#include <cstring>

namespace pharm {

QString userText(const QString& message, const QString& detail) {
    // A detail that only repeats the message is dropped, so the user does not read the same
    // sentence twice.
    if (detail.isEmpty() || detail == message)
        return message;
    return message + QLatin1Char('\n') + detail;
}

QString systemCause(int err) {
    switch (err) {
    case ENOENT:
        return QStringLiteral("нет такого файла или папки");
    case EACCES:
    case EPERM:
        return QStringLiteral("отказано в доступе");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("на диске нет места");
    case EFBIG:
        return QStringLiteral("файл слишком велик");
    case EISDIR:
        return QStringLiteral("это папка, а не файл");
    case ENOTDIR:
        return QStringLiteral("часть пути не является папкой");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("файл занят");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case ENOMEM:
        return QStringLiteral("недостаточно памяти");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя файла");
    case EXDEV:
        return QStringLiteral("файл нельзя перенести на другой диск");
    case EEXIST:
        return QStringLiteral("файл уже есть");
    // Callers set the cause inside a sentence of their own, so an unlisted code must still yield a
    // phrase that fits there, never an empty string.
    default:
        return QStringLiteral("ошибка ввода-вывода");
    }
}

QString systemDetail(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace pharm
