/*
 * Builds the login dialog and runs its tries. The accepting button leads to tryLogin instead of
 * accept, so the dialog closes as accepted only when the given check allows the pair. The last
 * user name sits in a static that is shared by every instance, written at each try and read when
 * the next dialog is built.
 */
#include "options/logindialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace pharm::ui {
namespace {
// Returned by reference so that tryLogin can assign to it; empty until the first try.
QString& lastUser() {
    static QString user;
    return user;
}
} // namespace

// `check` must hold a function, as calling an empty std::function throws.
TLoginDialog::TLoginDialog(std::function<bool(const QString&, const QString&)> check,
                           QWidget* parent)
    : QDialog(parent)
    , check_(std::move(check))
    , user_(new QLineEdit(this))
    , password_(new QLineEdit(this)) {
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Вход администратора"));
    user_->setObjectName(QStringLiteral("UserNameEdit"));
    password_->setObjectName(QStringLiteral("PasswordEdit"));
    password_->setEchoMode(QLineEdit::Password);
    user_->setText(lastUser());
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Имя пользователя:"), user_);
    form->addRow(QStringLiteral("Пароль:"), password_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TLoginDialog::tryLogin);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setMinimumWidth(320);
    // With a remembered name only the password is left to type.
    if (user_->text().isEmpty())
        user_->setFocus();
    else
        password_->setFocus();
}

QString TLoginDialog::invalidUserText() {
    return QStringLiteral("Неверное имя пользователя или пароль");
}

// The name is stored before the check, so a refused one is offered again too. Refusals take tries_
// from 0 to 1 and 2, each time clearing the password and keeping the name; the third makes it 3,
// equal to kAttempts, and the dialog is rejected after the message.
void TLoginDialog::tryLogin() {
    lastUser() = user_->text();
    bool allowed = false;
    {
        // The hash check takes a moment.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        allowed = check_(user_->text(), password_->text());
        QApplication::restoreOverrideCursor();
    }
    if (allowed) {
        accept();
        return;
    }
    ++tries_;
    QMessageBox::warning(this, windowTitle(), invalidUserText());
    if (tries_ >= kAttempts) {
        reject();
        return;
    }
    password_->clear();
    password_->setFocus();
}

} // namespace pharm::ui
