// A stand-in for the price window until the real one arrives: a grid on nothing, and the
// duties towards the main window that the real window has (activation, the prompt on closing).
#include "price/priceform.h"

#include "mainframe.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"

#include <QAction>
#include <QCloseEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace pharm::ui {

// The main frame drives this window: activation enables the frame's order actions, binds its print
// and send buttons and refreshes the total, and deactivation disables those actions again. Order
// state is read through the frame's data module, not kept here. The frame pointer is borrowed, so
// the frame must outlive the form, while Qt parenting owns the grid.
struct TPriceForm::Impl {
    MainFrame* frame = nullptr;
    QTableView* grid = nullptr;
};

TPriceForm::TPriceForm(MainFrame& frame, QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>()) {
    d->frame = &frame;
    setObjectName(QStringLiteral("PriceForm"));
    setWindowTitle(QStringLiteral("прайс лист"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    d->grid = new QTableView(this);
    d->grid->setObjectName(QStringLiteral("MainDBGrid"));
    layout->addWidget(d->grid);
}

// Defaulted here because unique_ptr needs the complete Impl to delete it.
TPriceForm::~TPriceForm() = default;

QString TPriceForm::addressText() const {
    return {};
}

QStringList TPriceForm::messageLines() const {
    return {};
}

void TPriceForm::detachGrid() {
    // Hiding keeps the widget and its settings, so attachGrid only has to show it again.
    d->grid->hide();
}

void TPriceForm::attachGrid() {
    d->grid->show();
}

void TPriceForm::resetGroupBox() {}

void TPriceForm::RefreshHeader() {
    engine::TDM& dm = d->frame->dm();
    dm.Price().ShowOrderTotal(dm.CustInfo());
}

void TPriceForm::FormActivate() {
    d->frame->action(MainFrame::Act::ViewOrder)->setEnabled(true);
    d->frame->action(MainFrame::Act::SendOrder)->setEnabled(true);
    d->frame->bindPrintButton(d->frame->action(MainFrame::Act::Print));
    d->frame->bindSendButton(d->frame->action(MainFrame::Act::SendOrder));
    d->grid->setFocus();
    RefreshHeader();
}

// The button bindings made on activation stay in place.
void TPriceForm::FormDeactivate() {
    d->frame->action(MainFrame::Act::ViewOrder)->setEnabled(false);
    d->frame->action(MainFrame::Act::SendOrder)->setEnabled(false);
}

void TPriceForm::closeEvent(QCloseEvent* event) {
    if (d->frame->dm().Price().HasOrder())
        d->frame->dialogs().showUnsentOrderPrompt(engine::UserDialogs::UnsentOrderPrompt::Closing);
    // Accepted with or without an order, so the prompt cannot keep the window open.
    event->accept();
}

} // namespace pharm::ui
