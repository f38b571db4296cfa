/*
 * Keeps the archive of past orders as two linked tables, headers and lines, joined by an internal
 * number. TDocument works through pointers, file names and index names that a derived constructor
 * such as TOldOrders fills in, so these must be set before its other methods run. Files are
 * created first, then opened exclusively with the line index attached. When one of the two files
 * is missing, the other is renamed to a backup before a new pair is made.
 */
#include "pharm/engine/oldorders.h"

#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace pharm::engine {

using table::Share;

bool TDocument::FilesExist() const {
    return QFileInfo::exists(paths::resolve(HeaderFile)) &&
           QFileInfo::exists(paths::resolve(LinesFile));
}

void TDocument::CreateFiles() {
    const bool header = QFileInfo::exists(paths::resolve(HeaderFile));
    const bool lines = QFileInfo::exists(paths::resolve(LinesFile));
    // Half an archive is still the user's history: keep it before both halves are made anew.
    if (header != lines) {
        // Both tables let go of their files before the rename, which an open handle can block on
        // some platforms.
        HeaderTable->close();
        LinesTable->close();
        MoveAsideWithCompanions(paths::resolve(header ? HeaderFile : LinesFile));
    }
    HeaderCreator->CreateTable(HeaderFile);
    LinesCreator->CreateTable(LinesFile);
    LinesTable->buildIndex(IndexFile, IndexTag, LinkField);
}

// Can be called again on open tables: it then opens nothing and just attaches and selects the
// index anew.
void TDocument::OpenTables() {
    if (!HeaderTable->isOpen())
        HeaderTable->open(HeaderFile, Share::Exclusive);
    if (!LinesTable->isOpen())
        LinesTable->open(LinesFile, Share::Exclusive);
    LinesTable->setIndexFiles(QString());
    // The index holds nothing the lines do not: a lost file is built again rather than
    // leaving the archive unusable.
    const QString index = paths::join(QFileInfo(LinesTable->path()).absolutePath(), IndexFile);
    if (!QFileInfo::exists(index))
        LinesTable->buildIndex(index, IndexTag, LinkField);
    LinesTable->setIndexFiles(QLatin1Char('"') + index + QLatin1Char('"'));
    LinesTable->setIndex(IndexTag);
}

// Lines go before their header, so an interruption leaves a header with fewer lines rather than
// lines without a header. The loop takes the lines the table shows at the moment, so the order to
// delete must be current.
void TDocument::DeleteCurrent() {
    while (!LinesTable->isEmpty())
        LinesTable->deleteRecord();
    if (!HeaderTable->isEmpty())
        HeaderTable->deleteRecord();
    OpenTables();
}

void TDocument::ClearArchive() {
    LinesTable->emptyTable();
    LinesTable->refresh();
    HeaderTable->emptyTable();
    HeaderTable->refresh();
}

// Takes the number from the last record in the table's present order, not the largest number
// found; an empty archive gives 0.
int TDocument::GetLastIntNumber() {
    try {
        HeaderTable->last();
        if (HeaderTable->isEmpty())
            return 0;
        return static_cast<int>(HeaderTable->integer(LinkField));
    } catch (const table::Error&) {
        // An archive that cannot be read numbers the next order 1.
        return 0;
    }
}

// The pointers refer to tables and creators owned by the data module, which must therefore outlive
// this object.
TOldOrders::TOldOrders(TDM& dm)
    : dm_(dm) {
    HeaderCreator = &dm.CreateOrdersH;
    LinesCreator = &dm.CreateOrdersT;
    HeaderTable = &dm.OrdersHTb;
    HeaderFile = dm.DataPath + QStringLiteral("/OrdersH.dbf");
    LinesTable = &dm.OrdersTTb;
    LinesFile = dm.DataPath + QStringLiteral("/OrdersT.dbf");
    IndexFile = QStringLiteral("OrdersT.cdx");
    IndexTag = QStringLiteral("NumberIx");
    LinkField = QStringLiteral("IntNumber");
}

QString TOldOrders::GetLastNumber() const {
    return dm_.ini().readString(QStringLiteral("Order"), QStringLiteral("Последний номер"),
                                QString());
}

// Renames the file and its neighbours with the same base name, such as OrdersT.dbf and
// OrdersT.cdx, so that an index stays with its table. Returns the new path of the file itself, or
// an empty string if the folder does not list it under exactly that name.
QString MoveAsideWithCompanions(const QString& file) {
    const QFileInfo info(file);
    const QDir dir = info.absoluteDir();
    const QString base = info.completeBaseName();
    QStringList companions;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (QFileInfo(name).completeBaseName().compare(base, Qt::CaseInsensitive) == 0)
            companions << name;

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString backupBase;
    // One backup name must be free for the whole group. A second backup within the same second
    // gets "-2" after the stamp, the next "-3".
    for (int n = 1;; ++n) {
        backupBase = base + QStringLiteral("-backup-") + stamp +
                     (n > 1 ? QStringLiteral("-%1").arg(n) : QString());
        bool taken = false;
        // Cutting off the base by length keeps each file's own extension and its letter case.
        for (const QString& name : companions)
            taken = taken || QFileInfo::exists(dir.filePath(backupBase + name.mid(base.size())));
        if (!taken)
            break;
    }

    QString moved;
    QStringList done;
    for (const QString& name : companions) {
        const QString from = dir.filePath(name);
        const QString to = dir.filePath(backupBase + name.mid(base.size()));
        if (!QFile::rename(from, to)) {
            // Put back what was moved so the half archive stays whole under its own name.
            for (const QString& back : done)
                QFile::rename(dir.filePath(backupBase + back.mid(base.size())), dir.filePath(back));
            throw EngineError(
                QStringLiteral("Не удалось переименовать файл %1 в %2.")
                    .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to)),
                QStringLiteral("%1: cannot be moved to %2").arg(from, to));
        }
        done << name;
        if (name == info.fileName())
            moved = to;
    }
    return moved;
}

} // namespace pharm::engine
