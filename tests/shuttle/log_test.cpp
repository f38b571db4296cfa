#include "pharm/cp1251.h"
#include "pharm/format.h"
#include "pharm/shuttle/transferlog.h"
#include "testsupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle;

namespace {

class FixedClock : public SystemClock {
public:
    QDateTime now() const override { return QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3)); }
};

} // namespace

TEST(TransferLog, AppendsSeparatorAndEntriesInWindows1251) {
    test::TempDir tmp;
    const QString path = tmp.file(QStringLiteral("ftp.log"));
    test::writeFile(path, "old entry\r\n");
    FixedClock clock;
    {
        TransferLog log(clock);
        QString error;
        ASSERT_TRUE(log.open(path, &error)) << error.toStdString();
        log.write(QStringLiteral("Ошибка: файл\nне найден"));
    }
    {
        TransferLog log(clock);
        ASSERT_TRUE(log.open(path, nullptr));
    }
    const QByteArray expectedEntry =
        cp1251::encode(formatShortDate(QDate(2024, 3, 5)) + ' ' + formatLongTime(QTime(9, 7, 3)) +
                       QStringLiteral(" | Ошибка: файл не найден"));
    const QByteArray dashes(61, '-');
    EXPECT_EQ(test::readFile(path),
              "old entry\r\n\r\n" + dashes + "\r\n" + expectedEntry + "\r\n\r\n" + dashes + "\r\n");
}

TEST(TransferLog, UnwritableLogIsReported) {
    test::TempDir tmp;
    SystemClock clock;
    TransferLog log(clock);
    QString error;
    EXPECT_FALSE(log.open(tmp.file(QStringLiteral("missing/ftp.log")), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(SecretMask, HidesPasswordsAndAddressCredentials) {
    SecretMask mask;
    mask.addSecret(QStringLiteral("Tajna#1"));
    mask.addSecret(QStringLiteral("ab")); // too short to mask anything
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"GET http://w/price.php?user=12&pass=Tajna%231 failed",
         "GET http://w/price.php?*** failed"},
        {"ftp://zakaz:Tajna#1@ftp.opt.ru/in/A1.dbf: 550", "ftp://***@ftp.opt.ru/in/A1.dbf: 550"},
        {"530 Login incorrect for Tajna#1", "530 Login incorrect for ***"},
        {"password Tajna%231 in a text", "password *** in a text"},
        {"HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found"},
        {"about ab and abc", "about ab and abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mask.apply(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
