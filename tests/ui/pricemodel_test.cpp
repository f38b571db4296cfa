// The price grid's model without widgets: the engine's price view as rows, read on demand,
// following the view's notifications, checked by QAbstractItemModelTester all along.
#include "models/pricemodel.h"
#include "pharm/engine/price.h"
#include "pricefixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pharm::test {
namespace {

using ui::PriceModel;

std::vector<PriceRow> rows() {
    // Physical order differs from name order on purpose.
    return {
        priceRow("ЦИТРАМОН", "Дальхимфарм", 10.125, std::nullopt, 10, "B"),
        priceRow("АСПИРИН", "Байер", 12.50, 2, 300, "A"),
        priceRow("НОШПА", "Хиноин", 3.20, 1, 5, "B"),
        priceRow("АНАЛЬГИН", "Фармстандарт", 8.00, std::nullopt, 0, "A"),
    };
}

class PriceModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        program.folders.createWorkingFolders();
        program.folders = engine::Folders::forProgram(program.folders.exePath);
        writePriceTable(program.data("price.dbf"), rows());
        setPriceField(program.data("price.dbf"), 3, "COLOR", 9);
        program.start();
        model = std::make_unique<PriceModel>(program.dm());
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    void TearDown() override {
        tester.reset();
        model.reset();
        program.stop();
    }
    engine::TPrice& price() const { return program.price(); }
    QString cell(int row, int column) const { return model->index(row, column).data().toString(); }
    QStringList names() const {
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << cell(r, PriceModel::Name);
        return out;
    }

    Program program{priceDateLine(QDate::currentDate()) + "[Settings]\r\nDiscount=10\r\n"};
    std::unique_ptr<PriceModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(PriceModelTest, RowsAreTheViewsRecordsInItsOrderWithTheirCalculatedCells) {
    EXPECT_EQ(names(), (QStringList{"АНАЛЬГИН", "АСПИРИН", "НОШПА", "ЦИТРАМОН"}));
    EXPECT_EQ(model->recordAt(0), 4u);
    EXPECT_EQ(model->rowOfRecord(1), 3);
    // Discount 10, markup 30: 10.125 -> 911.25 hundredths -> 9.11; 11.843 shown as 11.84.
    const int c = 3;
    EXPECT_EQ(cell(c, PriceModel::Price), "9,11");
    EXPECT_EQ(cell(c, PriceModel::With30), "11,84");
    EXPECT_EQ(cell(c, PriceModel::Reestr), "10,13");
    EXPECT_EQ(cell(c, PriceModel::Stock), "10");
    EXPECT_EQ(cell(c, PriceModel::Order), "");
    EXPECT_EQ(cell(c, PriceModel::Sum), "");
    EXPECT_EQ(cell(c, PriceModel::Code), "0001");
    EXPECT_EQ(cell(c, PriceModel::Box), "10");
    EXPECT_EQ(cell(c, PriceModel::Vat), "10");
    EXPECT_EQ(cell(c, PriceModel::Group), "B");
    // АСПИРИН: 12.50 -> 11.25, two of them.
    EXPECT_EQ(cell(1, PriceModel::Order), "2");
    EXPECT_EQ(cell(1, PriceModel::Sum), "22,50");
    EXPECT_TRUE(model->index(1, 0).data(PriceModel::OrderedRole).toBool());
    EXPECT_FALSE(model->index(0, 0).data(PriceModel::OrderedRole).toBool());
    EXPECT_EQ(model->index(2, 5).data(PriceModel::ColorRole).toInt(), 9);
    EXPECT_TRUE(model->index(0, PriceModel::Order).flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(model->index(0, PriceModel::Name).flags() & Qt::ItemIsEditable);
    EXPECT_EQ(model->headerData(PriceModel::With30, Qt::Horizontal).toString(), "Цена+30");
}

TEST_F(PriceModelTest, FilterIndexAndRefreshRebuildTheRows) {
    table::Table& tb = program.dm().MainTb;
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    tb.setFilter("FGroup='A'");
    tb.setFiltered(true);
    EXPECT_EQ(names(), (QStringList{"АНАЛЬГИН", "АСПИРИН"}));
    price().SetSortIndex("Mader");
    EXPECT_EQ(names(), (QStringList{"АСПИРИН", "АНАЛЬГИН"}));
    EXPECT_EQ(model->rowOfRecord(3), -1); // НОШПА is not shown
    tb.setFiltered(false);
    EXPECT_EQ(names(), (QStringList{"АСПИРИН", "ЦИТРАМОН", "АНАЛЬГИН", "НОШПА"}));
    EXPECT_GE(resets.size(), 3);
    // A new markup is read when the view is refreshed.
    program.dm().CustInfo().SetMarkUp(20);
    price().RefreshPrice();
    EXPECT_EQ(cell(0, PriceModel::With30), "13,50"); // 11.25 * 1.2
}

TEST_F(PriceModelTest, HeldResetsRebuildOnceOnRelease) {
    table::Table& tb = program.dm().MainTb;
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    model->holdResets();
    model->holdResets();
    tb.setFilter("FGroup='B'");
    tb.setFiltered(true);
    price().SetSortIndex("Mader");
    model->releaseResets();
    EXPECT_TRUE(resets.isEmpty());
    model->releaseResets();
    ASSERT_EQ(resets.size(), 1);
    EXPECT_EQ(names(), (QStringList{"ЦИТРАМОН", "НОШПА"}));
    // Nothing changed while held: nothing to rebuild.
    model->holdResets();
    model->releaseResets();
    EXPECT_EQ(resets.size(), 1);
}

TEST_F(PriceModelTest, ARecordWrittenThroughAnyViewRepaintsItsRow) {
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // Through the ordered rows, another view of the file.
    price().ClearOrder();
    ASSERT_FALSE(changed.isEmpty());
    QSet<int> rowsChanged;
    for (const QList<QVariant>& args : changed)
        rowsChanged << args[0].toModelIndex().row();
    EXPECT_TRUE(rowsChanged.contains(1));
    EXPECT_TRUE(rowsChanged.contains(2));
    EXPECT_EQ(cell(1, PriceModel::Order), "");
    EXPECT_EQ(cell(1, PriceModel::Sum), "");
    // Through the model: SetOrderQty on the row's record, the engine's rules follow.
    changed.clear();
    EXPECT_TRUE(model->setData(model->index(0, PriceModel::Order), 3));
    EXPECT_EQ(program.ui.calls("dialog:"),
              QStringList{"dialog: На складе нет нужного\n\rколичества [information]"});
    EXPECT_EQ(cell(0, PriceModel::Order), ""); // stock 0
    EXPECT_TRUE(model->setData(model->index(3, PriceModel::Order), 4));
    EXPECT_EQ(cell(3, PriceModel::Order), "4");
    EXPECT_EQ(cell(3, PriceModel::Sum), "36,44");
    EXPECT_FALSE(model->setData(model->index(3, PriceModel::Order), "четыре"));
    EXPECT_FALSE(model->setData(model->index(3, PriceModel::Name), 4));
    EXPECT_EQ(cell(3, PriceModel::Order), "4");
    EXPECT_TRUE(model->setData(model->index(3, PriceModel::Order), QVariant()));
    EXPECT_EQ(cell(3, PriceModel::Order), "");
    EXPECT_FALSE(changed.isEmpty());
}

// A reset reports the view's current row, found by looking along the rows; the lookups after
// it use the map made then: both give the same rows, and -1 for a record not shown.
TEST_F(PriceModelTest, EveryLookupAfterAResetFindsTheRowOfARecord) {
    table::Table& tb = program.dm().MainTb;
    tb.setFilter("Q > 0");
    tb.setFiltered(true);
    const std::uint32_t absent = 4; // out of stock
    const int rows = model->rowCount();
    ASSERT_EQ(rows, 3);
    QSignalSpy moved(model.get(), &PriceModel::engineRowChanged);
    for (int current = 0; current < rows; ++current) {
        SCOPED_TRACE(current);
        ASSERT_TRUE(tb.gotoRecord(model->recordAt(current)));
        moved.clear();
        tb.refresh(); // the model resets and reports the row it stands on
        ASSERT_FALSE(moved.isEmpty());
        EXPECT_EQ(moved.front()[0].toInt(), current);
        for (int row = 0; row < rows; ++row)
            EXPECT_EQ(model->rowOfRecord(model->recordAt(row)), row);
        EXPECT_EQ(model->rowOfRecord(absent), -1);
        EXPECT_EQ(model->rowOfRecord(0), -1);
        EXPECT_EQ(model->rowOfRecord(tb.recordCount() + 1), -1);
    }
}

TEST_F(PriceModelTest, TheCurrentRowIsKeptInStepBothWays) {
    table::Table& tb = program.dm().MainTb;
    QSignalSpy moved(model.get(), &PriceModel::engineRowChanged);
    model->setCurrentRow(2);
    EXPECT_EQ(tb.text(u"NAME"), "НОШПА");
    EXPECT_EQ(model->engineRow(), 2);
    QCoreApplication::processEvents();
    moved.clear();
    // A walk through the whole view is reported once, where it ends.
    for (tb.first(); !tb.eof(); tb.next()) {
    }
    price().SearchByName(QChar(u'а'));
    EXPECT_TRUE(moved.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0][0].toInt(), 0);
    // Setting the row the view stands on again moves nothing and reports nothing.
    moved.clear();
    model->setCurrentRow(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(moved.isEmpty());
}

TEST_F(PriceModelTest, ADetachedModelShowsNoRowAndIgnoresTheView) {
    table::Table& tb = program.dm().MainTb;
    model->detach();
    EXPECT_EQ(model->rowCount(), 0);
    QSignalSpy moved(model.get(), &PriceModel::engineRowChanged);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    tb.setFilter("FGroup='B'");
    tb.setFiltered(true);
    tb.last();
    price().SetOrderQty(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_TRUE(changed.isEmpty());
    model->attach();
    EXPECT_EQ(names(), (QStringList{"НОШПА", "ЦИТРАМОН"}));
    EXPECT_EQ(model->engineRow(), 1);
    EXPECT_EQ(cell(1, PriceModel::Order), "1");
    // A closed view (a price installation) is an empty model.
    price().ClosePrice();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->engineRow(), -1);
}

} // namespace
} // namespace pharm::test
