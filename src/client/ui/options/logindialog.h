#pragma once
// The login dialog: a user name and a password, three tries. Each pair goes to the check it is
// given; a refused pair shows the invalid-user message and asks again, and the third refusal
// ends the dialog as failed. The last user name entered is offered again at the next login of
// this run of the program (it is kept nowhere else).

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

namespace pharm::ui {

class TLoginDialog : public QDialog {
    Q_OBJECT
public:
    // `check` returns whether the pair is allowed.
    explicit TLoginDialog(std::function<bool(const QString& user, const QString& password)> check,
                          QWidget* parent = nullptr);

    static constexpr int kAttempts = 3;
    static QString invalidUserText();

    QLineEdit* userEdit() const { return user_; }
    QLineEdit* passwordEdit() const { return password_; }
    QPushButton* okButton() const { return ok_; }

private:
    void tryLogin();

    std::function<bool(const QString&, const QString&)> check_;
    QLineEdit* user_;
    QLineEdit* password_;
    QPushButton* ok_;
    int tries_ = 0;
};

} // namespace pharm::ui
