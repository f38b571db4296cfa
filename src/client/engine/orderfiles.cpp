/*
 * Handles the files an order travels in: it clears folders, checks the number that names the
 * files, writes the texts, and fills and closes the order table. Failed removals and moves come
 * back as false, while an unusable number or an unwritten text throws. The caller opens the table,
 * OrderFileRecords fills it, and CloseOrderFile closes it and removes it if it was not finished.
 */
#include "pharm/engine/orderfiles.h"

#include "orderfiles_p.h"

#include "pharm/cp1251.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/ordernumber.h"
#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace pharm::engine {

bool ClearFolder(const QString& folder) {
    const QDir dir(paths::resolve(folder));
    if (!dir.exists())
        return true;
    bool all = true;
    // QDir::System brings dangling links; a link is deleted itself, never what it points to.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            continue;
        // A failure is remembered and the remaining files are still tried.
        if (!QFile::remove(entry.absoluteFilePath()))
            all = false;
    }
    return all;
}

bool RemoveUploadFiles(const Folders& folders) {
    bool all = true;
    for (const QString& pattern : {QStringLiteral("*.dbf"), QStringLiteral("*.txt")})
        for (const QString& file : paths::matchFiles(folders.upload(), pattern))
            if (!QFile::remove(file))
                all = false;
    return all;
}

OrderNumberError::OrderNumberError(const QString& number)
    : EngineError(
          QStringLiteral("Номер заказа «%1» не годится для имени файла: в нём есть «/», «\\», "
                         "«..» или управляющий символ. Заказ не записан. Проверьте код клиента "
                         "и последний номер заказа в настройках.")
              .arg(number))
    , number_(number) {}

void CheckOrderNumber(const QString& number) {
    if (!IsSafeOrderNumber(number))
        throw OrderNumberError(number);
}

QStringList MessageFileLines(const OrderMessage& message) {
    QStringList lines{message.name};
    if (!message.address.isEmpty())
        lines << message.address;
    return lines + message.lines;
}

QString ArchiveText(const OrderMessage& message) {
    QString text = message.name;
    // The name and address are each followed by a lone carriage return, while the lines are joined
    // by CR LF, so the two kinds of break must not be unified here.
    if (!message.address.isEmpty())
        text += QLatin1Char('\r') + message.address;
    return text + QLatin1Char('\r') + message.lines.join(QStringLiteral("\r\n"));
}

void WriteText(const QString& path, const QString& text) {
    QSaveFile file(path);
    // QSaveFile replaces the target only at commit(), so a failed write leaves an earlier file of
    // that name whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(cp1251::encode(text)) < 0 || !file.commit())
        throw EngineError(
            QStringLiteral("Не удалось записать файл %1.").arg(QDir::toNativeSeparators(path)),
            file.errorString());
}

void WriteTextLines(const QString& path, const QStringList& lines) {
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    WriteText(path, text);
}

bool MoveFileTo(const QString& from, const QString& to) {
    // exists() follows links and is false for a dangling one, hence the separate test. A name
    // already taken is never overwritten.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return false;
    return QFile::rename(from, to);
}

OrderFileRecords::OrderFileRecords(table::Table& out)
    : out_(out)
    , code_(out.field(u"MedicCode"))
    , q_(out.field(u"Q"))
    , price_(out.field(u"Price"))
    , delay_(out.field(u"Delay")) {}

void OrderFileRecords::append(const QString& code, long double q, long double price, int delay) {
    out_.append();
    out_.setText(code_, code);
    out_.setNumber(q_, q);
    out_.setNumber(price_, price);
    out_.setInteger(delay_, delay);
    out_.post();
}

void CloseOrderFile(table::Table& table, const QString& file, bool finished) {
    try {
        // An error between append() and post() leaves a record pending, which is cancelled before
        // the table is closed.
        if (table.isOpen() && table.state() != table::State::Browse)
            table.cancel();
        table.close();
    } catch (const table::Error&) {
        // An unfinished file is deleted below anyway; only a finished one must close whole.
        if (finished)
            throw;
    }
    // When a finished table fails to close, the error leaves before this line; the destructor of
    // UnfinishedOrderFile then calls again with false, and the file is removed here.
    if (!finished)
        QFile::remove(file);
}

} // namespace pharm::engine
