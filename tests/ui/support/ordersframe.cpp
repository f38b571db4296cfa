/*
 * Builds a frame over a started program folder for tests of child windows, and fills its archive
 * tables with orders written field by field.
 */
#include "ordersframe.h"

#include "pharm/table/table.h"

#include <QAction>

namespace pharm::test::orders {

TestFrame::TestFrame(const QString& ini, bool start)
    : program(ini)
    , main(std::make_unique<QWidget>()) {
    if (start)
        program.start();
}

TestFrame::~TestFrame() {
    // The widget and the actions it owns go while the program still runs; left to member
    // destruction, they would outlive stop().
    main.reset();
    program.stop();
}

QAction* TestFrame::action(Act act) const {
    // Actions are made on first request and cached, so repeated calls for one act return the same
    // object.
    auto& a = actions_[act];
    if (!a)
        a = new QAction(main.get());
    return a;
}

void addArchivedOrder(engine::TDM& dm, int intNumber, const QString& number, const QDate& date,
                      double sum, bool sent, const std::vector<ArchivedLine>& lines,
                      const QString& text) {
    table::Table& h = dm.OrdersHTb;
    // The header filter is lifted for the writes and put back before the refresh.
    const bool filtered = h.filtered();
    h.setFiltered(false);
    h.append();
    h.setInteger(u"IntNumber", intNumber);
    h.setText(u"Number", number);
    h.setDate(u"Date", date);
    h.setNumber(u"Sum", sum);
    h.setText(u"Text", text);
    h.setInteger(u"Delay", 7);
    h.setBoolean(u"Sent", sent);
    h.post();
    table::Table& t = dm.OrdersTTb;
    int n = 0;
    for (const ArchivedLine& l : lines) {
        t.append();
        t.setInteger(u"IntNumber", intNumber);
        // Numbers lines from 1 within the order: order 12 gives 1201, then 1202.
        t.setText(u"MedicCode", QString::number(intNumber * 100 + ++n));
        t.setText(u"Name", l.name);
        t.setText(u"Mader", l.mader);
        t.setNumber(u"Price", l.price);
        t.setNumber(u"Q", l.q);
        t.post();
    }
    h.setFiltered(filtered);
    h.refresh();
}

} // namespace pharm::test::orders
