// The client's side of its updates: the version check, the signed update archive and the
// start of the updater.
#include "pharm/cp1251.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/update.h"
#include "pharm/inifile.h"
#include "pharm/rar5writer.h"
#include "pharm/signature.h"
#include "receiptfixture.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::ScriptedDialogs;

namespace {

// Compared with the whole log entry, so the line break must stay as it is here: line feed first,
// then carriage return.
const QString kAsk = "question: Обнаружена новая версия программы.\n\rПолучить её в следующий раз";

// A program folder with its working folders and Options.ini.
struct ProgramFolder {
    // Lighter than ReceiptProgram: there is no data module, because the functions under test take
    // the settings, folders and dialogs directly. `settings` follows a title line and so has to
    // open with its own section header. Options.ini is written before the IniFile is made on it.
    explicit ProgramFolder(const QString& settings = {}) {
        folders = Folders::forProgram(tmp.path());
        for (const char* sub : {"Data/Download", "Data/news", "Data/Upload"})
            QDir().mkpath(tmp.file(sub));
        test::writeFile(tmp.file("Options.ini"), cp1251::encode("Заказ\r\n" + settings));
        ini = std::make_unique<IniFile>(tmp.file("Options.ini"));
        ui.unlogged = test::unloggedCalls();
        ui.onUnscripted = [](const QString& entry) { test::addFailure("unexpected " + entry); };
    }
    QString download(const QString& name) const { return tmp.path() + "/Data/Download/" + name; }
    QStringList downloadFiles() const {
        // Hidden entries count too, so leftovers with a leading dot would show up. QDir sorts by
        // name by default, which the comparisons with fixed lists rely on.
        return QDir(tmp.path() + "/Data/Download")
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Declared first and so destroyed last: the folder still exists when `ini` goes.
    test::TempDir tmp;
    Folders folders;
    std::unique_ptr<IniFile> ini;
    ScriptedDialogs ui;
};

} // namespace

// Each case sets the stored version, the content of version.txt and the update mode, then checks
// what CheckVersion leaves behind. With 0 stored and "0000012" in the file, 12 is newer, so
// Version becomes 12 and Download is set. With 3 stored, "4" in the file and the asking mode, a
// refusal leaves Version at 3 and Download unset. "12345678" is cut to its first seven characters
// and gives 1234567.
TEST(CheckVersion, ModesAndVersions) {
    struct Case {
        const char* what;
        int version;
        QByteArray file;
        const char* mode; // nullptr: no Type key
        std::deque<bool> answers;
        int versionAfter;
        // Read with false as the default, so a key that was never written counts as not armed.
        bool downloadAfter;
        bool asked;
    };
    const Case cases[] = {
        {"a newer version is taken without a question",
         0,
         "0000012\r\nnotes",
         nullptr,
         {},
         12,
         true,
         false},
        {"the same version changes nothing", 12, "0000012", nullptr, {}, 12, false, false},
        {"an older one neither", 13, "12", "Автоматически", {}, 13, false, false},
        {"only seven characters count", 0, "12345678", "Автоматически", {}, 1234567, true, false},
        {"only the first line counts", 0, "5\n999", "Автоматически", {}, 5, true, false},
        {"asked and accepted", 3, "4", "Спрашивать", {true}, 4, true, true},
        {"asked and refused", 3, "4", "Спрашивать", {false}, 3, false, true},
        {"never", 0, "0000012", "Не обновлять", {}, 0, false, false},
        {"an unknown mode is never", 0, "0000012", "", {}, 0, false, false},
        {"leading blanks and a sign are a number", 0, "  +7", nullptr, {}, 7, true, false},
    };
    for (const Case& c : cases) {
        QString settings = QStringLiteral("[Update]\r\nVersion=%1\r\n").arg(c.version);
        // nullptr leaves the Type key out altogether; the cases without it expect a newer version
        // to be taken without a question.
        if (c.mode)
            settings += QStringLiteral("Type=%1\r\n").arg(QString::fromUtf8(c.mode));
        // A new folder for each case keeps the settings and the log of one case out of the next.
        ProgramFolder p(settings);
        p.ui.answers = c.answers;
        test::writeFile(p.download("version.txt"), c.file);

        CheckVersion(*p.ini, p.folders, p.ui);
        EXPECT_EQ(p.ini->readInteger("Update", "Version", -1), c.versionAfter) << c.what;
        EXPECT_EQ(p.ini->readBool("Update", "Download", false), c.downloadAfter) << c.what;
        // The whole log is compared, so an extra dialog fails the case just as a missing question
        // does.
        EXPECT_EQ(p.ui.log, c.asked ? QStringList{kAsk} : QStringList{}) << c.what;
        // The version file is used up whatever the outcome, even when the version is older or the
        // user refuses it.
        EXPECT_FALSE(QFileInfo::exists(p.download("version.txt"))) << c.what;
    }
}

TEST(CheckVersion, NoFileDoesNothing) {
    ProgramFolder p("[Update]\r\nVersion=3\r\n");
    CheckVersion(*p.ini, p.folders, p.ui);
    EXPECT_EQ(p.ini->readInteger("Update", "Version", -1), 3);
    // Asks for the key itself: reading it with a default could not tell an unwritten Download from
    // one written as 0.
    EXPECT_FALSE(p.ini->valueExists("Update", "Download"));
}

TEST(CheckVersion, NotANumberIsAnErrorThatKeepsFileAndSettings) {
    // "12 beta" is exactly seven characters long, so the cut to seven does not turn it into 12. In
    // "\r\n12" the first line is empty and the number on the second is not looked at. A sign alone
    // is no number either.
    for (const QByteArray& content : {QByteArray(), QByteArray("v12"), QByteArray("12 beta"),
                                      QByteArray("\r\n12"), QByteArray("-")}) {
        ProgramFolder p("[Update]\r\nVersion=3\r\nDownload=0\r\n");
        test::writeFile(p.download("version.txt"), content);
        EXPECT_THROW(CheckVersion(*p.ini, p.folders, p.ui), VersionError) << content.data();
        EXPECT_TRUE(QFileInfo::exists(p.download("version.txt")));
        EXPECT_EQ(p.ini->readInteger("Update", "Version", -1), 3);
        // The default is true, so false here means that the Download=0 from the settings is still
        // in place.
        EXPECT_FALSE(p.ini->readBool("Update", "Download", true));
    }
}

namespace {

// The wholesaler's key pair and a signed new client, packed the way the update folder holds it.
struct Release {
    // Keeps a reference to the program folder, so that folder must be declared before the Release
    // and outlive it. The keys lie in a temporary folder of their own; the program folder gets the
    // public key only through trustKey().
    explicit Release(const ProgramFolder& p)
        : program(p) {
        EXPECT_TRUE(signature::generateKeyPair(keys.file("update.pub"), keys.file("secret.key")));
    }
    // Installs our public key in the program folder.
    void trustKey() const { QFile::copy(keys.file("update.pub"), program.tmp.file("update.pub")); }
    // client.rar holding the client `bytes`, signed with `secretKey` (ours by default).
    void pack(const QByteArray& bytes, const QString& secretKey = {},
              const QByteArray& signedBytes = {}) const {
        // The signature is made over the file "client" in the key folder, while the archive
        // carries `bytes`. The two differ only if `signedBytes` is given, which is how a client
        // altered after signing is made. isNull() tells an argument left out from one that is
        // given but empty.
        test::writeFile(keys.file("client"), signedBytes.isNull() ? bytes : signedBytes);
        EXPECT_TRUE(signature::signFile(keys.file("client"),
                                        secretKey.isEmpty() ? keys.file("secret.key") : secretKey,
                                        keys.file("client.sig")));
        rar5::Writer w(program.download("client.rar"));
        EXPECT_TRUE(w.add({.name = "client", .data = bytes}));
        EXPECT_TRUE(w.add({.name = "client.sig", .data = test::readFile(keys.file("client.sig"))}));
        EXPECT_TRUE(w.finish()) << w.error().toStdString();
    }

    const ProgramFolder& program;
    test::TempDir keys;
};

// The beginning of the refusal text. The reason and the advice come after it, so tests match it
// with startsWith.
const QString kRejected =
    "dialog: Новая версия программы не установлена: она не прошла проверку подлинности.\n";

} // namespace

TEST(UnpackUpdate, SignedClientIsReady) {
    ProgramFolder p;
    Release r(p);
    r.trustKey();
    r.pack("#!new client");
    EXPECT_TRUE(UnpackUpdate(*p.ini, p.folders, p.ui));
    EXPECT_TRUE(p.ui.log.isEmpty()) << p.ui.log.join('|').toStdString();
    EXPECT_EQ(test::readFile(p.download("client")), QByteArray("#!new client"));
    // The archive is removed once unpacked; the client and its signature stay behind together.
    EXPECT_EQ(p.downloadFiles(), (QStringList{"client", "client.sig"}));
}

// Each case spoils one thing in an otherwise valid update. The first archive is correctly signed
// but the program folder has no public key; the second is signed with o.key while the folder holds
// our key; the third carries "#!client" with a signature made over "#!client, as signed".
TEST(UnpackUpdate, BadSignaturesAreRefusedAndRemoved) {
    struct Case {
        const char* what;
        bool trust;
        bool otherKey;
        bool tampered;
        const char* reason; // part of what the user is told
        const char* todo;   // and what to do
    };
    const Case cases[] = {
        {"no public key in the program folder", false, false, false, "update.pub",
         "Положите в папку программы файл открытого ключа update.pub"},
        {"signed with another key", true, true, false, "не тем ключом", "Сообщите об этом"},
        {"altered after signing", true, false, true, "не совпадает", "Сообщите об этом"},
    };
    for (const Case& c : cases) {
        ProgramFolder p("[Update]\r\nVersion=12\r\nDownload=1\r\n");
        Release r(p);
        if (c.trust)
            r.trustKey();
        test::TempDir other;
        if (c.otherKey) {
            ASSERT_TRUE(signature::generateKeyPair(other.file("o.pub"), other.file("o.key")));
        }
        r.pack("#!client", c.otherKey ? other.file("o.key") : QString(),
               c.tampered ? QByteArray("#!client, as signed") : QByteArray());

        EXPECT_FALSE(UnpackUpdate(*p.ini, p.folders, p.ui)) << c.what;
        // An ASSERT, because the checks below index log[0].
        ASSERT_EQ(p.ui.log.size(), 1) << c.what;
        EXPECT_TRUE(p.ui.log[0].startsWith(kRejected)) << p.ui.log[0].toStdString();
        EXPECT_TRUE(p.ui.log[0].contains(QString::fromUtf8(c.reason)))
            << c.what << ": " << p.ui.log[0].toStdString();
        EXPECT_TRUE(p.ui.log[0].contains(QString::fromUtf8(c.todo)))
            << c.what << ": " << p.ui.log[0].toStdString();
        // The unpacked client has to go along with the archive: one left in the download folder
        // with its signature could be picked up by a later call.
        EXPECT_TRUE(p.downloadFiles().isEmpty())
            << c.what << ": " << p.downloadFiles().join(' ').toStdString();
        // The refused version is not fetched again; [Update] Version still names it.
        EXPECT_FALSE(p.ini->readBool("Update", "Download", true)) << c.what;
        EXPECT_EQ(p.ini->readInteger("Update", "Version", -1), 12) << c.what;
    }
}

// Unlike a bad signature, these cases end without a word to the user. The public key is installed
// each time, so its absence can't be what makes UnpackUpdate return false.
TEST(UnpackUpdate, NothingUsableIsSilent) {
    struct Case {
        const char* what;
        std::function<void(const ProgramFolder&)> setup;
    };
    const Case cases[] = {
        {"no archive", [](const ProgramFolder&) {}},
        {"an archive without the client",
         [](const ProgramFolder& p) {
             rar5::Writer w(p.download("client.rar"));
             EXPECT_TRUE(w.add({.name = "readme.txt", .data = "hello"}));
             EXPECT_TRUE(w.finish());
         }},
        {"a damaged archive",
         [](const ProgramFolder& p) {
             rar5::Writer w(p.download("client.rar"));
             // The checksum given by hand is what makes this archive damaged.
             EXPECT_TRUE(w.add({.name = "client", .data = "#!client", .crc = 1234}));
             EXPECT_TRUE(w.finish());
         }},
        {"not an archive at all",
         [](const ProgramFolder& p) { test::writeFile(p.download("client.rar"), "<html>"); }},
    };
    for (const Case& c : cases) {
        ProgramFolder p;
        Release r(p);
        r.trustKey();
        c.setup(p);
        EXPECT_FALSE(UnpackUpdate(*p.ini, p.folders, p.ui)) << c.what;
        EXPECT_TRUE(p.ui.log.isEmpty()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(p.download("client.rar"))) << c.what;
        EXPECT_FALSE(QFileInfo::exists(p.download("client"))) << c.what;
    }
}

TEST(UnpackUpdate, ClientLeftFromAnEarlierFetchIsReadyAgain) {
    // The updater was missing last time: the new client waits in the download folder.
    ProgramFolder p;
    Release r(p);
    r.trustKey();
    r.pack("#!client");
    ASSERT_TRUE(UnpackUpdate(*p.ini, p.folders, p.ui));
    // The first call has removed client.rar, so this one has only the unpacked client and its
    // signature to go by.
    EXPECT_TRUE(UnpackUpdate(*p.ini, p.folders, p.ui));
    EXPECT_TRUE(p.ui.log.isEmpty());
}

TEST(InstallUpdate, StartsTheUpdaterInTheProgramFolderAndCloses) {
    ProgramFolder p("[Update]\r\nDownload=1\r\n");
    // The probe takes the updater's name, "update". QFile::copy carries the permissions over, so
    // the copy can be executed.
    ASSERT_TRUE(QFile::copy(PHARM_UPDATE_PROBE, p.tmp.file("update")));
    InstallUpdate(*p.ini, p.folders, p.ui);
    EXPECT_EQ(p.ui.log,
              (QStringList{"message: Получено обновление программы", "close main window"}));
    EXPECT_FALSE(p.ini->readBool("Update", "Download", true));

    // It was not waited for: it reports when it has run.
    const QString ran = p.tmp.file("update-ran");
    // Thirty seconds is only the upper limit; the loop ends as soon as the file appears.
    QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(ran) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(ran));
    // The probe writes its working folder on the first line and one more line for each argument,
    // so a single line means no arguments. The expected path is canonical because getcwd reports
    // the folder with symbolic links resolved.
    EXPECT_EQ(test::readFile(ran), QFileInfo(p.tmp.path()).canonicalFilePath().toUtf8() + "\n")
        << "the program folder is its working folder and it gets no arguments";
}

// No "update" file is copied here, yet the messages and the cleared flag are the same as when the
// updater starts.
TEST(InstallUpdate, MissingUpdaterStillClearsTheFlagAndCloses) {
    ProgramFolder p("[Update]\r\nDownload=1\r\n");
    InstallUpdate(*p.ini, p.folders, p.ui);
    EXPECT_EQ(p.ui.log,
              (QStringList{"message: Получено обновление программы", "close main window"}));
    EXPECT_FALSE(p.ini->readBool("Update", "Download", true));
}
