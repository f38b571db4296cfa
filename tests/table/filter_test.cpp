// Filter expressions: the filters the client sets, the comparisons they rely on, and the errors
// of bad ones.
#include "pharm/table/table.h"
#include "tablehelpers.h"
#include "testsupport.h"

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::table;
using pharm::test::TempDir;
using Recs = std::vector<std::uint32_t>;

namespace {

class Filters : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("f.dbf");
        createTable(path_, Format::FoxPro2,
                    QStringList{"FGROUP;C;10;0", "ORDER;N;5;0", "Q;N;8;2", "NEW;L;1;0",
                                "BESTBEFORE;C;5;0", "INTNUMBER;N;8;0", "SENT;L;1;0", "D;D;8;0"});
        struct Row {
            const char* group;
            const char* order; // raw text; "" for blank
            double q;
            const char* fresh;
            const char* best;
            int number;
            const char* sent;
            QDate d;
        } rows[] = {
            {"A", "3", 5, "T", "43001", 1, "T", QDate(2024, 1, 1)},
            {"AB", "", 0, "F", "12.25", 2, "F", QDate(2023, 6, 30)},
            {"Анальгет", "0", -1.5, "", "  900", 3, "", QDate()},
            {"", "12", 0.01, "T", "", 4, "T", QDate(2024, 1, 2)},
            {"a", "-2", 100, "F", "50000", 5, "F", QDate(1999, 12, 31)},
            {"O'Brien", "1", 1, "T", "x", 6, "T", QDate(2024, 1, 1)},
        };
        Table t;
        t.open(path_);
        for (const Row& r : rows) {
            t.append();
            t.setText(u"FGROUP", QString::fromUtf8(r.group));
            t.setText(u"ORDER", r.order);
            t.setNumber(u"Q", r.q);
            t.setText(u"NEW", r.fresh);
            t.setText(u"BESTBEFORE", r.best);
            t.setInteger(u"INTNUMBER", r.number);
            t.setText(u"SENT", r.sent);
            t.setDate(u"D", r.d);
            t.post();
        }
    }

    Recs shown(const QString& expr) {
        Table t;
        t.open(path_);
        t.setFilter(expr);
        t.setFiltered(true);
        return test::walk(t);
    }

    TempDir dir_;
    QString path_;
};

} // namespace

TEST_F(Filters, TheClientsFiltersShowWhatTheyShould) {
    struct Case {
        const char* expr;
        Recs shown;
    } cases[] = {
        {"order > 0", {1, 4, 6}},
        {"Order>0", {1, 4, 6}},
        {"ORDER<=0", {2, 3, 5}}, // a blank number is 0
        {"FGroup='A'", {1}},     // not "AB", not "a"
        {"FGroup=\"AB\"", {2}},
        {"FGroup='Анальгет'", {3}},
        {"FGroup='O''Brien'", {6}}, // the price window doubles an embedded quote
        {"FGroup=''", {4}},
        {"FGroup='A   '", {1}}, // trailing blanks do not count
        {"New=.T.", {1, 4, 6}},
        {"new = .f.", {2, 3, 5}},         // a blank logical reads false
        {"(BestBefore > 43000)", {1, 5}}, // a character field's leading number
        {"BESTBEFORE < 1000", {2, 3, 4, 6}},
        {"Q > 0", {1, 4, 5, 6}},
        {"sent=.T.", {1, 4, 6}},
        {"Sent<>.T.", {2, 3, 5}}, // a blank logical is not true
        {"IntNumber<0", {}},
        {"IntNumber<0 .OR. IntNumber=4", {4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(QString::fromUtf8(c.expr)), c.shown) << c.expr;
}

TEST_F(Filters, OperatorsPrecedenceAndTypes) {
    struct Case {
        const char* expr;
        Recs shown;
    } cases[] = {
        {"ORDER = 3 .AND. Q = 5", {1}},
        {"ORDER = 3 .OR. ORDER = 12 .AND. Q > 1", {1}}, // .AND. binds tighter
        {"(ORDER = 3 .OR. ORDER = 12) .AND. Q < 1", {4}},
        {".NOT. New", {2, 3, 5}},
        {"!(ORDER > 0) .AND. .NOT. FGROUP = 'AB'", {3, 5}},
        {"ORDER # 0 .AND. ORDER != 1 .AND. ORDER <> -2", {1, 4}},
        {"ORDER >= -2 .AND. ORDER < -1", {5}},
        {"Q = 0.01", {4}},
        {"Q > -1.6 .AND. Q < -1.4", {3}},
        {"Q > .5", {1, 5, 6}},
        {"'Б' $ FGROUP", {}},
        {"'B' $ FGROUP", {2, 6}},
        {"FGROUP > 'A' .AND. FGROUP < 'B'", {2}}, // "AB" only: bytes order, "a" is above "B"
        {"FGROUP >= 'a'", {3, 5}},                // Cyrillic bytes sort above Latin
        {"D = '20240101'", {1, 6}},
        {"D > '20231231' .AND. D < '20240102'", {1, 6}},
        {"D = ''", {3}},
        {"ORDER = '3'", {1}}, // a text compared with a number is read as a number
        {"NEW", {1, 4, 6}},
        {".T.", {1, 2, 3, 4, 5, 6}},
        {"FGROUP == 'A'", {1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shown(QString::fromUtf8(c.expr)), c.shown) << c.expr;
}

TEST_F(Filters, BadExpressionsAreRefusedAndKeepTheOldFilter) {
    Table t;
    t.open(path_);
    t.setFilter("ORDER > 0");
    t.setFiltered(true);
    for (const char* expr : {"NOSUCH > 0", "ORDER >", "ORDER > 0 .AND.", "(ORDER > 0", "ORDER > 0)",
                             "'abc", "ORDER", "NEW = 1", "NEW < .T.", "ORDER $ 'x'", ".NOT. ORDER",
                             ".MAYBE.", "ORDER @ 1", "ORDER > 0 ORDER", "- 'x' = ORDER"}) {
        try {
            t.setFilter(expr);
            ADD_FAILURE() << "accepted " << expr;
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Usage);
            EXPECT_NE(e.message().indexOf(QString::fromUtf8(expr)), -1) << e.what();
            EXPECT_NE(e.message().indexOf(path_), -1) << e.what();
        }
        EXPECT_EQ(t.filter(), "ORDER > 0");
    }
    EXPECT_EQ(test::walk(t), (Recs{1, 4, 6}));
    // Set while closed, the filter is compiled at open; a bad one fails the open.
    Table closed;
    closed.setFilter("NOSUCH = 1");
    EXPECT_THROW(closed.open(path_), Error);
    EXPECT_FALSE(closed.isOpen());
    closed.setFilter("new");
    closed.setFiltered(true);
    closed.open(path_);
    EXPECT_EQ(test::walk(closed), (Recs{1, 4, 6}));
}

// Parsing and evaluation recurse: an expression nested beyond any real filter is refused instead
// of running out of stack (found through the filter fuzz target).
TEST_F(Filters, DeepNestingIsRefusedNotOverflowingTheStack) {
    const int n = 100000;
    const QString parens = QString(n, '(') + "ORDER > 0" + QString(n, ')');
    const QString nots = QString(".NOT. ").repeated(n) + "NEW";
    QStringList terms;
    for (int i = 0; i < n; ++i)
        terms << QStringLiteral("INTNUMBER = %1").arg(i);
    const QString chain = terms.join(" .OR. ");
    for (const QString& expr : {parens, nots, chain}) {
        Table t;
        t.open(path_);
        try {
            t.setFilter(expr);
            ADD_FAILURE() << "accepted " << expr.left(40).toStdString();
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::Usage);
        }
    }
    // Within the bounds they work as usual.
    EXPECT_EQ(shown(QString(50, '(') + "ORDER > 0" + QString(50, ')')), (Recs{1, 4, 6}));
    EXPECT_EQ(shown(QString(".NOT. ").repeated(50) + "NEW"), (Recs{1, 4, 6}));
    EXPECT_EQ(shown(terms.mid(0, 500).join(" .OR. ")), (Recs{1, 2, 3, 4, 5, 6}));
}

TEST_F(Filters, SwitchingOffKeepsTheText) {
    Table t;
    t.open(path_);
    t.setFilter("order > 0");
    EXPECT_EQ(test::walk(t).size(), 6u) << "set but not switched on";
    t.setFiltered(true);
    EXPECT_EQ(test::walk(t).size(), 3u);
    t.setFiltered(false);
    EXPECT_EQ(t.filter(), "order > 0");
    EXPECT_EQ(test::walk(t).size(), 6u);
    t.setFilter("");
    t.setFiltered(true);
    EXPECT_EQ(test::walk(t).size(), 6u) << "an empty expression shows everything";
}

TEST_F(Filters, NestingUpToTheCapIsEvaluated) {
    Table t;
    t.open(path_);
    // 199 levels of parentheses and 98 of "!" still make a filter; past 200 levels it is refused.
    t.setFilter(QString(199, '(') + "ORDER > 0" + QString(199, ')'));
    t.setFiltered(true);
    EXPECT_EQ(t.shownCount(), 3u);
    t.setFilter(QString(98, '!') + "(ORDER > 0)");
    EXPECT_EQ(t.shownCount(), 3u);
    EXPECT_THROW(t.setFilter(QString(201, '(') + "ORDER > 0" + QString(201, ')')), Error);
}
