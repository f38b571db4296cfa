/*
 * Runs the rar5store command-line tool as a separate process in temporary folders and checks what
 * it writes. makeSource builds a folder together with the Tree that describes it; the tool packs
 * that folder, and three readers must each give back an equal Tree. All three read the one
 * archive, so the tool's run has to succeed before they are tried. A second test passes arguments
 * the tool must refuse and expects a failure code, some output and no archive.
 */
#include "pharm/rar5writer.h"

#include "pharm/archive/extract.h"

#include "archive_support.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pharm;
using test::TempDir;
using test::Tree;

namespace {

// What a demo price or update archive holds: Cyrillic names, folders (one empty), an empty
// file, an executable, and a file larger than every buffer on the way.
Tree makeSource(const QString& dir) {
    Tree t;
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // Inside a 4096-byte block the pattern repeats every 256 bytes, and each block starts one
    // higher: byte 0 is 0, byte 4096 is 1. Neighbouring blocks that change places therefore show
    // in the comparison.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char((i * 131 + i / 4096) & 0xFF);
    t.files = {{"price.dbf", big},
               {QString::fromUtf8("Новости/Новости_2024-05.rtf"), "{\\rtf1 news}"},
               {"0001.rtf", ""},
               {"bin/client", "#!/bin/sh\necho client\n"}};
    t.dirs = {QString::fromUtf8("Новости"), "bin", "empty"};
    for (auto it = t.files.cbegin(); it != t.files.cend(); ++it)
        test::writeFile(dir + "/" + it.key(), it.value());
    QDir(dir).mkpath("empty");
    // setPermissions replaces the whole set, so the execute bits are added to those the file
    // already has.
    QFile::setPermissions(dir + "/bin/client", QFile::permissions(dir + "/bin/client") |
                                                   QFileDevice::ExeOwner | QFileDevice::ExeGroup);
    return t;
}

// Returns -1 when the tool does not start, runs longer than 60 seconds or crashes. In the first
// two cases output stays untouched, so a test that expects a refusal also checks that some text
// came.
int runTool(const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(test::binDir() + "/rar5store", args);
    if (!p.waitForFinished(60000))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

// The archive the tool writes reads back identically with libarchive, with unar (which checks
// the stored CRCs) and with our own extraction.
TEST(Rar5Store, ArchivesReadBackWithLibarchiveAndUnar) {
    TempDir t;
    const Tree source = makeSource(t.file("src"));
    QString out;
    ASSERT_EQ(runTool({"-C", t.file("src"), t.file("price.rar"), "price.dbf",
                       QString::fromUtf8("Новости"), "0001.rtf", "bin", "empty"},
                      &out),
              0)
        << out.toStdString();

    Tree viaLibarchive;
    QString error;
    ASSERT_TRUE(test::readWithLibarchive(t.file("price.rar"), viaLibarchive, &error))
        << error.toStdString();
    EXPECT_EQ(viaLibarchive, source) << test::describe(viaLibarchive);

    ASSERT_EQ(test::runUnar(t.file("price.rar"), t.file("unar"), &out), 0) << out.toStdString();
    EXPECT_EQ(test::readTree(t.file("unar")), source)
        << test::describe(test::readTree(t.file("unar")));

    const auto r = archive::ExtractArchive(t.file("price.rar"), t.file("ours"));
    ASSERT_TRUE(r.ok()) << r.message.toStdString();
    EXPECT_EQ(test::readTree(t.file("ours")), source);
    // The Tree from makeSource holds only contents and folders, so the execute bit needs its own
    // check.
    EXPECT_TRUE(QFileInfo(t.file("ours/bin/client")).permissions() & QFileDevice::ExeOwner);

    // unar's success means something: it refuses a stored file whose CRC is wrong.
    rar5::Writer w(t.file("bad.rar"));
    rar5::Entry e;
    e.name = "price.dbf";
    e.data = "price";
    e.crc = 0x12345678;
    ASSERT_TRUE(w.add(e) && w.finish());
    EXPECT_NE(test::runUnar(t.file("bad.rar"), t.file("unar-bad")), 0);
}

TEST(Rar5Store, RefusesNamesOutsideItsFolderAndMissingFiles) {
    TempDir t;
    test::writeFile(t.file("src/a.txt"), "a");
    // In the third case a good file stands before the missing one, so packing may have begun when
    // the tool has to give up.
    for (const QStringList& args :
         {QStringList{"-C", t.file("src"), t.file("x.rar"), "../a.txt"},
          QStringList{"-C", t.file("src"), t.file("x.rar"), t.file("src/a.txt")},
          QStringList{"-C", t.file("src"), t.file("x.rar"), "a.txt", "missing.txt"},
          QStringList{t.file("x.rar")}}) {
        QString out;
        EXPECT_NE(runTool(args, &out), 0) << args.join(' ').toStdString();
        EXPECT_FALSE(out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(t.file("x.rar"))) << "no half-written archive";
    }
}
