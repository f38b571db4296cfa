/*
 * Plays the main window for the price window and the engine. It owns the settings and the data
 * module, passes itself to the latter as its dialogs, and turns the engine's requests into message
 * boxes, status labels and calls on the price form. Construction wires the actions and the MDI
 * area, and start() then runs the data module's start-up. The price window is tracked by a guarded
 * pointer, so requests for it do nothing or return empty values once it is destroyed.
 */
#include "testframe.h"

#include "pharm/engine/price.h"
#include "price/priceform.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QStatusBar>

namespace pharm::test {

TestFrame::TestFrame(const engine::Folders& folders) {
    ini_ = std::make_unique<IniFile>(folders.inProgram(QStringLiteral("Options.ini")));
    // Receives references to the settings and to this frame, so ini_ has to be made first and both
    // must outlive it.
    dm_ = std::make_unique<engine::TDM>(*ini_, folders, *this);
    setWindowTitle(QStringLiteral("Программа электронного заказа"));
    mdi_ = new QMdiArea(this);
    setCentralWidget(mdi_);
    for (int i = 0; i < 3; ++i) {
        panels_[i] = new QLabel(this);
        panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        // The first two panels keep a width of 200; the third has stretch 1 and takes the
        // remaining room.
        if (i < 2)
            panels_[i]->setFixedWidth(200);
        statusBar()->addWidget(panels_[i], i == 2 ? 1 : 0);
    }
    const std::pair<Act, const char16_t*> names[] = {
        {Act::GetPrice, u"Получить прайс"},
        {Act::OpenPrice, u"Открыть прайс"},
        {Act::ViewOrder, u"Заказ"},
        {Act::SendOrder, u"Отправить"},
        {Act::Print, u"Печать"},
        {Act::DelOrder, u"Удалить"},
        {Act::OldOrders, u"Старые"},
        {Act::Search, u"Поиск"},
        {Act::ShowOptions, u"Настройки"},
        {Act::OpenNews, u"Новости"},
        {Act::OpenBills, u"Счета"},
        {Act::OnlyNew, u"Только новые"},
        {Act::Expiered, u"С истекающим сроком годности"},
        {Act::HelpFile, u"Помощь"},
        {Act::About, u"О программе ..."},
    };
    for (const auto& [act, caption] : names) {
        auto* a = new QAction(QString::fromUtf16(caption), this);
        actions_[act] = a;
        addAction(a);
    }
    actions_[Act::ViewOrder]->setEnabled(false);
    actions_[Act::SendOrder]->setEnabled(false);
    actions_[Act::OnlyNew]->setCheckable(true);
    actions_[Act::Expiered]->setCheckable(true);
    connect(actions_[Act::ViewOrder], &QAction::triggered, this,
            [this] { dm_->Price().SetOrderView(true); });
    connect(actions_[Act::OpenPrice], &QAction::triggered, this, [this] {
        dm_->Price().ShowPrice();
        dm_->Price().ShowOrderTotal(dm_->CustInfo());
    });
    // Triggering a checkable action toggles it, so a second trigger would clear the mark while the
    // filter stays on. Setting it again keeps mark and filter in step.
    connect(actions_[Act::OnlyNew], &QAction::triggered, this, [this] {
        dm_->MainTb.setFilter(QStringLiteral("New=.T."));
        dm_->MainTb.setFiltered(true);
        actions_[Act::OnlyNew]->setChecked(true);
    });
    // Tells price forms when they gain or lose activation, the old one before the new. Comparing
    // with activeForm_ keeps a repeated signal for the same form from running its handler twice. A
    // null window, sent when none is active, counts as a deactivation.
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* w) {
        auto* form = w ? qobject_cast<ui::TPriceForm*>(w->widget()) : nullptr;
        if (activeForm_ && activeForm_ != form)
            activeForm_->FormDeactivate();
        if (form && form != activeForm_)
            form->FormActivate();
        activeForm_ = form;
    });
    resize(1280, 800);
}

TestFrame::~TestFrame() {
    // The windows go before the data module they show.
    delete priceWindow_;
    dm_.reset();
}

void TestFrame::start() {
    show();
    dm_->DataModuleCreate();
}

QAction* TestFrame::action(Act act) const {
    // find() leaves the map unchanged, and an act that was not set up in the constructor gives
    // nullptr.
    auto it = actions_.find(act);
    return it == actions_.end() ? nullptr : it->second;
}

void TestFrame::message(const QString& text) {
    QMessageBox::information(this, ini_->title(), text);
}

void TestFrame::messageDialog(const QString& text, Icon icon, const QString& caption) {
    QMessageBox::Icon i = QMessageBox::Information;
    if (icon == Icon::Warning)
        i = QMessageBox::Warning;
    else if (icon == Icon::Error)
        i = QMessageBox::Critical;
    QMessageBox box(i, caption.isEmpty() ? ini_->title() : caption, text, QMessageBox::Ok, this);
    box.exec();
}

bool TestFrame::confirm(const QString& text) {
    // The default buttons are Yes and No, so dismissing the box with Escape counts as No and gives
    // false.
    return QMessageBox::question(this, ini_->title(), text) == QMessageBox::Yes;
}

bool TestFrame::question(const QString& text) {
    return QMessageBox::question(this, QStringLiteral("Вопрос"), text) == QMessageBox::Yes;
}

void TestFrame::setStatusText(Panel panel, const QString& text) {
    // The enum value is used directly as an index, so it must lie in 0 to 2.
    panels_[int(panel)]->setText(text);
}

QString TestFrame::status(Panel panel) const {
    return panels_[int(panel)]->text();
}

void TestFrame::detachPriceGrid() {
    if (auto* f = priceForm())
        f->detachGrid();
}

void TestFrame::attachPriceGrid() {
    if (auto* f = priceForm())
        f->attachGrid();
}

QString TestFrame::priceWindowAddress() const {
    auto* f = priceForm();
    return f ? f->addressText() : QString();
}

QStringList TestFrame::priceWindowMessageLines() const {
    auto* f = priceForm();
    return f ? f->messageLines() : QStringList();
}

ui::TPriceForm* TestFrame::priceForm() const {
    // Null both before the first showPriceWindow() and after the window is destroyed, which is
    // what priceWindowOpen() relies on.
    return priceWindow_ ? qobject_cast<ui::TPriceForm*>(priceWindow_->widget()) : nullptr;
}

void TestFrame::showPriceWindow() {
    // An open window is brought forward and its group box reset; a second one is never created
    // beside it.
    if (auto* f = priceForm()) {
        mdi_->setActiveSubWindow(priceWindow_);
        f->resetGroupBox();
        return;
    }
    auto* form = new ui::TPriceForm(*this);
    priceWindow_ = mdi_->addSubWindow(form);
    // Closing then destroys the window instead of hiding it, which clears priceWindow_ and lets
    // the next call build a fresh form.
    priceWindow_->setAttribute(Qt::WA_DeleteOnClose);
    priceWindow_->showMaximized();
    mdi_->setActiveSubWindow(priceWindow_);
}

void TestFrame::uncheckFilterItems() {
    actions_[Act::OnlyNew]->setChecked(false);
    actions_[Act::Expiered]->setChecked(false);
}

void TestFrame::showUnsentOrderPrompt(UnsentOrderPrompt kind) {
    // Logged instead of shown, so no answer is needed and tests can check which kind was asked
    // for.
    log << (kind == UnsentOrderPrompt::Closing ? QStringLiteral("prompt (closing)")
                                               : QStringLiteral("prompt (start-up)"));
}

void TestFrame::closePriceWindow() {
    // An accepted close just queues the deletion. Delivering it here means priceForm() is already
    // null when this returns, without waiting for the event loop.
    if (priceWindow_)
        priceWindow_->close();
    // As the event loop would, before anything else happens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace pharm::test
