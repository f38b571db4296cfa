/*
 * Runs a live search over the main window's table from a small dialog that stays on top. Showing
 * the dialog starts search_ on the name field, each change of the text or the field searches
 * again, and closing stops it. The change handlers do nothing unless search_ is active, so the
 * start in FormShow has to come first. Table work goes through engine::RunCommand, except in the
 * destructor, which stops a running search directly.
 */
#include "searchform.h"

#include "mainframe.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/layoutsearch.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QValidator>

namespace pharm::ui {
namespace {

// Turns every typed letter into upper case as it is typed.
class UpperCase : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        // Rewrites the input in place and accepts it, so no text is refused, the empty one
        // included.
        input = QLocale().toUpper(input);
        return Acceptable;
    }
};

} // namespace

TSearchForm::TSearchForm(MainFrame& frame, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , frame_(frame) {
    setObjectName(QStringLiteral("SearchForm"));
    setWindowTitle(QStringLiteral("Поиск по вхождению"));
    setModal(false);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->addWidget(new QLabel(QStringLiteral("Поле"), this), 0, 0);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("Наименование"), QStringLiteral("Производитель")});
    ComboBox1->setCurrentIndex(0);
    grid->addWidget(ComboBox1, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Значение"), this), 1, 0);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // setValidator takes no ownership; Edit1 as parent deletes the validator.
    Edit1->setValidator(new UpperCase(Edit1));
    Edit1->installEventFilter(this);
    grid->addWidget(Edit1, 1, 1);
    grid->setColumnStretch(1, 1);
    setFixedSize(268, 107);
    move(1, 1);

    // Connected after the list is filled, because adding the first item already changes the index
    // and would call ComboBox1Change.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TSearchForm::ComboBox1Change);
    connect(Edit1, &QLineEdit::textChanged, this, &TSearchForm::Edit1Change);
}

// An exception leaving a destructor would end the program, so it is caught here.
TSearchForm::~TSearchForm() {
    if (search_.active()) {
        try {
            search_.stop(frame_.dm().MainTb);
        } catch (const std::exception&) {
            // Nobody is left to tell.
        }
    }
}

void TSearchForm::FormShow() {
    // Each showing searches names; the list says so too.
    {
        // Going back from index 1 to 0 would otherwise call ComboBox1Change, which searches if
        // search_ is still active.
        const QSignalBlocker block(ComboBox1);
        ComboBox1->setCurrentIndex(0);
    }
    SearchField = QStringLiteral("Name");
    // Text left from the previous showing is searched again at once; only Escape empties it.
    engine::RunCommand(frame_.dialogs(),
                       [this] { search_.start(frame_.dm().MainTb, SearchField, Edit1->text()); });
    Edit1->setFocus();
}

// Closing the window gets here twice, through reject() and then from closeEvent; once the search
// has stopped, the second call returns at the check.
void TSearchForm::FormClose() {
    if (!search_.active())
        return;
    engine::RunCommand(frame_.dialogs(), [this] { search_.stop(frame_.dm().MainTb); });
}

void TSearchForm::Edit1Change() {
    if (!search_.active())
        return;
    engine::RunCommand(frame_.dialogs(), [this] {
        table::Table& t = frame_.dm().MainTb;
        search_.search(t, SearchField, Edit1->text(), true);
        // Nothing found: the fragment may have been typed in the other keyboard layout.
        if (t.isOpen() && t.isEmpty() && !Edit1->text().isEmpty() &&
            engine::LayoutSearchEnabled(frame_.ini())) {
            const QString mapped = search_.retryInOtherLayout(t, SearchField, Edit1->text());
            if (!mapped.isEmpty()) {
                frame_.dialogs().setStatusText(engine::UserDialogs::Panel::Search,
                                               QStringLiteral("Поиск : ") + mapped);
                // Without the blocker, setText would enter Edit1Change again and repeat the search
                // for the mapped text.
                const QSignalBlocker block(Edit1);
                Edit1->setText(mapped);
            }
        }
    });
}

void TSearchForm::ComboBox1Change(int index) {
    // Index 1 selects the maker; any other value, also -1 for no selection, falls back to the
    // name.
    SearchField = index == 1 ? QStringLiteral("Mader") : QStringLiteral("Name");
    if (!search_.active())
        return;
    engine::RunCommand(frame_.dialogs(), [this] {
        search_.search(frame_.dm().MainTb, SearchField, Edit1->text(), false);
    });
}

void TSearchForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example on restoring a minimised window;
    // they must not reset the field or restart the search.
    if (!event->spontaneous())
        FormShow();
}

void TSearchForm::closeEvent(QCloseEvent* event) {
    // The dialog's own close handling rejects it, which ends in FormClose.
    QDialog::closeEvent(event);
    FormClose();
}

void TSearchForm::reject() {
    FormClose();
    QDialog::reject();
}

void TSearchForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Cleared before closing, while search_ is still active, so that Edit1Change searches with
        // the empty text before the stop.
        Edit1->clear();
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TSearchForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            frame_.activateMainWindow();
            // The key is consumed, so neither the line edit nor the dialog's default handling of
            // Enter sees it, and the search stays active.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace pharm::ui
