#pragma once
// TSearchForm, "Поиск по вхождению": the small dialog above the main window that narrows the
// price list to the items in stock whose name or manufacturer contains the typed fragment,
// with every keystroke. Created once at start, then shown and hidden.

#include "pharm/engine/fragmentsearch.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;

namespace pharm::ui {

class MainFrame;

class TSearchForm : public QDialog {
    Q_OBJECT
public:
    explicit TSearchForm(MainFrame& frame, QWidget* parent = nullptr);
    ~TSearchForm() override;

    QComboBox* fieldBox() const { return ComboBox1; }
    QLineEdit* fragmentEdit() const { return Edit1; }
    // The price field searched: "Name" or "Mader".
    const QString& searchField() const { return SearchField; }

    // Escape and the close box end here too.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void FormClose();
    void ComboBox1Change(int index);
    void Edit1Change();

    MainFrame& frame_;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QString SearchField = QStringLiteral("Name");
    engine::FragmentSearch search_;
};

} // namespace pharm::ui
