#include "pharm/cp1251.h"
#include "pharm/fieldlist.h"
#include "pharm/scramble.h"
#include "pharm/shuttle/jobfile.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle;

namespace {

// Encodes the text as Windows-1251, so Cyrillic descriptions can be written as ordinary literals.
// The file lives only as long as `tmp`.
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
        {"ftp://h/dir/f.dbf,/data/f.dbf,x", JobKind::FtpGet},
        {"/data/Upload/A1.dbf,ftp://h/in/A1.dbf,заказ", JobKind::FtpSend},
        // Upper-case schemes and other schemes are skipped, so are blank lines.
        {"HTTP://h/x,/data/x,y", JobKind::Ignored},
        {"FTP://h/x,/data/x,y", JobKind::Ignored},
        {"https://h/x,/data/x,y", JobKind::Ignored},
        {"", JobKind::Ignored},
        // "ftp://" anywhere wins over "http://"; the field order decides the direction.
        {"http://h/x?from=ftp://y,/data/x,y", JobKind::FtpSend},
        {"\"ftp://h/a b\",/data/x,y", JobKind::FtpGet}, // field 1 as split, quotes gone
        {"  ftp://h/a,/data/x,y", JobKind::FtpGet},     // blanks before a field are skipped
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyJobLine(QString::fromUtf8(c.line)), c.kind) << c.line;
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
        const FtpUrl u = SplitFtpUrl(QString::fromUtf8(c.url));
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
    JobFile f;
    ASSERT_TRUE(f.open(writeJobFile(tmp, text)));
    const ConnectionLine c = f.readConnectionLine();
    EXPECT_EQ(c.host, "ftp.opt.ru");
    EXPECT_EQ(c.port, 2121);
    EXPECT_EQ(c.user, "zakaz");
    // The password comes back in plain form, already unscrambled.
    EXPECT_EQ(c.password, QStringLiteral("p,a\"ss word"));
    EXPECT_EQ(c.entry, "");

    const QList<TJob> jobs = f.readJobs();
    ASSERT_EQ(jobs.size(), 3);
    EXPECT_EQ(jobs[0].Protocol, 0);
    EXPECT_EQ(jobs[0].RemoteUrl, "http://w/price.php?user=1&pass=2");
    EXPECT_EQ(jobs[0].LocalFile, "/home/a b/Data/Download/price.rar");
    EXPECT_EQ(jobs[0].Description, QStringLiteral("Прайс - лист"));
    EXPECT_EQ(jobs[0].Direction, "Get");
    EXPECT_EQ(jobs[1].Protocol, 1);
    // A send line names the local file first and a get line the address first; the job sorts them
    // into LocalFile and RemoteUrl either way.
    EXPECT_EQ(jobs[1].LocalFile, "/home/a b/Data/Upload/A1.dbf");
    EXPECT_EQ(jobs[1].RemoteUrl, "ftp://ftp.opt.ru/in/A1.dbf");
    EXPECT_EQ(jobs[1].Direction, "Send");
    EXPECT_EQ(jobs[2].Direction, "Get");
    EXPECT_EQ(jobs[2].Description, QStringLiteral("проверка обновлений"));
}

TEST(JobFile, EmptyPortIs21AndLineOneOnlyHasNoJobs) {
    test::TempDir tmp;
    JobFile f;
    ASSERT_TRUE(f.open(writeJobFile(tmp, QStringLiteral(",,u,,\r\n"))));
    EXPECT_EQ(f.readConnectionLine().port, 21);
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
        JobFile f;
        // Opening succeeds for each of these files, even the empty one; the content is judged only
        // when it is read.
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
    JobFile f;
    EXPECT_FALSE(f.open(tmp.file(QStringLiteral("nothing.ftp"))));
    EXPECT_FALSE(f.open(tmp.path())); // a folder is no job file
}
