// The update road end to end, through the real transfer tool and an HTTP server on 127.0.0.1:
// one fetch announces a version, the next brings the signed client, the updater is started.
#include "pharm/engine/receipt.h"
#include "pharm/engine/update.h"
#include "pharm/rar5writer.h"
#include "pharm/scramble.h"
#include "pharm/signature.h"
#include "receiptfixture.h"
#include "servers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::PriceRow;
using pharm::test::ReceiptProgram;

namespace {

const QString kUpdateMessage = "message: Получено обновление программы";

std::vector<PriceRow> rows() {
    return {test::receiptRow("АСПИРИН", "A", 3.2), test::receiptRow("БИСЕПТОЛ", "B", 12.5)};
}

// The wholesaler: the price list and the update folder, and the key it signs releases with.
struct Wholesaler {
    Wholesaler()
        : http(root.path()) {
        EXPECT_TRUE(http.isRunning()) << http.error().toStdString();
        EXPECT_TRUE(signature::generateKeyPair(keys.file("update.pub"), keys.file("secret.key")));
        put("price.rar", test::rarArchive({{"price.dbf", test::priceTable(rows())}}));
    }
    void put(const QString& name, const QByteArray& bytes) const {
        test::writeFile(root.file(name), bytes);
    }
    // update/client.rar with `client` signed by `secretKey`.
    void release(const QByteArray& client, const QString& secretKey) const {
        test::writeFile(keys.file("client"), client);
        ASSERT_TRUE(signature::signFile(keys.file("client"), secretKey, keys.file("client.sig")));
        put("update/client.rar",
            test::rarArchive(
                {{"client", client}, {"client.sig", test::readFile(keys.file("client.sig"))}}));
    }
    QString settings(int version, bool download) const {
        return "[Settings]\r\nCode=A17\r\nPassword=" + ScramblePassword("pw") +
               "\r\n[Price]\r\nurl=" + http.url("/files/price.rar?user=[Код]&pass=[Пароль]") +
               "\r\n[Update]\r\nDir=" + http.url("/files/update") +
               "\r\nFile=client.rar\r\nVersion=" + QString::number(version) +
               "\r\nDownload=" + (download ? "1" : "0") + "\r\n";
    }

    test::TempDir root;
    test::TempDir keys;
    test::HttpServer http;
};

// A started program with the transfer tool, the updater's stand-in and the wholesaler's key.
struct Customer : ReceiptProgram {
    Customer(const Wholesaler& w, int version, bool download)
        : ReceiptProgram(rows(), w.settings(version, download)) {
        EXPECT_TRUE(installShuttle());
        EXPECT_TRUE(QFile::copy(PHARM_UPDATE_PROBE, exe("update")));
        EXPECT_TRUE(QFile::copy(w.keys.file("update.pub"), exe("update.pub")));
        start();
    }
    // Whether the updater was started (it reports within a few seconds).
    bool updaterRan(int ms) const {
        QDeadlineTimer deadline(ms);
        while (!QFileInfo::exists(exe("update-ran")) && !deadline.hasExpired())
            QThread::msleep(20);
        return QFileInfo::exists(exe("update-ran"));
    }
    QStringList requested(const Wholesaler& w) const {
        QStringList out;
        for (const auto& r : w.http.requests())
            out << r.path;
        return out;
    }
};

} // namespace

TEST(UpdateRoad, AnnouncedThenFetchedThenInstalled) {
    Wholesaler w;
    w.put("update/version.txt", "0000012\r\nрелиз 12\r\n");
    w.release("#!client 12", w.keys.file("secret.key"));
    Customer p(w, 0, false);

    // First fetch: the version file announces 12; the download is armed, nothing installed.
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(p.ini().readInteger("Update", "Version", -1), 12);
    EXPECT_TRUE(p.ini().readBool("Update", "Download", false));
    EXPECT_FALSE(QFileInfo::exists(p.download("version.txt")));
    EXPECT_TRUE(p.ui.calls(kUpdateMessage).isEmpty());
    EXPECT_EQ(p.requested(w),
              (QStringList{"/files/price.rar?user=A17&pass=pw", "/files/update/version.txt"}));

    // Second fetch: the archive comes along, its client checks out, the updater starts.
    p.ui.log.clear();
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(p.requested(w).mid(2),
              (QStringList{"/files/price.rar?user=A17&pass=pw", "/files/update/version.txt",
                           "/files/update/client.rar"}));
    const qsizetype told = p.ui.log.indexOf(kUpdateMessage);
    ASSERT_GE(told, 0) << p.ui.log.join('|').toStdString();
    EXPECT_EQ(p.ui.log.mid(told),
              (QStringList{kUpdateMessage, "close main window", "news window 0"}))
        << "the version check and the news still follow";
    EXPECT_FALSE(p.ini().readBool("Update", "Download", true));
    EXPECT_EQ(p.ini().readInteger("Update", "Version", -1), 12);
    ASSERT_TRUE(p.updaterRan(30000));
    EXPECT_EQ(test::readFile(p.exe("update-ran")),
              QFileInfo(p.exe()).canonicalFilePath().toUtf8() + "\n");
    // What the updater takes: the client and its signature; the archive is gone.
    EXPECT_EQ(test::readFile(p.download("client")), QByteArray("#!client 12"));
    EXPECT_EQ(p.downloadFiles(), (QStringList{"client", "client.sig"}));
}

TEST(UpdateRoad, WronglySignedClientIsRefused) {
    Wholesaler w;
    w.put("update/version.txt", "0000012");
    test::TempDir other;
    ASSERT_TRUE(signature::generateKeyPair(other.file("o.pub"), other.file("o.key")));
    w.release("#!impostor", other.file("o.key"));
    Customer p(w, 12, true);

    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_TRUE(p.ui.calls(kUpdateMessage).isEmpty());
    const QStringList refused =
        p.ui.calls("dialog: Новая версия программы не установлена: она не прошла проверку "
                   "подлинности.\n");
    ASSERT_EQ(refused.size(), 1) << p.ui.log.join('|').toStdString();
    EXPECT_TRUE(refused[0].contains("не тем ключом")) << refused[0].toStdString();
    EXPECT_TRUE(p.ui.calls("close main window").isEmpty());
    EXPECT_FALSE(p.ini().readBool("Update", "Download", true))
        << "this version is not fetched again";
    EXPECT_TRUE(p.downloadFiles().isEmpty()) << p.downloadFiles().join(' ').toStdString();
    EXPECT_FALSE(p.updaterRan(500));
    EXPECT_EQ(p.requested(w).filter("client.rar").size(), 1);

    // The next fetch does not bring the refused archive again, nor the warning.
    p.ui.log.clear();
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(p.requested(w).filter("client.rar").size(), 1);
    EXPECT_TRUE(p.ui.calls("dialog").isEmpty()) << p.ui.log.join('|').toStdString();
    EXPECT_FALSE(p.ini().readBool("Update", "Download", true));

    // A newer version arms the download again.
    w.put("update/version.txt", "0000013");
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_TRUE(p.ini().readBool("Update", "Download", false));
    EXPECT_EQ(p.ini().readInteger("Update", "Version", -1), 13);
    ASSERT_TRUE(GetPrice(p.dm()));
    EXPECT_EQ(p.requested(w).filter("client.rar").size(), 2);
}

TEST(UpdateRoad, VersionFileThatIsNotANumberStopsBeforeTheNews) {
    Wholesaler w;
    w.put("update/version.txt", "<html>");
    Customer p(w, 3, false);
    ASSERT_TRUE(GetPrice(p.dm()));
    ASSERT_FALSE(p.ui.calls("dialog: В файле version.txt").isEmpty())
        << p.ui.log.join('|').toStdString();
    EXPECT_TRUE(p.ui.calls("news window").isEmpty());
    EXPECT_TRUE(QFileInfo::exists(p.download("version.txt")));
    EXPECT_EQ(p.ini().readInteger("Update", "Version", -1), 3);
}
