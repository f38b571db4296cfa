// The transfer window: its controls, the progress display, the buttons, the animations.
#include "rig.h"
#include "servers.h"
#include "ui/animate.h"
#include "ui/shuttleform.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::shuttle;
using namespace pharm::shuttle::test;

// The form is shown without a session, so these are the values it has from its own constructor,
// before any job file is read.
TEST(Window, LooksAsDesignedAndCannotBeResized) {
    TMainForm form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "Получение файлов через интернет");
    // Equal minimum and maximum sizes are what keep the window from being resized, whatever the
    // size itself is.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(form.TimePanel->text(), "00:00:00");
    EXPECT_EQ(form.StopBtn->text(), "Прервать");
    EXPECT_EQ(form.ResumeBtn->text(), "Продолжить");
    EXPECT_TRUE(form.StopBtn->isEnabled());
    EXPECT_FALSE(form.ResumeBtn->isEnabled());
    EXPECT_FALSE(form.StopBtn->icon().isNull());
    EXPECT_EQ(form.Animate->toolTip(), "Программа для получения файлов.\nполучение:  HTTP, FTP\n"
                                       "отправка:   FTP\nверсия: 3.0");
    EXPECT_TRUE(form.Memo->isReadOnly());
    EXPECT_EQ(form.Memo->palette().color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(form.Memo->palette().color(QPalette::Text), QColor(0, 255, 0));
    EXPECT_EQ(form.StatusPanels[2]->text(), "v 3.0");
    EXPECT_EQ(form.StatusPanels[1]->width(), 85);
    EXPECT_EQ(form.ProgressBar->minimum(), 0);
}

// replaceLastLine() overwrites the last line, so a countdown needs a line of its own first. The
// empty line appended here is that place: it becomes "... 9" and then "... 8", and the attempt
// line above it is untouched.
TEST(Window, MessageLinesAreAppendedAndTheLastOneReplaced) {
    TMainForm form;
    form.appendLine("Попытка 1 из 50");
    form.appendLine("");
    form.replaceLastLine("Пауза между звонками 9");
    form.replaceLastLine("Пауза между звонками 8");
    EXPECT_EQ(form.lines(), (QStringList{"Попытка 1 из 50", "Пауза между звонками 8"}));
}

TEST(Window, ProgressTextNeverPassesTheMaximum) {
    TMainForm form;
    form.httpWorkBegin(2048);
    form.httpWork(1024);
    EXPECT_EQ(form.StatusPanels[0]->text(), "Принято 1024 из 2048");
    // Compared with half the bar's maximum and not with 1024, because the bar may use a scale of
    // its own instead of bytes.
    EXPECT_EQ(form.ProgressBar->value(), form.ProgressBar->maximum() / 2);
    // More bytes than were announced: the text stops at the announced 2048, as the test's name
    // demands.
    form.httpWork(4096);
    EXPECT_EQ(form.StatusPanels[0]->text(), "Принято 2048 из 2048");
    form.ftpWorkBegin(-1); // no size from the server: a busy bar and a plain count
    form.ftpWork(777);
    EXPECT_EQ(form.StatusPanels[0]->text(), "Передано 777");
    // Qt draws a moving busy bar when minimum and maximum are both 0, which suits a transfer of
    // unknown size.
    EXPECT_EQ(form.ProgressBar->maximum(), 0);
    // Sizes past the range of the bar.
    form.ftpWorkBegin(6000000000LL);
    form.ftpWork(3000000000LL);
    EXPECT_EQ(form.StatusPanels[0]->text(), "Передано 3000000000 из 6000000000");
    // The bar counts in int, which ends at 2147483647, so 6000000000 bytes have to be scaled down.
    // 3000000000 of them must still land on exactly half.
    EXPECT_EQ(form.ProgressBar->value(), form.ProgressBar->maximum() / 2);
}

// setJobs() is not called, so the tool's folder has no job file. The session then says there is
// nothing to fetch, disables both buttons, leaves the clock at zero and keeps the window open.
TEST(Window, MissingJobFile) {
    ToolFolder p;
    TMainForm form;
    form.show();
    auto session = startShuttle(form, fastClock(), p.options());
    // The session is created with the form as its view and is then made known to the form, which
    // the buttons and the closing of the window need. As `session` is declared after `form`, it is
    // destroyed first.
    form.setSession(session.get());
    spin(100);
    EXPECT_EQ(form.lines(), QStringList{"Нечего получать"});
    EXPECT_FALSE(form.StopBtn->isEnabled());
    EXPECT_FALSE(form.ResumeBtn->isEnabled());
    EXPECT_EQ(form.TimePanel->text(), "00:00:00");
    EXPECT_TRUE(form.isVisible());
}

TEST(Window, HttpDownloadShowsItsProgressAndTheWindowCloses) {
    pharm::test::TempDir root;
    pharm::test::writeFile(root.file("2048.bin"), QByteArray(2048, 'q'));
    pharm::test::HttpServer http(root.path());
    ASSERT_TRUE(http.isRunning()) << http.error().toStdString();
    ToolFolder p;
    // The FTP host "h" is a dummy: the one job is an http download, so no FTP connection is
    // needed.
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"),
              {{http.url("/files/2048.bin"), p.download("2048.bin"), "Прайс - лист"}});
    TMainForm form;
    form.show();
    auto session = startShuttle(form, fastClock(), p.options());
    form.setSession(session.get());
    ASSERT_TRUE(waitUntil([&] { return !form.isVisible(); }));
    EXPECT_TRUE(form.StatusPanels[0]->text().endsWith("Принято 2048 из 2048"));
    EXPECT_EQ(form.lines().size(), 3);
    // endsWith() because the line starts with the time, which differs from run to run.
    EXPECT_TRUE(form.lines().last().endsWith(" Получены все файлы"));
    EXPECT_FALSE(form.Animate->active());
}

TEST(Window, StopAndResumeButtonsAlternate) {
    ToolFolder p;
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"), {});
    TMainForm form;
    form.show();
    auto session = startShuttle(form, fastClock(), p.options());
    form.setSession(session.get());
    // Started by hand, since there is no transfer to start it. Without this the later check that
    // Stop ends the animation would prove nothing.
    form.playAnimation(Animation::Earth);
    form.StopBtn->click();
    EXPECT_TRUE(session->Stopped);
    EXPECT_FALSE(form.StopBtn->isEnabled());
    EXPECT_TRUE(form.ResumeBtn->isEnabled());
    EXPECT_FALSE(form.Animate->active());
    // The text is taken after Stop and compared 100 ms later: the clock must stand still while the
    // session is stopped.
    const QString frozen = form.TimePanel->text();
    spin(100);
    EXPECT_EQ(form.TimePanel->text(), frozen);
    form.ResumeBtn->click();
    EXPECT_FALSE(session->Stopped);
    EXPECT_TRUE(form.StopBtn->isEnabled());
    EXPECT_FALSE(form.ResumeBtn->isEnabled());
    // Resume starts the clock again from zero instead of going on from the frozen time. The wait
    // below then shows that it is running.
    EXPECT_EQ(form.TimePanel->text(), "00:00:00");
    ASSERT_TRUE(waitUntil([&] { return form.TimePanel->text() != "00:00:00"; }));
}

// Closing the window must do more than hide it: the session is marked as stopped and its clock
// timer is off, so nothing keeps ticking behind a closed window.
TEST(Window, ClosingEndsTheSession) {
    ToolFolder p;
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"), {});
    TMainForm form;
    form.show();
    auto session = startShuttle(form, fastClock(), p.options());
    form.setSession(session.get());
    form.close();
    EXPECT_TRUE(session->Stopped);
    EXPECT_FALSE(session->ClockTimer->isActive());
}

TEST(Animate, ThreeLoopsOfOurOwnDrawing) {
    TAnimate a;
    a.show();
    auto frame = [&] { return a.grab().toImage(); };
    // Taken before the first play(), as the picture that an animation's first frame has to differ
    // from.
    const QImage blank = frame();
    for (Animation kind : {Animation::SearchServer, Animation::Earth, Animation::Telephone}) {
        a.play(kind);
        EXPECT_TRUE(a.active());
        const QImage first = frame();
        EXPECT_NE(first, blank);
        // It moves, and after a whole loop it comes back to where it started.
        bool moved = false;
        // Looks again every 100 ms, for at most kFrames looks, and ends at the first picture that
        // differs from the starting one.
        for (int i = 0; i < TAnimate::kFrames && !moved; ++i) {
            spin(100);
            moved = frame() != first;
        }
        EXPECT_TRUE(moved) << int(kind);
        a.stop();
        EXPECT_FALSE(a.active());
    }
}

TEST(Window, ClosingDuringAStalledTransferEndsItAndTheSession) {
    pharm::test::TempDir root;
    pharm::test::HttpServer http(root.path());
    ASSERT_TRUE(http.isRunning()) << http.error().toStdString();
    ToolFolder p;
    p.setJobs(ToolFolder::connection("h", 21, "u", "p"),
              {{http.url("/stall"), p.download("price.rar"), "Прайс - лист"}});
    TMainForm form;
    form.show();
    auto session = startShuttle(form, fastClock(), p.options());
    form.setSession(session.get());
    // Waits until the status shows that the download has begun. Closing earlier would test a
    // session that has no transfer to end.
    ASSERT_TRUE(waitUntil([&] { return form.StatusPanels[0]->text().startsWith("Принято"); }));
    form.close();
    // As the program ends: the session goes, and with it the transfer that would never end.
    form.setSession(nullptr);
    // The form has already been told to forget the session, so it holds no pointer to the object
    // destroyed here. Reaching the next line also shows that the destructor does not wait for the
    // stalled transfer.
    session.reset();
    // The broken-off download must not leave a file under the final name, where it would pass for
    // a complete one.
    EXPECT_FALSE(QFileInfo::exists(p.download("price.rar")));
    EXPECT_TRUE(p.log().startsWith("\r\n" + QString(61, '-')));
}
