// TMainForm as the engine's window side (UserDialogs): the message boxes, the status bar and
// what the engine asks of the price and news windows.

#include "mainform.h"

#include "childnames.h"
#include "exitqform.h"
#include "price/priceform.h"

#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>

namespace pharm::ui {

using engine::UserDialogs;

namespace {

// None leaves the switch for the final return. With no default label, compilers can warn when a
// new icon is added but not handled here.
QMessageBox::Icon boxIcon(UserDialogs::Icon icon) {
    switch (icon) {
    case UserDialogs::Icon::Information:
        return QMessageBox::Information;
    case UserDialogs::Icon::Warning:
        return QMessageBox::Warning;
    case UserDialogs::Icon::Error:
        return QMessageBox::Critical;
    case UserDialogs::Icon::Question:
        return QMessageBox::Question;
    case UserDialogs::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Empty for None, so messageDialog and messageQuestion test for None first and use title_ instead.
QString iconCaption(UserDialogs::Icon icon) {
    switch (icon) {
    case UserDialogs::Icon::Information:
        return QStringLiteral("Информация");
    case UserDialogs::Icon::Warning:
        return QStringLiteral("Предупреждение");
    case UserDialogs::Icon::Error:
        return QStringLiteral("Ошибка");
    case UserDialogs::Icon::Question:
        return QStringLiteral("Подтверждение");
    case UserDialogs::Icon::None:
        break;
    }
    return {};
}

} // namespace

// --- Message boxes
// --------------------------------------------------------------------------------

int TMainForm::showBox(int icon, const QString& caption, const QString& text, int buttons) {
    // The icon and buttons arrive as int and are cast back to Qt's types here. While the main
    // window is hidden the box gets no parent and stands as a window of its own.
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), caption, text,
                    static_cast<QMessageBox::StandardButtons>(buttons),
                    isVisible() ? this : nullptr);
    return box.exec();
}

void TMainForm::message(const QString& text) {
    showBox(QMessageBox::NoIcon, title_, text, QMessageBox::Ok);
}

void TMainForm::messageDialog(const QString& text, Icon icon, const QString& caption) {
    // A caption given by the caller wins, then title_ for no icon, then the icon's own caption:
    // Icon::Error with an empty caption shows "Ошибка".
    const QString c = !caption.isEmpty()   ? caption
                      : icon == Icon::None ? title_
                                           : iconCaption(icon);
    showBox(boxIcon(icon), c, text, QMessageBox::Ok);
}

bool TMainForm::confirm(const QString& text) {
    // Only Yes counts as consent; closing the box or pressing Escape gives false.
    return showBox(QMessageBox::Question, title_, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

bool TMainForm::question(const QString& text) {
    return showBox(QMessageBox::Question, QStringLiteral("Вопрос"), text,
                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TMainForm::messageQuestion(const QString& text, Icon icon) {
    const QString caption = icon == Icon::None ? title_ : iconCaption(icon);
    return showBox(boxIcon(icon), caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void TMainForm::setStatusText(Panel panel, const QString& text) {
    // The enum's value is the index into panels_, so the order of the labels there must match the
    // order of Panel.
    panels_[int(panel)]->setText(text);
}

void TMainForm::minimizeApplication() {
    // The state is stored only when the window is not minimized yet. Otherwise a second call would
    // overwrite a remembered maximized state with the minimized one.
    if (!(windowState() & Qt::WindowMinimized))
        stateBeforeMinimize_ = windowState();
    showMinimized();
}

void TMainForm::restoreApplication() {
    // The minimized flag is removed and the rest kept, so a window that was maximized before
    // minimizing comes back maximized.
    setWindowState((stateBeforeMinimize_ & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void TMainForm::detachPriceGrid() {
    if (TPriceForm* p = priceForm())
        p->detachGrid();
}

void TMainForm::attachPriceGrid() {
    if (TPriceForm* p = priceForm())
        p->attachGrid();
}

void TMainForm::showAutoExport() {
    runExportDialog(true);
}

void TMainForm::showNewsWindow(int kind) {
    // The old window is deleted at once, before the new one is made, so two children never share
    // the name by which FindMDIChild looks them up.
    if (QMdiSubWindow* w = mdiChild(FindMDIChild(kNewsForm)))
        delete w;
    // The new window is made with the kind of before; the fetch's kind then holds until the
    // next window is made, and each activation reads the news of that kind.
    QWidget* form = createNewsForm();
    newsKind_ = kind;
    if (form) {
        form->setObjectName(kNewsForm);
        addChild(form);
    }
}

void TMainForm::closeMainWindow() {
    // close() sends a close event, which its handler may refuse, so the window can still be open
    // when this returns.
    close();
}

bool TMainForm::priceWindowOpen() const {
    // FindMDIChild returns an index, and a negative one means that no such child exists.
    return FindMDIChild(kPriceForm) >= 0;
}

QString TMainForm::priceWindowAddress() const {
    TPriceForm* p = priceForm();
    return p ? p->addressText() : QString();
}

QStringList TMainForm::priceWindowMessageLines() const {
    TPriceForm* p = priceForm();
    return p ? p->messageLines() : QStringList();
}

void TMainForm::showPriceWindow() {
    // An open price window is reused. A minimized one is maximized first, since raising alone
    // would leave it minimized; then it is activated and its group box reset.
    if (QMdiSubWindow* w = mdiChild(FindMDIChild(kPriceForm))) {
        if (w->isMinimized())
            w->showMaximized();
        w->raise();
        mdi_->setActiveSubWindow(w);
        if (auto* p = qobject_cast<TPriceForm*>(w->widget()))
            p->resetGroupBox();
        return;
    }
    auto* form = new TPriceForm(*this);
    // The lookup at the top depends on this name: without it the next call would not find the
    // window and would open a second one.
    form->setObjectName(kPriceForm);
    addChild(form);
}

void TMainForm::uncheckFilterItems() {
    // setChecked emits toggled but not triggered, so slots connected to triggered do not run here.
    action(Act::OnlyNew)->setChecked(false);
    action(Act::Expiered)->setChecked(false);
}

void TMainForm::showUnsentOrderPrompt(UnsentOrderPrompt kind) {
    // The result of exec is not used: the buttons carry out their effects themselves before the
    // dialog closes.
    TExitQForm prompt(*this, kind, isVisible() ? this : nullptr);
    prompt.exec();
}

void TMainForm::runGetPrice() {
    // Goes through the action, as a click on its menu item would, and therefore does nothing while
    // the action is disabled.
    action(Act::GetPrice)->trigger();
}

void TMainForm::enableSendOrder() {
    action(Act::SendOrder)->setEnabled(true);
}

} // namespace pharm::ui
