// The news window and the bills window in the real main window: the news a window shows by
// the news kind, the buttons that ignore missing files, a fetch replacing the window, the print
// and send buttons following the active window, and the bills window's inert commands.
#include "framefixture.h"
#include "mainform.h"
#include "news/newsform.h"
#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/news.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPrintDialog>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

namespace pharm::test {
namespace {

// The client's code in the ini file also names the personal news file, here 1001.rtf.
const QString kCode = QStringLiteral("1001");

// The section is appended as text, so todaysPriceIni() has to end with a line break for the header
// to start its own line.
QString clientIni() {
    return todaysPriceIni() + "[Settings]\r\nCode=" + kCode + "\r\n";
}

// A news file holding `text` in the wholesaler's code page.
QByteArray news(const QString& text) {
    // The RTF header declares code page 1251 to match the encoded bytes. The text goes in
    // unescaped, so a backslash or brace in it would be read as RTF control.
    return "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 Arial;}}\\f0 " +
           cp1251::encode(text) + "\\par}";
}

// Installed news lies in news/ under the data folder; the tests put fetched files in Download/ and
// let InstallNews bring them here.
QString newsFile(ClientFolder& c, const QString& name) {
    return c.data("news/" + name);
}

// Writes the installed file directly, without InstallNews, so the main window's news kind stays as
// it was. Tests use it to change a file behind an open window.
void putNews(ClientFolder& c, const QString& name, const QString& text) {
    writeFile(newsFile(c, name), news(text));
}

// Gives nullptr both when no such child is open and when the child holds a widget of another
// class.
ui::TNewsForm* newsForm(ui::TMainForm& f) {
    QMdiSubWindow* w = f.mdiChild(f.FindMDIChild("NewsForm"));
    return w ? qobject_cast<ui::TNewsForm*>(w->widget()) : nullptr;
}

// A missing window yields a marker that no expected text equals, so the comparison fails readably
// instead of crashing on null.
QString shown(ui::TNewsForm* form) {
    return form ? form->richEdit()->toPlainText() : QStringLiteral("<no news window>");
}

// A subwindow without a widget counts as 0, and the test for it guards the objectName() call.
int childrenNamed(ui::TMainForm& f, const QString& name) {
    int n = 0;
    for (QMdiSubWindow* w : f.mdiArea()->subWindowList())
        n += w->widget() && w->widget()->objectName() == name;
    return n;
}

// The child has to be open already: setActiveSubWindow() given null leaves no window active and
// reports nothing.
void activateChild(ui::TMainForm& f, const QString& name) {
    f.mdiArea()->setActiveSubWindow(f.mdiChild(f.FindMDIChild(name)));
}

// The menu "Test", which the menu bar does not show; nullptr when there is none or it shows.
QMenu* hiddenTestMenu(ui::TMainForm& f) {
    for (QAction* a : f.menuBar()->actions())
        if (a->text() == "Test" && !a->isVisible())
            return a->menu();
    return nullptr;
}

// Closes the child as its close box does and waits until it is destroyed.
void closeChild(ui::TMainForm& f, const QString& name) {
    // QPointer turns null when the window is destroyed, which may come only after close() returns,
    // so the wait below runs the event loop for up to 5 seconds. A failed ASSERT leaves just this
    // helper; the calling test goes on.
    QPointer<QMdiSubWindow> w(f.mdiChild(f.FindMDIChild(name)));
    ASSERT_FALSE(w.isNull()) << name.toStdString();
    w->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isNull(); }, 5000)) << name.toStdString();
}

// The error box of a file that cannot be read, as the log of a DialogScript has it.
bool isFileError(const QString& logLine, const QString& file) {
    // Matches up to the colon before the reason, so a caller that cares about the reason checks it
    // separately. The file is compared with its full path.
    return logLine.contains(QStringLiteral("Не удалось прочитать файл ") + file + ": ");
}

} // namespace

TEST(NewsWindow, WhatANewWindowShowsByTheNewsKind) {
    struct Case {
        const char* what;
        int kind;
        bool common, personal;
        QString text;     // shown
        QString errorFor; // the file of the error box; empty: no box
    };
    // Kind 0 falls back from personal to common to empty text without complaint. Kinds 1 and 2 are
    // tied to one file and report it when missing, even if the other file is there.
    const Case cases[] = {
        {"kind 0: the personal news first", 0, true, true, "личные", {}},
        {"kind 0: the common news without a personal file", 0, true, false, "общие", {}},
        {"kind 0: nothing, and no error", 0, false, false, "", {}},
        {"kind 1: the common news", 1, true, true, "общие", {}},
        {"kind 1: the common news missing", 1, false, true, "", "news.rtf"},
        {"kind 2: the personal news", 2, true, true, "личные", {}},
        {"kind 2: the personal news missing", 2, true, false, "", "1001.rtf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder and main window for each case, so that no news file of an earlier row is
        // left for a later one.
        ClientFolder folder(clientIni());
        ui::TMainForm& f = folder.start();
        if (c.common)
            putNews(folder, "news.rtf", "общие");
        if (c.personal)
            putNews(folder, kCode + ".rtf", "личные");
        // The answer stands ready in all cases, and an empty log afterwards shows that no box came
        // up.
        DialogScript script({"OK"});
        // The form sets the caller's variable back to 0, so it needs a modifiable copy and not the
        // const table entry.
        int kind = c.kind;
        // Built directly instead of through the toolbar, so the test can choose the kind. The
        // files must be in place by now, because the text is checked right after construction.
        ui::TNewsForm form(f, kind);
        EXPECT_EQ(form.richEdit()->toPlainText(), c.text);
        EXPECT_EQ(kind, 0) << "made: the kind is back to 0";
        if (c.errorFor.isEmpty()) {
            EXPECT_TRUE(script.log.isEmpty()) << script.log.join('\n').toStdString();
        } else {
            ASSERT_EQ(script.log.size(), 1);
            EXPECT_TRUE(isFileError(script.log[0], newsFile(folder, c.errorFor)))
                << script.log[0].toStdString();
            EXPECT_TRUE(script.log[0].contains("нет такого файла")) << script.log[0].toStdString();
        }
    }
}

TEST(NewsWindow, OpensFromTheToolbarAsASingleChildWithItsParts) {
    ClientFolder folder(clientIni());
    ui::TMainForm& f = folder.start();
    putNews(folder, "news.rtf", "Новости склада");
    QTest::mouseClick(f.newsButton(), Qt::LeftButton);
    ui::TNewsForm* form = newsForm(f);
    ASSERT_NE(form, nullptr);
    QMdiSubWindow* sub = f.mdiChild(f.FindMDIChild("NewsForm"));
    EXPECT_EQ(sub->windowTitle(), "новости");
    EXPECT_TRUE(sub->isMaximized());
    EXPECT_EQ(f.mdiArea()->activeSubWindow(), sub);
    EXPECT_TRUE(f.newsButton()->isChecked());
    EXPECT_EQ(shown(form), "Новости склада");
    EXPECT_TRUE(form->richEdit()->isReadOnly());
    EXPECT_EQ(form->richEdit()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->richEdit()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    auto* b1 = form->findChild<QToolButton*>("ToolButton1");
    auto* b2 = form->findChild<QToolButton*>("ToolButton2");
    // Both lookups are checked before the labels are read, as findChild() gives nullptr for a name
    // it does not find.
    ASSERT_TRUE(b1 && b2);
    EXPECT_EQ(b1->text(), "Общие");
    // The trailing space belongs to the expected label.
    EXPECT_EQ(b2->text(), "Специально для Вас ");
    EXPECT_EQ(form->printAction()->text(), "Печать");

    // Again, from the hidden menu: the same window comes to the front.
    activateChild(f, "PriceForm");
    QMenu* test = hiddenTestMenu(f);
    ASSERT_NE(test, nullptr);
    // An action can be triggered from code even though its menu is hidden. Item 0 opens the news;
    // item 1 opens the bills.
    test->actions().value(0)->trigger();
    EXPECT_EQ(childrenNamed(f, "NewsForm"), 1);
    EXPECT_EQ(newsForm(f), form);
    EXPECT_EQ(f.mdiArea()->activeSubWindow(), sub);

    // Closed, it is gone.
    QPointer<ui::TNewsForm> gone(form);
    // The helper waits for the frame to be destroyed; the check after it makes sure that the form
    // inside went with it.
    closeChild(f, "NewsForm");
    EXPECT_TRUE(gone.isNull());
}

TEST(NewsWindow, TheButtonsShowTheirNewsAndIgnoreMissingFiles) {
    ClientFolder folder(clientIni());
    ui::TMainForm& f = folder.start();
    putNews(folder, "news.rtf", "общие");
    f.action(Act::OpenNews)->trigger();
    ui::TNewsForm* form = newsForm(f);
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(shown(form), "общие");
    // Without answers: none of the clicks below should raise a box, and the log is checked for
    // that at the end.
    DialogScript script;
    auto* personalButton = form->findChild<QToolButton*>("ToolButton2");
    auto* commonButton = form->findChild<QToolButton*>("ToolButton1");
    QTest::mouseClick(personalButton, Qt::LeftButton);
    EXPECT_EQ(shown(form), "общие") << "no personal news: the text stays";
    putNews(folder, kCode + ".rtf", "личные");
    QTest::mouseClick(personalButton, Qt::LeftButton);
    EXPECT_EQ(shown(form), "личные");
    // The personal text is on show at this point, so its staying put shows that the click was
    // ignored and the window not emptied.
    QFile::remove(newsFile(folder, "news.rtf"));
    QTest::mouseClick(commonButton, Qt::LeftButton);
    EXPECT_EQ(shown(form), "личные") << "no common news: the text stays";
    // The new wording differs from the first one, which proves that the click reads the file and
    // does not show a remembered text.
    putNews(folder, "news.rtf", "общие снова");
    QTest::mouseClick(commonButton, Qt::LeftButton);
    EXPECT_EQ(shown(form), "общие снова");
    EXPECT_TRUE(script.log.isEmpty()) << script.log.join('\n').toStdString();
}

TEST(NewsWindow, AFetchReplacesTheWindowAndItsKindHoldsUntilTheNextWindow) {
    ClientFolder folder(clientIni());
    ui::TMainForm& f = folder.start();
    putNews(folder, "news.rtf", "старые общие");
    f.action(Act::OpenNews)->trigger();
    // The pointer is tracked because the fetch is expected to destroy this window, and a plain
    // pointer could not tell.
    QPointer<ui::TNewsForm> before(newsForm(f));
    ASSERT_FALSE(before.isNull());

    // The fetch brought both files: the window is replaced and shows the personal news.
    writeFile(folder.data("Download/news.rtf"), news("новые общие"));
    writeFile(folder.data("Download/" + kCode + ".rtf"), news("новые личные"));
    // This local does not get in the way of ui::TNewsForm below: a name before :: is looked up
    // only among namespaces and types.
    engine::UserDialogs& ui = f;
    // InstallNews runs first, as the argument, and its result becomes the kind. The old window
    // must be gone when the call returns, so no wait follows.
    ui.showNewsWindow(engine::InstallNews(f.ini(), f.dm().folders()));
    EXPECT_TRUE(before.isNull()) << "the old window is closed";
    ASSERT_EQ(childrenNamed(f, "NewsForm"), 1);
    ui::TNewsForm* form = newsForm(f);
    EXPECT_EQ(shown(form), "новые личные");
    EXPECT_EQ(f.newsKind(), engine::PersonalNewsArrived);

    // Every activation reads the personal news again while the kind holds.
    QTest::mouseClick(form->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
    // The button's choice lasts only until the next activation while the kind holds: the common
    // text shown here gives way to the personal one below.
    EXPECT_EQ(shown(form), "новые общие");
    putNews(folder, kCode + ".rtf", "исправленные личные");
    // Another window has to come to the front first, because activating the window that is already
    // active would be no new activation.
    activateChild(f, "PriceForm");
    activateChild(f, "NewsForm");
    EXPECT_EQ(shown(form), "исправленные личные");
    EXPECT_EQ(f.newsKind(), engine::PersonalNewsArrived);

    // The next window made takes the kind and sets it back to 0: activations then keep the text.
    closeChild(f, "NewsForm");
    putNews(folder, "news.rtf", "общие");
    f.action(Act::OpenNews)->trigger();
    // The pointer is fetched anew, since the form it held was destroyed when the child closed.
    form = newsForm(f);
    EXPECT_EQ(shown(form), "исправленные личные");
    // The text alone would not show the reset, since kind 0 also prefers the personal news; this
    // check does.
    EXPECT_EQ(f.newsKind(), engine::NoNews);
    QTest::mouseClick(form->findChild<QToolButton*>("ToolButton1"), Qt::LeftButton);
    activateChild(f, "PriceForm");
    activateChild(f, "NewsForm");
    // The same switch to the price window and back replaced the button's text earlier; with the
    // kind at 0 the text survives it.
    EXPECT_EQ(shown(form), "общие");

    // A fetch without news: kind 0, the new window shows what is installed.
    ui.showNewsWindow(engine::InstallNews(f.ini(), f.dm().folders()));
    // The first install left nothing in Download for this second call to find.
    EXPECT_EQ(f.newsKind(), engine::NoNews);
    EXPECT_EQ(shown(newsForm(f)), "исправленные личные");
}

TEST(NewsWindow, AnUnreadableNewsFileOnActivationIsReportedAndTheTextStays) {
    ClientFolder folder(clientIni());
    ui::TMainForm& f = folder.start();
    // Only common news is fetched, so the kind ties later activations to news.rtf.
    writeFile(folder.data("Download/news.rtf"), news("общие"));
    engine::UserDialogs& ui = f;
    ui.showNewsWindow(engine::InstallNews(f.ini(), f.dm().folders()));
    ui::TNewsForm* form = newsForm(f);
    ASSERT_EQ(shown(form), "общие");
    ASSERT_EQ(f.newsKind(), engine::CommonNewsArrived);

    // The installed file is gone: each activation says so, and the text stays.
    QFile::remove(newsFile(folder, "news.rtf"));
    // A directory takes the file's name, so the path exists but cannot be read as a file.
    QDir().mkpath(newsFile(folder, "news.rtf"));
    // One answer is enough: leaving for the price window raises no box, only the return to the
    // news does.
    DialogScript script({"OK"});
    activateChild(f, "PriceForm");
    activateChild(f, "NewsForm");
    ASSERT_EQ(script.log.size(), 1);
    EXPECT_TRUE(isFileError(script.log[0], newsFile(folder, "news.rtf")))
        << script.log[0].toStdString();
    EXPECT_EQ(shown(form), "общие");
    // The error box must not cost the news window its place in front.
    EXPECT_EQ(f.mdiArea()->activeSubWindow(), f.mdiChild(f.FindMDIChild("NewsForm")));
}

TEST(NewsWindow, PrintAndSendButtonsFollowTheActiveWindow) {
    ClientFolder folder(clientIni());
    ui::TMainForm& f = folder.start();
    putNews(folder, "news.rtf", "общие");
    f.action(Act::OpenNews)->trigger();
    f.action(Act::OpenBills)->trigger();
    // From here on the local hides the helper news() in this test.
    ui::TNewsForm* news = newsForm(f);
    // The child is dereferenced unchecked, so the bills window must have been opened above.
    auto* bills = qobject_cast<ui::TBillsForm*>(f.mdiChild(f.FindMDIChild("BillsForm"))->widget());
    ASSERT_TRUE(news && bills);
    QSignalSpy newsPrint(news->printAction(), &QAction::triggered);
    QSignalSpy billsPrint(bills->printAction(), &QAction::triggered);
    QSignalSpy mainPrint(f.action(Act::Print), &QAction::triggered);
    QSignalSpy mainSend(f.action(Act::SendOrder), &QAction::triggered);
    // Counted apart from the spies: they show which action ran, this shows what it did. News and
    // bills are printed twice each, yet only two dialogs are expected.
    int printDialogs = 0;
    ModalAnswerer answer([&](QWidget* modal) {
        // The news window's print dialog and the order report: only which ran matters.
        if (qobject_cast<QPrintDialog*>(modal))
            ++printDialogs;
        // The slot is invoked by name because modal is a plain QWidget, and queued so that the
        // window closes after the handler has returned.
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        return true;
    });
    struct Step {
        const char* child;
        bool sendEnabled;
        // Each row raises exactly one print column by 1: the third row takes newsPrints from 0 to
        // 1 and leaves the other two at 1. mainSends grows only in the price window's rows.
        int newsPrints, billsPrints, mainPrints, mainSends;
    };
    // Each step activates a child and clicks both buttons; the counts are the totals so far.
    const Step steps[] = {
        {"PriceForm", true, 0, 0, 1, 1},
        // The send button keeps the price window's command, disabled with that window
        // inactive; the news window unbinds it.
        {"BillsForm", false, 0, 1, 1, 1},
        {"NewsForm", false, 1, 1, 1, 1},
        {"BillsForm", false, 1, 2, 1, 1},
        {"NewsForm", false, 2, 2, 1, 1},
        {"PriceForm", true, 2, 2, 2, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.child);
        activateChild(f, s.child);
        EXPECT_EQ(f.sendButton()->isEnabled(), s.sendEnabled);
        // Unlike the send button, the print button has to be usable with each of the three windows
        // in front.
        ASSERT_TRUE(f.printButton()->isEnabled());
        QTest::mouseClick(f.printButton(), Qt::LeftButton);
        if (f.sendButton()->isEnabled())
            QTest::mouseClick(f.sendButton(), Qt::LeftButton);
        EXPECT_EQ(newsPrint.count(), s.newsPrints);
        EXPECT_EQ(billsPrint.count(), s.billsPrints);
        EXPECT_EQ(mainPrint.count(), s.mainPrints);
        EXPECT_EQ(mainSend.count(), s.mainSends);
    }
    EXPECT_EQ(printDialogs, 2) << "the bills window's print does nothing";
}

TEST(BillsWindow, OpensFromTheHiddenMenuWithItsLayoutAndCommandsThatChangeNothing) {
    ClientFolder folder(clientIni());
    ui::TMainForm& f = folder.start();
    QMenu* test = hiddenTestMenu(f);
    ASSERT_NE(test, nullptr);
    QAction* item = test->actions().value(1);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "Счета");
    item->trigger();
    // Triggered a second time on purpose: the count below must still be 1.
    item->trigger();
    ASSERT_EQ(childrenNamed(f, "BillsForm"), 1);
    QMdiSubWindow* sub = f.mdiChild(f.FindMDIChild("BillsForm"));
    auto* bills = qobject_cast<ui::TBillsForm*>(sub->widget());
    ASSERT_NE(bills, nullptr);
    EXPECT_EQ(sub->windowTitle(), "счета");
    EXPECT_TRUE(sub->isMaximized());
    EXPECT_EQ(f.mdiArea()->activeSubWindow(), sub);

    // centred lists the column numbers whose headers are centred. Columns left out are checked
    // too: in the lines grid 0 to 2 and 8, GOOD, MADER, BATCH and GTD, must not be.
    struct Grid {
        QTableView* view;
        QStringList titles;
        std::vector<int> centred;
    };
    const Grid grids[] = {
        {bills->billsGrid(), {"DocNumber", "DocDate", "VAT", "Sum"}, {0, 1, 2, 3}},
        {bills->linesGrid(),
         {"GOOD", "MADER", "BATCH", "Q", "PRICE", "REESTR", "VAT", "SUM", "GTD"},
         {3, 4, 5, 6, 7}},
    };
    for (const Grid& g : grids) {
        QAbstractItemModel* m = g.view->model();
        EXPECT_EQ(m->rowCount(), 0);
        QStringList titles;
        for (int c = 0; c < m->columnCount(); ++c) {
            titles << m->headerData(c, Qt::Horizontal).toString();
            const bool centred =
                std::find(g.centred.begin(), g.centred.end(), c) != g.centred.end();
            // Compares two truth values, so a wrongly centred header fails as well as one that
            // should be centred and is not. A model that gives no alignment yields 0, which counts
            // as not centred.
            EXPECT_EQ(m->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt() ==
                          int(Qt::AlignCenter),
                      centred)
                << titles.back().toStdString();
        }
        // Comparing whole lists also checks the number and order of the columns, so a model with
        // too few cannot slip through the loop.
        EXPECT_EQ(titles, g.titles);
    }
    EXPECT_EQ(bills->linesGrid()->horizontalHeader()->sectionSize(0), 232);
    EXPECT_EQ(bills->linesGrid()->horizontalHeader()->sectionSize(1), 165);

    // Both questions, answered Yes, change nothing; the third button asks nothing.
    const auto files = QDir(folder.data("")).entryList(QDir::Files);
    // Two answers for three clicks: a question from the third button would show up as an extra
    // line in the log.
    DialogScript script({"Да", "Да"});
    auto* bar = bills->findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    // widgetForAction() finds the toolbar button made for the action, so the click takes the
    // user's path and not a direct trigger().
    QTest::mouseClick(bar->widgetForAction(bills->deleteAction()), Qt::LeftButton);
    QTest::mouseClick(bar->widgetForAction(bills->deleteAllAction()), Qt::LeftButton);
    QTest::mouseClick(bills->findChild<QToolButton*>("ToolButton3"), Qt::LeftButton);
    EXPECT_EQ(bills->deleteAllAction()->text(), "УдалитьВсе");
    // The double space is part of the expected question. The outer parentheses keep the macro from
    // splitting the braced list at its comma.
    EXPECT_EQ(script.log, (QStringList{f.applicationTitle() + ": Удалить  запись?",
                                       f.applicationTitle() + ": Удалить все записи?"}));
    EXPECT_EQ(bills->billsGrid()->model()->rowCount(), 0);
    EXPECT_EQ(bills->linesGrid()->model()->rowCount(), 0);
    EXPECT_EQ(QDir(folder.data("")).entryList(QDir::Files), files);
    EXPECT_EQ(childrenNamed(f, "BillsForm"), 1);
}

} // namespace pharm::test
