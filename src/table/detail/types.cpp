/*
 * Describes tables and creates them: error texts, client types of fields, parsing of field entries
 * and index lists, writing an empty table with its memo file, and reading the tags of an index
 * file. Text entries become FieldDefs through parseFieldEntry and checkField, and createTable runs
 * checkField again, so definitions built by hand meet the same limits. createTable checks the
 * whole layout before it touches the disk, then takes the file, writes the header and end mark,
 * and settles the memo files last. The functions keep no shared state and report bad input by
 * throwing Error.
 */
#include "pharm/table/table.h"

#include "dbf.h"
#include "fileio.h"
#include "indexfile.h"
#include "memo.h"
#include "pharm/paths.h"
#include "pharm/result.h"
#include "tablefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>

namespace pharm::table {

using namespace detail;

// The what() text joins file and fault as "file: fault", or is the fault alone when no file is
// known. The system error and the field stay out of it and are used by userMessage.
Error::Error(Kind kind, const QString& file, const QString& fault, int systemError,
             const QString& field)
    : std::runtime_error(
          (file.isEmpty() ? fault : file + QStringLiteral(": ") + fault).toStdString())
    , kind_(kind)
    , file_(file)
    , fault_(fault)
    , systemError_(systemError)
    , field_(field) {}

QString Error::message() const {
    // toStdString in the constructor and fromStdString here both use UTF-8, so Cyrillic paths come
    // back intact.
    return QString::fromStdString(what());
}

// Builds the Russian sentence from the kind, file, field and system error. The English fault text
// is left out, so a detail that exists only there reaches message() but not the user.
QString Error::userMessage() const {
    const QString file = QDir::toNativeSeparators(file_);
    const QString field = field_.toUpper();
    switch (kind_) {
    case Kind::NotFound:
        return QStringLiteral("Файл %1 не найден.").arg(file);
    case Kind::InUse:
        return QStringLiteral("Файл %1 занят другой программой.").arg(file);
    case Kind::Damaged:
        return QStringLiteral("Файл %1 повреждён.").arg(file);
    case Kind::Layout:
        return field.isEmpty()
                   ? QStringLiteral("Таблица %1 устроена не так, как ждёт программа.").arg(file)
                   : QStringLiteral("Таблица %1 устроена не так, как ждёт программа: не подходит "
                                    "поле %2.")
                         .arg(file, field);
    case Kind::Value:
        // Errors from badEntry arrive here, since a field entry is checked without a file name.
        if (file.isEmpty())
            return QStringLiteral("Значение не подходит для таблицы.");
        // Both values go into one arg call, so a "%2" that happens to be part of the file name is
        // not taken for a marker.
        return field.isEmpty() ? QStringLiteral("Значение не подходит для таблицы %1.").arg(file)
                               : QStringLiteral("Значение не подходит для поля %2 таблицы %1.")
                                     .arg(file, field);
    case Kind::Usage:
        return file.isEmpty()
                   ? QStringLiteral("Ошибка программы при работе с таблицей.")
                   : QStringLiteral("Ошибка программы при работе с таблицей %1.").arg(file);
    case Kind::Io:
        break;
    }
    // Zero means that no system code was recorded, and the general wording is used.
    const QString cause =
        systemError_ != 0 ? systemCause(systemError_) : QStringLiteral("ошибка ввода-вывода");
    return QStringLiteral("Не удалось прочитать или записать файл %1: %2.").arg(file, cause);
}

ClientType FieldDef::clientType() const {
    switch (type) {
    case 'C':
    case 'V':
        return ClientType::Text;
    case 'N':
        if (decimals > 0)
            return ClientType::Float;
        // Four places hold at most 9999, which fits 16 bits. Five could hold 99999, which does
        // not, so wider fields become Integer.
        return width <= 4 ? ClientType::SmallInt : ClientType::Integer;
    case 'F':
    case 'B':
    case 'Y':
        return ClientType::Float;
    case 'I':
        return ClientType::Integer;
    case 'D':
    case 'T':
        return ClientType::Date;
    case 'L':
        return ClientType::Boolean;
    case 'M':
        return ClientType::Memo;
    default:
        return ClientType::Other;
    }
}

QString FieldDef::describe() const {
    // Gives for example "SUM N 10.2". Decimals are shown for N and F only, and createTable uses
    // this text to name a faulty field in its errors.
    QString s = name + QLatin1Char(' ') + QChar(type) + QLatin1Char(' ') + QString::number(width);
    if ((type == 'N' || type == 'F') && decimals > 0)
        s += QLatin1Char('.') + QString::number(decimals);
    return s;
}

QString TableInfo::formatName() const {
    // The version byte only selects a label here. An unknown one gets the general name instead of
    // an error.
    switch (version) {
    case 0x03:
        return QStringLiteral("dBase III / Clipper / FoxPro, no memo");
    case 0x83:
        return QStringLiteral("dBase III / Clipper with DBT memo");
    case 0xF5:
        return QStringLiteral("FoxPro 2 with FPT memo");
    case 0xFB:
        return QStringLiteral("FoxBASE");
    case 0x30:
    case 0x31:
    case 0x32:
        return QStringLiteral("Visual FoxPro");
    case 0x04:
        return QStringLiteral("dBase IV / 7, no memo");
    case 0x8B:
    case 0x8E:
        return QStringLiteral("dBase IV with DBT memo");
    default:
        return QStringLiteral("dBase family");
    }
}

namespace {

// It does not return, and the callers rely on that: they go on after a failed check without a
// return of their own.
[[noreturn]] void badEntry(const QString& entry, const QString& why) {
    throw Error(Error::Kind::Value, QString(),
                QStringLiteral("field entry \"%1\": %2").arg(entry, why));
}

bool validFieldName(const QString& name) {
    if (name.isEmpty() || name.size() > 10)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool latin = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
        // The first character must be a letter, so "A1" passes and "1A" fails. isDigit also
        // accepts digits of other scripts, which the test against 127 then turns away.
        if (i == 0 ? !latin : !(latin || c.isDigit() || c == QLatin1Char('_')))
            return false;
        if (c.unicode() > 127)
            return false;
    }
    return true;
}

// Takes the field by reference because it also fills in a width that was left at 0 for D, L and M.
// Callers must therefore store the same object they passed in, not an earlier copy.
void checkField(const QString& entry, FieldDef& f) {
    if (!validFieldName(f.name))
        badEntry(entry,
                 QStringLiteral(
                     "a name is 1 to 10 Latin letters, digits or '_', starting with a letter"));
    switch (f.type) {
    case 'C':
        if (f.width < 1 || f.width > 254 || f.decimals != 0)
            badEntry(entry, QStringLiteral("a C field is 1 to 254 wide without decimals"));
        break;
    case 'N':
    case 'F':
        if (f.width < 1 || f.width > 20)
            badEntry(entry, QStringLiteral("an %1 field is 1 to 20 wide").arg(QChar(f.type)));
        // A width of 5 allows up to 3 decimals, as in "9.999", and 4 are refused. The test for
        // decimals above 0 keeps a plain field of width 1 valid, where width - 2 is negative.
        if (f.decimals < 0 || (f.decimals > 0 && f.decimals > f.width - 2))
            badEntry(entry,
                     QStringLiteral(
                         "decimals need two places more in the width (sign or digit, point)"));
        break;
    case 'D':
    case 'L':
    case 'M': {
        const int standard = f.type == 'D' ? 8 : f.type == 'L' ? 1 : 10;
        // Zero stands for a width that was not given. Any other value must equal the standard one.
        if (f.width == 0)
            f.width = standard;
        if (f.width != standard || f.decimals != 0)
            badEntry(entry,
                     QStringLiteral("a %1 field is %2 wide").arg(QChar(f.type)).arg(standard));
        break;
    }
    default:
        badEntry(entry, QStringLiteral("the type is one of C N F D L M"));
    }
}

} // namespace

FieldDef parseFieldEntry(const QString& entry) {
    const QStringList parts = entry.split(QLatin1Char(';'));
    // Width and decimals may be left out: "DAY;D" gets width 8 from checkField, whereas "CODE;C"
    // is refused there because its width stays 0.
    if (parts.size() < 2 || parts.size() > 4)
        badEntry(entry, QStringLiteral("expected name;type;width;decimals"));
    FieldDef f;
    f.name = parts[0].trimmed();
    const QString type = parts[1].trimmed().toUpper();
    if (type.size() != 1)
        badEntry(entry, QStringLiteral("the type is one letter"));
    // A letter outside Latin-1, such as a Cyrillic one that looks the same, becomes 0 here and is
    // refused by checkField as an unknown type.
    f.type = char(type[0].toLatin1());
    bool ok = true;
    // toInt yields 0 on failure, so only ok tells bad text from a real zero. A blank part skips
    // the conversion and leaves ok true. Each result is tested at once, before the next conversion
    // overwrites ok.
    f.width = parts.size() > 2 && !parts[2].trimmed().isEmpty() ? parts[2].trimmed().toInt(&ok) : 0;
    if (!ok)
        badEntry(entry, QStringLiteral("the width is not a number"));
    f.decimals =
        parts.size() > 3 && !parts[3].trimmed().isEmpty() ? parts[3].trimmed().toInt(&ok) : 0;
    if (!ok)
        badEntry(entry, QStringLiteral("the decimals are not a number"));
    checkField(entry, f);
    return f;
}

std::vector<FieldDef> parseFieldEntries(const QStringList& entries) {
    std::vector<FieldDef> out;
    std::set<QString> names;
    for (const QString& e : entries) {
        FieldDef f = parseFieldEntry(e);
        // Names are compared in upper case, so "Code" and "CODE" clash, but the spelling given is
        // the one kept.
        if (!names.insert(f.name.toUpper()).second)
            badEntry(e, QStringLiteral("a second field named %1").arg(f.name));
        out.push_back(f);
    }
    return out;
}

QStringList parseIndexFileList(const QString& list) {
    QStringList out;
    qsizetype i = 0;
    const qsizetype n = list.size();
    // Since white space separates names too, a name that contains a space, comma or semicolon has
    // to be quoted. The list a.ndx, "my b.cdx";c gives a.ndx, my b.cdx and c.
    auto separator = [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char(';') || c.isSpace();
    };
    while (i < n) {
        while (i < n && separator(list[i]))
            ++i;
        if (i >= n)
            break;
        QString name;
        if (list[i] == QLatin1Char('"')) {
            const qsizetype close = list.indexOf(QLatin1Char('"'), i + 1);
            // A quote that is never closed runs to the end of the list. In the normal case i moves
            // past the closing quote, so that it is not read as a new opening one.
            name = list.mid(i + 1, (close < 0 ? n : close) - i - 1);
            i = close < 0 ? n : close + 1;
        } else {
            const qsizetype start = i;
            // A quote ends a bare name as well. The first character here is neither a separator
            // nor a quote, so at least one is consumed and the outer loop moves on.
            while (i < n && !separator(list[i]) && list[i] != QLatin1Char('"'))
                ++i;
            name = list.mid(start, i - start);
        }
        // Empty or blank quotes add nothing. Other quoted names keep their inner and outer spaces.
        if (!name.trimmed().isEmpty())
            out << name;
    }
    return out;
}

void createTable(const QString& path, Format format, const QStringList& entries) {
    createTable(path, format, parseFieldEntries(entries));
}

void createTable(const QString& path, Format format, const std::vector<FieldDef>& input) {
    std::vector<FieldDef> fields;
    std::set<QString> names;
    // Copied on purpose: checkField may fill in a width, the copy with that width is stored, and
    // the caller's list stays unchanged.
    for (FieldDef f : input) {
        const QString entry = f.describe();
        checkField(entry, f);
        if (!names.insert(f.name.toUpper()).second)
            badEntry(entry, QStringLiteral("a second field named %1").arg(f.name));
        fields.push_back(f);
    }
    if (fields.empty())
        throw Error(Error::Kind::Value, path, QStringLiteral("a table needs at least one field"));
    if (fields.size() > 255)
        throw Error(Error::Kind::Value, path, QStringLiteral("a table holds at most 255 fields"));
    // Starts at 1 for the deletion mark that precedes the fields in each record. A C field of 20
    // and an N field of 10 make a record of 31 bytes.
    int length = 1;
    bool memo = false;
    for (const FieldDef& f : fields) {
        length += f.width;
        memo = memo || f.type == 'M';
    }
    if (length > 65535)
        throw Error(Error::Kind::Value, path,
                    QStringLiteral("the record would be longer than 65535 bytes"));

    const QString resolved = paths::resolve(path);
    // Asked before the file is opened, so a table that this program has open is refused without
    // its file being touched.
    if (TableFile::isOpenHere(resolved))
        throw Error(Error::Kind::InUse, resolved,
                    QStringLiteral("is open in this program and cannot be replaced"));
    File file;
    if (QFileInfo::exists(resolved)) {
        // An existing table is opened with its contents kept and is emptied only once the
        // exclusive lock is held. Truncating first would destroy a table that another program is
        // using.
        file.open(resolved, File::Mode::ReadWrite);
        if (!file.tryLock(File::Lock::Exclusive))
            file.fail(Error::Kind::InUse,
                      QStringLiteral("is in use by another program and cannot be replaced"));
        file.truncate(0);
    } else {
        file.open(resolved, File::Mode::Create);
        file.tryLock(File::Lock::Exclusive);
    }
    const QByteArray header = buildHeader(format, fields, QDate::currentDate());
    file.write(0, header.constData(), std::size_t(header.size()));
    const char eof = char(kEofMark);
    // The end mark sits directly after the header, where the first record would begin, as the new
    // table has no records.
    file.write(std::uint64_t(header.size()), &eof, 1);

    // The memo file goes with the table: a fresh one, or none left behind.
    const QFileInfo fi(resolved);
    const QString base = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName();
    const MemoKind kind = format == Format::FoxPro2 ? MemoKind::Fpt : MemoKind::Dbt3;
    for (const char* ext : {".fpt", ".dbt"}) {
        const QString memoPath = paths::resolve(base + QLatin1String(ext));
        // True when the extension belongs to the format's memo kind and the table has an M field.
        // A FoxPro2 table with a memo creates .fpt and removes an old .dbt; a table without one
        // removes both, so that no old memo file is paired with the new table.
        const bool wanted =
            memo && ((kind == MemoKind::Fpt) == (QLatin1String(ext) == QLatin1String(".fpt")));
        if (wanted)
            MemoFile::create(memoPath, kind);
        else if (QFileInfo::exists(memoPath) && !QFile::remove(memoPath))
            throw Error(Error::Kind::Io, memoPath,
                        QStringLiteral("cannot remove the old memo file"));
    }
}

std::vector<IndexTagInfo> inspectIndexFile(const QString& path) {
    const QString resolved = paths::resolve(path);
    if (!QFileInfo::exists(resolved))
        throw Error(Error::Kind::NotFound, path, QStringLiteral("index file not found"));
    // No table is involved, so the index file is opened against an empty header.
    DbfHeader none;
    IndexFile f(resolved, none, false);
    std::vector<IndexTagInfo> out;
    for (const auto& t : f.tags()) {
        // The values are copied out because the tags and their trees belong to f, which is gone
        // when the function returns.
        IndexTagInfo i;
        i.name = t->name;
        i.keyExpression = t->keyExpression;
        i.forExpression = t->forExpression;
        i.keyLength = t->keyLength;
        i.numericKey = t->numericKey;
        i.unique = t->unique;
        i.descending = t->descending;
        i.keyCount = t->tree->countKeys();
        i.depth = t->tree->depth();
        out.push_back(i);
    }
    return out;
}

} // namespace pharm::table
