/*
 * Runs ExtractArchive over stored RAR fixtures and over archives built on the spot, and judges it
 * by the files on disk as much as by the result it returns. Most tests follow one path: fill a
 * temporary target, write or pick an archive, take a Tree of the folder, extract, then compare the
 * Tree afterwards. Success is checked against manifests, against unar or against a Tree written
 * out by hand; failure must give the expected ArchiveError and leave the earlier Tree as it was.
 * Where the archive lies inside the compared folder, it has to be written before the snapshot, or
 * it would count as a change.
 */
#include "pharm/archive/extract.h"

#include "pharm/rar5writer.h"

#include "archive_support.h"
#include "pharm/archive/checksum.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace pharm;
using archive::ArchiveError;
using archive::ExtractArchive;
using test::TempDir;
using test::Tree;

namespace {

// The fixture string serves as the key for rarFixture and manifestFor, and it must be spelled
// exactly as allRarFixtures spells it, since the first test compares the two lists.
struct Good {
    const char* fixture;
    bool unarToo; // unar reads it as well: its output must be ours, name for name
};
// A false in the second column skips only the comparison with unar; sizes, CRCs and the returned
// file list are still checked. A new fixture needs a row here or in kBad, otherwise
// EveryFixtureIsEitherGoodOrBad fails.
const Good kGood[] = {
    {"generated/client_rar4_small.rar", true},
    {"generated/client_rar5_small.rar", true},
    {"generated/price_rar4_win.rar", true},
    {"generated/price_rar5_unix.rar", true},
    {"generated/price_rar5_win.rar", true},
    {"rar4/lipsum_rar4_ppmd.rar", true},
    {"rar4/lipsum_rar4_store.rar", true},
    {"rar4/rar2-unix-owner.rar", true},
    {"rar4/rar202-comment-nopsw.rar", true},
    {"rar4/rar3-solid.rar", true},
    {"rar4/rar3-subdirs.rar", true},
    {"rar4/seektest.rar", true},
    {"rar4/test_read_format_rar_filter.rar", true},
    {"rar4/test_read_format_rar_noeof.rar", true},
    {"rar4/test_read_format_rar_subblock.rar", true},
    {"rar4/test_read_format_rar_windows.rar", true},
    {"rar4/unicode.rar", true},
    {"rar4/unicode2.rar", true},
    {"rar5/rar5-crc.rar", true},
    {"rar5/rar5-solid.rar", true},
    {"rar5/rar5-subdirs.rar", true},
    {"rar5/rar5-versions.rar", true},
    {"rar5/test_read_format_rar5_blake2.rar", true},
    {"rar5/test_read_format_rar5_compressed.rar", true},
    {"rar5/test_read_format_rar5_fileattr.rar", true},
    {"rar5/test_read_format_rar5_multiple_files.rar", true},
    {"rar5/test_read_format_rar5_solid.rar", false},
    {"rar5/test_read_format_rar5_stored.rar", true},
    {"rar5/test_read_format_rar5_stored_manyfiles.rar", true},
    {"rar5/test_read_format_rar5_win32.rar", true},
};

// The error is the exact kind expected, not just any failure. An archive with several faults
// therefore also fixes which of them ExtractArchive reports.
struct Bad {
    const char* fixture;
    ArchiveError error;
};
// Links are refused from the headers before any data is read, so an archive with a link and
// damaged data fails for its link.
const Bad kBad[] = {
    {"derived/rar4_compress_normal_BADBYTE_entry1.rar", ArchiveError::UnsafeEntry},
    {"derived/rar4_compress_normal_TRUNCATED_entry1.rar", ArchiveError::Damaged},
    {"derived/rar4_compress_normal_WRONGCRC_entry1.rar", ArchiveError::UnsafeEntry},
    {"derived/rar4_windows_BADCRC_entry2.rar", ArchiveError::Damaged},
    {"derived/rar4_windows_WRONGCRC_entry1.rar", ArchiveError::Damaged},
    {"derived/rar5_compressed_BADBYTE.rar", ArchiveError::Damaged},
    {"derived/rar5_compressed_WRONGCRC.rar", ArchiveError::Damaged},
    {"derived/rar5_psw_STORED_ENCRYPTED_only.rar", ArchiveError::Encrypted},
    {"derived/rar5_stored_WRONGCRC.rar", ArchiveError::Damaged},
    {"derived/rar5_stored_manyfiles_BADCRC_entry2.rar", ArchiveError::Damaged},
    {"derived/rar5_stored_manyfiles_TRUNCATED_entry3.rar", ArchiveError::Damaged},
    {"generated/traversal_bslash5.rar", ArchiveError::UnsafeEntry},
    {"generated/traversal_dotdot4.rar", ArchiveError::UnsafeEntry},
    {"generated/traversal_dotdot5.rar", ArchiveError::UnsafeEntry},
    {"rar4/rar15-comment.rar", ArchiveError::Damaged}, // RAR 1.5 compression: unar fails too
    {"rar4/test_read_format_rar.rar", ArchiveError::UnsafeEntry},
    {"rar4/test_read_format_rar4_encrypted.rar", ArchiveError::Encrypted},
    {"rar4/test_read_format_rar4_encrypted_filenames.rar", ArchiveError::Encrypted},
    {"rar4/test_read_format_rar_compress_normal.rar", ArchiveError::UnsafeEntry},
    {"rar4/test_read_format_rar_encryption_partially.rar", ArchiveError::Encrypted},
    {"rar4/test_read_format_rar_invalid1.rar", ArchiveError::Damaged},
    {"rar4/test_read_format_rar_unicode.rar", ArchiveError::UnsafeEntry},
    {"rar5/rar5-evil-symlink-traversal.rar", ArchiveError::UnsafeEntry},
    {"rar5/rar5-psw.rar", ArchiveError::Encrypted},
    {"rar5/test_read_format_rar5_bad_tables.rar", ArchiveError::Damaged},
    {"rar5/test_read_format_rar5_encrypted.rar", ArchiveError::Encrypted},
    {"rar5/test_read_format_rar5_encrypted_filenames.rar", ArchiveError::Encrypted},
    {"rar5/test_read_format_rar5_symlink.rar", ArchiveError::UnsafeEntry},
    {"rar5/test_read_format_rar5_truncated_huff.rar", ArchiveError::Damaged},
    {"rar5/test_read_format_rar5_unicode.rar", ArchiveError::UnsafeEntry},
};

// Puts the name in as given, with no cleaning, so tests can store names such as "../evil.txt" or
// "dir\file.txt". Fields not set here keep the defaults of rar5::Entry; tests that need a wrong
// checksum, a link or a Unix mode change the returned entry before writing it.
rar5::Entry file(const QByteArray& name, const QByteArray& data) {
    rar5::Entry e;
    e.name = name;
    e.data = data;
    return e;
}

// An entry with no data. It lets a test ask for a folder that no file in the archive would create
// by itself.
rar5::Entry folder(const QByteArray& name) {
    rar5::Entry e;
    e.name = name;
    e.directory = true;
    return e;
}

// Returns the path it was given, so that the call can stand directly as the first argument of
// ExtractArchive. The checks are EXPECT and not ASSERT because gtest's fatal assertions work only
// in functions returning void; after a failed write the test goes on and reports its own errors
// too.
QString writeRar5(const QString& path, const std::vector<rar5::Entry>& entries) {
    rar5::Writer w(path);
    // Entries are written in the order of the vector. Tests rely on this when a good file has to
    // come before a bad one, or when a later copy of a name has to win.
    for (const auto& e : entries)
        EXPECT_TRUE(w.add(e)) << w.error().toStdString();
    EXPECT_TRUE(w.finish()) << w.error().toStdString();
    return path;
}

// Files already in a target: a failed extraction must leave them, and only them.
void seed(const QString& dir) {
    // Each file holds "old " and its own name, so keep.txt holds "old keep.txt" and an overwritten
    // file shows up in a Tree comparison. Some names, such as ok.txt, are also in archives built
    // below. The target folder is not made here, so writeFile has to create it, and testdir with
    // it.
    for (const char* name : {"keep.txt", "test.txt", "a.txt", "ok.txt", "stest1.txt",
                             "helloworld.txt", "cebula.txt", "testdir/test.txt", "price.dbf"})
        test::writeFile(dir + "/" + name, QByteArray("old ") + name);
}

// Gives the kind as a number, which matches what gtest prints where tests compare the kinds as
// int.
std::string errorText(const archive::ExtractResult& r) {
    return "error " + std::to_string(int(r.kind)) + ": " + r.message.toStdString();
}

} // namespace

// Guards the two tables: a fixture without a row, a row without a fixture and a row entered twice
// all make the lists differ.
TEST(ExtractFixtures, EveryFixtureIsEitherGoodOrBad) {
    PHARM_REQUIRE_SHARED("fixtures/rar");
    QStringList known;
    for (const Good& g : kGood)
        known.append(g.fixture);
    for (const Bad& b : kBad)
        known.append(b.fixture);
    // The rows come table by table, while the comparison goes position by position, so the names
    // must be sorted first. allRarFixtures has to return its names in the same order.
    known.sort();
    EXPECT_EQ(known, test::allRarFixtures());
}

// Compressed and solid, RAR 4 and RAR 5, made by RAR itself: every file comes out with the
// size and CRC the manifest lists, and exactly as unar unpacks it on its own.
TEST(ExtractFixtures, RealArchivesExtractByteForByte) {
    PHARM_REQUIRE_SHARED("fixtures/rar");
    for (const Good& g : kGood) {
        SCOPED_TRACE(g.fixture);
        TempDir t;
        // The folder does not exist yet, so extraction has to create it. It also means that
        // whatever is found there later came from this archive.
        const QString target = t.file("out");
        const auto r = ExtractArchive(test::rarFixture(g.fixture), target);
        // ASSERT leaves the whole test, not just this round of the loop: after one fixture that
        // fails to extract, the later ones are not tried.
        ASSERT_TRUE(r.ok()) << errorText(r);
        const Tree got = test::readTree(target);
        EXPECT_TRUE(got.others.isEmpty());

        // Sizes name for name, and every CRC the manifest lists (one fixture has BLAKE2sp only).
        std::vector<std::uint64_t> sizes, gotSizes;
        QList<std::uint32_t> gotCrcs;
        // Only sizes and CRCs are collected. The names are left to the comparison with unar below.
        for (const QByteArray& data : got.files) {
            gotSizes.push_back(std::uint64_t(data.size()));
            gotCrcs.append(test::zcrc(data));
        }
        // Service records, folders and older versions have a line in the manifest but put no file
        // into the target, so counting them would make the size lists differ.
        for (const auto& m : test::manifestFor(g.fixture)) {
            if (m.service || m.has("dir") || m.has("version"))
                continue;
            sizes.push_back(m.size);
            if (m.crc) {
                // removeOne takes out a single match, so two manifest lines with the same CRC need
                // two extracted files with it. Lines without a CRC are covered by their size
                // alone.
                EXPECT_TRUE(gotCrcs.removeOne(*m.crc)) << m.name.toStdString() << "\n"
                                                       << test::describe(got);
            }
        }
        // Both lists are sorted because the Tree and the manifest may order files differently: 5,
        // 3 and 3, 5 must count as equal, while 3, 3 and 3 must not.
        std::sort(sizes.begin(), sizes.end());
        std::sort(gotSizes.begin(), gotSizes.end());
        EXPECT_EQ(gotSizes, sizes) << test::describe(got);

        // The target started empty, so the returned list must be as long as the list of files on
        // disk, and each path in it must lead to a file.
        EXPECT_EQ(r.files.size(), got.files.size());
        for (const QString& f : r.files)
            EXPECT_TRUE(QFileInfo(f).isFile()) << f.toStdString();

        // unar unpacks into a folder of its own beside ours, so neither result can hide a file
        // missing from the other. The Trees are then compared whole, names and contents together.
        if (g.unarToo) {
            ASSERT_EQ(test::runUnar(test::rarFixture(g.fixture), t.file("unar")), 0);
            const Tree theirs = test::readTree(t.file("unar"));
            EXPECT_EQ(got, theirs) << "ours:\n"
                                   << test::describe(got) << "unar's:\n"
                                   << test::describe(theirs);
        }
    }
}

// Damaged, wrongly summed, cut short, encrypted, hostile: the extraction fails with a reason,
// and the target folder (and everything around it) is as it was.
TEST(ExtractFixtures, BrokenArchivesFailAndChangeNothing) {
    PHARM_REQUIRE_SHARED("fixtures/rar");
    for (const Bad& b : kBad) {
        SCOPED_TRACE(b.fixture);
        TempDir t;
        // The target lies three levels down, so that a name climbing out with ".." still lands
        // inside the temporary folder, where the comparison can see it.
        const QString target = t.file("a/b/out");
        seed(target);
        // Taken after seeding and over the whole temporary folder, not only the target: working
        // files left beside the target would be noticed as well.
        const Tree before = test::readTree(t.path());
        const auto r = ExtractArchive(test::rarFixture(b.fixture), target);
        // Compared as int so that a mismatch prints two readable numbers.
        EXPECT_EQ(int(r.kind), int(b.error)) << errorText(r);
        EXPECT_FALSE(r.message.isEmpty());
        // A failed extraction must not report files, not even those unpacked before the fault was
        // found.
        EXPECT_TRUE(r.files.isEmpty());
        EXPECT_EQ(test::readTree(t.path()), before) << test::describe(test::readTree(t.path()));
    }
}

// Names already on disk keep their spelling. The archive's price.dbf goes into PRICE.DBF, and both
// news/ and NEWS/ go into the existing News, so no second file or folder differing only in case
// appears.
TEST(ExtractArchive, ReplacesFilesOfTheSameNameIgnoringCaseAndKeepsTheRest) {
    TempDir t;
    const QString target = t.file("Download");
    test::writeFile(target + "/PRICE.DBF", "old price");
    test::writeFile(target + "/News/old.rtf", "old news");
    test::writeFile(target + "/other.txt", "other");
    const QString arc = writeRar5(t.file("price.rar"),
                                  {file("price.dbf", "new price"), file("news/0001.rtf", "mine"),
                                   file("NEWS/all.rtf", "all"), folder("Empty/Inner")});
    const auto r = ExtractArchive(arc, target);
    ASSERT_TRUE(r.ok()) << errorText(r);
    // The expected Tree holds three things at once: replaced and added files, the untouched
    // old.rtf and other.txt, and the folders Empty and Empty/Inner, which exist only because the
    // archive names them.
    Tree expected;
    expected.files = {{"PRICE.DBF", "new price"},
                      {"News/old.rtf", "old news"},
                      {"News/0001.rtf", "mine"},
                      {"News/all.rtf", "all"},
                      {"other.txt", "other"}};
    expected.dirs = {"News", "Empty", "Empty/Inner"};
    EXPECT_EQ(test::readTree(target), expected) << test::describe(test::readTree(target));
    // The result lists files in archive order under the names they have on disk. Folders and files
    // that were merely kept are not in it.
    EXPECT_EQ(r.files, QStringList({target + "/PRICE.DBF", target + "/News/0001.rtf",
                                    target + "/News/all.rtf"}));
}

TEST(ExtractArchive, TheLastCopyOfANameWinsAndOlderVersionsStayOut) {
    TempDir t;
    rar5::Entry older = file("price.dbf", "version 1");
    older.version = 1;
    const QString arc =
        writeRar5(t.file("x.rar"), {older, file("a.txt", "first"), file("price.dbf", "current"),
                                    file("A.TXT", "second")});
    const auto r = ExtractArchive(arc, t.file("out"));
    ASSERT_TRUE(r.ok()) << errorText(r);
    Tree expected;
    expected.files = {{"price.dbf", "current"}, {"a.txt", "second"}};
    EXPECT_EQ(test::readTree(t.file("out")), expected)
        << test::describe(test::readTree(t.file("out")));
}

TEST(ExtractArchive, NamesThatLeaveTheTargetAreRefused) {
    // Backslashes count as separators just like slashes, and a leading drive letter is refused
    // with or without a separator after it. "a/.." stays inside the target but names the target
    // itself, so it is no file name either.
    const char* refused[] = {"../evil.txt",
                             "a/../../evil.txt",
                             "/etc/evil.txt",
                             "\\evil.txt",
                             "..\\evil.txt",
                             "a\\..\\..\\evil.txt",
                             "C:evil.txt",
                             "c:\\evil.txt",
                             "",
                             "./.",
                             "a/..",
                             "//server/share/evil.txt"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        TempDir t;
        // One level of folder above the target catches escapes: from a/out, both "../evil.txt" and
        // "a/../../evil.txt" would land as a/evil.txt, inside the compared folder.
        const QString target = t.file("a/out");
        seed(target);
        // The harmless ok.txt comes first and also exists in the target as "old ok.txt". If files
        // were put in place one by one, it would read "fine" by the time the bad name is met.
        const QString arc =
            writeRar5(t.file("x.rar"), {file("ok.txt", "fine"), file(name, "evil")});
        // The archive lies in the same temporary folder, so the snapshot has to follow writeRar5.
        const Tree before = test::readTree(t.path());
        const auto r = ExtractArchive(arc, target);
        EXPECT_EQ(r.kind, ArchiveError::UnsafeEntry) << errorText(r);
        EXPECT_EQ(test::readTree(t.path()), before);
    }
    // Names that look suspicious but stay inside the target. Empty and "." parts drop out, so
    // "a//b.txt" lands as a/b.txt; dots that are only part of a longer name, as in "..a/b..", are
    // kept.
    struct Accepted {
        const char* stored;
        const char* lands;
    } accepted[] = {{"./a.txt", "a.txt"},
                    {"a//b.txt", "a/b.txt"},
                    {"dir\\file.txt", "dir/file.txt"},
                    {"..a/b..", "..a/b.."},
                    {"dir/c:x.txt", "dir/c:x.txt"} /* a drive letter only leads a name */};
    for (const Accepted& a : accepted) {
        TempDir t;
        const auto r =
            ExtractArchive(writeRar5(t.file("x.rar"), {file(a.stored, "data")}), t.file("out"));
        ASSERT_TRUE(r.ok()) << a.stored << ": " << errorText(r);
        // Comparing the full list of keys also shows that the file landed nowhere else in the
        // target.
        EXPECT_EQ(test::readTree(t.file("out")).files.keys(), QStringList{a.lands}) << a.stored;
    }
}

TEST(ExtractArchive, LinksAndSpecialFilesAreRefused) {
    // A link can be declared by its redirection record or by the file type in the Unix mode alone,
    // and both must be refused. In the last three cases the record is None and only the mode
    // tells: 0120777 is a symlink, 010644 a named pipe, 020644 a device.
    struct Case {
        const char* what;
        rar5::Redirection redirection;
        rar5::Host host;
        std::uint32_t attributes;
    } cases[] = {
        {"unix symlink", rar5::Redirection::UnixSymlink, rar5::Host::Unix, 0120777},
        {"windows symlink", rar5::Redirection::WindowsSymlink, rar5::Host::Windows, 0x420},
        {"junction", rar5::Redirection::Junction, rar5::Host::Windows, 0x410},
        {"hard link", rar5::Redirection::HardLink, rar5::Host::Windows, 0x20},
        {"file copy", rar5::Redirection::FileCopy, rar5::Host::Windows, 0x20},
        {"symlink mode without a link record", rar5::Redirection::None, rar5::Host::Unix, 0120777},
        {"named pipe", rar5::Redirection::None, rar5::Host::Unix, 010644},
        {"device", rar5::Redirection::None, rar5::Host::Unix, 020644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        // Entries with a redirection carry no data. Those without one get the content "target", so
        // they look like ordinary files in everything but the mode.
        rar5::Entry link = file("link", c.redirection == rar5::Redirection::None ? "target" : "");
        link.redirection = c.redirection;
        link.linkTarget = "../../etc/passwd";
        link.host = c.host;
        link.attributes = c.attributes;
        const QString arc = writeRar5(t.file("x.rar"), {file("ok.txt", "fine"), link});
        const auto r = ExtractArchive(arc, t.file("out"));
        EXPECT_EQ(r.kind, ArchiveError::UnsafeEntry) << errorText(r);
        // The target must equal an empty Tree, so the good ok.txt stored ahead of the link must
        // not have arrived either.
        EXPECT_TRUE(test::readTree(t.file("out")) == Tree())
            << test::describe(test::readTree(t.file("out")));
    }
}

// libarchive 3.6.2 checks no checksum of stored data; the archive's own headers do.
TEST(ExtractArchive, StoredFilesAreCheckedAgainstTheirChecksums) {
    // 16 bytes repeated 100 times give 1600 bytes. The right digest is computed with the project's
    // own Blake2sp; the wrong one differs from it in a single bit of byte 5.
    const QByteArray data = QByteArray("0123456789abcdef").repeated(100);
    archive::Blake2sp h;
    h.update(data);
    const QByteArray hash = h.final();
    QByteArray wrongHash = hash;
    wrongHash[5] = char(wrongHash[5] ^ 1);

    // Leaves out the CRC, so the BLAKE2sp digest is the only thing the content can be checked
    // against.
    auto blakeOnly = [&](const QByteArray& digest) {
        rar5::Entry e = file("price.dbf", data);
        e.omitCrc = true;
        e.blake2sp = digest;
        return e;
    };
    // Flips one bit of the true CRC. The data itself is intact, so only a comparison with the
    // stored sum can find the fault.
    auto wrongCrc = [&]() {
        rar5::Entry e = file("price.dbf", data);
        e.crc = test::zcrc(data) ^ 0x80;
        return e;
    };
    // With neither sum the content cannot be verified, and extraction fails as Damaged. An empty
    // file is the exception, as it has no bytes to verify.
    auto noSum = [&](const QByteArray& content) {
        rar5::Entry e = file("price.dbf", content);
        e.omitCrc = true;
        return e;
    };
    struct Case {
        const char* what;
        rar5::Entry entry;
        ArchiveError error;
    } cases[] = {
        {"BLAKE2sp only, right", blakeOnly(hash), ArchiveError::None},
        {"BLAKE2sp only, wrong", blakeOnly(wrongHash), ArchiveError::Damaged},
        {"wrong CRC", wrongCrc(), ArchiveError::Damaged},
        {"no checksum at all", noSum(data), ArchiveError::Damaged},
        {"empty, no checksum", noSum({}), ArchiveError::None},
    };
    // news.rtf is valid and comes first, price.dbf carries the case. When price.dbf fails,
    // news.rtf must be absent as well and the old price.dbf still in place: the archive is taken
    // whole or not at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        test::writeFile(t.file("out/price.dbf"), "old");
        const QString arc = writeRar5(t.file("x.rar"), {file("news.rtf", "news"), c.entry});
        const auto r = ExtractArchive(arc, t.file("out"));
        EXPECT_EQ(int(r.kind), int(c.error)) << errorText(r);
        Tree expected;
        if (r.ok())
            expected.files = {{"news.rtf", "news"}, {"price.dbf", c.entry.data}};
        else
            expected.files = {{"price.dbf", "old"}};
        EXPECT_EQ(test::readTree(t.file("out")), expected)
            << test::describe(test::readTree(t.file("out")));
    }
}

TEST(ExtractArchive, AFileAndAFolderOfOneNameFailBeforeAnythingChanges) {
    // Clashes are tried against the target and within the archive, and case is ignored in both:
    // NEWS on disk blocks the folder news, and the entry x blocks X/y. The two pointers are null
    // where the target needs nothing prepared.
    struct Case {
        const char* what;
        const char* existingFile;   // already in the target
        const char* existingFolder; // already in the target
        std::vector<rar5::Entry> entries;
    } cases[] = {
        {"folder where the archive has a file",
         nullptr,
         "price.dbf",
         {file("a.txt", "new"), file("price.dbf", "x")}},
        {"file where the archive has a folder",
         "news",
         nullptr,
         {file("a.txt", "new"), file("news/1.rtf", "x")}},
        {"file where the archive has an empty folder",
         "NEWS",
         nullptr,
         {file("a.txt", "new"), folder("news")}},
        {"file and folder inside the archive",
         nullptr,
         nullptr,
         {file("a.txt", "new"), file("x", "1"), file("X/y", "2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const QString target = t.file("out");
        // The archives here all begin with a new a.txt, which could be replaced without trouble.
        // Finding "old" afterwards shows that the conflict was detected before the first file was
        // moved.
        test::writeFile(target + "/a.txt", "old");
        if (c.existingFile)
            test::writeFile(target + "/" + c.existingFile, "mine");
        if (c.existingFolder)
            QDir().mkpath(target + "/" + c.existingFolder);
        const QString arc = writeRar5(t.file("x.rar"), c.entries);
        // Covers only the target, so x.rar beside it does not matter.
        const Tree before = test::readTree(target);
        const auto r = ExtractArchive(arc, target);
        EXPECT_EQ(r.kind, ArchiveError::NameConflict) << errorText(r);
        EXPECT_EQ(test::readTree(target), before);
    }
}

// A link planted in the target folder does not lead the files out of it.
TEST(ExtractArchive, ALinkInTheTargetIsNotFollowed) {
    // First a link in the place of a folder, then one in the place of a file. The first is
    // refused, because files would be written to wherever it leads; the second can be removed and
    // replaced without touching what it points to.
    TempDir t;
    QDir().mkpath(t.file("outside"));
    QDir().mkpath(t.file("out"));
    ASSERT_EQ(::symlink(QFile::encodeName(t.file("outside")).constData(),
                        QFile::encodeName(t.file("out/news")).constData()),
              0);
    // The entry says News and the link is called news, so the link has to be recognised after
    // matching names without regard to case.
    const auto r =
        ExtractArchive(writeRar5(t.file("x.rar"), {file("News/1.rtf", "x")}), t.file("out"));
    EXPECT_EQ(r.kind, ArchiveError::UnsafeEntry) << errorText(r);
    EXPECT_TRUE(QDir(t.file("outside")).isEmpty());
    // A link with the name of a file is replaced, not written through.
    test::writeFile(t.file("outside/secret"), "secret");
    ASSERT_EQ(::symlink(QFile::encodeName(t.file("outside/secret")).constData(),
                        QFile::encodeName(t.file("out/price.dbf")).constData()),
              0);
    // Uses the same target again. The news link is still there, but this archive has nothing to
    // put under it and so succeeds.
    ASSERT_TRUE(
        ExtractArchive(writeRar5(t.file("y.rar"), {file("price.dbf", "new")}), t.file("out")));
    EXPECT_EQ(test::readFile(t.file("outside/secret")), "secret");
    // isSymLink looks at the path itself. Reading the content alone could not tell a replaced link
    // from one that was written through.
    EXPECT_FALSE(QFileInfo(t.file("out/price.dbf")).isSymLink());
    EXPECT_EQ(test::readFile(t.file("out/price.dbf")), "new");
}

// The last file cannot be created (its name is too long for the file system) after the first
// has replaced an old one: the old one comes back and the new folders go.
TEST(ExtractArchive, AFailureWhileMovingPutsEverythingBack) {
    TempDir t;
    const QString target = t.file("out");
    test::writeFile(target + "/price.dbf", "old price");
    test::writeFile(target + "/news.rtf", "old news");
    // 300 letters and ".rtf" make 304 bytes, more than the 255 that common Linux file systems
    // allow for one name.
    const QByteArray tooLong = QByteArray(300, 'n') + ".rtf";
    // The order matters: the long name comes last, so there are two replaced files and the folders
    // new and new/inner to undo when it fails.
    const QString arc =
        writeRar5(t.file("x.rar"), {file("price.dbf", "new price"), file("news.rtf", "new news"),
                                    file("new/inner/a.txt", "a"), file(tooLong, "x")});
    const Tree before = test::readTree(target);
    const auto r = ExtractArchive(arc, target);
    EXPECT_EQ(r.kind, ArchiveError::WriteFailed) << errorText(r);
    EXPECT_EQ(test::readTree(target), before) << test::describe(test::readTree(target));
}

namespace {

// "Прайс.dbf" and "НОВОСТИ\новое.rtf" in Windows-1251 without Unicode names; flagged solid, the
// archive goes through unar instead of libarchive.
QByteArray legacyRar4(bool solid) {
    // Solid sets a flag on the archive and another on the second file, the first one having
    // nothing before it to build on. The second name contains a backslash, so it also has to be
    // split into a folder and a file.
    return test::rar4Archive({{"\xcf\xf0\xe0\xe9\xf1.dbf", "price"},
                              {"\xcd\xce\xc2\xce\xd1\xd2\xc8\\\xed\xee\xe2\xee\xe5.rtf", "news",
                               std::uint16_t(solid ? 0x0010 : 0)}},
                             solid ? 0x0008 : 0);
}

} // namespace

TEST(ExtractArchive, LegacyRar4NamesLandAsUnicodeThroughEitherUnpacker) {
    // The same names and contents go through both unpackers and must give one and the same Tree,
    // so callers need not know which one did the work.
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid, through unar" : "through libarchive");
        TempDir t;
        test::writeFile(t.file("x.rar"), legacyRar4(solid));
        // An unrelated file with a Latin name; it must survive next to the decoded ones.
        test::writeFile(t.file("out/price.dbf"), "old");
        const auto r = ExtractArchive(t.file("x.rar"), t.file("out"));
        ASSERT_TRUE(r.ok()) << errorText(r);
        Tree expected;
        expected.files = {{"price.dbf", "old"},
                          {QString::fromUtf8("Прайс.dbf"), "price"},
                          {QString::fromUtf8("НОВОСТИ/новое.rtf"), "news"}};
        expected.dirs = {QString::fromUtf8("НОВОСТИ")};
        EXPECT_EQ(test::readTree(t.file("out")), expected)
            << test::describe(test::readTree(t.file("out")));
    }
}

TEST(ExtractArchive, SolidRar4ArchivesNeedUnar) {
    TempDir t;
    test::writeFile(t.file("solid.rar"), legacyRar4(true));
    test::writeFile(t.file("plain4.rar"), legacyRar4(false));
    const QString plain5 = writeRar5(t.file("plain5.rar"), {file("price.dbf", "price")});
    // Puts a folder that does not exist in place of the tool search path, so unar cannot be found.
    // It stays in force until the end of the test, and so covers the three extractions below.
    test::PathOverride noTools(t.file("no-such-folder"));
    const auto r = ExtractArchive(t.file("solid.rar"), t.file("solid"));
    EXPECT_EQ(r.kind, ArchiveError::ToolMissing) << errorText(r);
    EXPECT_TRUE(r.message.contains("unar"));
    // The missing tool must be reported without leaving anything in the target.
    EXPECT_TRUE(test::readTree(t.file("solid")) == Tree());
    // Everything else is libarchive's.
    EXPECT_TRUE(ExtractArchive(t.file("plain4.rar"), t.file("plain")));
    EXPECT_TRUE(ExtractArchive(plain5, t.file("plain")));
}

// The content is stored uncompressed, so "news" can be found in the archive as plain bytes. Making
// it "News" leaves the headers intact and breaks only the checksum of that file.
TEST(ExtractArchive, ADamagedSolidRar4FailsThroughUnarAsWell) {
    TempDir t;
    QByteArray bad = legacyRar4(true);
    const qsizetype at = bad.indexOf("news");
    // indexOf gives -1 when nothing is found, which would be an invalid index two lines down.
    ASSERT_GT(at, 0);
    bad[at] = 'N';
    test::writeFile(t.file("x.rar"), bad);
    seed(t.file("out"));
    const Tree before = test::readTree(t.path());
    const auto r = ExtractArchive(t.file("x.rar"), t.file("out"));
    EXPECT_EQ(r.kind, ArchiveError::Damaged) << errorText(r);
    EXPECT_EQ(test::readTree(t.path()), before) << test::describe(test::readTree(t.path()));
}

TEST(ExtractArchive, UnixPermissionsKeepTheExecuteBitOnly) {
    TempDir t;
    rar5::Entry program = file("client", "#!/bin/sh\n");
    program.host = rar5::Host::Unix;
    // 0106755 is a regular file with mode 755 plus both setuid and setgid, which is why the two
    // bits are tested together below.
    program.attributes = 0106755; // setuid must not survive
    program.mtime = 1700000000;
    rar5::Entry text = file("readme.txt", "text");
    text.host = rar5::Host::Unix;
    text.attributes = 0100600;
    ASSERT_TRUE(ExtractArchive(writeRar5(t.file("x.rar"), {program, text}), t.file("out")));
    // Filled twice, first for client and then for readme.txt, so the checks on client have to come
    // before the second stat.
    struct stat sb {};
    ASSERT_EQ(::stat(QFile::encodeName(t.file("out/client")).constData(), &sb), 0);
    EXPECT_TRUE(sb.st_mode & S_IXUSR);
    EXPECT_FALSE(sb.st_mode & (S_ISUID | S_ISGID));
    // The modification time of the entry is carried over to the extracted file.
    EXPECT_EQ(sb.st_mtime, 1700000000);
    ASSERT_EQ(::stat(QFile::encodeName(t.file("out/readme.txt")).constData(), &sb), 0);
    EXPECT_FALSE(sb.st_mode & S_IXUSR);
}

TEST(ExtractArchive, WhatIsNoArchiveFailsWithoutTouchingTheTarget) {
    TempDir t;
    test::writeFile(t.file("price.rar"), "<html>404 Not Found</html>");
    // Keeps the first 3000 bytes of an archive whose only file has 5000, so it starts as a valid
    // RAR and runs out before the data is complete.
    test::writeFile(
        t.file("cut.rar"),
        test::readFile(writeRar5(t.file("whole.rar"), {file("price.dbf", QByteArray(5000, 'p'))}))
            .left(3000));
    // Three stages of failure: no file to open, a file that is not RAR, and a RAR that breaks off.
    // missing.rar is deliberately never written.
    struct Case {
        const char* archive;
        ArchiveError error;
    } cases[] = {{"missing.rar", ArchiveError::CannotOpen},
                 {"price.rar", ArchiveError::NotRar},
                 {"cut.rar", ArchiveError::Damaged}};
    for (const Case& c : cases) {
        const auto r = ExtractArchive(t.file(c.archive), t.file("out"));
        EXPECT_EQ(r.kind, c.error) << c.archive << ": " << errorText(r);
        EXPECT_TRUE(r.message.contains(c.archive)) << r.message.toStdString();
        // Not even an empty target folder may be created. The cases share one temporary folder, so
        // a folder left by one would also fail the next.
        EXPECT_FALSE(QFileInfo::exists(t.file("out"))) << c.archive;
    }
}

namespace {

// The one file header of a test::rar4Archive starts after the marker and the main block; this
// changes bytes at `offset` in it and puts its HEAD_CRC right again.
QByteArray patchedFileHeader(QByteArray arc, int offset, const QByteArray& bytes) {
    // The marker takes 7 bytes and the main block 13, so the file header starts at byte 20. arc is
    // passed by value, and the caller's archive stays unchanged.
    const int at = 7 + 13;
    arc.replace(at + offset, bytes.size(), bytes);
    // The header size is stored low byte first at offsets 5 and 6: bytes 2a 00 mean 42. The casts
    // are needed because char may be signed, and a byte above 7f would otherwise turn negative.
    const int size = std::uint8_t(arc[at + 5]) | std::uint8_t(arc[at + 6]) << 8;
    // The sum leaves out its own two bytes, so a header of 42 bytes is summed over 40. Only the
    // low 16 bits of the CRC-32 are stored, low byte first. Without this step the header would be
    // rejected as corrupt before the patched field mattered.
    const std::uint32_t crc = archive::crc32(0, QByteArrayView(arc).sliced(at + 2, size - 2));
    arc[at] = char(crc & 0xff);
    arc[at + 1] = char((crc >> 8) & 0xff);
    return arc;
}

// Four bytes, lowest first: 100 becomes 64 00 00 00.
QByteArray le32(std::uint32_t v) {
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
    return out;
}

} // namespace

TEST(ExtractArchive, VolumesCutArchivesAndEntriesLargerThanDeclaredAreRefused) {
    const QByteArray data(5000, 'p');
    const QByteArray plain = test::rar4Archive({{"price.dbf", data}});
    // Offset 24 in the file header holds the format version needed to unpack; 29 stands for 2.9.
    // The two versions are treated differently when the end block is missing, so the test needs
    // both.
    const QByteArray v29 = patchedFileHeader(plain, 24, QByteArray(1, char(29)));
    // Chopping 7 bytes takes off the end block. In the last case offset 11, the unpacked size, is
    // set to 100 while the data still has 5000 bytes, and the message must name the declared
    // figure.
    struct Case {
        const char* what;
        QByteArray archive;
        ArchiveError error; // None: extracted
        const char* message;
    } cases[] = {
        {"a volume of a multi-volume set", test::rar4Archive({{"price.dbf", data}}, 0x0001),
         ArchiveError::Unsupported, "многотомного"},
        {"format 2.9 without its end block", v29.chopped(7), ArchiveError::Damaged, "обрывается"},
        {"format 2.9 with its end block", v29, ArchiveError::None, ""},
        {"format 2.0, which may end without one", plain.chopped(7), ArchiveError::None, ""},
        {"an entry that unpacks to more than it declares", patchedFileHeader(plain, 11, le32(100)),
         ArchiveError::Damaged, "распаковывается больше объявленных 100 байт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const QString target = t.file("out");
        // The target exists beforehand with a price list in it, so a refusal can be told from a
        // partial replacement.
        QDir().mkpath(target);
        test::writeFile(t.file("out/price.dbf"), "the installed list");
        test::writeFile(t.file("x.rar"), c.archive);
        const auto r = ExtractArchive(t.file("x.rar"), target);
        EXPECT_EQ(int(r.kind), int(c.error)) << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(QString::fromUtf8(c.message))) << r.message.toStdString();
        // A refused archive leaves what was installed as it was.
        EXPECT_EQ(test::readFile(t.file("out/price.dbf")),
                  c.error == ArchiveError::None ? data : QByteArray("the installed list"));
    }
}
