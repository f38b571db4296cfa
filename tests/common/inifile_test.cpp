/*
 * Checks the settings file class by comparing whole files byte for byte as well as the values
 * read. Most tests write a file into a temporary folder, open an IniFile on it, change something
 * and then look both through the object and at the disk. Together they fix the rules for names,
 * defaults and quoting, for keeping the line ends, encoding and untouched lines of a file, and for
 * what a failed or killed write leaves behind. Writes go to disk at once: the tests call no save
 * or flush.
 */
#include "pharm/cp1251.h"
#include "pharm/inifile.h"
#include "pharm/scramble.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pharm;
using pharm::test::readFile;
using pharm::test::TempDir;
using pharm::test::writeFile;

namespace {

// The tests' literals are UTF-8; this gives the bytes the same text has in a Windows-1251 file.
QByteArray w1251(const char* utf8) {
    return cp1251::encode(QString::fromUtf8(utf8));
}

// A settings file as the wholesaler ships it: CR LF, Windows-1251, Cyrillic names, comments.
QByteArray sampleFile() {
    // Many lines serve a particular check: blanks around the value of Code, an empty Name, a Big
    // beyond the range of int, a Message that begins and ends with a quote. The blank lines
    // between sections matter too, since a new key has to land before them.
    return w1251("Заказ аптеки №1\r\n"
                 "[MainForm]\r\n"
                 "Показывать название фирмы=0\r\n"
                 "Цвет=abc\r\n"
                 "Название фирмы=  ООО \"Норд\"  \r\n"
                 "; a comment=1\r\n"
                 "\r\n"
                 "[Settings]\r\n"
                 "Code= 0457 \r\n"
                 "Name=\r\n"
                 "MarkUp=25\r\n"
                 "Discount=-3\r\n"
                 "Big=99999999999\r\n"
                 "Flag=7\r\n"
                 "Message=\"line one\",\"a, b\"\r\n"
                 "\r\n"
                 "[Order]\r\n"
                 "Количество букв=3\r\n");
}

} // namespace

TEST(IniFile, FirstLineIsTheTitleAndNeverASection) {
    TempDir t;
    // The first line looks like a section header on purpose: it must still be taken as the title.
    writeFile(t.file("Options.ini"), w1251("[Settings]\r\nCode=1\r\n[Other]\r\nX=2\r\n"));
    IniFile ini(t.file("Options.ini"));
    EXPECT_EQ(ini.title(), "[Settings]");
    EXPECT_EQ(IniFile::readTitle(t.file("Options.ini")), "[Settings]");
    // Code stands before the first real section, so it belongs to none and cannot be found.
    EXPECT_FALSE(ini.valueExists("Settings", "Code"));
    EXPECT_EQ(ini.readInteger("Other", "X", 0), 2);

    writeFile(t.file("t2.ini"), sampleFile());
    EXPECT_EQ(IniFile::readTitle(t.file("t2.ini")), QString::fromUtf8("Заказ аптеки №1"));
}

TEST(IniFile, ReadingRules) {
    TempDir t;
    writeFile(t.file("Options.ini"), sampleFile());
    const IniFile ini(t.file("Options.ini"));
    struct StringCase {
        const char* section;
        const char* key;
        const char* expected;
    } strings[] = {
        {"settings", "CODE", "0457"},                   // names in any case, values trimmed
        {"Settings", "Name", ""},                       // present and empty: empty, not the default
        {"Settings", "Missing", "default"},             // missing: the default
        {"MAINFORM", "НАЗВАНИЕ ФИРМЫ", "ООО \"Норд\""}, // Cyrillic names ignore case too
        // One pair of enclosing quotes goes, as the Windows reader takes it off.
        {"Settings", "Message", "line one\",\"a, b"},
        {"NoSuchSection", "Code", "default"},
        {"MainForm", "; a comment", "default"},
    };
    // The firm's name loses its outer blanks but keeps its quotes: it ends with one and does not
    // begin with one, so they are not an enclosing pair. The comment line has an equals sign, yet
    // it does not count as a key.
    for (const auto& c : strings)
        EXPECT_EQ(ini.readString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), "default"),
                  QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;

    struct IntCase {
        const char* section;
        const char* key;
        int def;
        int expected;
    } ints[] = {
        {"Settings", "MarkUp", 30, 25},
        {"Settings", "Discount", 0, -3},
        {"MainForm", "Цвет", 14811135, 14811135}, // not a number: the default
        {"Settings", "Name", 7, 7},               // empty: the default
        {"Settings", "Big", 5, 5},                // out of range: the default
        {"order", "количество БУКВ", 1, 3},
        {"Order", "Missing", 1, 1},
    };
    // 99999999999 does not fit into an int, whose largest value is 2147483647; the result is the
    // default, neither a wrapped nor a clipped number.
    for (const auto& c : ints)
        EXPECT_EQ(ini.readInteger(QString::fromUtf8(c.section), QString::fromUtf8(c.key), c.def),
                  c.expected)
            << c.section << "/" << c.key;

    // In the first four checks the default is the opposite of the expected answer, so a default
    // returned by mistake would show. In the last two the default is the expected answer.
    EXPECT_FALSE(ini.readBool("MainForm", QString::fromUtf8("Показывать название фирмы"), true));
    EXPECT_TRUE(ini.readBool("Settings", "Flag", false));     // any non-zero integer
    EXPECT_TRUE(ini.readBool("Settings", "Discount", false)); // negative too
    EXPECT_TRUE(ini.readBool("Settings", "Code", false));     // 457
    EXPECT_TRUE(ini.readBool("Settings", "Name", true));      // empty: the default
    EXPECT_FALSE(ini.readBool("MainForm", QString::fromUtf8("Цвет"), false));
}

TEST(IniFile, WritesKeepEveryOtherByte) {
    TempDir t;
    const QString file = t.file("Options.ini");
    writeFile(file, sampleFile());
    IniFile ini(file);
    // The line keeps the file's spelling of the name, Code, although the call says code; the
    // blanks around the old value go.
    ini.writeString("SETTINGS", "code", "0458");                        // existing key, other case
    ini.writeBool("Settings", "Passive", true);                         // new key in a section
    ini.writeInteger("Order", QString::fromUtf8("Последний номер"), 5); // new key, last section
    ini.writeString("Update", "Dir", QString::fromUtf8("http://x/обновление")); // new section
    QByteArray expected = sampleFile();
    expected.replace("Code= 0457 \r\n", "Code=0458\r\n");
    // The new key follows the last key of its section, so the blank line before the next header
    // stays where it was.
    expected.replace("Message=\"line one\",\"a, b\"\r\n",
                     "Message=\"line one\",\"a, b\"\r\nPassive=1\r\n");
    // Both additions land at the end of the file: the key because its section is the last one, the
    // new section because new ones are appended, with no blank line before it.
    expected += w1251("Последний номер=5\r\n[Update]\r\nDir=http://x/обновление\r\n");
    EXPECT_EQ(readFile(file), expected);
    // A second object sees what the first wrote.
    EXPECT_EQ(IniFile(file).readString("settings", "CODE", ""), "0458");
}

TEST(IniFile, KeepsBareLineFeedsAndAMissingLastLineEnd) {
    TempDir t;
    const QString file = t.file("Options.ini");
    // The last line has no line end. Without one being added first, the new key would be glued to
    // x=1.
    writeFile(file, "Title\n[A]\nx=1");
    IniFile ini(file);
    ini.writeString("A", "y", "2");
    ini.writeString("B", "z", "");
    // The added lines end in a bare line feed like the rest of the file, and an empty value is
    // still written as a key.
    EXPECT_EQ(readFile(file), QByteArray("Title\n[A]\nx=1\ny=2\n[B]\nz=\n"));
    EXPECT_EQ(ini.readString("B", "z", "default"), "");
}

TEST(IniFile, AValueCannotBreakTheFileApart) {
    TempDir t;
    const QString file = t.file("Options.ini");
    writeFile(file, "Title\r\n[A]\r\nx=1\r\n");
    IniFile ini(file);
    // Carriage return and line feed each become one blank, which is why two blanks stand where
    // each line end was. Written as they are, they would start a section B inside the file.
    ini.writeString("A", "x", "one\r\n[B]\r\ny=2");
    EXPECT_EQ(ini.readString("A", "x", ""), "one  [B]  y=2");
    EXPECT_FALSE(ini.sectionExists("B"));
}

TEST(IniFile, EveryValueReadsBackAsWritten) {
    TempDir t;
    const QString file = t.file("Options.ini");
    writeFile(file, "Title\r\n[FTP]\r\n");
    IniFile ini(file);
    // Scrambled passwords begin or end with blanks and quotes; field lists begin with a quote.
    QStringList values{"abc3", "%abc", "1233",    "apteka125", "ab+",
                       "abc ", " abc", "\"abc\"", "\"",        "\"\"",
                       " ",    "a\"b", "",        "x",         "\"line one\",\"a, b\"",
                       "\t1\t"};
    // The loop runs over a copy because its body appends to values, which would invalidate the
    // iterators of the list itself.
    for (const QString& plain : QStringList(values))
        values << ScramblePassword(plain);
    values << QString::fromUtf8(" Аптека \"Ромашка\" ");
    // The same key is overwritten each time, so a value must also leave nothing of the one before
    // it.
    for (const QString& v : values) {
        ini.writeString("FTP", "Pass", v);
        EXPECT_EQ(ini.readString("FTP", "Pass", "missing"), v) << v.toStdString();
        // A fresh object has only the file to go by; the check before it could be met from memory.
        EXPECT_EQ(IniFile(file).readString("FTP", "Pass", "missing"), v) << v.toStdString();
    }
    // Only a value that needs them is quoted; a plain one is written as it is.
    ini.writeString("FTP", "Pass", "plain text");
    EXPECT_EQ(readFile(file), QByteArray("Title\r\n[FTP]\r\nPass=plain text\r\n"));
    ini.writeString("FTP", "Pass", ScramblePassword("abc3"));
    // The scrambled text is one that would not survive trimming or the removal of quotes, so it
    // goes into the file inside a pair of quotes.
    EXPECT_TRUE(
        readFile(file).endsWith("Pass=\"" + ScramblePassword("abc3").toLatin1() + "\"\r\n"));
}

TEST(IniFile, AFileSavedAsUtf8IsReadAndWrittenAsUtf8) {
    const QByteArray body = QString::fromUtf8("Заказ аптеки №1\r\n[Order]\r\nКоличество букв=3\r\n"
                                              "[MainForm]\r\nНазвание фирмы=ООО «Норд»\r\n")
                                .toUtf8();
    // The encoding has to be recognised from the text alone in the first round and with the help
    // of the mark in the second.
    for (const QByteArray& bom : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(bom.isEmpty() ? "without a byte-order mark" : "with a byte-order mark");
        TempDir t;
        const QString file = t.file("Options.ini");
        writeFile(file, bom + body);
        IniFile ini(file);
        EXPECT_EQ(ini.title(), QString::fromUtf8("Заказ аптеки №1"));
        // The mark is not part of the title, although it stands directly before it.
        EXPECT_EQ(IniFile::readTitle(file), QString::fromUtf8("Заказ аптеки №1"));
        EXPECT_EQ(ini.readInteger("ORDER", QString::fromUtf8("количество БУКВ"), 1), 3);
        EXPECT_EQ(ini.readString("MainForm", QString::fromUtf8("Название фирмы"), {}),
                  QString::fromUtf8("ООО «Норд»"));
        // The key is found and replaced, not added again in another encoding.
        ini.writeInteger("Order", QString::fromUtf8("Количество букв"), 4);
        ini.writeString("Order", QString::fromUtf8("Последний номер"), QString::fromUtf8("ab"));
        // The value ends in a blank, so it has to be quoted in a UTF-8 file as well.
        ini.writeString(QString::fromUtf8("Новый раздел"), QString::fromUtf8("Ключ"),
                        QString::fromUtf8("значение "));
        // A mark that was there stays at the front, and none is added to a file that had none.
        QByteArray expected = bom + body;
        expected.replace(QString::fromUtf8("букв=3\r\n").toUtf8(),
                         QString::fromUtf8("букв=4\r\nПоследний номер=ab\r\n").toUtf8());
        expected += QString::fromUtf8("[Новый раздел]\r\nКлюч=\"значение \"\r\n").toUtf8();
        EXPECT_EQ(readFile(file), expected);
        // Letter case is ignored for Cyrillic names in this encoding too.
        EXPECT_EQ(IniFile(file).readString(QString::fromUtf8("новый раздел"),
                                           QString::fromUtf8("ключ"), {}),
                  QString::fromUtf8("значение "));
    }
    // A Windows-1251 file stays one, also when its Cyrillic could be taken for something else.
    TempDir t;
    const QString file = t.file("Options.ini");
    writeFile(file, sampleFile());
    IniFile ini(file);
    ini.writeString("Settings", "Name", QString::fromUtf8("Аптека"));
    // The new text is in the file's own encoding; UTF-8 bytes here would leave two encodings in
    // one file.
    EXPECT_TRUE(readFile(file).contains(w1251("Name=Аптека\r\n")));
    EXPECT_EQ(ini.readInteger("Order", QString::fromUtf8("Количество букв"), 1), 3);
}

TEST(IniFile, FloatsAndDatesUseTheLocale) {
    TempDir t;
    const QString file = t.file("Options.ini");
    writeFile(file, "Title\r\n");
    IniFile ini(file);
    ini.writeFloat("N", "f", 12.5);
    ini.writeDate("N", "d", QDate(2026, 12, 20));
    // The decimal comma and the order of the date come from the locale, so a file written under
    // one locale need not read the same under another.
    EXPECT_EQ(readFile(file), QByteArray("Title\r\n[N]\r\nf=12,5\r\nd=20.12.2026\r\n"));
    EXPECT_DOUBLE_EQ(ini.readFloat("N", "f", 0), 12.5);
    EXPECT_EQ(ini.readDate("N", "d", QDate()), QDate(2026, 12, 20));
    // Each value is asked for as the other type: 20.12.2026 is no number and 12,5 is no date, so
    // both calls give their default.
    EXPECT_DOUBLE_EQ(ini.readFloat("N", "d", 1.5), 1.5); // not a number
    EXPECT_EQ(ini.readDate("N", "f", QDate(2000, 1, 1)), QDate(2000, 1, 1));
}

TEST(IniFile, SeesChangesMadeOnDiskByOthers) {
    TempDir t;
    const QString file = t.file("Options.ini");
    writeFile(file, "Title\r\n[A]\r\nx=1\r\n");
    // This object stays open while another one writes; it must not go on answering from what it
    // read at first.
    const IniFile reader(file);
    EXPECT_EQ(reader.readInteger("A", "x", 0), 1);
    // Old and new value are equally long, so the size of the file does not give the change away.
    IniFile(file).writeInteger("A", "x", 2);
    EXPECT_EQ(reader.readInteger("A", "x", 0), 2);
}

TEST(IniFile, MissingOrUnreadableFilesAreErrorsNamingTheFile) {
    TempDir t;
    const QString missing = t.file("Options.ini");
    try {
        // The constructor already throws, so an IniFile that exists has read its file once.
        IniFile ini(missing);
        FAIL() << "no error for a missing file";
    } catch (const IniError& e) {
        // what() is in the local 8-bit encoding and carries the system's own error text, while
        // userMessage() is the Russian text for the user.
        const QString what = QString::fromLocal8Bit(e.what());
        EXPECT_TRUE(what.contains(missing)) << e.what();
        EXPECT_TRUE(what.contains("No such file")) << e.what();
        EXPECT_EQ(e.kind(), IniError::Kind::Open);
        EXPECT_EQ(e.userMessage(),
                  "Не удалось открыть файл настроек " + missing + ": нет такого файла или папки.");
    }
    EXPECT_FALSE(QFileInfo::exists(missing)); // never created
    EXPECT_THROW(IniFile::readTitle(missing), IniError);
    try {
        // A folder does exist, so the message speaks of reading where the one for a missing file
        // speaks of opening.
        IniFile folder{t.path()};
        FAIL() << "no error for a folder";
    } catch (const IniError& e) {
        EXPECT_EQ(e.userMessage(),
                  "Не удалось прочитать файл настроек " + t.path() + ": это папка, а не файл.");
    }
}

TEST(IniFile, AWriteLeavesTheFileToItsOwnerAndNoTemporaryFile) {
    // It holds passwords: whatever it allowed before, a write leaves it 0600.
    for (mode_t before : {0640u, 0644u, 0600u, 0666u}) {
        SCOPED_TRACE(before);
        TempDir t;
        const QString file = t.file("Options.ini");
        writeFile(file, "Title\r\n");
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), before), 0);
        IniFile ini(file);
        // 077 covers all rights of the group and of others: 0640 leaves 040 and counts as
        // readable, 0600 leaves nothing.
        EXPECT_EQ(ini.readableByOthers(), (before & 077) != 0);
        ini.writeString("A", "x", "1");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        // The wider mask also takes in the set-user, set-group and sticky bits, which must be
        // clear as well.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_FALSE(ini.readableByOthers());
        EXPECT_EQ(QDir(t.path()).entryList(QDir::Files), QStringList{"Options.ini"});
    }
}

TEST(IniFile, AFailedWriteReportsAndChangesNothing) {
    TempDir t;
    const QString dir = t.file("sub");
    const QString file = dir + "/Options.ini";
    writeFile(file, "Title\r\n[A]\r\nx=1\r\n");
    // The object is made while the file can still be read, so the error below can only come from
    // the write.
    IniFile ini(file);
    // The folder becomes a file: no temporary file can be made beside the settings file.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    writeFile(dir, "not a folder");
    try {
        ini.writeString("A", "x", "2");
        FAIL() << "no error for a write that cannot be made";
    } catch (const IniError& e) {
        EXPECT_EQ(e.kind(), IniError::Kind::Write);
        EXPECT_TRUE(e.userMessage().startsWith("Не удалось записать файл настроек " + file))
            << e.userMessage().toStdString();
    }
    // The file is gone by now, so this answer comes from what the object holds: it keeps the last
    // content it read and drops the value it could not write.
    EXPECT_EQ(ini.readInteger("A", "x", 0), 1);
}

TEST(IniFile, AKilledWriterNeverLeavesAHalfWrittenFile) {
    TempDir t;
    const QString file = t.file("Options.ini");
    QByteArray original = sampleFile();
    // A long value makes each write take a while, so kills land inside writes.
    original += "[Big]\r\nv=" + QByteArray(200000, 'x') + "\r\n";
    writeFile(file, original);
    // The kill comes after about 2 ms in the first round and 23 ms in the last, so it hits the
    // writer at different points. The file is carried over from round to round.
    for (int round = 0; round < 15; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child writes without end and never gets back into the test framework; only SIGKILL
        // stops it, and as that cannot be caught, the child has no chance to tidy up.
        if (pid == 0) {
            IniFile ini(file);
            for (int i = 0;; ++i)
                ini.writeInteger("Settings", "Counter", i);
        }
        ::usleep(2000 + round * 1500);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // The parent has waited for the child to end, so nothing writes any more while the file is
        // read.
        const IniFile after(file);
        EXPECT_EQ(after.title(), QString::fromUtf8("Заказ аптеки №1"));
        // The long value is the last line of the original, so its full length shows that the end
        // of the file is there, as the title shows the beginning.
        EXPECT_EQ(after.readString("Big", "v", "").size(), 200000);
        EXPECT_EQ(after.readInteger("Order", QString::fromUtf8("Количество букв"), 0), 3);
        QByteArray now = readFile(file);
        now.replace(QByteArray("\r\nCounter="), "\r\n#");
        // Equal sizes mean that no write was finished before the kill. After a finished one the
        // file has the extra Counter line, even with its name shortened to a single sign, so a
        // smaller file would be one cut short.
        EXPECT_GE(now.size(), original.size());
    }
}
