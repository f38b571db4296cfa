/*
 * Sets up a client folder on disk, runs the main window on it, and lets a test drive that window
 * with keys and scripted dialog answers. ClientFolder writes its options and price table when
 * constructed; start() then opens the window on them, and stop() destroys it so that the tables
 * can be read from disk. A DialogScript has to exist before the action that opens a modal dialog,
 * because it answers from timers while that dialog's own event loop runs. The free functions add
 * archived orders, size and activate windows, type text and read back the visible rows.
 */
#include "framefixture.h"

#include "appstart.h"
#include "exitqform.h"
#include "orders/ordersform.h"
#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/table/table.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace pharm::test {

QString todaysPriceIni() {
    return priceDateLine(QDate::currentDate());
}

// The third and fifth rows have quantity 0, so a filter of Q > 0 shows four of the six.
std::vector<PriceRow> sampleRows() {
    return {
        priceRow("Аспирин упса", "Упса", 10.5, {}, 20, "Анальгетики", "0001"),
        priceRow("Аскорбиновая кислота", "Марбиофарм", 2.2, {}, 100, "Витамины", "0002"),
        priceRow("Лизиноприл", "Акрихин", 50, {}, 0, "Сердечные", "0003"),
        priceRow("Парацетамол", "Фармстандарт", 3.1, {}, 15, "Анальгетики", "0004"),
        priceRow("Диспирин", "Аспен", 7.75, {}, 0, "Анальгетики", "0005"),
        priceRow("Глицин", "Биотики", 4.4, {}, 30, "Неврология", "0006"),
    };
}

ClientFolder::ClientFolder(const QString& ini, const std::vector<PriceRow>& rows,
                           const QString& title) {
    // Once per program: Qt's buttons say "Да" and "Нет", as the users see them.
    static const bool translated = ui::installRussianQtTranslation(*QCoreApplication::instance());
    // The flag is static but checked on each construction, so a missing translation fails every
    // test that builds a folder, not just the first.
    EXPECT_TRUE(translated) << "Qt's Russian translation is missing (qt6-translations-l10n)";
    exe_ = tmp_.file("Client Folder");
    QDir().mkpath(exe_ + "/Data");
    // The title is the first line of the options file, ahead of the caller's settings.
    writeFile(exe_ + "/Options.ini", cp1251::encode(title + "\r\n" + ini));
    if (!rows.empty())
        writePriceTable(exe_ + "/Data/price.dbf", rows);
}

ClientFolder::~ClientFolder() {
    stop();
}

// Call stop() before starting again: the new window is constructed before the assignment destroys
// the old one. The returned reference dies with stop().
ui::TMainForm& ClientFolder::start() {
    form_ = std::make_unique<ui::TMainForm>();
    form_->startUp(exe_);
    activate(*form_);
    return *form_;
}

void ClientFolder::stop() {
    form_.reset();
    QApplication::processEvents();
}

// Reads through a separate shared handle, so the running window's cursor and filter stay
// untouched. Rows with the same name collapse into one entry, the last one winning.
std::map<QString, int> ClientFolder::orders() const {
    std::map<QString, int> result;
    table::Table t;
    t.open(data("price.dbf"), table::Share::Shared);
    for (t.first(); !t.eof(); t.next())
        result[t.text(u"NAME")] = int(t.integer(u"ORDER"));
    return result;
}

QStringList ClientFolder::archive() const {
    QStringList result;
    auto read = [&result](table::Table& t) {
        for (t.first(); !t.eof(); t.next())
            result << t.text(u"Number") + (t.boolean(u"Sent") ? " sent" : " unsent");
    };
    if (form_) {
        // The archive is open exclusively while the program runs. Walking it shows each
        // order's amount in the status bar, which is put back afterwards.
        table::Table& h = form_->dm().OrdersHTb;
        const std::uint32_t at = h.recNo();
        const QString total = form_->statusText(engine::UserDialogs::Panel::Total);
        read(h);
        if (at)
            h.gotoRecord(at);
        // Restored after gotoRecord, since that move can rewrite the panel as well.
        form_->setStatusText(engine::UserDialogs::Panel::Total, total);
        return result;
    }
    table::Table t;
    t.open(data("OrdersH.dbf"), table::Share::Shared);
    read(t);
    return result;
}

// Each new dialog adds one log line and uses up one answer from the front: {"Да", "<escape>"}
// clicks "Да" in the first dialog and sends Escape to the second.
DialogScript::DialogScript(std::deque<QString> a)
    : answers(std::move(a)) {
    answerer_ = std::make_unique<ModalAnswerer>([this](QWidget* modal) {
        // A dialog already answered is active again while the effect of its button runs (a
        // message box it opened has just closed): it is not met a second time.
        handled_.removeAll(nullptr);
        if (handled_.contains(modal))
            return true;
        handled_ << modal;
        // Runs before an answer is picked, so the hook can still add one to the queue.
        if (onDialog)
            onDialog(modal);
        QList<QAbstractButton*> buttons;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            log << box->windowTitle() + ": " + box->text();
            boxTexts << box->text();
            buttons = box->buttons();
        } else if (auto* prompt = qobject_cast<ui::TExitQForm*>(modal)) {
            log << "prompt: " + prompt->keepButton()->text();
            for (QPushButton* b : prompt->findChildren<QPushButton*>())
                buttons << b;
        } else {
            log << "dialog: " + modal->windowTitle();
            for (QPushButton* b : modal->findChildren<QPushButton*>())
                buttons << b;
        }
        // Clicked from the event loop, not from within the answerer's timer: a dialog the click
        // opens in turn is then answered too.
        QPointer<QWidget> target(modal);
        // The dialog is also the timer's context, so nothing runs if it is destroyed first.
        auto later = [target](std::function<void(QWidget*)> act) {
            QTimer::singleShot(0, target, [target, act] {
                if (target)
                    act(target);
            });
        };
        if (answers.empty() && fallback)
            answers.push_back(fallback(modal));
        if (answers.empty()) {
            // Closing the dialog keeps the test from hanging in its modal loop; the log tells what
            // happened.
            log.back() += " (unanswered)";
            later([](QWidget* w) { w->close(); });
            return true;
        }
        const QString want = answers.front();
        answers.pop_front();
        for (QAbstractButton* b : buttons) {
            // The mnemonic mark is dropped from a copy of the label, so "&Да" matches "Да".
            if (b->text().remove('&') == want) {
                // The raw button pointer relies on the check in later: the button belongs to the
                // dialog, which is known to be alive by then.
                later([b](QWidget*) { b->click(); });
                return true;
            }
        }
        if (want == "<close>") {
            later([](QWidget* w) { w->close(); });
            return true;
        }
        if (want == "<escape>") {
            later([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
            return true;
        }
        log.back() += " (no button " + want + ")";
        later([](QWidget* w) { w->close(); });
        return true;
    });
}

// The header and its lines are tied by intNumber. Line codes count up from intNumber * 100, so
// order 3 with two lines gets 301 and 302; they stay distinct between orders up to 99 lines each.
void addArchivedOrder(engine::TDM& dm, int intNumber, const QString& number, const QDate& date,
                      double sum, bool sent, const std::vector<ArchivedLine>& lines,
                      const QString& text) {
    table::Table& h = dm.OrdersHTb;
    const bool filtered = h.filtered();
    h.setFiltered(false);
    h.append();
    h.setInteger(u"IntNumber", intNumber);
    h.setText(u"Number", number);
    h.setDate(u"Date", date);
    h.setNumber(u"Sum", sum);
    h.setText(u"Text", text);
    h.setInteger(u"Delay", 7);
    h.setBoolean(u"Sent", sent);
    h.post();
    table::Table& t = dm.OrdersTTb;
    int n = 0;
    for (const ArchivedLine& l : lines) {
        t.append();
        t.setInteger(u"IntNumber", intNumber);
        t.setText(u"MedicCode", QString::number(intNumber * 100 + ++n));
        t.setText(u"Name", l.name);
        t.setText(u"Mader", l.mader);
        t.setNumber(u"Price", l.price);
        t.setNumber(u"Q", l.q);
        t.post();
    }
    h.setFiltered(filtered);
    h.refresh();
}

ui::TOrdersForm* ordersWindow(const ui::TMainForm& f) {
    QMdiSubWindow* w = f.mdiChild(f.FindMDIChild(QStringLiteral("OrdersForm")));
    return w ? qobject_cast<ui::TOrdersForm*>(w->widget()) : nullptr;
}

void resizeChild(QWidget* form, const QSize& size) {
    auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    ASSERT_NE(sub, nullptr) << "not a child window";
    sub->showNormal();
    // Adds the frame around the form: for a wanted 600x400, with the subwindow at 416x338 and the
    // form at 400x300, the subwindow becomes 616x438.
    sub->resize(size + sub->size() - form->size());
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), size);
}

void activate(QWidget& w) {
    w.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
}

void saveArtifact(QWidget* w, const QString& file) {
    const QString dir = QDir(binDir() + "/..").absoluteFilePath("artifacts");
    QDir().mkpath(dir);
    EXPECT_TRUE(w->grab().save(dir + "/" + file)) << file.toStdString();
}

// Each character travels as the event's text, so Cyrillic needs no key code, and the widget sees
// one keystroke per character. Handlers that look at the key code get Key_unknown.
void typeText(QWidget* w, const QString& text) {
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Follows the table's current filter and index, and leaves the cursor past the last row.
QStringList shownNames(table::Table& t) {
    QStringList names;
    for (t.first(); !t.eof(); t.next())
        names << t.text(u"NAME");
    return names;
}

} // namespace pharm::test
