#include "pharm/archive/rar.h"

#include "archive_support.h"
#include "testsupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using archive::ArchiveError;
using archive::RarEntryType;

namespace {

// Archives whose headers themselves are unreadable: cut short, or broken by a fuzzer.
const QStringList kBrokenHeaders{
    "derived/rar4_compress_normal_TRUNCATED_entry1.rar",
    "derived/rar5_stored_manyfiles_TRUNCATED_entry3.rar",
    "rar4/test_read_format_rar_invalid1.rar",
    "rar5/test_read_format_rar5_truncated_huff.rar",
};
const QStringList kEncryptedHeaders{
    "rar4/test_read_format_rar4_encrypted_filenames.rar",
    "rar5/test_read_format_rar5_encrypted_filenames.rar",
};

} // namespace

// The manifest lists every fixture as RAR itself and two other readers see it; the header
// reader must find the same entries with the same sizes, checksums, kinds and flags.
TEST(RarHeaders, ListEveryFixtureAsItsManifestDoes) {
    PHARM_REQUIRE_SHARED("fixtures/rar/MANIFEST.txt");
    const QStringList fixtures = test::allRarFixtures();
    ASSERT_GT(fixtures.size(), 50);
    for (const QString& rel : fixtures) {
        SCOPED_TRACE(rel.toStdString());
        const archive::RarArchive ar = archive::ReadRarHeaders(test::rarFixture(rel));
        if (kBrokenHeaders.contains(rel)) {
            EXPECT_EQ(ar.error, ArchiveError::Damaged);
            EXPECT_FALSE(ar.message.isEmpty());
            continue;
        }
        ASSERT_TRUE(ar.ok()) << ar.message.toStdString();
        EXPECT_EQ(ar.headersEncrypted, kEncryptedHeaders.contains(rel));
        EXPECT_EQ(ar.format, test::manifestFormat(rel) == "RAR5" ? archive::RarFormat::Rar5
                                                                 : archive::RarFormat::Rar4);
        std::vector<test::ManifestEntry> expected;
        for (const auto& m : test::manifestFor(rel))
            if (!m.service)
                expected.push_back(m);
        ASSERT_EQ(ar.entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const test::ManifestEntry& m = expected[i];
            const archive::RarEntry& e = ar.entries[i];
            SCOPED_TRACE(m.name.toStdString());
            // The manifest shows RAR 4 names with '/' and legacy ones in their raw bytes.
            QString name = e.name;
            if (ar.format == archive::RarFormat::Rar4)
                name.replace('\\', '/');
            if (!m.name.contains("[OEM bytes]") && !m.name.contains('?')) {
                EXPECT_EQ(name, m.name);
            }
            EXPECT_EQ(e.size, m.size);
            if (m.crc) {
                EXPECT_EQ(e.crc32.value_or(0), *m.crc);
            } else {
                EXPECT_FALSE(e.crc32 && e.type == RarEntryType::File);
            }
            EXPECT_EQ(e.blake2sp.size() == 32, m.has("blake2sp"));
            EXPECT_EQ(e.encrypted, m.has("ENCRYPTED"));
            EXPECT_EQ(e.solid, m.has("solid"));
            EXPECT_EQ(e.oldVersion, m.has("version"));
            EXPECT_EQ(e.stored, m.has("store"));
            EXPECT_EQ(e.embeddedComment, m.has("file-comment"));
            const RarEntryType type = m.hasPrefix("hardlink->") ? RarEntryType::HardLink
                                      : m.hasPrefix("symlink->") || m.hasPrefix("unix-symlink->") ||
                                              m.hasPrefix("win-symlink->")
                                          ? RarEntryType::Symlink
                                      : m.has("dir") ? RarEntryType::Directory
                                                     : RarEntryType::File;
            EXPECT_EQ(int(e.type), int(type));
        }
    }
}

TEST(RarHeaders, DecodeNamesInEveryForm) {
    PHARM_REQUIRE_SHARED("fixtures/rar");
    struct Case {
        const char* fixture;
        std::size_t index;
        const char* name;
    } cases[] = {
        // RAR 4 packed UTF-16 beside a legacy name of question marks, non-BMP included.
        {"rar4/unicode2.rar", 0, "𝐀𝐁𝐁𝐂.txt"},
        {"rar4/unicode2.rar", 1, "уииоотивл.txt"},
        {"rar4/rar3-subdirs.rar", 2, "sub\\üȵĩöḋè\\file.txt"},
        {"rar4/test_read_format_rar_unicode.rar", 1,
         "表だよ\\漢字長いファイル名long-filename-in-漢字.txt"},
        // RAR 4 from Unix: legacy names in UTF-8.
        {"rar4/unicode.rar", 0, "уииоотивл.txt"},
        // RAR 4 Unicode flag with a UTF-8 name and no legacy part.
        {"generated/price_rar4_win.rar", 1, "Новости_2024-05.rtf"},
        {"rar5/test_read_format_rar5_unicode.rar", 0, "👋🌎.txt"},
    };
    for (const Case& c : cases) {
        const auto ar = archive::ReadRarHeaders(test::rarFixture(c.fixture));
        ASSERT_TRUE(ar.ok()) << c.fixture;
        ASSERT_GT(ar.entries.size(), c.index) << c.fixture;
        EXPECT_EQ(ar.entries[c.index].name, QString::fromUtf8(c.name)) << c.fixture;
    }
}

// Windows-1251 legacy names, as an archiver on a Russian Windows without Unicode names
// writes them; a Unix host's bytes that are not UTF-8 are Windows-1251 too.
TEST(RarHeaders, LegacyNamesAreWindows1251) {
    test::TempDir t;
    const QByteArray price = "\xcf\xf0\xe0\xe9\xf1.dbf"; // "Прайс.dbf"
    const QByteArray news =
        "\xcd\xce\xc2\xce\xd1\xd2\xc8\\\xed\xee\xe2\xee\xe5.rtf"; // "НОВОСТИ\новое.rtf"
    test::writeFile(t.file("a.rar"), test::rar4Archive({{price, "1"}, {news, "2"}}));
    test::writeFile(t.file("u.rar"), test::rar4Archive({{price, "1", 0, 3, 0100644}}));
    for (const char* name : {"a.rar", "u.rar"}) {
        const auto ar = archive::ReadRarHeaders(t.file(name));
        ASSERT_TRUE(ar.ok()) << ar.message.toStdString();
        EXPECT_EQ(ar.legacyNameEncoding, "windows-1251");
        EXPECT_EQ(ar.entries[0].name, QString::fromUtf8("Прайс.dbf"));
    }
    EXPECT_EQ(archive::ReadRarHeaders(t.file("a.rar")).entries[1].name,
              QString::fromUtf8("НОВОСТИ\\новое.rtf"));
}

TEST(RarHeaders, RefuseWhatIsNotARarArchive) {
    test::TempDir t;
    test::writeFile(t.file("empty.rar"), "");
    test::writeFile(t.file("zip.rar"), QByteArray("PK\x03\x04", 4) + QByteArray(100, 'x'));
    test::writeFile(t.file("old.rar"), QByteArray("RE~^", 4) + QByteArray(100, 'x'));
    test::writeFile(t.file("cut.rar"), QByteArray("Rar!\x1a\x07\x01\x00\x33", 9));
    struct Case {
        const char* file;
        ArchiveError error;
    } cases[] = {
        {"missing.rar", ArchiveError::CannotOpen}, {"empty.rar", ArchiveError::NotRar},
        {"zip.rar", ArchiveError::NotRar},         {"old.rar", ArchiveError::Unsupported},
        {"cut.rar", ArchiveError::Damaged},
    };
    for (const Case& c : cases) {
        const auto ar = archive::ReadRarHeaders(t.file(c.file));
        EXPECT_EQ(int(ar.error), int(c.error)) << c.file;
        EXPECT_TRUE(ar.message.contains(c.file)) << ar.message.toStdString();
    }
}

// Each header of a real archive carries its own CRC: one changed bit anywhere in the headers
// is noticed, and a cut anywhere is.
TEST(RarHeaders, NoticeEveryChangedHeaderByteAndEveryCut) {
    PHARM_REQUIRE_SHARED("fixtures/rar");
    for (const char* rel : {"rar4/test_read_format_rar_windows.rar", "rar5/rar5-subdirs.rar"}) {
        const QByteArray good = test::readFile(test::rarFixture(rel));
        const auto ar = archive::ReadRarHeaders(test::rarFixture(rel));
        ASSERT_TRUE(ar.ok());
        test::TempDir t;
        const QString path = t.file("x.rar");
        for (const archive::RarEntry& e : ar.entries) {
            for (qsizetype at = qsizetype(e.headerOffset); at < qsizetype(e.dataOffset); ++at) {
                QByteArray bad = good;
                bad[at] = char(bad[at] ^ 0x10);
                test::writeFile(path, bad);
                EXPECT_EQ(archive::ReadRarHeaders(path).error, ArchiveError::Damaged)
                    << rel << " byte " << at;
            }
        }
        for (qsizetype cut = 8; cut < good.size(); cut += 7) {
            test::writeFile(path, good.left(cut));
            const auto r = archive::ReadRarHeaders(path);
            // RAR 4 may end after any whole block; RAR 5 always has its end header.
            if (r.ok()) {
                EXPECT_EQ(r.format, archive::RarFormat::Rar4) << rel << " cut at " << cut;
            } else {
                EXPECT_EQ(r.error, ArchiveError::Damaged) << rel << " cut at " << cut;
            }
        }
    }
}
