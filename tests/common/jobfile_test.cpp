#include "pharm/jobfile.h"

#include "pharm/cp1251.h"
#include "pharm/fieldlist.h"
#include "pharm/scramble.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::jobfile;

namespace {

// The file name is fixed, so two calls with the same folder would address the same file. The
// callers make one call for each TempDir.
QString writeJobFile(const test::TempDir& tmp, const QString& text) {
    const QString path = tmp.file(QStringLiteral("Files.ftp"));
    test::writeFile(path, cp1251::encode(text));
    return path;
}

} // namespace

TEST(JobLine, Classification) {
    const struct {
        const char* line;
        JobKind kind;
    } cases[] = {
        {"http://h/price.php?user=1,/data/price.rar,\"Прайс - лист\"", JobKind::HttpGet},
        {"https://h/price.php?user=1,/data/price.rar,\"Прайс - лист\"", JobKind::HttpGet},
        {"ftp://h/dir/f.dbf,/data/f.dbf,x", JobKind::FtpGet},
        {"/data/Upload/A1.dbf,ftp://h/in/A1.dbf,заказ", JobKind::FtpSend},
        // Upper-case schemes and other schemes are skipped, so are blank lines.
        {"HTTP://h/x,/data/x,y", JobKind::Ignored},
        {"FTP://h/x,/data/x,y", JobKind::Ignored},
        {"HTTPS://h/x,/data/x,y", JobKind::Ignored},
        {"gopher://h/x,/data/x,y", JobKind::Ignored},
        {"", JobKind::Ignored},
        // "ftp://" anywhere wins over "http://"; the field order decides the direction.
        {"http://h/x?from=ftp://y,/data/x,y", JobKind::FtpSend},
        {"\"ftp://h/a b\",/data/x,y", JobKind::FtpGet}, // field 1 as split, quotes gone
        {"  ftp://h/a,/data/x,y", JobKind::FtpGet},     // blanks before a field are skipped
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyJobLine(QString::fromUtf8(c.line)), c.kind) << c.line;
}

TEST(JobLine, SplitFtpUrl) {
    const struct {
        const char* url;
        const char* host;
        const char* path;
    } cases[] = {
        {"ftp://ftp.example.ru/in/orders/A1.dbf", "ftp.example.ru", "in/orders/A1.dbf"},
        {"ftp://h//abs/file", "h", "/abs/file"},
        {"ftp://h:2121/f", "h:2121", "f"}, // a port stays part of the host name
        {"ftp://h/", "h", ""},
        {"ftp://h", "", "h"}, // nothing after the host: empty host
    };
    for (const auto& c : cases) {
        const FtpUrl u = splitFtpUrl(QString::fromUtf8(c.url));
        EXPECT_EQ(u.host, QString::fromUtf8(c.host)) << c.url;
        EXPECT_EQ(u.path, QString::fromUtf8(c.path)) << c.url;
    }
}

TEST(JobFile, ReadsTheClientsFile) {
    test::TempDir tmp;
    // As the client writes it: a scrambled password with a comma and a quote, an empty entry.
    const QString scrambled = ScramblePassword(QStringLiteral("p,a\"ss word"));
    const QStringList line1{QStringLiteral("ftp.opt.ru"), QStringLiteral("2121"),
                            QStringLiteral("zakaz"), scrambled, QString()};
    const QString text = encodeFieldList(line1) + "\r\n" +
                         encodeFieldList({QStringLiteral("http://w/price.php?user=1&pass=2"),
                                          QStringLiteral("/home/a b/Data/Download/price.rar"),
                                          QStringLiteral("Прайс - лист")}) +
                         "\r\n\r\n" +
                         encodeFieldList({QStringLiteral("/home/a b/Data/Upload/A1.dbf"),
                                          QStringLiteral("ftp://ftp.opt.ru/in/A1.dbf"),
                                          QStringLiteral("заказ"), QStringLiteral("ignored")}) +
                         "\r\n" + "HTTP://w/skipped,/x,y\r\n" +
                         encodeFieldList({QStringLiteral("ftp://ftp.opt.ru/upd/version.txt"),
                                          QStringLiteral("/home/a b/Data/Download/version.txt"),
                                          QStringLiteral("проверка обновлений")}) +
                         "\r\n";
    JobFileReader f;
    ASSERT_TRUE(f.open(writeJobFile(tmp, text)));
    const ConnectionLine c = f.readConnectionLine();
    EXPECT_EQ(c.host, "ftp.opt.ru");
    EXPECT_EQ(c.portNumber(), 2121);
    EXPECT_EQ(c.user, "zakaz");
    // password() undoes the scrambling on request. The comma and the quote come back only if the
    // field list quoting and the scrambling are both reversed, in that order.
    EXPECT_EQ(c.password(), QStringLiteral("p,a\"ss word"));
    EXPECT_EQ(c.entry, "");

    const QList<JobLine> jobs = f.readJobs();
    // A fatal check, because the indexing below would run past the end of a shorter list.
    ASSERT_EQ(jobs.size(), 3);
    EXPECT_EQ(jobs[0].kind, JobKind::HttpGet);
    EXPECT_EQ(jobs[0].remoteUrl, "http://w/price.php?user=1&pass=2");
    EXPECT_EQ(jobs[0].localFile, "/home/a b/Data/Download/price.rar");
    EXPECT_EQ(jobs[0].description, QStringLiteral("Прайс - лист"));
    // An upload line has the local file first and the URL second. The reader sorts them by
    // direction, so localFile and remoteUrl mean the same for uploads and downloads.
    EXPECT_EQ(jobs[1].kind, JobKind::FtpSend);
    EXPECT_EQ(jobs[1].localFile, "/home/a b/Data/Upload/A1.dbf");
    EXPECT_EQ(jobs[1].remoteUrl, "ftp://ftp.opt.ru/in/A1.dbf");
    EXPECT_EQ(jobs[2].kind, JobKind::FtpGet);
    EXPECT_EQ(jobs[2].description, QStringLiteral("проверка обновлений"));
}

TEST(JobFile, EmptyPortIs21AndLineOneOnlyHasNoJobs) {
    test::TempDir tmp;
    JobFileReader f;
    ASSERT_TRUE(f.open(writeJobFile(tmp, QStringLiteral(",,u,,\r\n"))));
    EXPECT_EQ(f.readConnectionLine().portNumber(), 21);
    EXPECT_EQ(f.readConnectionLine().host, "");
    EXPECT_TRUE(f.readJobs().isEmpty());
}

TEST(JobFile, FaultyFilesStopTheStartUp) {
    const struct {
        const char* text;
        bool lineOne; // the fault is in line 1
    } cases[] = {
        {"", true},
        {"h,21,u,p\r\n", true},                                       // four fields
        {"h,2x1,u,p,\r\n", true},                                     // port is no number
        {"h,-21,u,p,\r\n", true},                                     // nor is a sign
        {"h,99999,u,p,\r\n", true},                                   // out of range
        {"h,21,u,p,\r\nhttp://w/a,/x,a\r\nhttp://w/b,/y\r\n", false}, // a short job line
    };
    for (const auto& c : cases) {
        test::TempDir tmp;
        JobFileReader f;
        // Opening succeeds for each of these texts, even the empty one. The faults are found
        // later, by the read calls.
        ASSERT_TRUE(f.open(writeJobFile(tmp, QString::fromUtf8(c.text))));
        if (c.lineOne) {
            EXPECT_THROW(f.readConnectionLine(), JobFileError) << c.text;
        } else {
            EXPECT_NO_THROW(f.readConnectionLine());
            EXPECT_THROW(f.readJobs(), JobFileError) << c.text;
        }
    }
}

TEST(JobFile, MissingFileCannotBeOpened) {
    test::TempDir tmp;
    JobFileReader f;
    EXPECT_FALSE(f.open(tmp.file(QStringLiteral("nothing.ftp"))));
    EXPECT_FALSE(f.open(tmp.path())); // a folder is no job file
}

// Text that is no port gives 0, and so does "0" itself, so 0 stands for no usable port. Leading
// zeros are allowed, as in "0021", but a sign or a blank is not, although QString::toInt would
// take "+21" and " 21".
TEST(JobFile, PortNumbers) {
    const struct {
        const char* port;
        int number;
    } cases[] = {
        {"", 21},   {"21", 21}, {"0021", 21}, {"65535", 65535}, {"0", 0},  {"65536", 0},
        {"-21", 0}, {"+21", 0}, {" 21", 0},   {"2x1", 0},       {"٢١", 0}, // digits, but not
                                                                           // decimal ones of ASCII
    };
    for (const auto& c : cases) {
        ConnectionLine line;
        line.port = QString::fromUtf8(c.port);
        EXPECT_EQ(line.portNumber(), c.number) << c.port;
    }
}

TEST(JobFile, WrittenLinesReadBackAsWritten) {
    test::TempDir tmp;
    // Every awkward field at once: an empty host and entry, a scrambled password holding a
    // comma, a quote and a blank, local files with blanks, Cyrillic descriptions.
    const ConnectionLine connection{QString(), QStringLiteral("2121"), QStringLiteral("заказ"),
                                    ScramblePassword(QStringLiteral("p,a\"ss word")), QString()};
    // Both helpers take their arguments in the order of the fields on disk: the URL first for a
    // download, the local file first for an upload.
    const QList<JobLine> jobs{
        downloadLine(QStringLiteral("http://w/price.php?user=1&pass=a%26b"),
                     QStringLiteral("/home/a b/Data/Download/price.rar"),
                     QStringLiteral("Прайс - лист")),
        downloadLine(QStringLiteral("ftp://upd/u/version.txt"),
                     QStringLiteral("/home/a b/Data/Download/version.txt"),
                     QStringLiteral("проверка обновлений")),
        uploadLine(QStringLiteral("/home/a b/Data/Upload/AB12.dbf"),
                   QStringLiteral("ftp://ftp.opt.ru/in/AB12.dbf"), QStringLiteral("заказ")),
        uploadLine(QStringLiteral("/home/a b/Data/Upload/AB12.txt"),
                   QStringLiteral("ftp://ftp.opt.ru/in/AB12.txt"),
                   QStringLiteral("заказ AB12.txt")),
    };
    const QString path = tmp.file(QStringLiteral("Files.ftp"));
    // The password goes out just as the connection holds it, already scrambled. Scrambling it once
    // more here would undo the first pass and put the plain password into the file.
    write(path, connection, jobs);
    EXPECT_EQ(test::readFile(path), encode(connection, jobs));
    // Only fields that need quotes get them: the path with a blank is quoted, the URL is not, and
    // its %26 stays undecoded. The empty host leaves a leading comma and the empty entry a
    // trailing one. The two jobs picked are a download and an upload, which shows both field
    // orders.
    EXPECT_EQ(cp1251::decode(encode(connection, {jobs[0], jobs[2]})),
              ",2121,заказ," + encodeField(connection.scrambledPassword) +
                  ",\r\n"
                  "http://w/price.php?user=1&pass=a%26b,\"/home/a b/Data/Download/price.rar\","
                  "\"Прайс - лист\"\r\n"
                  "\"/home/a b/Data/Upload/AB12.dbf\",ftp://ftp.opt.ru/in/AB12.dbf,заказ\r\n");

    JobFileReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.readConnectionLine(), connection);
    EXPECT_EQ(reader.readConnectionLine().password(), QStringLiteral("p,a\"ss word"));
    EXPECT_EQ(reader.readJobs(), jobs);
}

TEST(JobFile, WriteReplacesAnOlderFileAndReportsWhatFails) {
    test::TempDir tmp;
    const QString path = tmp.file(QStringLiteral("Files.ftp"));
    // The old file has 200 bytes and the new one 9, so a tail left over from the old contents
    // would show in the comparison.
    test::writeFile(path, QByteArray(200, 'x'));
    const ConnectionLine connection{QStringLiteral("h"), QStringLiteral("21"), QString(), QString(),
                                    QString()};
    write(path, connection, {});
    EXPECT_EQ(test::readFile(path), "h,21,,,\r\n");

    const QString missing = tmp.file(QStringLiteral("no such folder/Files.ftp"));
    try {
        write(missing, connection, {});
        // Without this line the test would pass when write() throws nothing, since the checks
        // stand in the catch block.
        ADD_FAILURE() << "a job file was written into a folder that does not exist";
    } catch (const JobFileError& e) {
        EXPECT_EQ(e.message(),
                  "Не удалось записать файл заданий " + missing + ": нет такого файла или папки.");
        // Only the start of the detail is compared, because the words after the path come from the
        // system and may differ between machines.
        EXPECT_TRUE(e.detail().startsWith(missing + ": ")) << e.what();
    }
}
