/*
 * Tests the path from Options.ini to the job file and on to the transfer tool. Each job file test
 * builds a throwaway program folder, has the engine write the job file from its settings, and
 * compares the text read back, or the jobs the tool's reader finds in it. The later tests run a
 * small probe program in the tool's place, which leaves files that show whether, where and with
 * which arguments it ran. Sending is judged by a marker file, so those tests also cover a marker
 * left from before.
 */
#include "qtprinters.h"

#include "pharm/cp1251.h"
#include "pharm/engine/transfer.h"
#include "pharm/fixture/scripteddialogs.h"
#include "pharm/inifile.h"
#include "pharm/jobfile.h"
#include "pharm/scramble.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

// A program folder whose path holds a blank, as many users' home folders do.
struct BlankFolderProgram {
    test::TempDir tmp;
    Folders folders;
    // The settings are passed as Unicode text and stored in Windows-1251. Both Data folders are
    // made here because tests put files into Upload before the engine runs.
    explicit BlankFolderProgram(const QString& ini) {
        const QString exe = tmp.file("My Pharmacy");
        QDir().mkpath(exe + "/Data/Upload");
        QDir().mkpath(exe + "/Data/Download");
        test::writeFile(exe + "/Options.ini", cp1251::encode(ini));
        folders = Folders::forProgram(exe);
    }
    QString exe() const { return folders.exePath; }
    // Gives a null QString when the read returns null, so a missing job file differs from one with
    // text.
    QString jobFile() const {
        return test::readFile(jobFilePath(folders)).isNull()
                   ? QString()
                   : cp1251::decode(test::readFile(jobFilePath(folders)));
    }
};

// No port is set here, so the expected connection lines show the default 21. Tests append further
// sections to this text.
const QString kSettings = QString::fromUtf8("Заказ\r\n"
                                            "[FTP]\r\nHost=ftp.wholesaler.test\r\nUser=ord\r\n"
                                            "[Order]\r\nDir=in/orders\r\n");

} // namespace

TEST(JobFileWriters, ConnectionLineDefaultsAndScrambledPassword) {
    // A scrambled password holding a quote, a comma and a blank travels intact.
    const QString scrambled = ScramblePassword("pw") + "\", x";
    BlankFolderProgram p(QString::fromUtf8("Заказ\r\n[FTP]\r\nPass=") + scrambled + "\r\n");
    IniFile ini(p.exe() + "/Options.ini");
    // The password stays scrambled in the connection line; it is compared with the value from the
    // settings as it stands.
    EXPECT_EQ(jobfile::connectionFromSettings(ini),
              (jobfile::ConnectionLine{"", "21", "", scrambled, ""}));
    writeUploadJobFile(ini, p.folders, false);
    // An empty host starts the line with a comma; an empty entry ends it with one.
    EXPECT_EQ(p.jobFile(), ",21,,\"" + QString(scrambled).replace("\"", "\"\"") + "\",\r\n");
}

// The extension is matched without regard to case, so .DBF and .TXT count, and x.bak is left out.
// The names themselves sort by character code: "AB123.DBF" comes before "aab0457.dbf", though
// ignoring case it would come after.
TEST(JobFileWriters, UploadsListDbfThenTxtIgnoringCase) {
    BlankFolderProgram p(kSettings + "[Dial]\r\nEntry=Мой модем\r\n");
    for (const char* name : {"aab0457.txt", "AB123.DBF", "aab0457.dbf", "notes.TXT", "x.bak"})
        test::writeFile(p.folders.upload() + "/" + name, "x");
    IniFile ini(p.exe() + "/Options.ini");
    // The blank in the folder name makes the writer quote each local path. This piece opens the
    // quote, and the expected text closes it after the file name.
    const QString up = "\"" + p.folders.upload() + "/";
    writeUploadJobFile(ini, p.folders, false);
    EXPECT_EQ(p.jobFile(), QString::fromUtf8("ftp.wholesaler.test,21,ord,,\"Мой модем\"\r\n") + up +
                               "AB123.DBF\",ftp://ftp.wholesaler.test/in/orders/AB123.DBF," +
                               QString::fromUtf8("заказ\r\n") + up +
                               "aab0457.dbf\",ftp://ftp.wholesaler.test/in/orders/aab0457.dbf," +
                               QString::fromUtf8("заказ\r\n") + up +
                               "aab0457.txt\",ftp://ftp.wholesaler.test/in/orders/aab0457.txt," +
                               QString::fromUtf8("сообщение\r\n") + up +
                               "notes.TXT\",ftp://ftp.wholesaler.test/in/orders/notes.TXT," +
                               QString::fromUtf8("сообщение\r\n"));

    // With true, the description is the word for an order plus the file name, for .txt files too,
    // and its blank brings quotes. With false it was one word, chosen by the extension.
    writeUploadJobFile(ini, p.folders, true);
    const QStringList lines = p.jobFile().split("\r\n");
    // One connection line, four uploads, and the empty piece after the last line end. It is an
    // ASSERT because the checks below index into the list.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[1].endsWith(QString::fromUtf8(",\"заказ AB123.DBF\"")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[3].endsWith(QString::fromUtf8(",\"заказ aab0457.txt\"")))
        << lines[3].toStdString();
}

TEST(JobFileWriters, IsWindows1251WithCrLfAndReadableByItsOwnerOnly) {
    BlankFolderProgram p(kSettings);
    test::writeFile(p.folders.upload() + "/a.dbf", "x");
    const QString job = jobFilePath(p.folders);
    // An older job file with wider rights is put in place first, so the test shows that
    // overwriting narrows them to 0600 and doesn't just keep what was there.
    test::writeFile(job, "old");
    ::chmod(QFile::encodeName(job).constData(), 0644);
    IniFile ini(p.exe() + "/Options.ini");
    writeUploadJobFile(ini, p.folders, false);
    const QByteArray bytes = test::readFile(job);
    EXPECT_TRUE(bytes.contains("\xE7\xE0\xEA\xE0\xE7\r\n")); // "заказ" in Windows-1251
    EXPECT_FALSE(bytes.contains("\n\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(job).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JobFileWriters, PriceFetchWithUpdateCheck) {
    // Each case adds an [Update] section to the same settings. dir is the address the update files
    // should come from, and descriptions lists the expected jobs in order, the price list first.
    // The "Не обновлять" type drops the update jobs even with Download=1 and a File; without
    // Download=1 just the version check is added.
    struct Case {
        const char* update;
        QString dir;
        QStringList descriptions;
    } cases[] = {
        {"", "", {QString::fromUtf8("Прайс - лист"), QString::fromUtf8("проверка обновлений")}},
        {"[Update]\r\nDir=http://upd.test/u\r\nDownload=1\r\nFile=client.rar\r\n",
         "http://upd.test/u",
         {QString::fromUtf8("Прайс - лист"), QString::fromUtf8("проверка обновлений"),
          QString::fromUtf8("новая версия")}},
        {"[Update]\r\nType=Не обновлять\r\nDownload=1\r\nFile=client.rar\r\n",
         "",
         {QString::fromUtf8("Прайс - лист")}},
        {"[Update]\r\nType=Спрашивать\r\nDir=ftp://upd.test/u\r\n",
         "ftp://upd.test/u",
         {QString::fromUtf8("Прайс - лист"), QString::fromUtf8("проверка обновлений")}},
    };
    for (const Case& c : cases) {
        // The placeholders are written in differing case and all must be filled. The password is
        // unscrambled and then percent-encoded: "a&b c" becomes "a%26b%20c", so its "&" can't
        // start a new parameter.
        BlankFolderProgram p(
            kSettings + QString::fromUtf8("[Settings]\r\nCode=0457\r\nPassword=") +
            ScramblePassword("a&b c") +
            QString::fromUtf8("\r\n[Price]\r\nurl=http://price.test/"
                              "p.php?user=[КОД]&pass=[Пароль]&again=[пароль]\r\n") +
            QString::fromUtf8(c.update));
        IniFile ini(p.exe() + "/Options.ini");
        writePriceJobFile(ini, p.folders);
        QStringList lines = p.jobFile().split("\r\n");
        // The text ends with a line end, so the split leaves an empty last piece, which is taken
        // off before counting.
        ASSERT_EQ(lines.takeLast(), "");
        ASSERT_EQ(lines.size(), c.descriptions.size() + 1) << c.update;
        EXPECT_EQ(lines[0], "ftp.wholesaler.test,21,ord,,");
        EXPECT_EQ(lines[1], "http://price.test/p.php?user=0457&pass=a%26b%20c&again=a%26b%20c,\"" +
                                p.folders.download() +
                                QString::fromUtf8("/price.rar\",\"Прайс - лист\""));
        for (int i = 1; i < c.descriptions.size(); ++i)
            EXPECT_TRUE(lines[i + 1].endsWith(",\"" + c.descriptions[i] + "\""))
                << lines[i + 1].toStdString();
        for (int i = 2; i < lines.size(); ++i) {
            const QString file = i == 2 ? "version.txt" : "client.rar";
            EXPECT_TRUE(lines[i].startsWith(c.dir + "/" + file + ",\"" + p.folders.download() +
                                            "/" + file + "\""))
                << lines[i].toStdString();
        }
    }
}

// No Password is set either, so "pass=" is followed at once by the comma that ends the field.
TEST(JobFileWriters, MissingPriceUrlUsesTheBuiltInOne) {
    BlankFolderProgram p(
        QString::fromUtf8("T\r\n[Settings]\r\nCode=7\r\n[Update]\r\nType=Не обновлять\r\n"));
    IniFile ini(p.exe() + "/Options.ini");
    writePriceJobFile(ini, p.folders);
    const QStringList lines = p.jobFile().split("\r\n");
    EXPECT_TRUE(lines[1].contains("/client/sql/price.php?user=7&pass=,")) << lines[1].toStdString();
}

// A wholesaler whose price service has moved to TLS: the address goes to the tool as it is, and
// the tool's reader takes it for an HTTP download.
TEST(JobFileWriters, HttpsPriceUrlReachesTheToolAsAnHttpDownload) {
    BlankFolderProgram p(QString::fromUtf8("T\r\n[Settings]\r\nCode=7\r\nPassword=") +
                         ScramblePassword("pw") +
                         QString::fromUtf8("\r\n[Price]\r\nurl=https://price.test:8443/"
                                           "p.php?user=[Код]&pass=[Пароль]\r\n"
                                           "[Update]\r\nType=Не обновлять\r\n"));
    IniFile ini(p.exe() + "/Options.ini");
    writePriceJobFile(ini, p.folders);
    jobfile::JobFileReader reader;
    ASSERT_TRUE(reader.open(jobFilePath(p.folders)));
    // The jobs are read without asking for the connection line first; a count of 1 shows that line
    // isn't taken for a job.
    const QList<jobfile::JobLine> jobs = reader.readJobs();
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].kind, jobfile::JobKind::HttpGet);
    // The port survives, and the password arrives unscrambled.
    EXPECT_EQ(jobs[0].remoteUrl, "https://price.test:8443/p.php?user=7&pass=pw");
    // The built-in address stays as it was.
    EXPECT_TRUE(defaultPriceUrl().startsWith("http://"));
}

TEST(RunAndWait, StartsBesideItselfAndWaitsForTheEnd) {
    test::TempDir t;
    // The probe is copied into a folder of its own, so its output files show which working folder
    // it was given.
    const QString program = t.file("probe");
    ASSERT_TRUE(QFile::copy(PHARM_PROBE, program));
    QFile::setPermissions(program, QFile::permissions(PHARM_PROBE));
    const QString old = QDir::currentPath();
    QDir::setCurrent(QDir::tempPath()); // the client's own working folder plays no part
    // EXPECT rather than ASSERT, so that a failure still reaches the line that restores the
    // working folder for later tests.
    EXPECT_TRUE(RunAndWait(program, {"one", "two words"}));
    QDir::setCurrent(old);
    // The program has ended: its files are complete.
    EXPECT_TRUE(QFileInfo::exists(t.file("ok")));
    // The first line is the probe's working folder, compared in canonical form because the
    // temporary path may contain links. Then comes one line per argument, so "two words" must
    // arrive unsplit.
    EXPECT_EQ(test::readFile(t.file("probe.txt")),
              QFile::encodeName(QFileInfo(t.path()).canonicalFilePath()) + "\none\ntwo words\n");
    // A program that can't be started gives false, not an exception.
    EXPECT_FALSE(RunAndWait(t.file("missing")));
}

TEST(SendOrderFiles, JudgesByTheMarkerAndCleansUp) {
    BlankFolderProgram p(kSettings);
    test::writeFile(p.folders.upload() + "/a.dbf", "x");
    fixture::ScriptedDialogs ui;
    IniFile ini(p.exe() + "/Options.ini");
    // No transfer tool at all: nothing was sent, and a stale marker does not count.
    test::writeFile(markerPath(p.folders), "");
    // The marker written above must be gone before the result is judged, or this would return
    // true.
    EXPECT_FALSE(SendOrderFiles(ini, p.folders, ui));
    EXPECT_FALSE(QFileInfo::exists(jobFilePath(p.folders)));
    // A tool that leaves the marker.
    ASSERT_TRUE(QFile::copy(PHARM_PROBE, transferToolPath(p.folders)));
    QFile::setPermissions(transferToolPath(p.folders), QFile::permissions(PHARM_PROBE));
    // Both ways of sending succeed once the probe stands in for the tool, and the job file is
    // removed afterwards, as it was after the failed send.
    EXPECT_TRUE(SendOrderFiles(ini, p.folders, ui));
    EXPECT_TRUE(ResendOrderFiles(ini, p.folders, ui));
    EXPECT_FALSE(QFileInfo::exists(jobFilePath(p.folders)));
    // Three sends, the failed one included: each minimizes the window and restores it.
    EXPECT_EQ(ui.calls("minimize").size(), 3);
    EXPECT_EQ(ui.calls("restore").size(), 3);
}

TEST(SendOrderFiles, AStaleMarkerThatCannotGoStopsBeforeTheToolRuns) {
    BlankFolderProgram p(kSettings);
    test::writeFile(p.folders.upload() + "/a.dbf", "x");
    ASSERT_TRUE(QFile::copy(PHARM_PROBE, transferToolPath(p.folders)));
    QFile::setPermissions(transferToolPath(p.folders), QFile::permissions(PHARM_PROBE));
    // Not even root can delete a folder that is not empty as a file.
    test::writeFile(markerPath(p.folders) + "/inside", "x");
    fixture::ScriptedDialogs ui;
    IniFile ini(p.exe() + "/Options.ini");
    // Sending and resending must both refuse.
    for (bool resend : {false, true}) {
        try {
            resend ? ResendOrderFiles(ini, p.folders, ui) : SendOrderFiles(ini, p.folders, ui);
            // Reached when neither call throws. An exception not derived from std::runtime_error
            // isn't caught here and fails the test.
            ADD_FAILURE() << "a send was judged by a marker it could not delete";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromStdString(e.what()).contains(markerPath(p.folders)))
                << e.what();
        }
    }
    // The probe would have left this file beside itself, so its absence shows that the tool didn't
    // run. The refusal also comes before the window is minimized and leaves no job file behind.
    EXPECT_FALSE(QFileInfo::exists(p.exe() + "/probe.txt"));
    EXPECT_FALSE(QFileInfo::exists(jobFilePath(p.folders)));
    EXPECT_EQ(ui.calls("minimize").size(), 0);
}
