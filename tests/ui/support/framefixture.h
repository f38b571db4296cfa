#pragma once
// A program folder for the main window's tests (Options.ini, a written price list) and the
// main window started on it as the program starts it; a script of answers for the modal
// dialogs it opens; readers of what ended up in the price list and the archive.

#include "enginefixture.h"
#include "mainform.h"
#include "modal.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace pharm::ui {
class TOrdersForm;
}

namespace pharm::test {

using Act = ui::MainFrame::Act;
using Panel = engine::UserDialogs::Panel;

// Settings with a price list received today: no price-age question at start.
QString todaysPriceIni();
// A small list: names, manufacturers, stock (two rows without stock) and no orders.
std::vector<PriceRow> sampleRows();

class ClientFolder {
public:
    // A program folder with Options.ini made of `ini` (after the title line) and, unless
    // `rows` is empty, Data/price.dbf with those rows.
    explicit ClientFolder(const QString& ini = todaysPriceIni(),
                          const std::vector<PriceRow>& rows = sampleRows(),
                          const QString& title = QStringLiteral("Электронный заказ"));
    ~ClientFolder();

    // The program start after the single-instance check; dialogs met on the way are answered
    // by whatever script is running.
    ui::TMainForm& start();
    // Destroys the main window (tables closed, settings released).
    void stop();

    ui::TMainForm& form() const { return *form_; }
    bool started() const { return form_ != nullptr; }
    QString exe() const { return exe_; }
    QString data(const QString& name) const { return exe_ + "/Data/" + name; }

    // ORDER of every price row by name (0 for blank), read from price.dbf.
    std::map<QString, int> orders() const;
    // "NUMBER sent|unsent" of every archived order, in file order.
    QStringList archive() const;

private:
    TempDir tmp_;
    QString exe_;
    std::unique_ptr<ui::TMainForm> form_;
};

// Answers modal dialogs from a list of button captions, in order ("Да", "Нет", "OK",
// "Удалить"...), and logs what it met: "Caption: text" for message boxes,
// "prompt: <caption of the keep button>" for the unsent-order prompt. A dialog with no answer
// left gets the fallback's answer when there is one; otherwise it is closed as its close box
// would and logged with " (unanswered)".
class DialogScript {
public:
    explicit DialogScript(std::deque<QString> answers = {});
    QStringList log;
    // The text of each message box met, in order.
    QStringList boxTexts;
    std::deque<QString> answers;
    // Run on each dialog before it is answered.
    std::function<void(QWidget*)> onDialog;
    std::function<QString(QWidget*)> fallback;

private:
    QList<QPointer<QWidget>> handled_;
    std::unique_ptr<ModalAnswerer> answerer_;
};

// One archived order written through the data module's tables: its header and its lines
// (name, maker, price, quantity); the header table is refreshed afterwards.
struct ArchivedLine {
    QString name, mader;
    double price = 0, q = 0;
};
void addArchivedOrder(engine::TDM& dm, int intNumber, const QString& number, const QDate& date,
                      double sum, bool sent, const std::vector<ArchivedLine>& lines,
                      const QString& text = {});

// The archive window among the main window's children; nullptr when it is not open.
ui::TOrdersForm* ordersWindow(const ui::TMainForm& f);
// The child window showing `form` no longer maximized and sized so that `form` is `size`, as
// the user drags it.
void resizeChild(QWidget* form, const QSize& size);

// Makes the window the active one, as the user's click would, and waits for it: shortcuts
// work only in the active window, and a closed dialog leaves none active here.
void activate(QWidget& w);

// A picture of the widget as drawn, in build/artifacts.
void saveArtifact(QWidget* w, const QString& file);

// Types text into a widget one character at a time (Cyrillic too).
void typeText(QWidget* w, const QString& text);

// The names the price view shows, walking it from its first row.
QStringList shownNames(table::Table& t);

} // namespace pharm::test
