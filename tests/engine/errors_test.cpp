// What the user reads when a file fails: the settings file at the start, a price list refused at
// its installation, a table that cannot be written by a command. Russian first, naming the file
// and the cause; the English detail after it for support.
#include "enginefixture.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/orders.h"
#include "pharm/engine/price.h"
#include "pharm/engine/receipt.h"
#include "pharm/rar5writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;
using pharm::test::priceRow;
using pharm::test::PriceRow;
using pharm::test::Program;

namespace {

std::vector<PriceRow> somePrice() {
    return {priceRow("АСПИРИН", "БАЙЕР", 12.5, 2, 10, "A"),
            priceRow("БИСЕПТОЛ", "ПОЛЬФА", 3.2, {}, 10, "B")};
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

using pharm::test::FileSizeLimit;

} // namespace

TEST(UserErrors, RussianMessagesNameTheFileAndTheCause) {
    struct Case {
        const char* what;
        // Makes the trouble in the program folder, runs the engine and returns the window log.
        std::function<QStringList(Program&)> run;
        // The Russian line the user reads first; %1 is the program folder.
        const char* message;
        // A piece of the English detail on the next line; none when the message is all.
        const char* detail;
        // Options.ini after its title line.
        const char* settings = "";
    };
    const Case cases[] = {
        {"a missing settings file",
         [](Program& p) {
             QFile::remove(p.exe() + "/Options.ini");
             EXPECT_EQ(OpenSettings(p.folders, p.ui), nullptr);
             return p.ui.log;
         },
         "dialog: Не удалось открыть файл настроек %1/Options.ini: нет такого файла или папки.",
         "cannot open the settings file: No such file or directory"},
        {"a settings file that cannot be read",
         [](Program& p) {
             QFile::remove(p.exe() + "/Options.ini");
             QDir().mkpath(p.exe() + "/Options.ini");
             EXPECT_EQ(OpenSettings(p.folders, p.ui), nullptr);
             return p.ui.log;
         },
         "dialog: Не удалось прочитать файл настроек %1/Options.ini: это папка, а не файл.",
         "cannot read the settings file: Is a directory"},
        {"a price list whose NAME field has the wrong width",
         [](Program& p) {
             const QStringList fields = fixture::withField(test::priceFieldList(), "NAME;C;90;0");
             test::writePriceTable(p.tmp.file("price.dbf"), somePrice(), fields);
             rar5::Writer w(p.tmp.file("new.rar"));
             EXPECT_TRUE(
                 w.add({.name = "price.dbf", .data = test::readFile(p.tmp.file("price.dbf"))}));
             EXPECT_TRUE(w.finish());
             QDir().mkpath(p.data(""));
             test::writePriceTable(p.data("price.dbf"), somePrice());
             p.start();
             p.ui.log.clear();
             EXPECT_FALSE(p.price().ImportPrice(p.tmp.file("new.rar")));
             return p.ui.log;
         },
         "message: Прайс не получен.\r\n         : -- (\r\nТаблица %1/Data/Download/price.dbf "
         "устроена не так, как ждёт программа: не подходит поле NAME.",
         "field NAME is C 90 (text), the program expects C 100"},
        {"an archive table that cannot grow while an order is put aside",
         [](Program& p) {
             QDir().mkpath(p.data(""));
             test::writePriceTable(p.data("price.dbf"), somePrice());
             p.start();
             p.ui.log.clear();
             const qint64 size = QFileInfo(p.data("OrdersT.dbf")).size();
             FileSizeLimit limit{rlim_t(size)};
             EXPECT_FALSE(RunCommand(p.ui, [&] { UnsentOrderPutAside(p.dm()); }));
             // The command ended there: the order is still in the price list.
             EXPECT_TRUE(p.price().HasOrder());
             return p.ui.log;
         },
         // A post makes room in the line index first, so that is the file that cannot grow.
         "dialog: Не удалось прочитать или записать файл %1/Data/OrdersT.cdx: файл слишком велик.",
         "File too large"},
        {"an order number that cannot name a file",
         [](Program& p) {
             QDir().mkpath(p.data(""));
             test::writePriceTable(p.data("price.dbf"), somePrice());
             p.start();
             p.ui.log.clear();
             EXPECT_FALSE(RunCommand(p.ui, [&] { p.price().SendCurrentOrder(); }));
             EXPECT_TRUE(p.price().HasOrder());
             return p.ui.log;
         },
         "dialog: Номер заказа «a../x» не годится для имени файла: в нём есть «/», «\\», «..» "
         "или управляющий символ. Заказ не записан. Проверьте код клиента и последний номер "
         "заказа в настройках.",
         nullptr, "[Settings]\r\nCode=../x\r\n"},
    };
    for (const Case& c : cases) {
        Program p(QString::fromUtf8(c.settings));
        const QStringList log = c.run(p);
        ASSERT_EQ(log.size(), 1) << c.what << ": " << log.join(" | ").toStdString();
        QString first = QString::fromUtf8(c.message);
        if (first.contains("%1"))
            first = first.arg(native(p.exe()));
        if (!c.detail) {
            EXPECT_EQ(log[0], first) << c.what;
            continue;
        }
        EXPECT_TRUE(log[0].startsWith(first + "\n") || log[0].startsWith(first + "\r\n"))
            << c.what << ":\n"
            << log[0].toStdString() << "\nexpected first:\n"
            << first.toStdString();
        EXPECT_TRUE(log[0].mid(first.size()).contains(QString::fromUtf8(c.detail)))
            << c.what << ": " << log[0].toStdString();
    }
}
