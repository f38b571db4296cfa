// The whole road through the real programs on a real X server, driven with keys and clicks as
// a pharmacist drives them: the client, its transfer tool and the updater against the demo
// wholesaler. Every step leaves a screenshot in build/artifacts/e2e/<road>/; a step that does
// not come names the shot of the screen as it was.
#include "demo.h"
#include "desk.h"

#include "pharm/cp1251.h"
#include "pharm/inifile.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace pharm;
using pharm::test::DemoWholesaler;
using pharm::test::Desk;
using pharm::test::kStepMs;
using pharm::test::XWindow;

namespace {

const QString kMain = QStringLiteral("Программа электронного заказа");
const QString kShuttle = QStringLiteral("Получение файлов через интернет");
const QString kQuestion = QStringLiteral("Вопрос");
const QString kInfo = QStringLiteral("Информация");
const QString kUpdater = QStringLiteral("Компания Norvel");

// Where the price window's pieces are on the 1280x800 screen with the main window maximized.
constexpr int kGroupBoxX = 300, kGroupBoxY = 122;
constexpr int kGridX = 640, kGridY = 300;
constexpr int kMessageX = 640, kMessageY = 740;
// The news window's button of the news for everybody.
constexpr int kCommonNewsX = 33, kCommonNewsY = 763;
constexpr int kArchiveButtonX = 551, kArchiveButtonY = 75;
// In the archive window: its folder of sent orders, and the first order of the list.
constexpr int kSentOrdersX = 70, kSentOrdersY = 118;
constexpr int kFirstOrderX = 35, kFirstOrderY = 210;

// A record as python3-dbfread reads it.
using Record = QMap<QString, QString>;

std::vector<Record> readTable(const QString& file) {
    std::vector<Record> out;
    for (const QString& line : test::dbfRecords(file)) {
        Record r;
        for (const QString& kv : line.split('\t'))
            r.insert(kv.section('=', 0, 0), kv.section('=', 1));
        out.push_back(r);
    }
    return out;
}

// The start of `name` a user types to find it: the characters the grid's name search takes, as
// long as the name is in capitals (the search looks for what was typed, in capitals).
QString typedStart(const QString& name) {
    QString out;
    for (const QChar c : name) {
        const int code = cp1251::fromUnicode(c.unicode());
        const bool takes = code == ' ' || code == '(' || code == ')' || code == '*' ||
                           code == '-' || (code >= '0' && code <= '9') ||
                           (code >= 65 && code <= 255 && code != 0x98);
        if (!takes || c != c.toUpper())
            break;
        out += c;
    }
    return out.trimmed();
}

struct Pick {
    Record row;
    QString prefix;
};

// The rows of `list` in the name index's order: Windows-1251 bytes, then record number.
std::vector<std::pair<QByteArray, size_t>> nameOrder(const std::vector<Record>& list) {
    std::vector<std::pair<QByteArray, size_t>> order;
    for (size_t i = 0; i < list.size(); ++i)
        order.emplace_back(cp1251::encode(list[i]["NAME"]), i);
    std::sort(order.begin(), order.end());
    return order;
}

// A row of `list` for which `fits` holds and that its name's typed start finds: the first row
// in name order with that start.
std::optional<Pick> pick(const std::vector<Record>& list,
                         const std::function<bool(const Record&)>& fits,
                         const std::vector<Pick>& taken = {}) {
    const auto order = nameOrder(list);
    for (const auto& [key, i] : order) {
        const Record& r = list[i];
        if (!fits(r) || r["MEDICCODE"].isEmpty())
            continue;
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const Pick& p) { return p.row["MEDICCODE"] == r["MEDICCODE"]; }))
            continue;
        const QString prefix = typedStart(r["NAME"]);
        if (prefix.size() < 3)
            continue;
        const QByteArray start = cp1251::encode(prefix);
        const auto found = std::find_if(order.begin(), order.end(),
                                        [&](const auto& o) { return o.first.startsWith(start); });
        if (found != order.end() && found->second == i)
            return Pick{r, prefix};
    }
    return std::nullopt;
}

double stock(const Record& r) {
    return r["Q"].toDouble();
}

// A pharmacy's program folder with the real programs, configured for the wholesaler as
// scripts/run configures run/.
class Pharmacy {
public:
    // `title` is the first line of Options.ini: the caption of the client's plain messages, and
    // the name one client runs under at a time (the roads run side by side).
    // The test's pid in it keeps apart the same road run from two builds at once.
    Pharmacy(const DemoWholesaler& w, const QString& caption)
        : title(caption + QStringLiteral(" %1").arg(QCoreApplication::applicationPid())) {
        dir_ = tmp_.file("Моя аптека");
        QDir().mkpath(dir_);
        settings({}, "--title");
        for (const char* name : {"client", "Shuttle", "update"}) {
            const QString from = test::binDir() + "/" + name;
            if (!QFile::copy(from, file(name)))
                ADD_FAILURE() << "cannot copy " << from.toStdString();
        }
        const test::ToolRun r =
            test::runTool(test::configureTool(), {dir_, w.dir() + "/w", "--bin", test::binDir()});
        EXPECT_EQ(r.exitCode, 0) << "configure-client: " << r.err.toStdString();
    }
    QString dir() const { return dir_; }
    QString file(const QString& name) const { return dir_ + "/" + name; }
    QString data(const QString& name) const { return file("Data/" + name); }

    // Keys written into Options.ini by setini ("set" or "scramble" lines).
    void settings(const QString& lines, const QString& option = {}) const {
        QProcess p;
        p.start(test::binDir() + "/setini", option.isEmpty()
                                                ? QStringList{file("Options.ini")}
                                                : QStringList{file("Options.ini"), option, title});
        p.waitForStarted();
        p.write(lines.toUtf8());
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0)
            << "setini: " << p.readAllStandardError().toStdString();
    }
    QString setting(const QString& section, const QString& key) const {
        return IniFile(file("Options.ini")).readString(section, key, QString());
    }

    const QString title;

private:
    test::TempDir tmp_;
    QString dir_;
};

// One road on its own desk: the client started and stopped as the user does, and the steps
// with their screenshots.
class Road {
public:
    Road(const QString& name, const Pharmacy& shop)
        : desk(name)
        , shop_(shop) {}
    ~Road() {
        if (client_.state() != QProcess::NotRunning) {
            client_.kill();
            client_.waitForFinished(10000);
        }
    }

    // Starts the client in the program folder; its main window.
    XWindow start() {
        client_.setProcessEnvironment(desk.env());
        client_.setWorkingDirectory(shop_.dir());
        client_.setProcessChannelMode(QProcess::ForwardedChannels);
        client_.start(shop_.file("client"), {});
        EXPECT_TRUE(client_.waitForStarted(10000)) << client_.errorString().toStdString();
        return main();
    }
    qint64 pid() const { return client_.processId(); }
    bool running() const { return client_.state() == QProcess::Running; }

    // The client's main window once its title is `title` (or starts with the main caption).
    XWindow main(const QString& title = {}, int ms = kStepMs) {
        const qint64 p = pid();
        const XWindow w = desk.waitFor(
            [&](const XWindow& x) {
                return x.pid == p &&
                       (title.isEmpty() ? x.title.startsWith(kMain) : x.title == title);
            },
            ms);
        if (!w.id)
            failed("the main window " + (title.isEmpty() ? kMain : title));
        return w;
    }
    // A top-level window of the client (of any program with `anyProgram`) captioned `caption`:
    // a message box, a question.
    XWindow box(const QString& caption, const QString& step, bool anyProgram = false) {
        const qint64 p = pid();
        const XWindow w = desk.waitFor(
            [&](const XWindow& x) { return (anyProgram || x.pid == p) && x.title == caption; });
        if (!w.id)
            failed("a box captioned \"" + caption + "\" (" + step + ")");
        else
            desk.shot(step);
        return w;
    }
    // Answers the box captioned `caption` with `key` and waits until it is gone. With `text`,
    // the box says it (blanks and line breaks aside: the box shows the line breaks it is given).
    void answer(const QString& caption, const QString& step, const QString& text = {},
                const QString& key = "Return", bool anyProgram = false) {
        const XWindow w = box(caption, step, anyProgram);
        if (!w.id)
            return;
        if (!text.isEmpty()) {
            const QString shown = desk.selectText(w.id);
            EXPECT_EQ(shown.simplified(), text.simplified())
                << "the box of " << step.toStdString() << " says \"" << shown.toStdString() << "\"";
        }
        desk.keys(w.id, {key});
        if (!desk.waitGone(w.id))
            failed("the box \"" + caption + "\" to close (" + step + ")");
    }
    // The transfer tool's window shows up and goes again by itself once its jobs are done.
    void transfer(const QString& step) {
        const XWindow w = desk.waitTitle(kShuttle);
        if (!w.id)
            return failed("the window of Shuttle (" + step + ")");
        desk.shot(step, 0);
        if (!desk.waitGone(w.id, 120000))
            failed("the window of Shuttle to close (" + step + ")");
    }
    // The close box of the main window, the exit question answered Yes, the client gone.
    void exit(const XWindow& mainWindow) {
        desk.close(mainWindow.id);
        answer(kQuestion, "exit-question",
               QStringLiteral("Вы действительно хотите выйти из программы?"));
        exitCode();
    }
    // The client ends by itself, without a crash.
    void exitCode() {
        if (!client_.waitForFinished(test::kStepMs))
            failed("the client to end");
        EXPECT_EQ(client_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client_.exitCode(), 0);
    }

    // "Старые", its sent orders and the first of them.
    void openArchive(XWindow& mainWindow) {
        desk.click(mainWindow.id, kArchiveButtonX, kArchiveButtonY);
        mainWindow = main(kMain + " - [старые заказы]");
        desk.click(mainWindow.id, kSentOrdersX, kSentOrdersY);
        desk.click(mainWindow.id, kFirstOrderX, kFirstOrderY);
    }
    // The list fetched and installed: the main window names the child window on top.
    XWindow fetched(const QString& step) {
        transfer(step);
        const XWindow w = desk.waitFor(
            [&](const XWindow& x) { return x.pid == pid() && x.title.startsWith(kMain + " - ["); });
        if (!w.id)
            failed("the price list after " + step);
        return w;
    }

    // A failure of the step that did not come, with the screen as it was then.
    void failed(const QString& what) {
        ADD_FAILURE() << "waited in vain for " << what.toStdString()
                      << "; the screen: " << desk.shot("failed", 0).toStdString();
    }

    Desk desk;

private:
    const Pharmacy& shop_;
    QProcess client_;
};

// Waits for `file` to exist (files are the wholesaler's and the client's own words).
bool waitFile(const QString& file, int ms = kStepMs) {
    const QDeadlineTimer deadline(ms);
    while (!QFileInfo::exists(file)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// The ordered lines as the wholesaler received them, by code: quantity and price.
QMap<QString, std::pair<int, double>> receivedLines(const QString& table) {
    QMap<QString, std::pair<int, double>> out;
    for (const Record& r : readTable(table))
        out[r["MEDICCODE"]] = {r["Q"].toInt(), r["PRICE"].toDouble()};
    return out;
}

// The ordered quantities in the installed price list, by code.
QMap<QString, int> orderedInList(const QString& table) {
    QMap<QString, int> out;
    for (const Record& r : readTable(table))
        if (r["ORDER"].toInt() > 0)
            out[r["MEDICCODE"]] = r["ORDER"].toInt();
    return out;
}

// The ordered quantities of the installed list once they are `expected` (the client stores a
// typed quantity a moment after the key); what they are otherwise.
QMap<QString, int> orderedSoon(const QString& table, const QMap<QString, int>& expected) {
    const QDeadlineTimer deadline(kStepMs);
    QMap<QString, int> now = orderedInList(table);
    while (now != expected && !deadline.hasExpired()) {
        QThread::msleep(200);
        now = orderedInList(table);
    }
    return now;
}

} // namespace

TEST(Road, ANewcomersFirstHour) {
    DemoWholesaler::Options o;
    o.rows = 3000;
    DemoWholesaler w(o);
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    Pharmacy shop(w, "Электронный заказ (первый час)");
    Road road("first-hour", shop);
    ASSERT_TRUE(road.desk.ok()) << road.desk.error().toStdString();

    // The list the wholesaler serves, read on its own: the rows the user is going to find.
    const std::vector<Record> list = readTable(w.file("w/price.dbf"));
    ASSERT_EQ(list.size(), 3000u);

    XWindow main = road.start();
    ASSERT_NE(main.id, 0u);
    EXPECT_EQ(main.title, kMain) << "an empty program folder opens no window inside";
    road.desk.shot("first-start");
    EXPECT_FALSE(QFileInfo::exists(shop.data("price.dbf")));

    // "Получить прайс": Shuttle's window, then the price list and the news.
    road.desk.keys(main.id, {"F2"});
    road.transfer("price-fetch-shuttle");
    // NEWS WINDOW: the fresh news window comes last and is the active child.
    EXPECT_NE(road.main(kMain + " - [новости]").id, 0u) << "the news window";
    main = road.main();
    road.desk.shot("price-and-news");
    // Its "Общие" shows the news for everybody.
    road.desk.click(main.id, kCommonNewsX, kCommonNewsY);
    road.desk.shot("common-news");
    ASSERT_TRUE(QFileInfo::exists(shop.data("price.dbf")));
    EXPECT_EQ(test::readFile(shop.data("price.dbf")), test::readFile(w.file("w/price.dbf")));
    EXPECT_TRUE(QFileInfo::exists(shop.data("news/news.rtf")));
    EXPECT_TRUE(QFileInfo::exists(shop.data("news/0457.rtf")));

    // The groups the client made of the list, first in its group box the first by name.
    const std::vector<Record> groups = readTable(shop.data("FGroup.dbf"));
    ASSERT_GT(groups.size(), 2u);
    QString group = groups[0]["NAME"];
    for (const Record& g : groups)
        if (cp1251::encode(g["NAME"]) < cp1251::encode(group))
            group = g["NAME"];

    const auto first = pick(list, [](const Record& r) { return stock(r) >= 10; });
    ASSERT_TRUE(first) << "a row in stock with a name of its own";
    // The first row of the group by name: where the narrowed list begins.
    const std::optional<Pick> second = [&]() -> std::optional<Pick> {
        for (const auto& [name, i] : nameOrder(list))
            if (list[i]["FGROUP"] == group)
                return Pick{list[i], {}};
        return std::nullopt;
    }();
    ASSERT_TRUE(second) << "a row of group " << group.toStdString();
    ASSERT_GE(stock(second->row), 7) << "the demo list (its seed is fixed) has it in stock";
    ASSERT_NE(second->row["MEDICCODE"], first->row["MEDICCODE"]);
    const auto third = pick(list, [](const Record& r) { return stock(r) >= 1 && stock(r) <= 5; },
                            {*first, *second});
    ASSERT_TRUE(third) << "a row with little in stock";
    for (const Pick* p : {&*first, &*third})
        std::printf("typing %s for %s\n", qPrintable(p->prefix), qPrintable(p->row["NAME"]));

    // "Открыть прайс" brings the price window to the front.
    road.desk.keys(main.id, {"ctrl+o"});
    main = road.main(kMain + " - [прайс лист]");
    ASSERT_NE(main.id, 0u);

    // A name typed into the list finds the row; the keypad's 2 orders two of it.
    road.desk.type(main.id, first->prefix);
    road.desk.keys(main.id, {"KP_2"});
    road.desk.shot("name-search-and-quantity");

    // The group box narrows the list to the first group; seven of the group's first row.
    road.desk.click(main.id, kGroupBoxX, kGroupBoxY);
    road.desk.shot("group-box-open");
    road.desk.keys(main.id, {"Down", "Return"});
    road.desk.click(main.id, kGridX, kGridY);
    road.desk.keys(main.id, {"ctrl+Home", "KP_7"});
    road.desk.shot("group-filter-and-quantity");

    // Escape shows the whole list again; 99 typed into the quantity cell of a row with less in
    // stock is cut to the stock, with the message.
    road.desk.keys(main.id, {"Escape"});
    road.desk.type(main.id, third->prefix);
    road.desk.keys(main.id, {"Return"});
    road.desk.type(main.id, "99");
    road.desk.keys(main.id, {"Return"});
    road.answer(kInfo, "above-the-stock-message",
                QStringLiteral("На складе нет нужного\n\rколичества"));
    road.desk.shot("three-quantities");
    // A word for the wholesaler in the message box under the list.
    road.desk.click(main.id, kMessageX, kMessageY);
    road.desk.type(main.id, QStringLiteral("Привезти до обеда"));

    // The order in the list, as the client keeps it until it is sent.
    const QMap<QString, int> expected{{first->row["MEDICCODE"], 2},
                                      {second->row["MEDICCODE"], 7},
                                      {third->row["MEDICCODE"], int(stock(third->row))}};
    EXPECT_EQ(orderedSoon(shop.data("price.dbf"), expected), expected);

    // "Отправить": Shuttle's window, then the message that the order went.
    road.desk.keys(main.id, {"F6"});
    road.transfer("send-shuttle");
    road.answer(shop.title, "order-sent-message", QStringLiteral("Заявка отправлена!"));
    ASSERT_TRUE(waitFile(w.orderFile("aa0457.txt")));
    EXPECT_EQ(w.received(), (QStringList{"aa0457.dbf", "aa0457.txt"}));
    const auto lines = receivedLines(w.orderFile("aa0457.dbf"));
    ASSERT_EQ(lines.size(), 3);
    for (const Pick* p : {&*first, &*second, &*third}) {
        const QString code = p->row["MEDICCODE"];
        SCOPED_TRACE(code.toStdString());
        ASSERT_TRUE(lines.contains(code));
        EXPECT_EQ(lines[code].first, expected[code]);
        EXPECT_NEAR(lines[code].second, p->row["PRICE1"].toDouble(), 0.005);
    }
    EXPECT_EQ(test::readFile(w.orderFile("aa0457.txt")),
              cp1251::encode(QStringLiteral("Аптека №5\r\nПривезти до обеда\r\n")));
    EXPECT_TRUE(orderedInList(shop.data("price.dbf")).isEmpty()) << "the quantities are cleared";
    // What the wholesaler's own account shows of it.
    const test::ToolRun account = w.command("received");
    EXPECT_TRUE(account.out.contains("3 line(s)") && account.out.contains("Привезти до обеда"))
        << account.out.toStdString();

    // The archive window with its sent orders, and the archive as an independent reader sees it.
    road.openArchive(main);
    road.desk.shot("archive");
    const auto archived = [&] {
        const std::vector<Record> heads = readTable(shop.data("OrdersH.dbf"));
        EXPECT_EQ(heads.size(), 1u);
        if (heads.size() != 1u)
            return;
        EXPECT_EQ(heads[0]["NUMBER"], "aa0457");
        EXPECT_EQ(heads[0]["SENT"], "T");
        EXPECT_EQ(heads[0]["DATE"], QDate::currentDate().toString(Qt::ISODate));
        // The name, a carriage return and the message (dbfrows.py writes it as \x0d).
        EXPECT_EQ(heads[0]["TEXT"], QStringLiteral("Аптека №5\\x0dПривезти до обеда"));
        QMap<QString, int> archivedLines;
        for (const Record& r : readTable(shop.data("OrdersT.dbf"))) {
            EXPECT_EQ(r["INTNUMBER"], heads[0]["INTNUMBER"]);
            archivedLines[r["MEDICCODE"]] = int(r["Q"].toDouble());
        }
        QMap<QString, int> sent;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            sent[it.key().left(6)] = it.value();
        EXPECT_EQ(archivedLines, sent);
    };
    archived();

    road.exit(main);

    // A second start finds the list and the archive.
    main = road.start();
    main = road.main(kMain + " - [прайс лист]");
    road.desk.shot("second-start");
    road.openArchive(main);
    road.desk.shot("second-start-archive");
    archived();
    EXPECT_EQ(test::readFile(shop.data("price.dbf")).size(),
              test::readFile(w.file("w/price.dbf")).size());
    road.exit(main);
}

namespace {

// What the updater left in the download folder that is a client.
bool clientWaiting(const Pharmacy& shop) {
    return !QDir(shop.data("Download")).entryList({"client*"}, QDir::Files).isEmpty();
}

bool waitSetting(const Pharmacy& shop, const QString& section, const QString& key,
                 const QString& value, int ms = 30000) {
    const QDeadlineTimer deadline(ms);
    while (shop.setting(section, key) != value) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace

TEST(Road, ASignedUpdateIsSwappedInAndABadlySignedOneRefused) {
    DemoWholesaler::Options o;
    o.rows = 500;
    DemoWholesaler w(o);
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    Pharmacy shop(w, "Электронный заказ (обновление)");
    Road road("update", shop);
    ASSERT_TRUE(road.desk.ok()) << road.desk.error().toStdString();
    // The releases: the client as built, marked with its release number at its end.
    const QByteArray installed = test::readFile(shop.file("client"));
    const QByteArray second = installed + "\npharmorder release 2\n";
    const QByteArray third = installed + "\npharmorder release 3\n";
    test::writeFile(w.file("client-2"), second);
    test::writeFile(w.file("client-3"), third);

    XWindow main = road.start();
    ASSERT_NE(main.id, 0u);
    road.desk.keys(main.id, {"F2"});
    main = road.fetched("first-fetch");
    ASSERT_NE(main.id, 0u);

    // The wholesaler publishes release 2; the next fetch learns of it, the one after brings it.
    test::ToolRun r = w.command("release", {"--client", w.file("client-2")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    road.desk.keys(main.id, {"F2"});
    main = road.fetched("fetch-learns-of-release-2");
    EXPECT_TRUE(waitSetting(shop, "Update", "Download", "1"));
    EXPECT_EQ(shop.setting("Update", "Version"), "2");
    road.desk.keys(main.id, {"F2"});
    road.transfer("fetch-brings-release-2");
    road.answer(shop.title, "update-received", QStringLiteral("Получено обновление программы"));
    // The client closes (its exit question answered Yes) and the updater swaps the files.
    road.answer(kQuestion, "exit-question-for-the-update",
                QStringLiteral("Вы действительно хотите выйти из программы?"));
    road.answer(kUpdater, "updater-starts",
                QStringLiteral("Установка новой версии программы\n\rэлектронного заказа"), "Return",
                true);
    road.answer(kUpdater, "updater-done", QStringLiteral("Установка завершена"), "Return", true);
    road.exitCode();
    EXPECT_TRUE(test::readFile(shop.file("client")) == second) << "release 2 is in place";
    EXPECT_TRUE(test::readFile(shop.file("client.old")) == installed) << "the former client kept";
    EXPECT_FALSE(clientWaiting(shop));
    EXPECT_EQ(shop.setting("Update", "Download"), "0");

    // The next start runs release 2, with the list as before.
    road.start();
    main = road.main(kMain + " - [прайс лист]");
    ASSERT_NE(main.id, 0u);
    road.desk.shot("release-2-runs");
    EXPECT_TRUE(test::readFile(QStringLiteral("/proc/%1/exe").arg(road.pid())) == second)
        << "the running client is release 2";

    // Release 3 is signed with a key the pharmacy does not know: refused, and the client runs on.
    r = w.command("release", {"--client", w.file("client-3"), "--bad-signature"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    road.desk.keys(main.id, {"F2"});
    main = road.fetched("fetch-learns-of-release-3");
    EXPECT_TRUE(waitSetting(shop, "Update", "Download", "1"));
    EXPECT_EQ(shop.setting("Update", "Version"), "3");
    road.desk.keys(main.id, {"F2"});
    road.transfer("fetch-brings-release-3");
    const XWindow refused = road.box(QStringLiteral("Предупреждение"), "release-3-refused");
    ASSERT_NE(refused.id, 0u);
    EXPECT_TRUE(road.desk.selectText(refused.id)
                    .simplified()
                    .startsWith("Новая версия программы не установлена: она не прошла проверку "
                                "подлинности."));
    road.desk.keys(refused.id, {"Return"});
    EXPECT_TRUE(road.desk.waitGone(refused.id));
    main = road.main();
    road.desk.shot("release-2-runs-on");
    EXPECT_TRUE(road.running());
    EXPECT_EQ(road.desk.waitFor([](const XWindow& x) { return x.title == kUpdater; }, 2000).id, 0u)
        << "no updater is started";
    EXPECT_TRUE(test::readFile(shop.file("client")) == second);
    EXPECT_FALSE(clientWaiting(shop));
    EXPECT_EQ(shop.setting("Update", "Download"), "0");
    road.exit(main);
}

TEST(Road, ARefusedPasswordAndAStoppedServerLoseNothing) {
    DemoWholesaler::Options o;
    o.rows = 500;
    DemoWholesaler w(o);
    ASSERT_TRUE(w.isRunning()) << w.error().toStdString();
    Pharmacy shop(w, "Электронный заказ (отказы)");
    Road road("refusals", shop);
    ASSERT_TRUE(road.desk.ok()) << road.desk.error().toStdString();
    // The list installed as scripts/run installs it on a first run (its date written in the
    // users' locale); then a wrong password.
    QProcess import;
    import.setProcessEnvironment(road.desk.env());
    import.start(test::binDir() + "/importprice", {shop.dir(), w.file("w/price.rar"), "--date"});
    ASSERT_TRUE(import.waitForFinished(120000) && import.exitCode() == 0)
        << import.readAllStandardError().toStdString();
    shop.settings("scramble\tSettings\tPassword\tне тот пароль\n");
    const std::vector<Record> list = readTable(w.file("w/price.dbf"));
    const auto a = pick(list, [](const Record& x) { return stock(x) >= 10; });
    ASSERT_TRUE(a);
    const auto b = pick(list, [](const Record& x) { return stock(x) >= 10; }, {*a});
    ASSERT_TRUE(b);
    const QMap<QString, int> expected{{a->row["MEDICCODE"], 3}, {b->row["MEDICCODE"], 5}};

    road.start();
    XWindow main = road.main(kMain + " - [прайс лист]");
    ASSERT_NE(main.id, 0u);
    road.desk.type(main.id, a->prefix);
    road.desk.keys(main.id, {"KP_3"});
    road.desk.type(main.id, b->prefix);
    road.desk.keys(main.id, {"KP_5"});
    road.desk.shot("order-typed");
    EXPECT_EQ(orderedSoon(shop.data("price.dbf"), expected), expected);
    const QByteArray installed = test::readFile(shop.data("price.dbf"));
    const QString received = shop.setting("Price", "Date");

    // "Получить прайс" with the order unsent: asked, No fetches all the same; the wholesaler
    // refuses the password and the list stays as it was, the order in it.
    road.desk.keys(main.id, {"F2"});
    road.answer(kInfo, "unsent-order-question",
                QStringLiteral("Имеется неотправленный заказ.\n\rОтправить?"), "Escape");
    road.transfer("refused-fetch");
    road.answer(shop.title, "price-not-received",
                QStringLiteral("Прайс не получен.\r\n         : -- (\r\nАрхив ") +
                    shop.data("Download/price.rar") + QStringLiteral(" не загружен."));
    EXPECT_TRUE(w.log().contains("pass=*** -> 403")) << w.log().toStdString();
    EXPECT_TRUE(test::readFile(shop.data("price.dbf")) == installed) << "the list is untouched";
    EXPECT_EQ(shop.setting("Price", "Date"), received);
    main = road.main(kMain + " - [прайс лист]");

    // The wholesaler is away: the order is not sent and stays where it was.
    ASSERT_TRUE(w.stop());
    road.desk.keys(main.id, {"F6"});
    road.transfer("send-while-away");
    road.answer(shop.title, "order-not-sent", QStringLiteral("Заявка не отправлена..."));
    EXPECT_TRUE(w.received().isEmpty());
    EXPECT_EQ(QDir(shop.data("Upload")).entryList(QDir::Files),
              (QStringList{"aa0457.dbf", "aa0457.txt"}));
    EXPECT_EQ(orderedInList(shop.data("price.dbf")), expected);
    if (QFileInfo::exists(shop.data("OrdersH.dbf"))) {
        EXPECT_TRUE(readTable(shop.data("OrdersH.dbf")).empty()) << "nothing archived";
    }

    // Back on its ports, it takes the same order.
    ASSERT_TRUE(w.restart()) << w.error().toStdString();
    road.desk.keys(main.id, {"F6"});
    road.transfer("send-when-back");
    road.answer(shop.title, "order-sent", QStringLiteral("Заявка отправлена!"));
    ASSERT_TRUE(waitFile(w.orderFile("aa0457.txt")));
    const auto lines = receivedLines(w.orderFile("aa0457.dbf"));
    ASSERT_EQ(lines.size(), 2);
    for (const Pick* p : {&*a, &*b}) {
        const QString code = p->row["MEDICCODE"];
        EXPECT_EQ(lines.value(code).first, expected[code]) << code.toStdString();
        EXPECT_NEAR(lines.value(code).second, p->row["PRICE1"].toDouble(), 0.005);
    }
    EXPECT_TRUE(QDir(shop.data("Upload")).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(orderedInList(shop.data("price.dbf")).isEmpty());
    const std::vector<Record> heads = readTable(shop.data("OrdersH.dbf"));
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0]["SENT"], "T");
    road.exit(main);
}
