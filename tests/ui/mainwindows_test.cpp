// The main window with the windows it opens: the archive window as a single child with its
// toolbar button pressed, the print and send buttons following the active child, the order
// report from F5, and an engine error in a command ending it with the Russian error box.
#include "export/exportform.h"
#include "framefixture.h"
#include "mainform.h"
#include "orders/ordersform.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "price/priceform.h"
#include "report/repform.h"

#include <QAction>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace pharm::test {
namespace {

// Counts the subwindows whose inner widget has the given object name, adding 0 or 1 for each. The
// widget() test must come first, since a QMdiSubWindow may hold no widget and objectName() would
// then be called on null. A result of 1 shows both that the child exists and that no duplicate was
// made.
int childrenNamed(ui::TMainForm& f, const QString& name) {
    int n = 0;
    for (QMdiSubWindow* w : f.mdiArea()->subWindowList())
        n += w->widget() && w->widget()->objectName() == name;
    return n;
}

using pharm::test::FileSizeLimit;

TEST(MainWindows, OldOrdersTwiceGivesOneArchiveWindowWithItsButtonPressed) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    QTest::mouseClick(f.archiveButton(), Qt::LeftButton);
    ASSERT_EQ(childrenNamed(f, "OrdersForm"), 1);
    ui::TOrdersForm* first = ordersWindow(f);
    ASSERT_NE(first, nullptr);
    // The frame is kept so that the checks after the second command can ask for this very
    // subwindow, not just for one with the same name.
    QMdiSubWindow* sub = f.mdiChild(f.FindMDIChild("OrdersForm"));
    EXPECT_EQ(sub->windowTitle(), "старые заказы");
    EXPECT_EQ(f.mdiArea()->activeSubWindow(), sub);
    EXPECT_TRUE(f.archiveButton()->isChecked());

    // The price window in front, then the archive again: the same window comes to the front.
    f.mdiArea()->setActiveSubWindow(f.mdiChild(f.FindMDIChild("PriceForm")));
    // The first opening was a click, the second goes through the action. The button must still be
    // down afterwards, so a command that merely toggled it would fail here.
    f.action(Act::OldOrders)->trigger();
    EXPECT_EQ(childrenNamed(f, "OrdersForm"), 1);
    // The count of 1 would also pass if the window had been closed and built anew; comparing the
    // pointer tells the two apart.
    EXPECT_EQ(ordersWindow(f), first);
    EXPECT_EQ(f.mdiArea()->activeSubWindow(), sub);
    EXPECT_TRUE(f.archiveButton()->isChecked());
    EXPECT_EQ(childrenNamed(f, "PriceForm"), 1);
}

TEST(MainWindows, PrintAndSendButtonsActOnTheActiveChild) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    QTest::mouseClick(f.archiveButton(), Qt::LeftButton);
    ui::TOrdersForm* orders = ordersWindow(f);
    ASSERT_NE(orders, nullptr);
    QSignalSpy archivePrint(orders->printAction(), &QAction::triggered);
    QSignalSpy mainPrint(f.action(Act::Print), &QAction::triggered);
    QSignalSpy archiveSend(orders->sendAction(), &QAction::triggered);
    QSignalSpy mainSend(f.action(Act::SendOrder), &QAction::triggered);
    // The last row goes back to the archive, so the buttons have to be rebound in both directions.
    // From the second row to the third, archivePrints goes from 1 to 2 while mainPrints stays at
    // 1.
    struct Step {
        const char* child;
        int archivePrints, mainPrints, archiveSends, mainSends;
    };
    // Each step activates a child and clicks both buttons; the counts are the totals so far.
    const Step steps[] = {
        {"OrdersForm", 1, 0, 1, 0},
        {"PriceForm", 1, 1, 1, 1},
        {"OrdersForm", 2, 1, 2, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.child);
        f.mdiArea()->setActiveSubWindow(f.mdiChild(f.FindMDIChild(s.child)));
        {
            // The report preview, the archive's questions and the send's messages are closed
            // unanswered: only which action ran matters here.
            DialogScript script;
            // The guard hides no failure: every step expects one more print and one more send, so
            // a button left disabled leaves its total one short.
            if (f.printButton()->isEnabled())
                QTest::mouseClick(f.printButton(), Qt::LeftButton);
            if (f.sendButton()->isEnabled())
                QTest::mouseClick(f.sendButton(), Qt::LeftButton);
        }
        EXPECT_EQ(archivePrint.count(), s.archivePrints);
        EXPECT_EQ(mainPrint.count(), s.mainPrints);
        EXPECT_EQ(archiveSend.count(), s.archiveSends);
        EXPECT_EQ(mainSend.count(), s.mainSends);
    }
}

TEST(MainWindows, PrintKeyShowsTheReportAndLeavesTheOrderOnlyViewOff) {
    std::vector<PriceRow> rows = sampleRows();
    // Two rows are ordered, three units in all. The report is expected to have 2 rows, so it
    // counts rows and not quantities.
    rows[0].order = 2;
    rows[3].order = 1;
    ClientFolder folder(todaysPriceIni(), rows);
    // The script must stand ready before start(), because a modal question blocks the call that
    // raises it. The pointer lets it end before the test does.
    auto start = std::make_unique<DialogScript>(std::deque<QString>{"Работать с ним"});
    ui::TMainForm& f = folder.start();
    start.reset();
    activate(f);
    QTest::keyClick(&f, Qt::Key_F3);
    // Asserted so that the false expected after F5 proves a change and not a view that was never
    // on.
    ASSERT_TRUE(f.dm().Price().OrderView);

    QString title;
    // No report can have -1 rows, so a report that never opened is told apart from an empty one.
    int reportRows = -1;
    // Runs while the F5 key click is still inside the modal loop. The captured locals are declared
    // before the answerer and so outlive it.
    ModalAnswerer answer([&](QWidget* modal) {
        auto* report = qobject_cast<ui::TRepForm*>(modal);
        if (!report)
            return false;
        title = report->data().headline;
        reportRows = int(report->data().rows.size());
        // Queued, so the report closes from the event loop after this handler has returned, not
        // while it is still at work on the window.
        QMetaObject::invokeMethod(report, &QDialog::reject, Qt::QueuedConnection);
        return true;
    });
    QTest::keyClick(&f, Qt::Key_F5);
    EXPECT_EQ(reportRows, 2) << "the two ordered rows";
    EXPECT_FALSE(title.isEmpty());
    EXPECT_FALSE(f.dm().Price().OrderView);
    EXPECT_TRUE(f.dm().Price().HasOrder()) << "printing keeps the order";
}

TEST(MainWindows, ExportItemAndAutomaticExportOpenTheDialogWithThePriceGridDetached) {
    ClientFolder folder;
    ui::TMainForm& f = folder.start();
    auto* grid = f.priceForm()->findChild<QTableView*>();
    ASSERT_NE(grid, nullptr);
    const int rows = grid->model()->rowCount();
    ASSERT_EQ(rows, 6);
    // The defaults describe a dialog that never opened, so a run in which the handler is not
    // reached fails the checks.
    struct Seen {
        bool dialog = false;
        bool gridHidden = false;
        bool autoRun = false;
        int gridRows = -1;
    };
    Seen seen;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* form = qobject_cast<ui::TExportForm*>(modal);
        if (!form)
            return false;
        // Sampled while the dialog is open, because the grid is attached again by the time the
        // command returns. The values follow the order of the members in Seen.
        seen = {true, grid->isHidden(), form->autoRun(), grid->model()->rowCount()};
        // Closed before the automatic start's 500 ms are over.
        QTimer::singleShot(0, form, [form] { form->closeButton()->click(); });
        return true;
    });
    f.exportItem()->trigger();
    EXPECT_TRUE(seen.dialog);
    EXPECT_TRUE(seen.gridHidden);
    EXPECT_EQ(seen.gridRows, 0) << "the grid shows nothing of the list while detached";
    EXPECT_FALSE(seen.autoRun);
    EXPECT_FALSE(grid->isHidden()) << "attached again once the dialog is closed";
    EXPECT_EQ(grid->model()->rowCount(), rows);

    // Cleared so that the second run cannot pass on what the first one saw.
    seen = {};
    // Goes through the engine's interface instead of the menu item; autoRun is the one value
    // expected to differ between the two ways in.
    static_cast<engine::UserDialogs&>(f).showAutoExport();
    EXPECT_TRUE(seen.dialog);
    EXPECT_TRUE(seen.gridHidden);
    EXPECT_EQ(seen.gridRows, 0);
    EXPECT_TRUE(seen.autoRun);
    EXPECT_FALSE(grid->isHidden());
    EXPECT_EQ(grid->model()->rowCount(), rows);
}

TEST(MainWindows, AnEngineErrorEndsTheCommandWithTheRussianBoxAndTheProgramGoesOn) {
    std::vector<PriceRow> rows = sampleRows();
    rows[0].order = 2;
    ClientFolder folder(todaysPriceIni(), rows);
    auto start = std::make_unique<DialogScript>(std::deque<QString>{"Работать с ним"});
    ui::TMainForm& f = folder.start();
    start.reset();
    activate(f);
    {
        DialogScript script({"Да", "OK"});
        // The cap is the present size of OrdersT.dbf in bytes, and the message expected below
        // shows that OrdersT.cdx is the file that runs into it. Such a limit holds for the whole
        // process, hence the narrow block around it.
        FileSizeLimit limit{rlim_t(QFileInfo(folder.data("OrdersT.dbf")).size())};
        QTest::keyClick(&f, Qt::Key_Delete, Qt::ControlModifier);
        // Asserted before the log is indexed, since reading past its end is undefined.
        ASSERT_EQ(script.log.size(), 2) << script.log.join('\n').toStdString();
        EXPECT_EQ(script.log[0], "Вопрос: Поместить в неотправленные?");
        EXPECT_TRUE(script.log[1].startsWith("Ошибка: Не удалось прочитать или записать файл " +
                                             folder.data("OrdersT.cdx") + ": файл слишком велик."))
            << script.log[1].toStdString();
    }
    // The command ended there: the order is kept, and the next command runs as usual.
    EXPECT_TRUE(f.dm().Price().HasOrder());
    EXPECT_TRUE(f.isVisible());
    activate(f);
    // Answered No, the same command ends with no order, whereas the failed Yes above kept it.
    DialogScript script({"Нет"});
    QTest::keyClick(&f, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(script.log, QStringList({"Вопрос: Поместить в неотправленные?"}));
    EXPECT_FALSE(f.dm().Price().HasOrder());
}

} // namespace
} // namespace pharm::test
