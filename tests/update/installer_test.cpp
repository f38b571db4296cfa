/*
 * Runs update::installNewClient on throwaway program folders and checks both the outcome it
 * returns and the files it leaves behind. A test fills a ProgramFolder, signs the download last
 * because a later change of its bytes makes the signature useless, then calls the installer. Where
 * nothing may change, a snapshot taken just before the call is compared with one taken after it.
 * The digit given to clientBytes tells the builds apart: '0' is an old backup, '1' the installed
 * client, '2' the download. The fixture near the end repeats the update with the download folder
 * on a second file system.
 */
#include "installer.h"
#include "pharm/signature.h"
#include "programfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace pharm;
using pharm::test::clientBytes;
using pharm::test::ProgramFolder;
using pharm::test::readFile;
using update::Outcome;

namespace {

// Gives the permission bits with the set-id and sticky bits, without the file type. A file that
// cannot be examined gives 0, so a missing client also fails the checks for 0111 or 0750.
unsigned modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Turns an outcome into text for failure messages. The switch has no default, so a compiler that
// warns about unhandled enumerators can point at a newly added one; "?" is left for values outside
// the enumeration.
const char* name(Outcome o) {
    switch (o) {
    case Outcome::Installed:
        return "Installed";
    case Outcome::NotFound:
        return "NotFound";
    case Outcome::Rejected:
        return "Rejected";
    case Outcome::Failed:
        return "Failed";
    }
    return "?";
}

// A folder on a file system other than the one `than` lies on, for a download folder that a
// rename cannot reach.
QString otherFileSystem(const QString& than) {
    // Device numbers tell file systems apart: rename() works only between paths with the same
    // st_dev, so a candidate with a different one forces a copy.
    struct stat here {};
    ::stat(QFile::encodeName(than).constData(), &here);
    for (const QString& candidate :
         {QStringLiteral("/dev/shm"), QDir::tempPath(), QStringLiteral("/var/tmp"),
          QStringLiteral("/run"), pharm::test::binDir()}) {
        // The first candidate that is a folder, lies on another device and can be written by this
        // process wins. The order of the list therefore decides when several would do.
        struct stat st {};
        if (::stat(QFile::encodeName(candidate).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_dev != here.st_dev &&
            ::access(QFile::encodeName(candidate).constData(), W_OK) == 0)
            return candidate;
    }
    // An empty string means that no candidate fits; the fixture's SetUp turns that into a test
    // failure.
    return {};
}

using pharm::test::FileSizeLimit;

} // namespace

// Each case has an installed client and a backup, so an installer that moved the client to the
// backup before looking for a download would be caught by the snapshot. In the last case
// Data/Download/client is itself a folder, which must count as no new client.
TEST(Installer, WithoutANewClientNothingChanges) {
    const struct {
        const char* what;
        std::function<void(const ProgramFolder&)> setUp;
    } cases[] = {
        {"no download folder", [](const ProgramFolder&) {}},
        {"an empty download folder",
         [](const ProgramFolder& f) { QDir(f.path()).mkpath("Data/Download"); }},
        {"only a signature",
         [](const ProgramFolder& f) { f.put("Data/Download/client.sig", "x"); }},
        {"a folder of that name",
         [](const ProgramFolder& f) { f.put("Data/Download/client/client", clientBytes('2')); }},
    };
    for (const auto& c : cases) {
        ProgramFolder f;
        f.put("client", clientBytes('1'));
        f.put("client.old", clientBytes('0'));
        c.setUp(f);
        const auto before = f.snapshot();
        const update::InstallResult r = update::installNewClient(f.path());
        EXPECT_EQ(r.kind, Outcome::NotFound) << c.what << ": " << name(r.kind);
        EXPECT_TRUE(f.snapshot() == before) << c.what;
    }
}

// After every case the client holds build '2', and the backup holds the build that was installed
// before. Without an installed client there is nothing to back up, so the old backup '0' must
// survive.
TEST(Installer, PutsASignedClientInPlaceAndKeepsOneBackup) {
    struct Case {
        const char* what;
        std::function<void(const ProgramFolder&)> setUp;
        const char* client;    // the installed client's name afterwards
        const char* backup;    // the backup's name afterwards
        QByteArray backupData; // what the backup holds afterwards
    };
    const Case cases[] = {
        {"the first update",
         [](const ProgramFolder& f) {
             f.put("client", clientBytes('1'));
             f.putSigned("Data/Download/client", clientBytes('2'));
         },
         "client", "client.old", clientBytes('1')},
        {"an older backup is replaced",
         [](const ProgramFolder& f) {
             f.put("client", clientBytes('1'));
             f.put("client.old", clientBytes('0', 100000));
             f.putSigned("Data/Download/client", clientBytes('2'));
         },
         "client", "client.old", clientBytes('1')},
        {"names spelled in other letter cases",
         [](const ProgramFolder& f) {
             f.put("Client", clientBytes('1'));
             f.put("CLIENT.OLD", clientBytes('0'));
             // The download gets mode 0644, without any execute bit, so the check for 0111 below
             // passes only if the installer makes the new client runnable.
             f.put("data/DOWNLOAD/Client", clientBytes('2'), 0644);
             f.sign("data/DOWNLOAD/Client");
             // Signing wrote Client.sig beside the download; the rename gives the signature a
             // spelling that differs from its client's. The installed names keep the spelling they
             // had: Client and CLIENT.OLD, not client and client.old.
             QFile::rename(f.file("data/DOWNLOAD/Client.sig"), f.file("data/DOWNLOAD/CLIENT.SIG"));
         },
         "Client", "CLIENT.OLD", clientBytes('1')},
        {"leftovers of an interrupted run",
         [](const ProgramFolder& f) {
             f.put("client", clientBytes('1'));
             f.put("client.old", clientBytes('0'));
             // Both scratch files hold only the first 100 bytes of a build. They must neither
             // block the new run nor end up as the client or the backup, and the list of names
             // below demands that they are gone.
             f.put("client.old.part", clientBytes('0').left(100));
             f.put("client.new.part", clientBytes('2').left(100));
             f.putSigned("Data/Download/client", clientBytes('2'));
         },
         "client", "client.old", clientBytes('1')},
        {"no installed client: the backup stays",
         [](const ProgramFolder& f) {
             f.put("client.old", clientBytes('0'));
             f.putSigned("Data/Download/client", clientBytes('2'));
         },
         "client", "client.old", clientBytes('0')},
    };
    for (const Case& c : cases) {
        ProgramFolder f;
        c.setUp(f);
        const update::InstallResult r = update::installNewClient(f.path());
        ASSERT_EQ(r.kind, Outcome::Installed)
            << c.what << ": " << name(r.kind) << " " << r.message.toStdString();
        EXPECT_EQ(readFile(f.file(c.client)), clientBytes('2')) << c.what;
        // The mask keeps the three execute bits, and all of them must be set: 0755 & 0111 gives
        // 0111, while 0744 & 0111 gives only 0100 and fails.
        EXPECT_EQ(modeOf(f.file(c.client)) & 0111, 0111u) << c.what;
        EXPECT_EQ(readFile(f.file(c.backup)), c.backupData) << c.what;
        // Nothing else is left: not the download, its signature, nor any scratch file.
        QStringList names;
        // The snapshot lists folders too; only plain files are compared, so an emptied
        // Data/Download may stay.
        for (const auto& [n, e] : f.snapshot())
            if (e.kind == 'f')
                names << n;
        // The lists are compared in order, so the expected names are sorted by character code.
        // With Client and CLIENT.OLD the backup comes first, because capital L sorts before small
        // l.
        QStringList expected{c.backup, c.client, "update.pub"};
        expected.sort();
        EXPECT_EQ(names, expected) << c.what;
    }
}

TEST(Installer, TheRunPermissionOfTheInstalledClientIsKept) {
    ProgramFolder f;
    // Mode 0750 gives other users no access at all, so a client installed with a fixed mode such
    // as 0755 would fail the exact comparison below. The backup must keep the mode as well.
    f.put("client", clientBytes('1'), 0750);
    f.putSigned("Data/Download/client", clientBytes('2'));
    ASSERT_EQ(update::installNewClient(f.path()).kind, Outcome::Installed);
    EXPECT_EQ(modeOf(f.file("client")), 0750u);
    EXPECT_EQ(modeOf(f.file("client.old")), 0750u);

    // A run of the installed program proves it more than its mode bits do.
    ProgramFolder g;
    // Scripts serve as clients here because the system starts them only with an execute bit set,
    // and their output tells which one ran.
    g.put("client", "#!/bin/sh\necho old\n");
    g.putSigned("Data/Download/client", "#!/bin/sh\necho new\n");
    ASSERT_EQ(update::installNewClient(g.path()).kind, Outcome::Installed);
    QProcess p;
    p.start(g.file("client"), {});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.readAllStandardOutput(), "new\n");
}

// Every case starts from a correctly signed download and spoils one thing. The outcome must be
// Rejected, the message must name the file concerned, and the download, the client and the old
// backup must all stay as they were.
TEST(Installer, ABadlySignedClientIsNotInstalled) {
    const struct {
        const char* what;
        std::function<void(const ProgramFolder&)> spoil;
        const char* reasonNames;
    } cases[] = {
        {"no signature",
         [](const ProgramFolder& f) { QFile::remove(f.file("Data/Download/client.sig")); },
         "client.sig"},
        {"altered after signing",
         [](const ProgramFolder& f) { f.put("Data/Download/client", clientBytes('3'), 0644); },
         "client"},
        {"signed with another key",
         [](const ProgramFolder& f) {
             // A second program folder brings its own key pair. Its signature fits the file but
             // not the update.pub of the folder under test.
             ProgramFolder other;
             const QString sig = f.file("Data/Download/client.sig");
             // The good signature is removed first, so whatever lies at this path afterwards can
             // only come from the other key.
             QFile::remove(sig);
             ASSERT_TRUE(
                 signature::signFile(f.file("Data/Download/client"), other.secretKey(), sig));
         },
         "client"},
        {"no key in the program folder",
         [](const ProgramFolder& f) { QFile::remove(f.file("update.pub")); }, "update.pub"},
        {"a damaged signature file",
         [](const ProgramFolder& f) { f.put("Data/Download/client.sig", "ed25519 zz\n", 0644); },
         "client.sig"},
    };
    for (const auto& c : cases) {
        ProgramFolder f;
        f.put("client", clientBytes('1'));
        f.put("client.old", clientBytes('0'));
        f.putSigned("Data/Download/client", clientBytes('2'));
        c.spoil(f);
        // Taken after the spoiling, so that a difference can only come from the installer.
        const auto before = f.snapshot();
        const update::InstallResult r = update::installNewClient(f.path());
        EXPECT_EQ(r.kind, Outcome::Rejected) << c.what << ": " << name(r.kind);
        EXPECT_TRUE(r.message.contains(c.reasonNames)) << c.what << ": " << r.message.toStdString();
        EXPECT_TRUE(f.snapshot() == before) << c.what;
    }
}

TEST(Installer, ABackupThatCannotBeMadeStopsBeforeAnythingChanges) {
    const struct {
        const char* what;
        std::function<void(const ProgramFolder&)> block;
        const char* detailNames;
    } cases[] = {
        // Root may delete anything, but no rename puts a file over a folder.
        {"a folder where the backup goes",
         [](const ProgramFolder& f) {
             f.put("client", clientBytes('1'));
             // The file inside makes the folder non-empty: a plain rmdir cannot clear the way, and
             // its loss would show in the snapshot.
             f.put("client.old/keep", "x");
         },
         "client.old"},
        {"a folder where the client goes",
         [](const ProgramFolder& f) { f.put("client/keep", "x"); }, "client"},
        {"a folder where a scratch file goes",
         [](const ProgramFolder& f) {
             f.put("client", clientBytes('1'));
             f.put("client.old.part/keep", "x");
         },
         "client.old.part"},
    };
    for (const auto& c : cases) {
        ProgramFolder f;
        c.block(f);
        f.putSigned("Data/Download/client", clientBytes('2'));
        // The download is properly signed, so the run gets past the signature check and fails on
        // the blocked name. An equal snapshot afterwards also means that no scratch file was left.
        const auto before = f.snapshot();
        const update::InstallResult r = update::installNewClient(f.path());
        EXPECT_EQ(r.kind, Outcome::Failed) << c.what << ": " << name(r.kind);
        EXPECT_TRUE(r.message.contains(c.detailNames)) << c.what << ": " << r.message.toStdString();
        EXPECT_TRUE(f.snapshot() == before) << c.what;
    }
}

// The download folder on another file system: the new client cannot simply be renamed into
// the program folder, and bringing it over can fail half-way.
class AcrossFileSystems : public ::testing::Test {
protected:
    // Makes Data/Download a symbolic link to a temporary folder on the other file system. Only
    // Data is created beforehand, because the link itself needs the name Download. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        const QString other = otherFileSystem(f.path());
        ASSERT_FALSE(other.isEmpty()) << "no writable folder on a second file system";
        away = std::make_unique<QTemporaryDir>(other + "/pharm-update-XXXXXX");
        ASSERT_TRUE(away->isValid());
        ASSERT_TRUE(QDir(f.path()).mkdir("Data"));
        ASSERT_TRUE(QFile::link(away->path(), f.file("Data/Download")));
        // Both builds are 256 KiB, four times the 64 KiB limit set in the failing test, so a copy
        // of either cannot be completed there.
        f.put("client", clientBytes('1', 256 * 1024));
        f.putSigned("Data/Download/client", clientBytes('2', 256 * 1024));
    }

    // Members are destroyed in reverse order: the folder on the other file system goes first, then
    // the program folder with the link to it.
    ProgramFolder f;
    std::unique_ptr<QTemporaryDir> away;
};

TEST_F(AcrossFileSystems, TheNewClientIsCopiedOverAndThenSwapped) {
    const update::InstallResult r = update::installNewClient(f.path());
    ASSERT_EQ(r.kind, Outcome::Installed) << r.message.toStdString();
    EXPECT_EQ(readFile(f.file("client")), clientBytes('2', 256 * 1024));
    EXPECT_EQ(modeOf(f.file("client")) & 0111, 0111u);
    EXPECT_EQ(readFile(f.file("client.old")), clientBytes('1', 256 * 1024));
    // The download and its signature must be removed through the link, from the folder where they
    // really lie.
    EXPECT_TRUE(QDir(away->path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.file("client.new.part")));
}

TEST_F(AcrossFileSystems, AMoveThatFailsLeavesTheFormerClientAndReportsIt) {
    update::InstallResult r;
    {
        // The limit ends with this block. The checks and the second try run without it, and the
        // result is declared outside so that it outlives the block.
        const FileSizeLimit full(64 * 1024);
        r = update::installNewClient(f.path());
    }
    EXPECT_EQ(r.kind, Outcome::Failed) << name(r.kind);
    EXPECT_TRUE(r.message.contains("Прежняя версия программы осталась на месте"))
        << r.message.toStdString();
    EXPECT_EQ(readFile(f.file("client")), clientBytes('1', 256 * 1024));
    EXPECT_EQ(modeOf(f.file("client")) & 0111, 0111u);
    EXPECT_FALSE(QFileInfo::exists(f.file("client.new.part")));
    // Nothing is lost: the download and its signature wait for the next try, which succeeds.
    EXPECT_EQ(readFile(f.file("Data/Download/client")), clientBytes('2', 256 * 1024));
    EXPECT_TRUE(QFileInfo::exists(f.file("Data/Download/client.sig")));
    // The same folder is used again without any repair, so the failed run must have left a state
    // from which an update can start.
    r = update::installNewClient(f.path());
    EXPECT_EQ(r.kind, Outcome::Installed) << r.message.toStdString();
    EXPECT_EQ(readFile(f.file("client")), clientBytes('2', 256 * 1024));
}

TEST(Installer, ARunningClientRunsOnAndItsNextStartRunsTheNewOne) {
    ProgramFolder f;
    ASSERT_TRUE(QFile::copy(FAKE_CLIENT_V1, f.file("client")));
    ::chmod(QFile::encodeName(f.file("client")).constData(), 0755);
    ASSERT_TRUE(QDir(f.path()).mkpath("Data/Download"));
    ASSERT_TRUE(QFile::copy(FAKE_CLIENT_V2, f.file("Data/Download/client")));
    // Signed only once the program is in place, since the signature covers the bytes of the copied
    // file.
    f.sign("Data/Download/client");

    QProcess running;
    running.setWorkingDirectory(f.path());
    running.start(f.file("client"), {});
    ASSERT_TRUE(running.waitForStarted(30000));
    // The first line proves that the old program is already running from this file before the
    // installer replaces it. Without this wait the swap could come before main() is reached.
    ASSERT_TRUE(running.waitForReadyRead(60000));
    EXPECT_EQ(running.readLine(), "version 1\n");

    const update::InstallResult r = update::installNewClient(f.path());
    ASSERT_EQ(r.kind, Outcome::Installed) << r.message.toStdString();

    // This line ends the program's getline(), so its second message is printed after the swap. It
    // must still name version 1: the running process keeps its old file image although the name
    // now leads to another file.
    running.write("go on\n");
    running.closeWriteChannel();
    ASSERT_TRUE(running.waitForFinished(60000));
    EXPECT_EQ(running.readAll(), "still version 1\n");
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);

    QProcess next;
    next.start(f.file("client"), {});
    // Closing the input gives getline() an end of file, so this run finishes without being sent a
    // line. Its output has a second line too, hence the comparison of the beginning only.
    next.closeWriteChannel();
    ASSERT_TRUE(next.waitForFinished(60000));
    EXPECT_TRUE(next.readAll().startsWith("version 2\n"));
    EXPECT_EQ(readFile(f.file("client.old")), readFile(FAKE_CLIENT_V1));
}
