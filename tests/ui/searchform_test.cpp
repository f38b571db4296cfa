// The search dialog over the price list: every keystroke narrows the list to the rows in stock
// whose name or manufacturer contains the typed text.
#include "framefixture.h"
#include "mainform.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/table/table.h"
#include "searchform.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace pharm::test {
namespace {

const QStringList kInStock{"Аспирин упса", "Аскорбиновая кислота", "Парацетамол", "Глицин"};
const QStringList kAll{
    "Аспирин упса", "Аскорбиновая кислота", "Лизиноприл", "Парацетамол", "Диспирин", "Глицин"};

class SearchFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        f = &folder.start();
        t = &f->dm().MainTb;
        // Physical order, so that the rows read as written.
        t->setIndex(QString());
        QTest::keyClick(f, Qt::Key_F7);
        search = f->searchForm();
        ASSERT_TRUE(search->isVisible());
        EXPECT_TRUE(QTest::qWaitForWindowActive(search));
        edit = search->fragmentEdit();
    }

    ClientFolder folder;
    ui::TMainForm* f = nullptr;
    ui::TSearchForm* search = nullptr;
    QLineEdit* edit = nullptr;
    table::Table* t = nullptr;
};

TEST_F(SearchFormTest, TheDialogAsDesigned) {
    typeText(edit, "асп");
    saveArtifact(search, "search-dialog.png");
    edit->clear();
    EXPECT_EQ(search->windowTitle(), "Поиск по вхождению");
    EXPECT_TRUE(search->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(search->isModal());
    EXPECT_EQ(search->size(), QSize(268, 107));
    EXPECT_EQ(search->pos(), QPoint(1, 1));
    QStringList items;
    for (int i = 0; i < search->fieldBox()->count(); ++i)
        items << search->fieldBox()->itemText(i);
    EXPECT_EQ(items, QStringList({"Наименование", "Производитель"}));
    EXPECT_EQ(search->fieldBox()->currentIndex(), 0);
    EXPECT_EQ(search->focusWidget(), edit);
}

TEST_F(SearchFormTest, EveryKeystrokeNarrowsTheList) {
    struct Step {
        const char* what;
        int field; // -1: leave the box alone
        QString type;
        QStringList shown;
        QString editText;
    };
    const Step steps[] = {
        {"empty: every row in stock", -1, "", kInStock, ""},
        {"anywhere in the name, typed in lower case", -1, "сп", {"Аспирин упса"}, "СП"},
        {"a third letter", -1, "и", {"Аспирин упса"}, "СПИ"},
        {"the same text in the manufacturer names", 1, "", {}, "СПИ"},
        {"backspace twice", -1, "\b\b", {"Аспирин упса", "Парацетамол"}, "С"},
        {"manufacturer fragment", -1, "т", {"Парацетамол"}, "СТ"},
        {"back to the names", 0, "", {}, "СТ"},
        {"two new letters", -1, "\b\bиц", {"Глицин"}, "ИЦ"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.field >= 0)
            search->fieldBox()->setCurrentIndex(s.field);
        for (const QChar ch : s.type) {
            if (ch == '\b')
                QTest::keyClick(edit, Qt::Key_Backspace);
            else
                typeText(edit, QString(ch));
        }
        EXPECT_EQ(edit->text(), s.editText);
        EXPECT_EQ(shownNames(*t), s.shown);
        EXPECT_EQ(t->filter(), "Q > 0");
        EXPECT_TRUE(t->filtered());
    }
}

TEST_F(SearchFormTest, EscapeEmptiesAndClosesLeavingTheStockFilter) {
    typeText(edit, "асп");
    EXPECT_EQ(shownNames(*t), QStringList{"Аспирин упса"});
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(search->isVisible());
    EXPECT_EQ(edit->text(), "");
    // The record test is gone: the stock filter alone decides.
    EXPECT_EQ(shownNames(*t), kInStock);
    // Escape in the price grid switches filtering off (the price window does it so).
    t->setFiltered(false);
    EXPECT_EQ(shownNames(*t), kAll);
}

TEST_F(SearchFormTest, TheCloseBoxRemovesTheTestToo) {
    typeText(edit, "ГЛИ");
    EXPECT_EQ(shownNames(*t), QStringList{"Глицин"});
    search->close();
    EXPECT_FALSE(search->isVisible());
    EXPECT_EQ(edit->text(), "ГЛИ") << "only Escape empties the text";
    t->refresh();
    EXPECT_EQ(shownNames(*t), kInStock);
}

TEST_F(SearchFormTest, AnotherFilterReplacesTheStockFilterButTheFragmentStillApplies) {
    typeText(edit, "ИН");
    EXPECT_EQ(shownNames(*t), QStringList({"Аспирин упса", "Аскорбиновая кислота", "Глицин"}));
    // The group box of the price window sets its own filter, out of stock rows included.
    t->setFilter("FGroup='Анальгетики'");
    t->setFiltered(true);
    EXPECT_EQ(shownNames(*t), QStringList({"Аспирин упса", "Диспирин"}));
    // Escape in the grid: every row; the next keystroke brings the stock filter back.
    t->setFiltered(false);
    EXPECT_EQ(shownNames(*t), kAll);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(t->filter(), "Q > 0");
    EXPECT_TRUE(t->filtered());
    EXPECT_EQ(shownNames(*t), QStringList({"Аспирин упса", "Аскорбиновая кислота", "Глицин"}));
}

TEST_F(SearchFormTest, EnterHandsTheKeyboardBackToTheMainWindow) {
    typeText(edit, "АС");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == f; }));
    EXPECT_TRUE(search->isVisible()) << "the dialog stays open above it";
    EXPECT_EQ(shownNames(*t), QStringList({"Аспирин упса", "Аскорбиновая кислота"}));
}

TEST_F(SearchFormTest, AFailingSearchIsReportedAndTheNextKeystrokeSearchesAgain) {
    typeText(edit, "И");
    const QStringList before = shownNames(*t);
    // Another program cuts the list short: the header declares records the file no longer
    // holds, which the keystroke's refresh finds.
    const QString file = folder.data("price.dbf");
    QFile price(file);
    ASSERT_TRUE(price.open(QIODevice::ReadWrite));
    const QByteArray whole = price.readAll();
    ASSERT_TRUE(price.resize(whole.size() - 600));
    {
        DialogScript script({"OK"});
        typeText(edit, "Н");
        ASSERT_EQ(script.log.size(), 1) << script.log.join('\n').toStdString();
        EXPECT_TRUE(script.log.front().contains("price.dbf")) << script.log.front().toStdString();
    }
    EXPECT_EQ(edit->text(), "ИН");
    EXPECT_TRUE(search->isVisible());
    // The file whole again: the next keystroke shows the rows it asks for.
    ASSERT_TRUE(price.seek(0));
    ASSERT_EQ(price.write(whole), whole.size());
    price.close();
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(shownNames(*t), before);
    typeText(edit, "Н");
    EXPECT_EQ(shownNames(*t), QStringList({"Аспирин упса", "Аскорбиновая кислота", "Глицин"}));
}

TEST_F(SearchFormTest, ReopenedItSearchesNamesAgain) {
    search->fieldBox()->setCurrentIndex(1);
    EXPECT_EQ(search->searchField(), "Mader");
    QTest::keyClick(edit, Qt::Key_Escape);
    activate(*f);
    f->dm().Price().SearchText = "ГЛ";
    QTest::keyClick(f, Qt::Key_F7);
    ASSERT_TRUE(search->isVisible());
    EXPECT_EQ(search->searchField(), "Name");
    EXPECT_EQ(search->fieldBox()->currentIndex(), 0) << "the list says what is searched";
    EXPECT_EQ(f->dm().Price().SearchText, "");
    // OpenPrice switches filtering off.
    activate(*f);
    QTest::keyClick(f, Qt::Key_O, Qt::ControlModifier);
    EXPECT_FALSE(t->filtered());
}

} // namespace
} // namespace pharm::test
