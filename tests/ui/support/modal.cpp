/*
 * Answers modal dialogs from a 20 ms timer that keeps firing inside a dialog's own event loop,
 * offering the active one to a callback until it accepts.
 */
#include "modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

namespace pharm::test {

struct ModalAnswerer::Impl {
    QTimer timer;
    // Clears itself when the dialog is destroyed, so a new one at the same address is not taken as
    // already handled.
    QPointer<QWidget> last;
};

ModalAnswerer::ModalAnswerer(std::function<bool(QWidget*)> act)
    : d(new Impl) {
    d->timer.setInterval(20);
    QObject::connect(&d->timer, &QTimer::timeout, [this, act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == d->last)
            return;
        // Recorded before act runs, since a click may close the box, and dropped again below when
        // act declines it.
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen_ << box->text();
        if (act(modal))
            d->last = modal;
        else if (qobject_cast<QMessageBox*>(modal))
            seen_.removeLast();
    });
    d->timer.start();
}

ModalAnswerer::~ModalAnswerer() {
    delete d;
}

bool clickMessageBoxButton(QWidget* modal, const QString& buttonText, QStringList* seen) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box)
        return false;
    for (QAbstractButton* b : box->buttons()) {
        if (b->text().remove(QLatin1Char('&')) == buttonText) {
            if (seen)
                *seen << box->text();
            b->click();
            return true;
        }
    }
    return false;
}

} // namespace pharm::test
