// Finishing or undoing, at start, what a killed run left half-done.
#include "pharm/engine/recovery.h"

#include "orderfiles_p.h"

#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/oldorders.h"
#include "pharm/engine/orderfiles.h"
#include "pharm/engine/ordernumber.h"
#include "pharm/engine/price.h"
#include "pharm/engine/transfer.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <utility>

namespace pharm::engine {
namespace {

// Paths handed straight to POSIX calls need the file system's byte encoding, not QString's UTF-16.
QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The variable is read once, on the first call, and the answer holds for the rest of the run. Only
// a value that parses to 1 turns syncing off; unset, empty or non-numeric text leaves it on.
bool syncing() {
    static const bool off = qEnvironmentVariableIntValue("PHARM_NO_FSYNC") == 1;
    return !off;
}

// A path that does not exist counts as success, so callers can pass a list of files of which some
// may not have been created. Any other failure to open, or a failed fsync, gives false. With
// syncing off the path is not even opened.
bool syncPath(const QString& path, int flags) {
    if (!syncing())
        return true;
    const int fd = ::open(native(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// removeLeftovers spells out the ".part" form of this name in its own pattern, so a change here
// has to be made there too.
const QString kJournal = QStringLiteral("Journal.jnl");
// Journal::read compares the first line with this text exactly. After a change here, a journal
// already on disk no longer reads, and RecoverInterruptedWork deletes it without repairing
// anything.
const QByteArray kJournalHead = "pharm journal 1";

} // namespace

// This makes the file's contents durable. A new, renamed or removed name belongs to the folder and
// needs SyncFolder as well.
bool SyncFile(const QString& path) {
    return syncPath(path, O_RDONLY);
}

// O_DIRECTORY makes the open fail when the path turns out to be something other than a folder.
bool SyncFolder(const QString& path) {
    return syncPath(path, O_RDONLY | O_DIRECTORY);
}

QString Journal::path(const QString& dataPath) {
    return paths::join(dataPath, kJournal);
}

// Builds the whole text in memory, writes it to a ".part" file, syncs that and renames it over the
// target. A kill at any point therefore leaves either the previous journal or the complete new one
// under the real name. Failure up to and including the rename throws EngineError.
void Journal::write(const QString& dataPath, const Record& record) {
    QByteArray data = kJournalHead + '\n';
    // Percent-encoding removes line breaks and '=' from a value: "a=b" is written as "a%3Db". That
    // keeps each entry on one line. Keys are written unencoded, so a key must contain neither '='
    // nor a line break, and must not be empty.
    for (auto it = record.cbegin(); it != record.cend(); ++it)
        data += it.key().toUtf8() + '=' + QUrl::toPercentEncoding(it.value()) + '\n';
    // The closing line lets Journal::read tell a complete record from one that was cut short.
    data += "end\n";
    const QString target = path(dataPath);
    const QString part = target + QStringLiteral(".part");
    // Throws, so nothing after a call to it runs. The reason is turned into a string before the
    // call, which keeps the removal of the ".part" file from overwriting errno first.
    auto fail = [&](const QString& why) {
        QFile::remove(part);
        throw EngineError(QStringLiteral("Не удалось записать журнал работы %1: %2")
                              .arg(QDir::toNativeSeparators(target), why),
                          target + QStringLiteral(": cannot write the journal"));
    };
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size() ||
        !out.flush())
        fail(out.errorString());
    // fsync sees only what the kernel has been given, so it has to follow the flush of Qt's own
    // buffer. It also has to precede the rename, or a power cut could leave the final name on a
    // file without its data.
    if (syncing() && ::fsync(out.handle()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    out.close();
    // The POSIX rename replaces an existing journal in one step; QFile::rename refuses a target
    // that exists.
    if (::rename(native(part).constData(), native(target).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    // The rename itself is a change to the folder and survives a power cut only once the folder is
    // synced.
    SyncFolder(dataPath);
}

// Gives nullopt alike for a file that is absent, has another first line, holds a malformed entry
// or lacks the closing line. A caller that must tell absent from unusable has to test for the file
// itself.
std::optional<Journal::Record> Journal::read(const QString& dataPath) {
    QFile in(path(dataPath));
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = in.readAll().split('\n');
    if (lines.size() < 2 || lines.front() != kJournalHead)
        return std::nullopt;
    Record record;
    // "pharm journal 1\nop=order\nend\n" splits into four parts, the last one empty. The loop
    // returns at "end", so the empty part is never taken for a malformed entry.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i] == "end")
            return record;
        const qsizetype eq = lines[i].indexOf('=');
        // Rejects a line without '=' (-1) and one with an empty key (0). The first '=' divides the
        // line, and an empty value is accepted.
        if (eq <= 0)
            return std::nullopt;
        // If a key occurs twice, the later line replaces the earlier one.
        record.insert(QString::fromUtf8(lines[i].left(eq)),
                      QUrl::fromPercentEncoding(lines[i].mid(eq + 1)));
    }
    // The lines ran out before "end", so the record is incomplete and none of it is used.
    return std::nullopt;
}

// The folder is synced so that a power cut cannot bring the removed journal back and have finished
// work repaired again.
void Journal::clear(const QString& dataPath) {
    if (QFile::remove(path(dataPath)))
        SyncFolder(dataPath);
}

namespace {

// Leftovers of our own, by the names our programs give them; nothing else is touched.
int removeLeftovers(const QString& program, const QString& dataPath, const QString& download,
                    const QString& ini) {
    int removed = 0;
    // Looks only at the top level of the folder, and at either folders or files, never both in one
    // call. The patterns passed in are anchored at both ends, so a longer name that merely
    // contains a match stays.
    auto sweep = [&](const QString& folder, const QRegularExpression& name, bool dirs) {
        const QDir dir(folder);
        // Hidden is needed because several of the names begin with a dot, which entryInfoList
        // would otherwise leave out.
        const QDir::Filters filter =
            QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | (dirs ? QDir::Dirs : QDir::Files);
        for (const QFileInfo& e : dir.entryInfoList(filter)) {
            if (!name.match(e.fileName()).hasMatch())
                continue;
            // A symbolic link to a folder is deleted as a link; removeRecursively is kept for real
            // folders, so the contents of a link's target stay.
            const bool gone = e.isDir() && !e.isSymLink()
                                  ? QDir(e.absoluteFilePath()).removeRecursively()
                                  : QFile::remove(e.absoluteFilePath());
            removed += gone ? 1 : 0;
        }
    };
    // QTemporaryDir and mkstemp put six characters in place of the X's.
    sweep(dataPath, QRegularExpression(QStringLiteral("^\\.price-install-[A-Za-z0-9]{6}$")), true);
    sweep(download, QRegularExpression(QStringLiteral("^\\.unpack-[A-Za-z0-9]{6}$")), true);
    sweep(dataPath, QRegularExpression(QStringLiteral("^price\\.dbf\\.part$")), false);
    // The transfer tool's downloads in progress (QSaveFile's names beside the target).
    sweep(download,
          QRegularExpression(QStringLiteral("^(price\\.rar|version\\.txt)\\.[A-Za-z0-9]{6}$")),
          false);
    sweep(dataPath, QRegularExpression(QStringLiteral("^Journal\\.jnl\\.part$")), false);
    // The updater's scratch names beside the client.
    sweep(program,
          QRegularExpression(QStringLiteral("^") +
                             QRegularExpression::escape(paths::exeName(QStringLiteral("client"))) +
                             QStringLiteral("\\.(old|new)\\.part$")),
          false);
    // The name is escaped so that its dots match only dots. For settings in a.ini the pattern
    // takes a.ini.Ab12Cd but not a.ini.bak, whose ending has three characters instead of six.
    const QFileInfo settings(ini);
    sweep(settings.absolutePath(),
          QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(settings.fileName()) +
                             QStringLiteral("\\.[A-Za-z0-9]{6}$")),
          false);
    return removed;
}

// Walks the headers from the start and leaves the table on the match, or at the end if there is
// none. A caller must not rely on the position it had before.
bool headerExists(table::Table& headers, int intNumber) {
    const int f = headers.field(u"IntNumber");
    for (headers.first(); !headers.eof(); headers.next())
        if (headers.integer(f) == intNumber)
            return true;
    return false;
}

// Lines of the entry `intNumber`, and any line past the last header: neither has a header to
// belong to, and left in place they would join the next order given that number.
int dropLines(table::Table& lines, int intNumber, int lastHeader) {
    // Returns how many lines were deleted, which recoverOrder uses to decide whether there is
    // anything to report.
    const int f = lines.field(u"IntNumber");
    int dropped = 0;
    // The walk goes by record numbers obtained before the first deletion rather than by next(), so
    // deleting the current record does not disturb it.
    for (std::uint32_t rec : lines.recordNumbers()) {
        if (!lines.gotoRecord(rec))
            continue;
        const auto n = lines.integer(f);
        // With intNumber 8 and a last header of 7, lines numbered 8 and 9 go and those numbered 7
        // stay. An intNumber of -1 leaves the second test to do the work.
        if (n == intNumber || n > lastHeader) {
            lines.deleteRecord();
            ++dropped;
        }
    }
    return dropped;
}

// An empty table gives 0, so the first entry that recoverOrder adds gets number 1.
int lastIntNumber(table::Table& headers) {
    int last = 0;
    const int f = headers.field(u"IntNumber");
    for (headers.first(); !headers.eof(); headers.next())
        last = std::max(last, int(headers.integer(f)));
    return last;
}

// Ignores letter case, which a Linux file system does not, and returns the path in the spelling
// found on disk. The result is empty when no file matches.
QString uploadFile(const QString& upload, const QString& name) {
    for (const QString& file : QDir(upload).entryList(QDir::Files))
        if (file.compare(name, Qt::CaseInsensitive) == 0)
            return paths::join(upload, file);
    return {};
}

// The order table that WriteOrderFiles builds beside the tables before it moves into the
// upload folder, named by the order number that a killed run did not use up.
int removeUnfinishedOrderTable(const QString& dataPath, const IniFile& ini) {
    // The number becomes part of a file name below, so one that fails IsSafeOrderNumber ends the
    // search here.
    const QString number = NextOrderNumber(ini).number;
    if (!IsSafeOrderNumber(number))
        return 0;
    static const QStringList tables{QStringLiteral("price"), QStringLiteral("OrdersH"),
                                    QStringLiteral("OrdersT"), QStringLiteral("FGroup"),
                                    QStringLiteral("Addresses")};
    // An order number equal to a table's name must not get through: with the number "price" the
    // loop below would delete price.dbf, the price list itself.
    if (tables.contains(number, Qt::CaseInsensitive))
        return 0;
    int removed = 0;
    // The whole name is compared: number 12 matches 12.dbf and 12.DBF, but not 112.dbf.
    for (const QString& name : QDir(dataPath).entryList(QDir::Files))
        if (name.compare(number + QStringLiteral(".dbf"), Qt::CaseInsensitive) == 0)
            removed += QFile::remove(paths::join(dataPath, name)) ? 1 : 0;
    return removed;
}

} // namespace

// Sweeps temporary files first, then lets the journal's "op" choose the repair. The texts
// collected on the way are joined into one message, which is both shown and returned; with nothing
// to report there is no dialog and the result is empty.
QString TDM::RecoverInterruptedWork() {
    QStringList repaired;
    if (removeLeftovers(folders_.exePath, DataPath, folders_.download(), ini_.fileName()) +
            removeUnfinishedOrderTable(DataPath, ini_) >
        0)
        repaired << QStringLiteral("удалены временные файлы прерванной работы");
    const std::optional<Journal::Record> rec = Journal::read(DataPath);
    if (!rec && QFileInfo::exists(Journal::path(DataPath))) {
        // A journal of another version or damaged: nothing can be told from it.
        Journal::clear(DataPath);
    }
    if (rec) {
        try {
            // An "op" that is neither of these two runs no repair, and its journal is cleared
            // below.
            const QString op = rec->value(QStringLiteral("op"));
            if (op == QLatin1String("price"))
                repaired << recoverPriceInstallation(*rec);
            else if (op == QLatin1String("order"))
                repaired << recoverOrder(*rec);
            // Reached only when the repair returned without throwing. A kill during the repair
            // also leaves the journal in place, so each repair step must bear being run again from
            // the start.
            Journal::clear(DataPath);
        } catch (const table::Error& e) {
            // The journal stays: the next start tries again.
            repaired << QStringLiteral("восстановить не удалось: %1").arg(e.userMessage());
        } catch (const IniError& e) {
            repaired << QStringLiteral("восстановить не удалось: %1").arg(e.userMessage());
        } catch (const EngineError& e) {
            repaired << QStringLiteral("восстановить не удалось: %1").arg(e.message());
        }
    }
    // A repair with nothing to tell returns an empty string. Left in, it would produce a message
    // with no content or a stray separator.
    repaired.removeAll(QString());
    if (repaired.isEmpty())
        return {};
    const QString line = QStringLiteral("Работа программы была прервана; при запуске: %1.")
                             .arg(repaired.join(QStringLiteral("; ")));
    dialogs_.message(line);
    return line;
}

// Decides whether the new price list had already taken its place, then rebuilds the indexes and
// groups in either case, since the kill may have come while they were being made.
QString TDM::recoverPriceInstallation(const QMap<QString, QString>& rec) {
    const QString file = paths::join(DataPath, QStringLiteral("price.dbf"));
    struct stat sb {};
    // The journal holds an inode number as decimal text, and a rename keeps the inode. With "1234"
    // in the journal, a price.dbf whose inode is 1234 is the new list; one with 1230 is the
    // earlier list. A missing entry is empty text and equals no number.
    const bool exists = ::stat(native(file).constData(), &sb) == 0;
    // The rename of the new table is the moment the installation takes effect.
    const bool installed =
        exists && QString::number(quint64(sb.st_ino)) == rec.value(QStringLiteral("inode"));
    // The date goes into the settings only when the new list is in place, so that it does not
    // describe a list that never arrived.
    if (installed && rec.contains(QStringLiteral("date")))
        ini_.writeString(QStringLiteral("Price"), QStringLiteral("Date"),
                         rec.value(QStringLiteral("date")));
    // The second openGroups, in the handler, is not guarded here. If it fails too, the error
    // reaches RecoverInterruptedWork, which keeps the journal for the next start.
    try {
        openGroups();
    } catch (const table::Error&) {
        // The group list is made from the price list alone: a table cut off mid-way (emptied
        // but its header not yet rewritten) is made anew.
        FGroup.close();
        QFile::remove(paths::join(DataPath, QStringLiteral("FGroup.dbf")));
        QFile::remove(paths::join(DataPath, QStringLiteral("FGroup.cdx")));
        openGroups();
    }
    if (exists) {
        TPrice& price = Price();
        price.OpenPriceView();
        price.BuildPriceIndexes();
        price.RebuildGroups();
    } else {
        // With no price list there is nothing to build groups from, so old ones must not remain.
        FGroup.emptyTable();
    }
    FGroup.flush();
    // Without a price list the two .ndx files may be absent, which SyncFile accepts.
    for (const char* name : {"FGroup.dbf", "FGroup.cdx", "name.ndx", "mader.ndx"})
        SyncFile(paths::join(DataPath, QString::fromLatin1(name)));
    return installed ? QStringLiteral("установка нового прайс-листа завершена")
                     : QStringLiteral("прайс-лист оставлен прежним, его группы построены заново");
}

// Settles how far the order got, cleans the archive of a half-written entry, and archives the
// order if it was sent but not yet recorded. Only once the order is known to be archived does it
// store the letters, clear the price list's quantities and empty the upload folder. Those steps
// remove what an order could be archived from, so they have to stay last.
QString TDM::recoverOrder(const QMap<QString, QString>& rec) {
    QString stage = rec.value(QStringLiteral("stage"));
    const QString number = rec.value(QStringLiteral("number"));
    const bool sent = rec.value(QStringLiteral("sent")) == QLatin1String("1");
    const QString marker = markerPath(folders_);
    // Without the marker the method returns before touching any table, and the caller then clears
    // the journal. With it, the order is handled as sent.
    if (stage == QLatin1String("sending")) {
        // The transfer tool writes its marker once everything went out.
        if (!QFileInfo::exists(marker))
            return {};
        stage = QStringLiteral("sent");
    }
    TOldOrders& archive = OldOrders();
    if (!archive.FilesExist())
        archive.CreateFiles();
    // The tables are opened exclusively below, so the module's own handles on them must be closed
    // first.
    OrdersHTb.close();
    OrdersTTb.close();

    // An "archived" stage skips the check of both tables, but the index rebuild and the closing
    // steps still run.
    bool archived = stage == QLatin1String("archived");
    int dropped = 0;
    const QString linesFile = paths::join(DataPath, QStringLiteral("OrdersT.dbf"));
    const QString headersFile = paths::join(DataPath, QStringLiteral("OrdersH.dbf"));
    if (!archived) {
        table::Table headers;
        headers.open(headersFile, table::Share::Exclusive);
        table::Table lines;
        lines.open(linesFile, table::Share::Exclusive);
        // A missing entry would read as 0 through toInt, so its presence is kept separately, and
        // dropLines gets -1 instead.
        const bool known = rec.contains(QStringLiteral("intnumber"));
        const int intNumber = rec.value(QStringLiteral("intnumber")).toInt();
        // A header under the journal's number counts as proof of a complete entry, because
        // archiveFromUpload writes the header after all the lines.
        archived = known && headerExists(headers, intNumber);
        if (!archived) {
            // Must come before archiveFromUpload, which takes the number after the last header.
            // With 7 as the last header, stray lines numbered 8 would otherwise become part of the
            // new entry 8.
            dropped = dropLines(lines, known ? intNumber : -1, lastIntNumber(headers));
            if (sent && (stage == QLatin1String("sent")))
                archived = archiveFromUpload(rec, headers, lines, lastIntNumber(headers) + 1);
        }
        lines.flush();
        headers.flush();
    }
    // The line index is built again from the lines: a kill between a line and its key leaves
    // it a key short.
    QFile::remove(paths::join(DataPath, QStringLiteral("OrdersT.cdx")));
    // The exclusive handles were released at the end of the block above, and the old index file is
    // gone, so the tables can be opened for normal use here.
    archive.OpenTables();
    if (!archived && sent && stage == QLatin1String("sent") &&
        QFileInfo::exists(Price().PriceFile)) {
        // No order file to archive from: the quantities are still in the list, under the
        // same number, since the letters did not move on.
        Price().OpenPriceView();
        ArchiveOrder(true);
        archived = true;
    }
    // The archive goes to disk before the quantities are cleared from the price list. In the
    // opposite order a power cut could leave the order in neither place.
    OrdersTTb.flush();
    for (const char* name : {"OrdersT.dbf", "OrdersT.cdx", "OrdersH.dbf", "OrdersH.fpt"})
        SyncFile(paths::join(DataPath, QString::fromLatin1(name)));
    SyncFolder(DataPath);

    // The letters, the price list and the upload folder stay as they are, so the order can still
    // be sent or saved. A message is due only if stray lines were deleted.
    if (!archived)
        return dropped > 0 ? QStringLiteral("незаконченная запись заказа %1 удалена из архива, "
                                            "заказ остался в прайс-листе")
                                 .arg(number)
                           : QString();
    // The letters come from the journal and are not worked out from the current ones, so a
    // repeated recovery stores the same value instead of moving on twice.
    StoreOrderLetters(ini_, rec.value(QStringLiteral("letters")));
    TPrice& price = Price();
    if (QFileInfo::exists(price.PriceFile)) {
        price.OpenPriceView();
        price.ClearOrder();
        ServiceTb.flush();
        SyncFile(price.PriceFile);
    }
    // The upload folder and the marker concern only a sent order. They go last because, until the
    // archive is written, they are the evidence and the source for it.
    if (sent) {
        ClearFolder(folders_.upload());
        QFile::remove(marker);
    }
    return sent ? QStringLiteral("отправленная заявка %1 записана в архив заказов").arg(number)
                : QStringLiteral("заказ %1 записан в архив заказов").arg(number);
}

// Rebuilds the archive entry from the order file in the upload folder. It returns false before
// changing either table when there is no such file, which lets recoverOrder fall back on the price
// list.
bool TDM::archiveFromUpload(const QMap<QString, QString>& rec, table::Table& headers,
                            table::Table& lines, int intNumber) {
    const QString number = rec.value(QStringLiteral("number"));
    const QString file = uploadFile(folders_.upload(), number + QStringLiteral(".dbf"));
    if (file.isEmpty())
        return false;
    // What the archive keeps of a line besides the order file's code, quantity and price.
    std::map<QString, std::pair<QString, QString>> names;
    const QString priceFile = Price().PriceFile;
    // The price list is optional here: without it, or for a code it lacks, the line is archived
    // with Name and Mader not set. When a code occurs twice in the list, try_emplace keeps the
    // first.
    if (QFileInfo::exists(priceFile)) {
        table::Table price;
        price.open(priceFile,
                   {.share = table::Share::Shared, .readOnly = true, .layout = TDM::PriceLayout()});
        const int code = price.field(u"MEDICCODE");
        const int name = price.field(u"NAME");
        const int mader = price.field(u"MADER");
        for (price.first(); !price.eof(); price.next())
            names.try_emplace(price.text(code), price.text(name), price.text(mader));
    }
    table::Table order;
    order.open(file, {.share = table::Share::Shared, .readOnly = true});
    const int code = order.field(u"MedicCode");
    const int q = order.field(u"Q");
    const int price = order.field(u"Price");
    // Two at 10.50 and three at 4.00 add up to 33.00, which becomes the header's Sum.
    long double sum = 0;
    const int lineNumber = lines.field(u"IntNumber");
    for (order.first(); !order.eof(); order.next()) {
        // The lookup uses the whole code, while the archive gets its first six characters:
        // "1234567" is looked up as it stands and stored as "123456".
        const QString c = order.text(code);
        const auto it = names.find(c);
        lines.append();
        lines.setInteger(lineNumber, intNumber);
        lines.setText(u"MedicCode", c.left(6));
        if (it != names.end()) {
            lines.setText(u"Name", it->second.first.left(80));
            lines.setText(u"Mader", it->second.second);
        }
        lines.setNumber(u"Price", order.number(price));
        lines.setNumber(u"Q", order.number(q));
        lines.post();
        sum += order.number(price) * order.number(q);
    }
    // The lines are flushed before the header is appended. A kill between the two leaves lines
    // past the last header, which dropLines removes at the next start; a header without its lines
    // would pass for a finished entry.
    lines.flush();
    headers.append();
    headers.setInteger(u"IntNumber", intNumber);
    headers.setText(u"Number", number);
    // Expects the form 2024-03-05. A missing or malformed date falls back to the current day.
    const QDate date = QDate::fromString(rec.value(QStringLiteral("date")), Qt::ISODate);
    headers.setDate(u"Date", date.isValid() ? date : QDate::currentDate());
    headers.setNumber(u"Sum", sum);
    headers.setBoolean(u"Sent", true);
    // A missing or non-numeric delay gives 0.
    headers.setInteger(u"Delay", rec.value(QStringLiteral("delay")).toInt());
    if (rec.contains(QStringLiteral("text")))
        headers.setText(u"Text", rec.value(QStringLiteral("text")));
    headers.post();
    return true;
}

} // namespace pharm::engine
