// The real client program on a real X server (Xvfb started here): a second start with the same
// title brings the first window back and ends at once; an empty title lets both run; without a
// Russian keyboard layout the start says so. Screenshots go to build/artifacts.
#include "enginefixture.h"
#include "framefixture.h"
#include "pharm/cp1251.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <map>

namespace pharm::test {
namespace {

const QString kMainCaption = QStringLiteral("Программа электронного заказа");

QString artifacts() {
    const QString dir = QDir(binDir() + "/..").absoluteFilePath("artifacts");
    QDir().mkpath(dir);
    return dir;
}

// Runs a tool to its end; its standard output.
QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
            int timeoutMs = 30000, int* exitCode = nullptr) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        if (exitCode)
            *exitCode = -1;
        return {};
    }
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class XServer {
public:
    XServer() {
        // The server picks a free display itself and tells its number: no race with other
        // tests starting servers at the same time.
        xvfb_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        QByteArray number;
        if (xvfb_.waitForStarted(5000)) {
            (void)QTest::qWaitFor(
                [&] {
                    xvfb_.waitForReadyRead(100);
                    number += xvfb_.readAllStandardOutput();
                    return number.contains('\n') || xvfb_.state() != QProcess::Running;
                },
                20000);
        }
        display_ = ":" + QString::fromLatin1(number.trimmed());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove("QT_QPA_PLATFORM");
        env_.insert("DISPLAY", display_);
        env_.insert("XDG_RUNTIME_DIR", runtime_.path());
        // The users' locale: dates in Options.ini are read in its format.
        env_.insert("LANG", "ru_RU.UTF-8");
        env_.remove("LC_ALL");
        // Leaks of a killed program are no finding; the sanitizers' other checks stay on.
        env_.insert("ASAN_OPTIONS", "detect_leaks=0");
        x_ = XOpenDisplay(display_.toLocal8Bit().constData());
    }
    ~XServer() {
        if (x_)
            XCloseDisplay(x_);
        xvfb_.kill();
        xvfb_.waitForFinished();
    }
    bool ok() const { return x_ != nullptr && display_.size() > 1; }
    const QProcessEnvironment& env() const { return env_; }
    Display* x() const { return x_; }

    void layouts(const QString& list) {
        int code = 0;
        run("setxkbmap", {"-display", display_, "-layout", list}, env_, 30000, &code);
        EXPECT_EQ(code, 0) << "setxkbmap " << list.toStdString();
    }
    // The first window of process `pid` whose name matches; 0 when none comes within 90 s (a
    // sanitizer build on a loaded two-core machine can take tens of seconds to show a window).
    unsigned long window(qint64 pid, const QString& name) {
        const QString out = run(
            "xdotool",
            {"search", "--sync", "--onlyvisible", "--pid", QString::number(pid), "--name", name},
            env_, 90000);
        return out.split('\n').value(0).toULong();
    }
    void screenshot(const QString& file) {
        QThread::msleep(700); // let the window paint
        int code = 0;
        run("import", {"-display", display_, "-window", "root", artifacts() + "/" + file}, env_,
            30000, &code);
        EXPECT_EQ(code, 0) << "screenshot " << file.toStdString();
    }
    // What a window manager does when the user minimizes: the window goes iconic and unmapped.
    void iconify(unsigned long w) {
        const Atom wmState = XInternAtom(x_, "WM_STATE", False);
        const long data[2] = {IconicState, None};
        XChangeProperty(x_, w, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data), 2);
        XUnmapWindow(x_, w);
        XSync(x_, False);
    }
    bool viewable(unsigned long w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(x_, w, &a))
            return false;
        return a.map_state == IsViewable;
    }

private:
    QProcess xvfb_;
    QString display_;
    TempDir runtime_;
    QProcessEnvironment env_;
    Display* x_ = nullptr;
};

// A program folder with a copy of the built client (it looks for Options.ini beside itself).
class ProgramCopy {
public:
    ProgramCopy(const QString& title, bool withPrice) {
        dir_ = tmp_.file("Аптека");
        QDir().mkpath(dir_ + "/Data");
        EXPECT_TRUE(QFile::copy(binDir() + "/client", dir_ + "/client"));
        writeFile(dir_ + "/Options.ini",
                  cp1251::encode(title + "\r\n" + priceDateLine(QDate::currentDate()) +
                                 "[MainForm]\r\nНазвание фирмы=ЗАО «Фармация»\r\n"));
        if (withPrice)
            writePriceTable(dir_ + "/Data/price.dbf", sampleRows());
    }
    QString program() const { return dir_ + "/client"; }
    QString dir() const { return dir_; }
    // Every file and folder below the program folder with its size and modification time.
    std::map<QString, QString> snapshot() const {
        std::map<QString, QString> files;
        QDirIterator it(dir_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo fi(it.next());
            files[fi.filePath()] = QString::number(fi.size()) + " " +
                                   QString::number(fi.lastModified().toMSecsSinceEpoch());
        }
        return files;
    }

private:
    TempDir tmp_;
    QString dir_;
};

class Client {
public:
    Client(const ProgramCopy& at, const XServer& x) {
        p.setProcessEnvironment(x.env());
        p.setWorkingDirectory(at.dir());
        p.start(at.program(), {});
        EXPECT_TRUE(p.waitForStarted(10000));
    }
    ~Client() {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(10000);
        }
    }
    QProcess p;
};

TEST(RealClient, ASecondStartRaisesTheFirstAndEnds) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    x.layouts("us,ru");
    // Titles differ between the tests: they run side by side, and one title runs once per user.
    ProgramCopy at("Электронный заказ (повторный запуск)", true);
    Client first(at, x);
    const unsigned long w = x.window(first.p.processId(), kMainCaption);
    ASSERT_NE(w, 0u) << first.p.readAllStandardError().toStdString();
    // The start switched the keyboard to its Russian group, the second of "us,ru".
    XkbStateRec state{};
    ASSERT_EQ(XkbGetState(x.x(), XkbUseCoreKbd, &state), Success);
    EXPECT_EQ(state.group, 1);
    x.screenshot("main-window-with-price.png");

    x.iconify(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !x.viewable(w); }, 5000));
    QThread::msleep(300); // the client takes note of its new state
    const auto before = at.snapshot();
    QProcess second;
    second.setProcessEnvironment(x.env());
    second.start(at.program(), {});
    ASSERT_TRUE(second.waitForFinished(20000)) << "the second start did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return x.viewable(w); }, 10000))
        << "the first window was not brought back";
    EXPECT_EQ(at.snapshot(), before) << "the second start touched a file";
    EXPECT_EQ(first.p.state(), QProcess::Running);
}

TEST(RealClient, TitlesThatDifferEvenInCaseOrAreEmptyLetBothRun) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    x.layouts("us,ru");
    struct Case {
        QString first;
        QString second;
    };
    for (const Case& c :
         {Case{"", ""}, Case{"Электронный заказ (регистр)", "электронный заказ (регистр)"}}) {
        SCOPED_TRACE(c.first.toStdString() + " / " + c.second.toStdString());
        ProgramCopy a(c.first, false);
        ProgramCopy b(c.second, false);
        Client one(a, x);
        ASSERT_NE(x.window(one.p.processId(), kMainCaption), 0u);
        Client two(b, x);
        EXPECT_NE(x.window(two.p.processId(), kMainCaption), 0u);
        EXPECT_EQ(one.p.state(), QProcess::Running);
        EXPECT_EQ(two.p.state(), QProcess::Running);
        if (c.first.isEmpty())
            x.screenshot("main-window-without-price.png");
    }
}

TEST(RealClient, WithoutARussianLayoutTheStartSaysSo) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    x.layouts("us");
    ProgramCopy at("Электронный заказ (раскладка)", false);
    Client client(at, x);
    EXPECT_NE(x.window(client.p.processId(), "Ошибка!!!"), 0u);
    x.screenshot("layout-error.png");
}

TEST(RealClient, AMissingSettingsFileStopsTheStartWithAMessage) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    ProgramCopy at("Электронный заказ", false);
    QFile::remove(at.dir() + "/Options.ini");
    Client client(at, x);
    EXPECT_NE(x.window(client.p.processId(), "Ошибка"), 0u);
    x.screenshot("settings-missing.png");
    EXPECT_FALSE(QFileInfo::exists(at.dir() + "/Data/Download")) << "nothing is created";
}

TEST(RealClient, APriceListOfTwentyThousandRowsOpensInThePriceWindow) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    x.layouts("us,ru");
    ProgramCopy at("Электронный заказ (20000 строк)", false);
    // The list made and imported by the tools, as a download would leave it.
    TempDir work;
    const QString archive = work.file("price.rar");
    int code = -1;
    run(binDir() + "/mkprice", {"--rows", "20000", "--out", archive}, x.env(), 120000, &code);
    ASSERT_EQ(code, 0) << "mkprice";
    run(binDir() + "/importprice", {at.dir(), archive, "--date"}, x.env(), 240000, &code);
    ASSERT_EQ(code, 0) << "importprice";
    Client client(at, x);
    ASSERT_NE(x.window(client.p.processId(), kMainCaption), 0u)
        << client.p.readAllStandardError().toStdString();
    QThread::msleep(1500); // the grid fills its first page
    EXPECT_EQ(client.p.state(), QProcess::Running);
    x.screenshot("price-window-20000.png");
    EXPECT_TRUE(QFileInfo(artifacts() + "/price-window-20000.png").size() > 0);
}

TEST(RealClient, TheNewsWindowWithANewsFileOfLibreOfficeAndTheBillsWindow) {
    XServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    x.layouts("us,ru");
    ProgramCopy at("Электронный заказ (новости)", true);
    QDir().mkpath(at.dir() + "/Data/news");
    ASSERT_TRUE(QFile::copy(sourceDir() + "/tests/fixtures/rtf/libreoffice.rtf",
                            at.dir() + "/Data/news/news.rtf"));
    for (const QString window : {"news", "bills"}) {
        SCOPED_TRACE(window.toStdString());
        QProcess shown;
        shown.setProcessEnvironment(x.env());
        shown.start(QStringLiteral(PHARM_NEWSSHOW),
                    window == "news" ? QStringList{at.dir()} : QStringList{at.dir(), window});
        ASSERT_TRUE(shown.waitForStarted(10000));
        EXPECT_NE(x.window(shown.processId(), kMainCaption), 0u)
            << shown.readAllStandardError().toStdString();
        QThread::msleep(800); // the window opens over the price window
        x.screenshot(window + "-window.png");
        EXPECT_EQ(shown.state(), QProcess::Running) << shown.readAllStandardError().toStdString();
        shown.kill();
        shown.waitForFinished(10000);
    }
}

} // namespace
} // namespace pharm::test
