// Writes the seed corpus of the fuzz targets, every file made by our own writers (the table
// engine, the RAR 5 writer, the field-list encoder) or byte by byte here:
//
//   build-fuzz/fuzz/fuzz_seeds tests/fuzz/corpus
//
// Existing seeds are replaced; run it again after a change of the formats we write.
#include "fuzzsupport.h"

#include "pharm/archive/checksum.h"
#include "pharm/cp1251.h"
#include "pharm/fieldlist.h"
#include "pharm/rar5writer.h"
#include "pharm/scramble.h"
#include "pharm/table/table.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>
#include <zlib.h>

namespace {

using namespace pharm;
using pharm::fuzz::readFile;

// main sets this before it calls the seed functions; seed() builds its paths from it.
QString out; // the corpus folder

// Files go to out/target/name, one folder per fuzz target; the folder is created on first use.
void seed(const QString& target, const QString& name, const QByteArray& data) {
    QDir().mkpath(out + '/' + target);
    fuzz::writeFile(out + '/' + target + '/' + name, data);
}

// Puts a selector byte in front of the data. The memo target, for one, takes the low bit of byte 0
// as its choice of table and reads the rest as the file.
QByteArray prefixed(char first, const QByteArray& rest) {
    return QByteArray(1, first) + rest;
}

// Appends the low bytes of v, lowest first: put(b, 0x1234, 2) adds 34 12. Higher bytes are
// dropped, so a negative number cast to 64 bits keeps its two's complement form at a smaller
// width.
void put(QByteArray& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.append(char(v >> (8 * i)));
}

// A Visual FoxPro table (the engine reads these but never writes one): I, Y, B, T fields, a
// nullable C field and the _NullFlags system column.
QByteArray visualFoxPro() {
    struct Field {
        const char* name;
        char type;
        int width;
        int flags;
    };
    const Field fields[] = {{"ID", 'I', 4, 0},    {"COST", 'Y', 8, 0},  {"W", 'B', 8, 0},
                            {"STAMP", 'T', 8, 0}, {"NAME", 'C', 10, 2}, {"_NullFlags", '0', 1, 5}};
    const int n = int(std::size(fields));
    // The header is the 32-byte start, one 32-byte descriptor per field, the 0x0D end mark and 263
    // further bytes: 32 + 192 + 1 + 263 = 488 for the six fields. The bytes appended below must
    // add up to the same number, since readers find the first record by it.
    const int header = 32 + 32 * n + 1 + 263;
    // Counting starts at 1 for the deletion mark that opens each record; with the six widths, 4 +
    // 8 + 8 + 8 + 10 + 1, a record is 40 bytes.
    int record = 1;
    for (const Field& f : fields)
        record += f.width;
    QByteArray b;
    b.append(char(0x30)).append(char(124)).append(char(5)).append(char(31));
    // The record count has to match the loop below that writes the records.
    put(b, 3, 4);
    put(b, std::uint64_t(header), 2);
    put(b, std::uint64_t(record), 2);
    b.append(16, '\0');
    b.append(char(0)).append(char(0xC9)).append(2, '\0');
    // Offsets count from the start of the record, past its deletion mark: ID is at 1, COST at 5, W
    // at 13.
    int offset = 1;
    for (const Field& f : fields) {
        QByteArray name(f.name);
        // Names are padded with zeros to 11 bytes. With type, offset, width, decimals, flags and
        // 13 spare bytes, the descriptor comes to exactly 32.
        name.resize(11, '\0');
        b += name;
        b.append(f.type);
        put(b, std::uint64_t(offset), 4);
        b.append(char(f.width)).append(char(0)).append(char(f.flags));
        b.append(13, '\0');
        offset += f.width;
    }
    b.append(char(0x0D)).append(263, '\0');
    for (int r = 0; r < 3; ++r) {
        // The third record carries the deletion mark, so the seed holds both live and deleted
        // records.
        b.append(r == 2 ? '*' : ' ');
        // The first record gets -1 here, stored as FF FF FF FF, and a negative amount in the next
        // field.
        put(b, std::uint64_t(std::int64_t(r * 1000 - 1)), 4);
        put(b, std::uint64_t(std::int64_t(r * 123456 - 50000)), 8);
        double w = r * 2.75 - 1;
        // The bits of the double are copied into an integer so that put() can write them lowest
        // byte first whatever the machine; the values are -1, 1.75 and 4.5.
        std::uint64_t bits;
        std::memcpy(&bits, &w, 8);
        put(b, bits, 8);
        // A T field is two 32-bit numbers, the Julian day and the milliseconds since midnight, so
        // the records stand at 0, 1 and 2 hours.
        put(b, std::uint64_t(2460000 + r), 4);
        put(b, std::uint64_t(r * 3600000), 4);
        // Six letters take six bytes in Windows-1251, and four blanks fill the field to 10. The
        // second record is blank instead and has its bit set in _NullFlags, which makes it a null
        // rather than an empty text.
        QByteArray text = r == 1 ? QByteArray(10, ' ') : cp1251::encode(u"Строка") + "    ";
        b += text.left(10);
        b.append(char(r == 1 ? 1 : 0));
    }
    b.append(char(0x1A));
    return b;
}

// --- Tables, memos, indexes -----------------------------------------------------------------

void tables() {
    // Writes the table, memo and index seeds. Tables come from the fixed table and its damaged
    // copy, from the engine's own writer, and from visualFoxPro(); the indexes are built over a
    // copy of the fixed table.
    const fuzz::FixedTable& good = fuzz::fixedTable(false);
    const fuzz::FixedTable& bad = fuzz::fixedTable(true);
    seed("table", "foxpro-memo.dbf", good.dbfBytes);
    seed("table", "damaged.dbf", bad.dbfBytes);
    seed("memo", "foxpro.fpt", prefixed(0, good.fptBytes));
    // The two halves are crossed on purpose: here a whole memo meets the damaged table, and in the
    // next seed the damaged copy's memo meets the whole table.
    seed("memo", "foxpro-damaged-table.fpt", prefixed(1, good.fptBytes));
    seed("memo", "cut.fpt", prefixed(0, bad.fptBytes));

    const QString dir = fuzz::scratch("seeds");
    struct Made {
        const char* name;
        table::Format format;
        QStringList fields;
        int records;
    };
    const std::vector<Made> made = {
        {"clipper-memo", table::Format::Clipper, {"ID;N;4;0", "TEXT;M;10;0", "NAME;C;12;0"}, 6},
        {"empty", table::Format::FoxPro2, {"CODE;C;10;0", "QTY;N;6;0"}, 0},
        {"types",
         table::Format::FoxPro2,
         {"C;C;5;0", "N;N;12;3", "F;F;10;2", "D;D;8;0", "L;L;1;0", "S;N;4;0"},
         12},
    };
    for (const Made& m : made) {
        const QString path = dir + '/' + m.name + ".dbf";
        table::createTable(path, m.format, m.fields);
        table::Table t;
        t.open(path);
        for (int i = 0; i < m.records; ++i) {
            t.append();
            for (int f = 0; f < t.fieldCount(); ++f) {
                const table::FieldDef& d = t.fieldDef(f);
                switch (d.type) {
                case 'C':
                    t.setText(f, QStringLiteral("Ж%1").arg(i));
                    break;
                case 'N':
                case 'F':
                    // Mixes signs and fractions: records 0 to 5 get 0, 1.5, 3, -3, 6 and 7.5.
                    t.setNumber(f, i % 3 ? i * 1.5L : -i);
                    break;
                case 'D':
                    // The years run on from 1999, so the dates cross into the next century.
                    t.setDate(f, QDate(1999 + i, 12, 31));
                    break;
                case 'L':
                    t.setBoolean(f, i % 2);
                    break;
                case 'M':
                    // The six-letter piece is repeated 0, 20, 40 and up to 100 times, so the first
                    // memo is empty and the last, at 600 characters, is longer than one 512-byte
                    // Clipper block.
                    t.setText(f, QString(QStringLiteral("Текст ")).repeated(i * 20));
                    break;
                }
            }
            t.post();
        }
        // The condition skips the table made with no records, which has nothing to delete.
        if (m.records > 2) {
            t.gotoRecord(2);
            t.deleteRecord();
        }
        // The table is closed before its bytes are read back, so that the seed is taken from the
        // finished file.
        t.close();
        seed("table", QString(m.name) + ".dbf", readFile(path));
    }
    seed("table", "visual-foxpro.dbf", visualFoxPro());

    // Indexes of the fixed table, against it whole (0, 1) and damaged (2, 3).
    const QString fixed = dir + "/fixed.dbf";
    fuzz::copyFixedTable(false, fixed);
    table::Table t;
    t.open(fixed);
    for (const char* key : {"NUM", "NAME", "DAY", "PRICE"}) {
        const QString ndx = dir + '/' + key + ".ndx";
        const QString cdx = dir + '/' + key + ".cdx";
        t.buildIndex(ndx, key, key);
        t.buildIndex(cdx, key, key);
        const QString k = QString(key).toLower();
        // In the prefix the low bit tells .ndx from .cdx and the next bit asks for the damaged
        // table, so 3 is a .cdx against the damaged one. The damaged-table seeds reuse the index
        // bytes built over the whole table.
        seed("index", k + ".ndx", prefixed(0, readFile(ndx)));
        seed("index", k + ".cdx", prefixed(1, readFile(cdx)));
        if (k == "num" || k == "name") {
            seed("index", k + "-damaged-table.ndx", prefixed(2, readFile(ndx)));
            seed("index", k + "-damaged-table.cdx", prefixed(3, readFile(cdx)));
        }
    }
}

// --- Filter expressions ---------------------------------------------------------------------

void filters() {
    // Between them the expressions use several spellings of one operator (#, <> and !=; ! and
    // .NOT.), both kinds of quote, a doubled quote inside a string, and a text field compared with
    // a number.
    const char* exprs[] = {
        "NUM > 10 .AND. NUM <= 50",
        "NAME = 'Имя 3'",
        "'Имя' $ NAME .OR. .NOT. OK",
        "PRICE >= 12.5 .AND. (DAY > '20240301' .OR. DAY = '')",
        "!(OK) .AND. NUM # 7",
        "NAME == \"Имя 1\" .OR. NAME <> 'x''y'",
        "NAME > 5 .AND. -3 < PRICE",
        ".T.",
        "OK = .F. .OR. OK == .Y. .AND. NOTE = ''",
        "((NUM = 1) .OR. (NUM = 2)) .AND. ((PRICE != 0))",
    };
    int i = 0;
    for (const char* e : exprs) {
        seed("filter", QStringLiteral("expr-%1").arg(i, 2, 10, QLatin1Char('0')),
             prefixed(char(i % 2), QByteArray(e)));
        ++i;
    }
}

// --- RAR archives ---------------------------------------------------------------------------

void rar5(const QString& name, const std::vector<rar5::Entry>& entries) {
    // The archive is written to the scratch folder and read back after finish(). The same bytes
    // seed both the header reader and the extractor, and an error from the writer ends the run.
    const QString path = fuzz::scratch("seeds") + '/' + name;
    rar5::Writer w(path);
    for (const rar5::Entry& e : entries)
        if (!w.add(e))
            fuzz::fail(w.error());
    if (!w.finish())
        fuzz::fail(w.error());
    const QByteArray bytes = readFile(path);
    seed("rarheaders", name, bytes);
    seed("rarextract", name, bytes);
}

// Sets just the name and the data; callers change other fields of the returned entry to make the
// odd cases.
rar5::Entry file5(const QByteArray& name, const QByteArray& data) {
    rar5::Entry e;
    e.name = name;
    e.data = data;
    return e;
}

std::uint32_t crc(const QByteArray& b) {
    return std::uint32_t(::crc32(0, reinterpret_cast<const Bytef*>(b.constData()), uInt(b.size())));
}

// RAR 4 headers: HEAD_CRC (low 16 bits of the CRC32 of the rest), then the rest.
QByteArray block4(const QByteArray& rest) {
    QByteArray b;
    // The checksum covers the bytes after itself: a CRC32 of 0x12345678 is cut to 0x5678 and
    // stored as 78 56.
    put(b, crc(rest) & 0xFFFF, 2);
    return b + rest;
}

// One file of a RAR 4 archive. archives() fills it by position in braces, so the order of the
// fields matters.
struct File4 {
    QByteArray name; // as stored, with the Unicode part when flag 0x200 is set
    QByteArray data;
    std::uint16_t flags = 0;
    std::uint8_t host = 2; // Windows
    std::uint32_t attributes = 0x20;
    // When set, this goes into the header in place of the CRC of the data, which is how a mismatch
    // is made.
    std::optional<std::uint32_t> crc;
};

// The Unicode part of a RAR 4 name: every character as two bytes.
QByteArray unicodeName4(const QString& name) {
    // Characters outside Latin-1 turn into '?' and then '_', so "Прайс.txt" has the plain form
    // "_____.txt". A zero byte parts it from the Unicode form.
    QByteArray b = name.toLatin1().replace('?', '_');
    b.append('\0');
    b.append(char(0)); // high byte, unused with two-byte characters
    for (qsizetype i = 0; i < name.size(); i += 4) {
        // One flag byte leads each group of up to four characters, two bits apiece, and 0xAA is
        // the two-byte code four times over. The nine characters of "Прайс.txt" make groups of 4,
        // 4 and 1, hence three flag bytes.
        b.append(char(0xAA));
        for (qsizetype j = i; j < qMin(i + 4, name.size()); ++j)
            put(b, name[j].unicode(), 2);
    }
    return b;
}

void rar4(const QString& name, const std::vector<File4>& files, std::uint16_t mainFlags = 0) {
    // The length is given because the signature ends in a zero byte, which would be lost if the
    // literal were measured as a C string.
    QByteArray b("Rar!\x1a\x07\x00", 7);
    QByteArray main;
    main.append(char(0x73));
    put(main, mainFlags, 2);
    // Header sizes include the two checksum bytes that block4() adds: 2 + 1 + 2 + 2 + 6 = 13.
    put(main, 13, 2);
    put(main, 0, 6);
    b += block4(main);
    for (const File4& f : files) {
        QByteArray h;
        h.append(char(0x74));
        put(h, 0x8000 | f.flags, 2);
        // The fixed part is 32 bytes, counting the two of the checksum; the name follows it. A
        // field added or dropped below changes this number.
        put(h, std::uint64_t(32 + f.name.size()), 2);
        // Packed and unpacked size are equal, because the data is stored without compression.
        put(h, std::uint64_t(f.data.size()), 4);
        put(h, std::uint64_t(f.data.size()), 4);
        h.append(char(f.host));
        put(h, f.crc ? *f.crc : crc(f.data), 4);
        put(h, 0x58210000, 4); // 2024-01-01
        h.append(char(29));
        h.append(char(0x30)); // stored
        put(h, std::uint64_t(f.name.size()), 2);
        put(h, f.attributes, 4);
        h += f.name;
        // The data follows the header outside block4(), so the header checksum doesn't cover it.
        b += block4(h) + f.data;
    }
    QByteArray end;
    end.append(char(0x7B));
    put(end, 0x4000, 2);
    put(end, 7, 2);
    b += block4(end);
    seed("rarheaders", name, b);
    seed("rarextract", name, b);
}

void archives() {
    const QByteArray price = "NAME,PRICE\r\nАспирин,12.50\r\n";
    rar5("rar5-one.rar", {file5("price.dbf", fuzz::fixedTable(false).dbfBytes.left(600))});
    {
        // The folder entry goes first, ahead of the files in it.
        rar5::Entry dir;
        dir.name = "Data";
        dir.directory = true;
        rar5::Entry unix = file5("Data/client", "#!/bin/sh\n");
        unix.host = rar5::Host::Unix;
        // Octal mode of a regular file with rwxr-xr-x rights.
        unix.attributes = 0100755;
        unix.mtime = 1700000000;
        rar5::Entry hashed = file5(QStringLiteral("Data/Новости.rtf").toUtf8(), "{\\rtf1 x}");
        archive::Blake2sp sum;
        sum.update(hashed.data);
        hashed.blake2sp = sum.final();
        // With the CRC left out, the BLAKE2sp hash is the one checksum this entry carries.
        hashed.omitCrc = true;
        rar5("rar5-folders.rar", {dir, unix, hashed, file5("empty.txt", "")});
    }
    {
        // Three entries with something wrong in each: a CRC set by hand, a made-up 32-byte hash
        // with no CRC beside it, and plain data flagged as encrypted.
        rar5::Entry bad = file5("crc.txt", price);
        bad.crc = 0x12345678;
        rar5::Entry badHash = file5("hash.txt", price);
        badHash.blake2sp = QByteArray(32, '\x5a');
        badHash.omitCrc = true;
        rar5::Entry enc = file5("secret.txt", price);
        enc.encrypted = true;
        rar5("rar5-refused.rar", {bad, badHash, enc});
    }
    {
        // A symbolic link to a place outside the target folder, a hard link to the file listed
        // before it, and a second price.txt marked as version 2.
        rar5::Entry link = file5("link", "");
        link.redirection = rar5::Redirection::UnixSymlink;
        link.linkTarget = "/etc/passwd";
        link.host = rar5::Host::Unix;
        rar5::Entry hard = file5("hard", "");
        hard.redirection = rar5::Redirection::HardLink;
        hard.linkTarget = "price.txt";
        rar5::Entry old = file5("price.txt", price);
        old.version = 2;
        rar5("rar5-links.rar", {file5("price.txt", price), link, hard, old});
    }
    // Three ways out of the folder: a parent step, an absolute path, and backslashes, where
    // "a\..\..\b.txt" goes down one level and up two.
    rar5("rar5-traversal.rar",
         {file5("../escape.txt", "x"), file5("/abs.txt", "y"), file5("a\\..\\..\\b.txt", "z")});

    rar4("rar4-one.rar", {{"PRICE.TXT", price}});
    // Names come in three forms: Unicode with flag 0x200, Windows-1251 bytes without it, and plain
    // ASCII from a Unix host. "DATA" and "data" differ in case alone.
    rar4("rar4-unicode.rar", {{unicodeName4(QStringLiteral("Прайс.txt")), price, 0x200},
                              {"DATA", {}, 0xE0, 2, 0x10},
                              {cp1251::encode(u"DATA\\Новости.rtf"), "{\\rtf1 y}"},
                              {"data/unix.sh", "echo\n", 0, 3, 0100755}});
    rar4("rar4-refused.rar",
         {{"bad.txt", price, 0, 2, 0x20, 0xDEADBEEF}, {"..\\up.txt", "u"}, {"C:\\x.txt", "c"}});
    rar4("rar4-encrypted.rar", {{"e.txt", "12345678", 0x04}});
    // The archive flag 0x08 goes together with 0x10 on the second file; the first file has no such
    // flag.
    rar4("rar4-solid.rar", {{"a.txt", "a"}, {"b.txt", "b", 0x10}}, 0x08);
    rar4("rar4-volume.rar", {{"v.txt", "v", 0x02}}, 0x01);
}

// --- Options.ini, Files.ftp, field lists ----------------------------------------------------

void settings() {
    // The %1 is filled with a scrambled password before the text is encoded. The text also has a
    // title before the first section, a comment line, and a key and value with blanks around them.
    const QString ini = QStringLiteral("Заказ лекарств\r\n"
                                       "[MainForm]\r\n"
                                       "Название фирмы=ООО \"Аптека №1\"\r\n"
                                       "Показывать название фирмы=1\r\n"
                                       "Цвет=$00FFEEDD\r\n"
                                       "\r\n"
                                       "; the wholesaler\r\n"
                                       "[Price]\r\n"
                                       "url=http://127.0.0.1:8080/price/\r\n"
                                       "Date=31.12.2024\r\n"
                                       "Discount=2,5\r\n"
                                       "[Order]\r\n"
                                       "Количество букв=3\r\n"
                                       "[Dial]\r\n"
                                       "DirectConnect=0\r\n"
                                       "Entry = Провайдер \r\n"
                                       "User=apteka\r\n"
                                       "Pass=%1\r\n"
                                       "DialAttempsCount=3\r\n"
                                       "[Help]\r\n"
                                       "File=help.chm\r\n");
    seed("inifile", "options.ini", cp1251::encode(ini.arg(ScramblePassword("secret"))));
    // Bare line feeds, a section and a key that come back in the other case, and a last section
    // header without its closing bracket.
    seed("inifile", "unix-ends.ini", "Title\n[a]\nk=1\n[A]\nK=2\n[b]\n x = y \n;c=d\n[c");
    // Lone carriage returns as line ends, an empty section name, an empty key, and a doubled
    // bracket and equals sign.
    seed("inifile", "odd.ini", "[not a section]\r[]\r=empty\r\n[s]]\rkey==v\r\n\r\n");

    // The order is host, port, user, scrambled password, dial-up entry.
    const QStringList connection = {"ftp.example.ru", "21", "apteka", ScramblePassword("пароль"),
                                    "Провайдер"};
    // Each job is source, destination, description, so downloads start with an address and uploads
    // with a local path. The last description holds a comma and quotes, which the encoder has to
    // quote.
    const QStringList jobs[] = {
        {"http://127.0.0.1/price/price.rar", "Data\\Download\\price.rar", "Прайс-лист"},
        {"ftp://ftp.example.ru/out/news.rtf", "Data\\Download\\news.rtf", "Новости"},
        {"Data\\Upload\\000123.dbf", "ftp://ftp.example.ru/in/000123.dbf", "Заказ 123"},
        {"Data\\Upload\\000123.txt", "ftp://ftp.example.ru/in/000123.txt", "Письмо, \"срочно\""},
    };
    QString text = encodeFieldList(connection) + "\r\n";
    for (const QStringList& j : jobs)
        text += encodeFieldList(j) + "\r\n";
    seed("jobfile", "files.ftp", cp1251::encode(text));
    // An empty password field, a blank line between the lines, an upper-case scheme, and a job
    // line with a single field.
    seed("jobfile", "port.ftp",
         cp1251::encode(u"host,2121,u,,e\r\n\r\nHTTP://x,y,z\r\nmailto:a\r\n"));
    // The connection line stops after a port that isn't a number.
    seed("jobfile", "short.ftp", "host,abc\n\"ftp://h\",f\n");

    const QStringList lists[] = {
        jobs[3],
        {""},
        {"", "", "a b", "\"", ",", "\t"},
        {"Кириллица", "x,y", " lead", "trail "},
    };
    int i = 0;
    for (const QStringList& l : lists)
        seed("fieldlist", QStringLiteral("list-%1").arg(i++), encodeFieldList(l).toUtf8());
    // Written by hand rather than by the encoder: blanks around fields, an empty field, and a
    // quote left open at the end.
    seed("fieldlist", "loose", "  a ,  \"b\"\"c\"  ,, \"open");
}

// The news reader: the files of the reader's tests, written by independent programs, and
// pieces of the format that those files do not hold.
void richText() {
    // The path is fixed when the program is built. If the folder isn't there, the list is empty
    // and these seeds are left out without an error.
    const QDir fixtures(QStringLiteral(PHARM_SOURCE_DIR "/tests/fixtures/rtf"));
    for (const QString& name : fixtures.entryList({QStringLiteral("*.rtf")}, QDir::Files))
        seed("rtf", name, readFile(fixtures.filePath(name)));
    seed("rtf", "unicode", "{\\rtf1\\uc2\\u1071\\'3f\\'3f{\\uc0\\u-10179\\u-8704}\\u-4064?}");
    // \bin3 takes the next three bytes raw, so the braces "{}}" are data and not groups.
    seed("rtf", "objects",
         "{\\rtf1{\\object\\objemb{\\*\\objdata 01}{\\result r}}{\\pict\\bin3 {}}x"
         "{\\field{\\fldinst P}{\\fldrslt 7}}\\v h\\v0\\super s\\sub t\\highlight1 u}");
    // Two-byte characters in two encodings: 82 A0 under the Japanese charset 128, and A4 40 under
    // code page 950.
    seed("rtf", "codepages",
         "{\\rtf1\\mac{\\fonttbl\\f0\\fcharset128 A;\\f1\\cpg950 B;}\\f0\\'82\\'a0\\f1\\'a4\\'40}");
}

} // namespace

int main(int argc, char** argv) {
    // Anything but a single argument prints the usage and returns 2, before a file is written.
    if (argc != 2) {
        std::fputs("usage: fuzz_seeds CORPUS_DIR\n", stderr);
        return 2;
    }
    out = QFile::decodeName(argv[1]);
    tables();
    filters();
    archives();
    settings();
    richText();
    return 0;
}
