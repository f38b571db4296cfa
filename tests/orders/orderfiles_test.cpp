/*
 * Tries the functions that clear the upload folder, check order numbers, lay out an order's
 * message and write or move its files, directly on disk and without a started client. Tests that
 * need files build them in a temporary folder of their own, so they share no state and can run in
 * any order. Written files are read back as bytes, because encoding and line ends are part of the
 * result. A bad number or an unwritable path throws, while a move onto an existing file returns
 * false.
 */
#include "qtprinters.h"

#include "pharm/cp1251.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/orderfiles.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

// Lists hidden files and, through QDir::System, links whose target is gone, so a leftover of
// either kind shows up in a comparison.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(ClearFolder, DeletesEveryFileButNoFolderAndNothingALinkPointsTo) {
    test::TempDir t;
    const QString up = t.file("Data/Upload");
    for (const char* name : {"aab0457.dbf", "AAB0457.TXT", ".hidden", "sub/inner.dbf"})
        test::writeFile(up + "/" + name, "x");
    test::writeFile(t.file("elsewhere.dbf"), "keep");
    // Without the links the test would prove little, hence ASSERT. The dangling one is a case of
    // its own: QFile::exists is false for it, although the link is there to be deleted.
    ASSERT_TRUE(QFile::link(t.file("elsewhere.dbf"), up + "/link.dbf"));
    ASSERT_TRUE(QFile::link(t.file("gone"), up + "/dangling"));

    // The folder is named in other letter case, as the settings and the code may spell it.
    EXPECT_TRUE(ClearFolder(t.file("DATA/upload")));
    EXPECT_EQ(entries(up), QStringList{"sub"});
    EXPECT_EQ(entries(up + "/sub"), QStringList{"inner.dbf"});
    EXPECT_EQ(test::readFile(t.file("elsewhere.dbf")), "keep");

    EXPECT_TRUE(ClearFolder(up)); // empty: nothing to do
    // A missing folder counts as cleared and is not created.
    EXPECT_TRUE(ClearFolder(t.file("missing")));
    EXPECT_FALSE(QFileInfo::exists(t.file("missing")));
}

TEST(RemoveUploadFiles, TakesOrderTablesAndMessagesInAnyCase) {
    test::TempDir t;
    const Folders folders = Folders::forProgram(t.path());
    const QString up = t.file("Data/UPLOAD"); // found whatever its spelling
    // The last extension decides: a plain dbf has none, x.dbf.bak ends in bak and folder.dbf is a
    // folder, so these stay. ClearFolder would take the files among them too.
    for (const char* name : {"aab0457.dbf", "AB123.DBF", "aab0457.txt", "AB123.Txt", "keep.bak",
                             "dbf", "x.dbf.bak", "folder.dbf/inner.txt"})
        test::writeFile(up + "/" + name, "x");
    EXPECT_TRUE(RemoveUploadFiles(folders));
    EXPECT_EQ(entries(up), (QStringList{"dbf", "folder.dbf", "keep.bak", "x.dbf.bak"}));
    EXPECT_EQ(entries(up + "/folder.dbf"), QStringList{"inner.txt"});
}

TEST(OrderNumber, AnUnsafeNumberIsRefusedInTheUsersWords) {
    EXPECT_NO_THROW(CheckOrderNumber("aab0457"));
    for (const char* number : {"aab../../etc", "aab/0457", "aab\\0457", ""}) {
        try {
            CheckOrderNumber(QString::fromUtf8(number));
            // Reached if nothing was thrown; the failure is recorded and the loop goes on with the
            // next number.
            ADD_FAILURE() << "accepted " << number;
        } catch (const OrderNumberError& e) {
            const QString text = QString::fromStdString(e.what());
            // The refused number is quoted, so the empty one must show as «».
            EXPECT_TRUE(text.contains(QString::fromUtf8("«") + QString::fromUtf8(number) +
                                      QString::fromUtf8("»")))
                << e.what();
            EXPECT_TRUE(text.contains(QString::fromUtf8("Заказ не записан"))) << e.what();
        }
    }
}

TEST(OrderMessage, FileLinesAndArchivedText) {
    const QString name = QString::fromUtf8("Аптека №5");
    const QString address = QString::fromUtf8("ул. Ленина, 1");
    const QStringList lines{QString::fromUtf8("Срочно"), "", QString::fromUtf8("Спасибо")};
    // One message in two layouts. The file gets one entry per line. The archive puts a single
    // carriage return after name and address and CR LF between message lines, so without message
    // lines its text ends in the carriage return after the address.
    struct Case {
        OrderMessage message;
        QStringList fileLines;
        QString archived;
    } cases[] = {
        {{name, address, lines},
         {name, address, lines[0], "", lines[2]},
         name + "\r" + address + "\r" + lines[0] + "\r\n\r\n" + lines[2]},
        // No address chosen: the message follows the name at once.
        {{name, "", lines},
         {name, lines[0], "", lines[2]},
         name + "\r" + lines[0] + "\r\n\r\n" + lines[2]},
        {{name, address, {}}, {name, address}, name + "\r" + address + "\r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageFileLines(c.message), c.fileLines);
        EXPECT_EQ(ArchiveText(c.message), c.archived);
    }
}

TEST(TextFiles, Windows1251WithCrLfReplacingTheOldFile) {
    test::TempDir t;
    const QString path = t.file("aab0457.txt");
    // Longer than the new content, so a write that did not cut the file off would leave a tail of
    // the old text.
    test::writeFile(path, "an older and much longer message file\r\n");
    WriteTextLines(path, {QString::fromUtf8("Аптека"), "", QString::fromUtf8("ёЁ №")});
    EXPECT_EQ(test::readFile(path),
              QByteArray("\xC0\xEF\xF2\xE5\xEA\xE0\r\n\r\n\xB8\xA8 \xB9\r\n"));
    // WriteText neither adds nor converts line ends, so the lone carriage return survives.
    WriteText(path, "a\rb\r\n");
    EXPECT_EQ(test::readFile(path), QByteArray("a\rb\r\n"));
    // No lines give an empty file, not a single CR LF.
    WriteTextLines(path, {});
    EXPECT_EQ(test::readFile(path), QByteArray());

    try {
        WriteTextLines(t.file("no such folder/x.txt"), {"x"});
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromStdString(e.what()).contains("no such folder/x.txt")) << e.what();
    }
}

TEST(TextFiles, MoveNeverReplacesAWaitingFile) {
    test::TempDir t;
    test::writeFile(t.file("AB123.DBF"), "rebuilt");
    test::writeFile(t.file("up/AB123.DBF"), "waiting");
    // A refused move leaves both files as they were; once the target is gone, the same call
    // succeeds.
    EXPECT_FALSE(MoveFileTo(t.file("AB123.DBF"), t.file("up/AB123.DBF")));
    EXPECT_EQ(test::readFile(t.file("up/AB123.DBF")), "waiting");
    EXPECT_EQ(test::readFile(t.file("AB123.DBF")), "rebuilt");
    QFile::remove(t.file("up/AB123.DBF"));
    EXPECT_TRUE(MoveFileTo(t.file("AB123.DBF"), t.file("up/AB123.DBF")));
    EXPECT_EQ(test::readFile(t.file("up/AB123.DBF")), "rebuilt");
    EXPECT_FALSE(QFileInfo::exists(t.file("AB123.DBF")));
}
