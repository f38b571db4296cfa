/*
 * Checks the BLAKE2sp hash against two outside sources: Python's hashlib, and a digest that a RAR
 * 5 fixture holds. For the first, both sides build the same test bytes from a length alone, so
 * only lengths go to the Python process and only hex digests come back, matched by position. For
 * the second, the hashed text is cut from another fixture where it lies uncompressed.
 */
#include "pharm/archive/checksum.h"
#include "pharm/archive/rar.h"

#include "archive_support.h"
#include "testsupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace pharm;

namespace {

// The script in pythonBlake2sp() uses the same formula, 3, 10, 17 and so on; changing it on one
// side only makes the digests differ.
QByteArray pattern(int n) {
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + 3) & 0xFF);
    return b;
}

// BLAKE2sp built from Python's BLAKE2s tree parameters: an independent implementation.
QStringList pythonBlake2sp(const QList<int>& lengths) {
    const char* script = R"(
import hashlib, sys
def b2sp(data):
    leaves = [hashlib.blake2s(digest_size=32, fanout=8, depth=2, node_offset=i, node_depth=0,
                              inner_size=32, last_node=(i == 7)) for i in range(8)]
    for k in range(0, len(data), 64):
        leaves[(k // 64) % 8].update(data[k:k + 64])
    root = hashlib.blake2s(digest_size=32, fanout=8, depth=2, node_offset=0, node_depth=1,
                           inner_size=32, last_node=True)
    for l in leaves:
        root.update(l.digest())
    return root.hexdigest()
for n in map(int, sys.argv[1:]):
    print(b2sp(bytes((i * 7 + 3) & 0xFF for i in range(n))))
)";
    // With -c, Python puts "-c" itself in sys.argv[0], so the lengths start at sys.argv[1].
    QStringList args{QStringLiteral("-c"), QString::fromUtf8(script)};
    for (int n : lengths)
        args.append(QString::number(n));
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python3: " << p.readAllStandardError().toStdString();
        return {};
    }
    // The newline after the last digest would give one empty string too many; skipping it keeps
    // one item per length.
    return QString::fromLatin1(p.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(Blake2sp, AgreesWithPythonsTreeHashing) {
    // Around the 64-byte blocks and the 512-byte stripes the eight leaves share.
    const QList<int> lengths{0, 1, 63, 64, 65, 448, 511, 512, 513, 575, 576, 1024, 5000, 70000};
    const QStringList expected = pythonBlake2sp(lengths);
    // A failed Python run returns an empty list, and this stops the test before expected[i] is
    // read.
    ASSERT_EQ(expected.size(), lengths.size());
    for (int i = 0; i < lengths.size(); ++i) {
        const QByteArray data = pattern(lengths[i]);
        archive::Blake2sp whole;
        whole.update(data);
        EXPECT_EQ(whole.final().toHex(), expected[i].toLatin1()) << lengths[i] << " bytes";
        // Uneven pieces, as data blocks arrive from an archive.
        archive::Blake2sp pieces;
        // The steps run 1, 4, 13, 40, 121, 364, 392 and stay within 1 to 701, so the cuts fall
        // inside blocks as well as across stripes; the last piece is shortened to what is left.
        for (int at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 701 + 1)
            pieces.update(
                QByteArrayView(data).sliced(at, std::min<qsizetype>(step, data.size() - at)));
        EXPECT_EQ(pieces.final().toHex(), expected[i].toLatin1())
            << lengths[i] << " bytes in pieces";
    }
}

TEST(Blake2sp, MatchesTheHashRarStored) {
    PHARM_REQUIRE_SHARED("fixtures/rar/rar5/test_read_format_rar5_blake2.rar");
    // cebula.txt is stored plainly in one fixture and hashed with BLAKE2sp in another.
    const QString stored = test::rarFixture("rar5/test_read_format_rar5_stored_manyfiles.rar");
    const auto listing = archive::ReadRarHeaders(stored);
    ASSERT_TRUE(listing.ok() && listing.entries.size() == 3);
    const QByteArray content = test::readFile(stored).mid(listing.entries[1].dataOffset, 814);
    // Proves that the right 814 bytes were cut out, so a mismatch below points to the hash and not
    // to the offset.
    ASSERT_EQ(test::zcrc(content), 0x7e5ec49eu);
    const QByteArray hashed =
        test::readFile(test::rarFixture("rar5/test_read_format_rar5_blake2.rar"));
    archive::Blake2sp h;
    h.update(content);
    EXPECT_TRUE(hashed.contains(h.final())) << "the 32-byte hash is in the file header";
}
