// Sending with the real transfer tool to a real FTP server on 127.0.0.1.
#include "pharm/cp1251.h"
#include "pharm/engine/transfer.h"
#include "pharm/inifile.h"
#include "wholesaler.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

class QuietDialogs : public UserDialogs {
public:
    void message(const QString&) override {}
    void messageDialog(const QString&, Icon, const QString&) override {}
    bool confirm(const QString&) override { return false; }
    bool question(const QString&) override { return false; }
    void setStatusText(Panel, const QString&) override {}
};

} // namespace

TEST(SendWithTheTransferTool, UploadsEveryWaitingFileUnderItsOwnName) {
    test::Wholesaler server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    for (bool rightPassword : {true, false}) {
        SCOPED_TRACE(rightPassword ? "right password" : "wrong password");
        test::TempDir tmp;
        // Blanks and Cyrillic in the program folder, as users' folders have them.
        const Folders folders = Folders::forProgram(tmp.file(QString::fromUtf8("Моя аптека")));
        QDir().mkpath(folders.exePath + "/Data/Upload");
        test::writeFile(
            folders.exePath + "/Options.ini",
            cp1251::encode(QString::fromUtf8("Электронный заказ\r\n") +
                           test::ftpSettings(server, rightPassword ? server.ftp.password()
                                                                   : QStringLiteral("wrong"))));
        ASSERT_TRUE(test::installTransferTool(folders));
        for (const char* name : {"AB123.DBF", "AB123.txt", "aac0457.dbf", "aac0457.TXT"})
            test::writeFile(folders.upload() + "/" + name, QByteArray("content of ") + name);
        IniFile ini(folders.inProgram("Options.ini"));
        QuietDialogs ui;
        EXPECT_EQ(ResendOrderFiles(ini, folders, ui), rightPassword);
        EXPECT_FALSE(QFileInfo::exists(JobFilePath(folders)));
        if (rightPassword) {
            EXPECT_EQ(server.received(),
                      (QStringList{"AB123.DBF", "AB123.txt", "aac0457.TXT", "aac0457.dbf"}));
            EXPECT_EQ(server.file("AB123.DBF"), "content of AB123.DBF");
            EXPECT_EQ(server.file("aac0457.TXT"), "content of aac0457.TXT");
            for (const QString& name : server.received())
                QFile::remove(server.path(name));
        } else {
            EXPECT_EQ(server.received(), QStringList{});
        }
        // Nothing of the files waiting to be sent is touched by sending them.
        EXPECT_EQ(QDir(folders.upload()).entryList(QDir::Files).size(), 4);
    }
}
