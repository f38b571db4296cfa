#pragma once
// Answering the modal dialogs a window opens: a short repeating timer waits for the active modal
// widget and acts on it, so the step that opens the dialog can run as the user would trigger it.

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace pharm::test {

class ModalAnswerer {
public:
    // `act` gets each modal widget that becomes active; it returns true when it handled it
    // (clicked a button, typed), false to leave it for the next call.
    explicit ModalAnswerer(std::function<bool(QWidget*)> act);
    ~ModalAnswerer();
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    // The texts of the message boxes handled so far, in order.
    const QStringList& seen() const { return seen_; }

private:
    struct Impl;
    Impl* d;
    QStringList seen_;
};

// Clicks the button of the active message box whose text is `buttonText` (ignoring '&'), and
// records the box's text. Returns false when the active modal widget is no message box or has no
// such button.
bool clickMessageBoxButton(QWidget* modal, const QString& buttonText, QStringList* seen = nullptr);

} // namespace pharm::test
