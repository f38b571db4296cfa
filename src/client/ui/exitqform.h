#pragma once
// TExitQForm, "Электронный заказ": the modal question what becomes of an unsent order, asked
// when the price window closes while it holds one, and at start-up. Each button runs its effect
// while the dialog is still shown, then the dialog closes.

#include "pharm/engine/userdialogs.h"

#include <QDialog>

class QPushButton;

namespace pharm::ui {

class MainFrame;

class TExitQForm : public QDialog {
    Q_OBJECT
public:
    using Kind = engine::UserDialogs::UnsentOrderPrompt;
    TExitQForm(MainFrame& frame, Kind kind, QWidget* parent = nullptr);
    ~TExitQForm() override;

    QPushButton* sendButton() const { return BitBtn1; }
    QPushButton* keepButton() const { return BitBtn2; }
    QPushButton* deleteButton() const { return BitBtn3; }
    QPushButton* putAsideButton() const { return BitBtn4; }

    // Escape and the close box: the order stays, as with the keep button.
    void reject() override;

private:
    void BitBtn1Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void syncSendButton();
    // Sets the result first, runs the effect with the dialog shown, then closes.
    void finish(int result, void (*effect)(MainFrame&));

    MainFrame& frame_;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QPushButton* BitBtn4 = nullptr;
};

} // namespace pharm::ui
