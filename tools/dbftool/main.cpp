// dbftool: looks into and writes DBF tables and their indexes, for support staff and tests.
//
//   dbftool info FILE                      table header, fields, memo and index details
//                                          (FILE may also be an .ndx or .cdx index)
//   dbftool dump FILE [--index FILE] [--tag T] [--filter EXPR] [--fields A,B...] [--deleted]
//                                          tab-separated UTF-8: a line naming the fields, then
//                                          one line per record, beginning with its number;
//                                          every field, or those named in that order
//   dbftool create FILE --format foxpro2|clipper FIELD...   fields as "Name;C;80;0"
//   dbftool append FILE NAME=VALUE...      dates YYYY-MM-DD, logicals T or F, numbers with '.'
//   dbftool index FILE --ndx OUT KEY
//   dbftool index FILE --cdx OUT TAG KEY
//
// Exit code 0, 1 for a failure of the table engine, 2 for a wrong command line; the error goes
// to stderr.

#include "pharm/paths.h"
#include "pharm/table/table.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

using namespace pharm::table;

namespace {

const char kUsage[] =
    "usage: dbftool info FILE\n"
    "       dbftool dump FILE [--index FILE] [--tag T] [--filter EXPR] [--fields A,B...]\n"
    "                         [--deleted]\n"
    "       dbftool create FILE --format foxpro2|clipper FIELD...\n"
    "       dbftool append FILE NAME=VALUE...\n"
    "       dbftool index FILE --ndx OUT KEY\n"
    "       dbftool index FILE --cdx OUT TAG KEY\n";

// Thrown for a wrong command line from anywhere in the commands. It is a type of its own so that
// main can add the usage text and return 2, while the table engine's Error gives only its message
// and 1.
struct UsageError {
    QString message;
};

// Always UTF-8, whatever the locale. The length is passed along, so a zero character inside a
// field does not cut the text short.
void out(const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, std::size_t(b.size()), stdout);
}

QString hex(unsigned v) {
    // toUpper also turns the prefix into "0X", which is put back afterwards: 0xc9 becomes 0XC9 and
    // then 0xC9. Values below 16 are padded to two digits.
    return QStringLiteral("0x%1")
        .arg(v, 2, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1String("0X"), QLatin1String("0x"));
}

// A byte not listed gives "other"; info prints the number beside the name, so it can still be
// looked up.
QString codePageName(unsigned cp) {
    switch (cp) {
    case 0x00:
        return QStringLiteral("none");
    case 0xC9:
        return QStringLiteral("Windows-1251 (Russian)");
    case 0x65:
    case 0x26:
        return QStringLiteral("DOS 866 (Russian)");
    case 0x03:
        return QStringLiteral("Windows-1252");
    case 0x01:
        return QStringLiteral("DOS 437");
    case 0x02:
        return QStringLiteral("DOS 850");
    case 0x57:
        return QStringLiteral("ANSI");
    default:
        return QStringLiteral("other");
    }
}

void printTags(const QString& path, const QString& indent) {
    // Reads the index file without opening a table, so it serves both an index given by itself and
    // the one found beside a table.
    for (const IndexTagInfo& t : inspectIndexFile(path)) {
        out(QStringLiteral("%1tag %2: key \"%3\"").arg(indent, t.name, t.keyExpression));
        if (!t.forExpression.isEmpty())
            out(QStringLiteral(" for \"%1\"").arg(t.forExpression));
        // The parts for unique and descending are empty strings when they do not apply, so the
        // line keeps its form.
        out(QStringLiteral(", key length %1 (%2)%3%4, %5 keys, %6 levels\n")
                .arg(t.keyLength)
                .arg(t.numericKey ? QStringLiteral("numeric") : QStringLiteral("character"))
                .arg(t.unique ? QStringLiteral(", unique") : QString())
                .arg(t.descending ? QStringLiteral(", descending") : QString())
                .arg(t.keyCount)
                .arg(t.depth));
    }
}

int info(const QStringList& args) {
    if (args.size() != 1)
        throw UsageError{QStringLiteral("info takes one file")};
    const QString path = args[0];
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The file's suffix alone decides, in upper or lower case. An index is shown without looking
    // for its table.
    if (suffix == QLatin1String("ndx") || suffix == QLatin1String("cdx")) {
        out(QStringLiteral("index %1 (%2)\n")
                .arg(pharm::paths::resolve(path), suffix == QLatin1String("ndx")
                                                      ? QStringLiteral("dBase NDX")
                                                      : QStringLiteral("FoxPro compound CDX")));
        printTags(path, QStringLiteral("  "));
        return 0;
    }
    Table t;
    Table::OpenOptions o;
    o.readOnly = true;
    t.open(path, o);
    const TableInfo i = t.info();
    out(QStringLiteral("table %1\n").arg(i.path));
    out(QStringLiteral("version %1 (%2)\n").arg(hex(i.version), i.formatName()));
    out(QStringLiteral("code page %1 (%2)\n").arg(hex(i.codePage), codePageName(i.codePage)));
    out(QStringLiteral("flags %1%2\n")
            .arg(hex(i.flags), i.flags & 0x01 ? QStringLiteral(" (structural index)") : QString()));
    out(QStringLiteral("last update %1\n")
            .arg(i.lastUpdate.isValid() ? i.lastUpdate.toString(Qt::ISODate)
                                        : QStringLiteral("invalid")));
    out(QStringLiteral("header length %1, record length %2\n")
            .arg(i.headerLength)
            .arg(i.recordLength));
    out(QStringLiteral("records %1\n").arg(i.recordCount));
    out(QStringLiteral("fields %1\n").arg(t.fieldCount()));
    // Lists the system fields too, which dump leaves out unless they are named.
    for (int f = 0; f < t.fieldCount(); ++f) {
        const FieldDef& d = t.fieldDef(f);
        out(QStringLiteral("  %1 %2 %3 %4 offset %5%6%7\n")
                .arg(d.name, -10)
                .arg(QChar(d.type))
                .arg(d.width, 3)
                .arg(d.decimals)
                .arg(d.offset)
                .arg(d.nullable ? QStringLiteral(" nullable") : QString())
                .arg(d.system ? QStringLiteral(" system") : QString()));
    }
    if (!i.memoPath.isEmpty())
        out(QStringLiteral("memo %1, block size %2, next block %3\n")
                .arg(i.memoPath)
                .arg(i.memoBlockSize)
                .arg(i.memoNextBlock));
    // The index is looked for under the table's own name: a.b.dbf leads to a.b.cdx, as
    // completeBaseName drops only the last suffix.
    const QFileInfo fi(i.path);
    const QString cdx = pharm::paths::resolve(fi.absolutePath() + QLatin1Char('/') +
                                              fi.completeBaseName() + QStringLiteral(".cdx"));
    // The file's presence decides, not the header: an index found here is shown even when the flag
    // is not set. The flag matters only when there is no file, to report that one was expected.
    if (QFileInfo::exists(cdx)) {
        out(QStringLiteral("index %1\n").arg(cdx));
        printTags(cdx, QStringLiteral("  "));
    } else if (i.flags & 0x01) {
        out(QStringLiteral("index: the header names a structural index, but %1 is missing\n")
                .arg(cdx));
    }
    return 0;
}

// Keeps a record on one line and a field in one column. The backslash is doubled so that the
// original can be recovered: a tab becomes \t, while a backslash followed by a t becomes \\t.
QString escaped(const QString& s) {
    QString r;
    r.reserve(s.size());
    for (QChar c : s) {
        if (c == QLatin1Char('\\'))
            r += QLatin1String("\\\\");
        else if (c == QLatin1Char('\t'))
            r += QLatin1String("\\t");
        else if (c == QLatin1Char('\n'))
            r += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            r += QLatin1String("\\r");
        else
            r += c;
    }
    return r;
}

QString cell(const Table& t, int f) {
    const FieldDef& d = t.fieldDef(f);
    // Dates are written in the form that append's command line takes; an empty or invalid one
    // gives an empty cell.
    if (d.type == 'D') {
        const QDate date = t.date(f);
        return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    }
    return escaped(t.text(f));
}

int dump(const QStringList& args) {
    QString file, index, tag, filter, only;
    bool deleted = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the argument after the option and moves `i` on, so the loop does not meet the
        // value again as a file name. For an option at the very end it throws instead of reading
        // past the list.
        auto value = [&]() {
            if (i + 1 >= args.size())
                throw UsageError{a + QStringLiteral(" needs a value")};
            return args[++i];
        };
        if (a == QLatin1String("--index"))
            index = value();
        else if (a == QLatin1String("--tag"))
            tag = value();
        else if (a == QLatin1String("--filter"))
            filter = value();
        else if (a == QLatin1String("--fields"))
            only = value();
        else if (a == QLatin1String("--deleted"))
            deleted = true;
        else if (a.startsWith(QLatin1String("--")) || !file.isEmpty())
            throw UsageError{QStringLiteral("unexpected argument ") + a};
        else
            file = a;
    }
    if (file.isEmpty())
        throw UsageError{QStringLiteral("dump needs a file")};
    // Checked before the table is opened, as a tag has a meaning only within an index file.
    if (!tag.isEmpty() && index.isEmpty())
        throw UsageError{QStringLiteral("--tag needs --index")};
    Table t;
    Table::OpenOptions o;
    o.readOnly = true;
    t.open(file, o);
    if (!index.isEmpty()) {
        // A name with blanks stays one name.
        t.setIndexFiles(QLatin1Char('"') + index + QLatin1Char('"'));
        // Without --tag the first tag gives the order. An index with no tags is reported as an
        // error of the engine rather than ignored, since the records would otherwise come in an
        // order that was not asked for.
        const QStringList tags = t.indexTags();
        if (tag.isEmpty() && tags.isEmpty())
            throw Error(Error::Kind::Usage, index, QStringLiteral("has no tags"));
        t.setIndex(tag.isEmpty() ? tags.front() : tag);
    }
    // The filter and the deleted records are settled before the loop calls first(), so that it
    // already starts on a record that belongs in the output.
    t.setShowDeleted(deleted);
    if (!filter.isEmpty()) {
        t.setFilter(filter);
        t.setFiltered(true);
    }
    std::vector<int> fields;
    QString head = QStringLiteral("RECNO");
    if (deleted)
        head += QStringLiteral("\tDELETED");
    // System fields are left out here, but --fields looks up whatever name it is given. The named
    // fields keep the order of the list, and one named twice is printed twice.
    if (only.isEmpty()) {
        for (int f = 0; f < t.fieldCount(); ++f)
            if (!t.fieldDef(f).system)
                fields.push_back(f);
    } else {
        for (const QString& name : only.split(QLatin1Char(',')))
            fields.push_back(t.field(name.trimmed()));
    }
    // The heading and the rows go through the same `fields` in the same order, after the optional
    // DELETED column, so the columns match.
    for (int f : fields)
        head += QLatin1Char('\t') + t.fieldDef(f).name;
    out(head + QLatin1Char('\n'));
    QString line;
    for (t.first(); !t.eof(); t.next()) {
        line = QString::number(t.recNo());
        // A record that is not deleted gets an empty cell, or its fields would move one column to
        // the left.
        if (deleted)
            line += t.isDeleted() ? QStringLiteral("\t*") : QStringLiteral("\t");
        for (int f : fields)
            line += QLatin1Char('\t') + cell(t, f);
        line += QLatin1Char('\n');
        out(line);
    }
    return 0;
}

int create(const QStringList& args) {
    QString file;
    QString format;
    QStringList entries;
    for (int i = 0; i < args.size(); ++i) {
        // --format may stand anywhere. Of the other arguments the first is the file and the rest
        // are fields, passed on in the order given.
        if (args[i] == QLatin1String("--format")) {
            if (i + 1 >= args.size())
                throw UsageError{QStringLiteral("--format needs foxpro2 or clipper")};
            format = args[++i].toLower();
        } else if (file.isEmpty()) {
            file = args[i];
        } else {
            entries << args[i];
        }
    }
    if (file.isEmpty() || entries.isEmpty())
        throw UsageError{QStringLiteral("create needs a file and at least one field")};
    // A missing --format leaves the text empty and is refused here too, so there is no default
    // format.
    if (format != QLatin1String("foxpro2") && format != QLatin1String("clipper"))
        throw UsageError{QStringLiteral("--format is foxpro2 or clipper")};
    createTable(file, format == QLatin1String("foxpro2") ? Format::FoxPro2 : Format::Clipper,
                entries);
    return 0;
}

int append(const QStringList& args) {
    if (args.size() < 1)
        throw UsageError{QStringLiteral("append needs a file")};
    Table t;
    // Opened for this process alone, as a record is about to be added.
    t.open(args[0], Share::Exclusive);
    // Check every name before anything is written.
    std::vector<std::pair<int, QString>> values;
    for (int i = 1; i < args.size(); ++i) {
        const int eq = int(args[i].indexOf(QLatin1Char('=')));
        // Refuses an argument without '=' (-1) and one with an empty name (0). Only the first '='
        // divides, so NOTE=a=b sets NOTE to a=b, and NOTE= gives an empty text.
        if (eq <= 0)
            throw UsageError{QStringLiteral("expected NAME=VALUE, not ") + args[i]};
        values.emplace_back(t.field(QStringView(args[i]).left(eq)), args[i].mid(eq + 1));
    }
    // From here a new record is pending. It is either finished by post() or dropped by cancel();
    // after a cancel the error goes on to main, which prints it and returns 1.
    t.append();
    try {
        for (const auto& [f, v] : values)
            t.setText(f, v);
    } catch (const Error&) {
        t.cancel(); // a half-filled record is not written
        throw;
    }
    t.post();
    // Printed after post(), so a script gets the number only of a record that was accepted.
    out(QStringLiteral("%1\n").arg(t.recNo()));
    return 0;
}

// The arguments have fixed places and an exact count: the table, the option, the output file, then
// the key, with the tag before it for a .cdx. An .ndx is built with an empty tag name. A key with
// blanks must be quoted in the shell, or the count is wrong.
int index(const QStringList& args) {
    if (args.size() == 4 && args[1] == QLatin1String("--ndx")) {
        Table t;
        t.open(args[0], Share::Shared);
        t.buildIndex(args[2], QString(), args[3]);
        return 0;
    }
    if (args.size() == 5 && args[1] == QLatin1String("--cdx")) {
        Table t;
        t.open(args[0], Share::Shared);
        t.buildIndex(args[2], args[3], args[4]);
        return 0;
    }
    throw UsageError{QStringLiteral("index FILE --ndx OUT KEY, or index FILE --cdx OUT TAG KEY")};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Taken off the list, so the commands see only their own arguments and args[0] is the file
    // wherever its place is fixed.
    const QString command = args.takeFirst();
    try {
        if (command == QLatin1String("info"))
            return info(args);
        if (command == QLatin1String("dump"))
            return dump(args);
        if (command == QLatin1String("create"))
            return create(args);
        if (command == QLatin1String("append"))
            return append(args);
        if (command == QLatin1String("index"))
            return index(args);
        throw UsageError{QStringLiteral("unknown command ") + command};
    } catch (const UsageError& e) {
        // The message comes before the usage text, so the reason stands at the top.
        std::fprintf(stderr, "dbftool: %s\n%s", e.message.toUtf8().constData(), kUsage);
        return 2;
    } catch (const Error& e) {
        std::fprintf(stderr, "dbftool: %s\n", e.message().toUtf8().constData());
        return 1;
    }
}
