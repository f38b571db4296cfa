/*
 * Drives the price window through a real main window: the fixture starts the program on a prepared
 * folder, answers its dialogs from a script, and sends key events to whichever widget has the
 * focus. Call open() before using the grid helpers, which dereference the grid unchecked. The free
 * functions work on price.dbf itself, one writing a field before the start and the other reading
 * orders back through a separate process.
 */
#include "pricefixture.h"

#include "exitqform.h"
#include "pharm/table/table.h"
#include "price/priceform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pharm::test {

// The table is opened exclusively, so use this while the program does not hold the file. A failed
// assertion leaves just this function; the calling test goes on unless it checks for the failure.
void setPriceField(const QString& path, std::uint32_t recNo, const QString& field,
                   const QVariant& value) {
    table::Table t;
    t.open(path, table::Share::Exclusive);
    ASSERT_TRUE(t.gotoRecord(recNo));
    t.edit();
    t.setValue(t.field(field), value);
    t.post();
    t.close();
}

std::map<QString, int> ordersByDbfread(const QString& path) {
    const char* script = R"(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='cp1251', char_decode_errors='strict'):
    print('%s\t%d' % (r['NAME'], r['ORDER'] or 0))
)";
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QString::fromUtf8(script), path});
    std::map<QString, int> out;
    // A timeout or a non-zero exit code marks the test failed without stopping it, and the caller
    // gets an empty map.
    if (!py.waitForFinished(30000) || py.exitCode() != 0) {
        ADD_FAILURE() << "dbfread: " << py.readAllStandardError().toStdString();
        return out;
    }
    for (const QString& line : QString::fromUtf8(py.readAllStandardOutput()).split('\n')) {
        const QStringList parts = line.split('\t');
        // Skips the empty piece after the last newline. When a name occurs twice, the later row's
        // order replaces the earlier one.
        if (parts.size() == 2)
            out[parts[0]] = parts[1].toInt();
    }
    return out;
}

PriceWindowFixture::PriceWindowFixture(const std::vector<PriceRow>& rows, const QString& ini)
    : folder(todaysPriceIni() + ini, rows) {}

PriceWindowFixture::~PriceWindowFixture() {
    // Stops the program while script_ still exists. Members are destroyed in reverse order, so
    // otherwise the script would be gone before the folder and a dialog met while closing would
    // find no answer.
    folder.stop();
}

void PriceWindowFixture::open() {
    script_ = std::make_unique<DialogScript>();
    // The script has no listed answers, so each dialog comes here. It must be in place before
    // start(), which would otherwise block in a modal dialog.
    script_->fallback = [](QWidget* modal) {
        auto* prompt = qobject_cast<ui::TExitQForm*>(modal);
        return prompt ? prompt->keepButton()->text() : QStringLiteral("OK");
    };
    ui::TMainForm& f = folder.start();
    ASSERT_NE(form(), nullptr) << "the start-up showed no price window";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    grid()->setFocus();
    QCoreApplication::processEvents();
}

void PriceWindowFixture::closePriceWindow() {
    ui::TMainForm& f = frame();
    if (QMdiSubWindow* w = f.mdiChild(f.FindMDIChild(QStringLiteral("PriceForm"))))
        w->close();
    // As the event loop would, before anything else happens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void PriceWindowFixture::close() {
    if (!folder.started())
        return;
    closePriceWindow();
    QCoreApplication::processEvents();
    folder.stop();
}

ui::TPriceForm* PriceWindowFixture::form() const {
    // Checked first because frame() dereferences the main window, which does not exist before
    // start() or after stop().
    return folder.started() ? frame().priceForm() : nullptr;
}

QTableView* PriceWindowFixture::grid() const {
    return form() ? form()->findChild<QTableView*>(QStringLiteral("MainDBGrid")) : nullptr;
}

int PriceWindowFixture::currentRow() const {
    return grid()->currentIndex().row();
}

QString PriceWindowFixture::cell(int row, int column) const {
    return grid()->model()->index(row, column).data().toString();
}

int PriceWindowFixture::rowOf(const QString& name) const {
    QAbstractItemModel* m = grid()->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 1).data().toString() == name)
            return r;
    return -1;
}

QString PriceWindowFixture::currentName() const {
    return cell(currentRow(), 1);
}

void PriceWindowFixture::activate() {
    // A closed message box leaves no active window offscreen; the user would be back in ours.
    ui::TMainForm& f = frame();
    if (QApplication::activeWindow() != &f) {
        // Remembers which widget had the focus, such as a cell editor, and gives it back after
        // activation so that the next key reaches it.
        QWidget* focus = f.focusWidget();
        f.activateWindow();
        (void)QTest::qWaitForWindowActive(&f);
        if (focus)
            focus->setFocus();
    }
}

void PriceWindowFixture::key(Qt::Key k, Qt::KeyboardModifiers mods) {
    activate();
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = grid();
    QTest::keyClick(target, k, mods);
    QCoreApplication::processEvents();
}

void PriceWindowFixture::type(const QString& text) {
    for (QChar c : text) {
        // Repeated for each character, as the previous one may have opened a message box or moved
        // the focus into an editor.
        activate();
        QWidget* target = QApplication::focusWidget();
        if (!target)
            target = grid();
        // A key event carries the upper-case code but the character as typed: 'п' (U+043F) is sent
        // with code 0x041F and text "п".
        const int code = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
        QCoreApplication::processEvents();
    }
}

} // namespace pharm::test
