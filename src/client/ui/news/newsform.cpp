/*
 * Builds two child windows: one loads a news file into a read-only editor and prints it, the other
 * lays out two empty grids over a row of buttons. News loads go through Impl::load, which answers
 * with a Result; loadOrThrow turns a failure into an EngineError where it is to be reported, while
 * the two news buttons drop it. The news kind is the caller's int held by reference: the
 * constructor acts on it and resets it, and FormActivate acts on a value set later. In both
 * windows FormActivate hands the window's own print action to the frame's print button.
 */
#include "news/newsform.h"

#include "mainframe.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/news.h"
#include "pharm/inifile.h"
#include "pharm/result.h"
#include "rtf/rtfreader.h"

#include <QAction>
#include <QHeaderView>
#include <QPrintDialog>
#include <QPrinter>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pharm::ui {

namespace {

// Which file Impl::load reads. It is kept apart from the int news kind, which also has a value for
// no news and so could not be passed to load directly.
enum class News { Common, Personal };

// The parent owns the bar, but the bar gets its place only when the caller adds it to the layout.
// The actions put on it carry no icon, hence the text-only style.
QToolBar* bottomBar(QWidget* parent) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return bar;
}

// The parent owns the action. Without an icon text of its own, QAction derives one from the
// caption and trims it, so the trailing blank of "Специально для Вас " would be lost on the
// button.
QAction* namedAction(const QString& name, const QString& caption, QObject* parent) {
    auto* a = new QAction(caption, parent);
    a->setObjectName(name);
    // A button shows the caption as it is, blanks included.
    a->setIconText(caption);
    return a;
}

} // namespace

// --- News ---------------------------------------------------------------------------------------

struct TNewsForm::Impl {
    // Both references are used after construction, by load and FormActivate, so the frame and the
    // int must outlive the window.
    MainFrame& frame;
    int& newsKind;
    QTextEdit* edit = nullptr;
    QAction* common = nullptr;
    QAction* personal = nullptr;
    QAction* print = nullptr;

    Impl(MainFrame& f, int& kind)
        : frame(f)
        , newsKind(kind) {}

    // Replaces the text by the news file; a file that cannot be read leaves the text as it was.
    Result<> load(News which) {
        // The common file follows from the folders alone; the personal one also needs the ini
        // file.
        const engine::Folders& folders = frame.dm().folders();
        const QString file = which == News::Common ? engine::CommonNewsFile(folders)
                                                   : engine::PersonalNewsFile(frame.ini(), folders);
        // An empty name ends the load before a document is made. The customer code is read here
        // just for the message, so the user sees which setting to look at.
        if (file.isEmpty()) {
            const QString code =
                frame.ini().readString(QStringLiteral("Settings"), QStringLiteral("Code"), {});
            return Result<>::failure(
                Fault::Failed,
                QStringLiteral("Не удалось прочитать новости для кода клиента «%1»: код не "
                               "может быть именем файла.")
                    .arg(code),
                QStringLiteral("customer code %1 names no file").arg(code));
        }
        // The file is read into a document of its own, not into the one on show; that is what
        // keeps the old text whole when the reader fails halfway.
        auto* doc = new QTextDocument(edit);
        const Result<> r = rtf::load(file, *doc);
        if (!r) {
            // The editor is this document's parent and would keep it until the window closes, so
            // without the delete each failed load would leave one more behind.
            delete doc;
            return r;
        }
        // The editor deletes its former document, which is its child too.
        edit->setDocument(doc);
        return r;
    }

    // For callers with something above them to report the error: the constructor runs it inside
    // RunCommand, and FormActivate lets the exception pass to its own caller.
    void loadOrThrow(News which) {
        if (const Result<> r = load(which); !r)
            throw engine::EngineError(r.message, r.detail);
    }
};

// The order matters: load writes to the editor, so the editor must exist before the switch at the
// end picks the news to read.
TNewsForm::TNewsForm(MainFrame& frame, int& newsKind, QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(frame, newsKind)) {
    setObjectName(QStringLiteral("NewsForm"));
    setWindowTitle(QStringLiteral("новости"));

    // Made without a parent; the layout gives it this window as parent in addWidget below.
    d->edit = new QTextEdit;
    d->edit->setObjectName(QStringLiteral("RichEdit"));
    d->edit->setReadOnly(true);
    d->edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    d->edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    d->edit->setDocument(new QTextDocument(d->edit));

    d->common = namedAction(QStringLiteral("CommonNews"), QStringLiteral("Общие"), this);
    d->personal =
        namedAction(QStringLiteral("NewsForYou"), QStringLiteral("Специально для Вас "), this);
    d->print = namedAction(QStringLiteral("Print"), QStringLiteral("Печать"), this);
    connect(d->common, &QAction::triggered, this, [this] { CommonNewsExecute(); });
    connect(d->personal, &QAction::triggered, this, [this] { NewsForYouExecute(); });
    connect(d->print, &QAction::triggered, this, [this] { PrintExecute(); });

    QToolBar* bar = bottomBar(this);
    bar->addAction(d->common);
    // The bar creates the button inside addAction, so widgetForAction finds it only after that
    // call.
    bar->widgetForAction(d->common)->setObjectName(QStringLiteral("ToolButton1"));
    bar->addSeparator();
    bar->addAction(d->personal);
    bar->widgetForAction(d->personal)->setObjectName(QStringLiteral("ToolButton2"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(d->edit, 1);
    layout->addWidget(bar);

    // FormCreate.
    switch (newsKind) {
    // With a kind set, a failed load is reported through the frame's dialogs instead of leaving
    // the constructor, which still has to reset the kind below.
    case engine::CommonNewsArrived:
        engine::RunCommand(frame.dialogs(), [this] { d->loadOrThrow(News::Common); });
        break;
    case engine::PersonalNewsArrived:
        engine::RunCommand(frame.dialogs(), [this] { d->loadOrThrow(News::Personal); });
        break;
    default:
        // With no kind set both results are dropped. For example, when the personal file name
        // comes out empty, load fails at once and the common news is tried; if that fails too, the
        // window opens empty without a message.
        if (!d->load(News::Personal))
            d->load(News::Common);
        break;
    }
    // This is the same int that Impl refers to. Left set, it would make the first FormActivate
    // read the file a second time.
    newsKind = engine::NoNews;
}

// Defined here, where Impl is a complete type; unique_ptr cannot delete it from the header, which
// only declares it.
TNewsForm::~TNewsForm() = default;

// The kind is read but not reset here, so as long as it stays set each activation loads the file
// again. With no kind set the text is left alone. An EngineError from the load reaches the caller
// after both buttons are bound.
void TNewsForm::FormActivate() {
    // The buttons follow the active window even when its news cannot be read.
    d->frame.bindPrintButton(d->print);
    d->frame.bindSendButton(nullptr);
    if (d->newsKind == engine::CommonNewsArrived)
        d->loadOrThrow(News::Common);
    else if (d->newsKind == engine::PersonalNewsArrived)
        d->loadOrThrow(News::Personal);
}

// The result is dropped, so a failure shows no message, and the news kind is neither read nor
// changed. The same holds for the other button.
void TNewsForm::CommonNewsExecute() {
    d->load(News::Common);
}

void TNewsForm::NewsForYouExecute() {
    d->load(News::Personal);
}

// The dialog writes the user's choices into the local printer, which printCopies then uses.
// Printing is finished when that call returns, so the printer need not live longer. Cancelling
// prints nothing.
void TNewsForm::PrintExecute() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("PrintDialog1"));
    if (dialog.exec() == QDialog::Accepted)
        printCopies(printer);
}

void TNewsForm::printCopies(QPrinter& printer) {
    // The print system would make the copies in one job; each is a job of its own here.
    const int copies = std::max(1, printer.copyCount());
    // The count is read before it is set to 1. For 3 copies the loop then runs three jobs of one
    // copy; with the count left at 3 it would ask for nine. Each print call opens and closes its
    // own painter on the printer, which makes it a separate job.
    printer.setCopyCount(1);
    printer.setDocName(QStringLiteral("Новости"));
    for (int i = 0; i < copies; ++i)
        d->edit->document()->print(&printer);
}

// The editor stays the same for the life of the window, but a successful load replaces its
// document, so callers should fetch the document anew and not keep a pointer to it.
QTextEdit* TNewsForm::richEdit() const {
    return d->edit;
}
QAction* TNewsForm::commonNewsAction() const {
    return d->common;
}
QAction* TNewsForm::newsForYouAction() const {
    return d->personal;
}
QAction* TNewsForm::printAction() const {
    return d->print;
}

// --- Bills --------------------------------------------------------------------------------------

namespace {

// One grid column: the name becomes the title, and the centring applies to the title, not to
// cells.
struct Column {
    const char* name;
    int width; // 0: the grid's default
    bool centred;
};

// A grid over a data source that never comes: empty, with the fields' names as titles.
QTableView* emptyGrid(const QString& name, std::initializer_list<Column> columns, QWidget* parent) {
    // The column count must be given at once, since setHeaderData refuses a section the model does
    // not have.
    auto* model = new QStandardItemModel(0, int(columns.size()), parent);
    auto* grid = new QTableView(parent);
    grid->setObjectName(name);
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    int i = 0;
    for (const Column& c : columns) {
        model->setHeaderData(i, Qt::Horizontal, QString::fromLatin1(c.name));
        // Overrides the header's left default set above for this one title.
        if (c.centred)
            model->setHeaderData(i, Qt::Horizontal, int(Qt::AlignCenter), Qt::TextAlignmentRole);
        // The header has sections only once the model is set, so widths come after setModel. GOOD
        // is set to 232, while DocNumber with 0 keeps the default.
        if (c.width > 0)
            grid->horizontalHeader()->resizeSection(i, c.width);
        ++i;
    }
    return grid;
}

} // namespace

struct TBillsForm::Impl {
    MainFrame& frame;
    QTableView* bills = nullptr;
    QTableView* lines = nullptr;
    QAction* del = nullptr;
    QAction* delAll = nullptr;
    QAction* print = nullptr;

    explicit Impl(MainFrame& f)
        : frame(f) {}
};

TBillsForm::TBillsForm(MainFrame& frame, QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(frame)) {
    setObjectName(QStringLiteral("BillsForm"));
    setWindowTitle(QStringLiteral("счета"));

    // The window is the first parent of both grids; the splitter takes them over when they are
    // added. Their models stay children of the window.
    d->bills = emptyGrid(
        QStringLiteral("DBGrid1"),
        {{"DocNumber", 0, true}, {"DocDate", 0, true}, {"VAT", 0, true}, {"Sum", 0, true}}, this);
    d->lines = emptyGrid(QStringLiteral("DBGrid2"),
                         {{"GOOD", 232, false},
                          {"MADER", 165, false},
                          {"BATCH", 0, false},
                          {"Q", 0, true},
                          {"PRICE", 0, true},
                          {"REESTR", 0, true},
                          {"VAT", 0, true},
                          {"SUM", 0, true},
                          {"GTD", 0, false}},
                         this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("Splitter1"));
    splitter->addWidget(d->bills);
    splitter->addWidget(d->lines);

    d->del = namedAction(QStringLiteral("Delete"), QStringLiteral("Удалить"), this);
    d->delAll = namedAction(QStringLiteral("DeleteAll"), QStringLiteral("УдалитьВсе"), this);
    // The window's print action has no handler: the print button does nothing here.
    d->print = namedAction(QStringLiteral("Print"), QStringLiteral("Печать"), this);
    connect(d->del, &QAction::triggered, this, [this] { DeleteExecute(); });
    connect(d->delAll, &QAction::triggered, this, [this] { DeleteAllExecute(); });

    QToolBar* bar = bottomBar(this);
    bar->addAction(d->del);
    bar->addAction(d->delAll);
    auto* third = new QToolButton(bar);
    third->setObjectName(QStringLiteral("ToolButton3"));
    connect(third, &QToolButton::clicked, this, [this] { ToolButton3Click(); });
    bar->addWidget(third);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(splitter, 1);
    layout->addWidget(bar);
}

// Impl is complete here, as its deletion by unique_ptr requires.
TBillsForm::~TBillsForm() = default;

void TBillsForm::FormActivate() {
    d->frame.bindPrintButton(d->print);
}

void TBillsForm::DeleteExecute() {
    d->frame.dialogs().confirm(QStringLiteral("Удалить  запись?"));
}

void TBillsForm::DeleteAllExecute() {
    d->frame.dialogs().confirm(QStringLiteral("Удалить все записи?"));
}

// The window's widget tree owns the grid, so the pointer is good only while the window lives.
QTableView* TBillsForm::billsGrid() const {
    return d->bills;
}
QTableView* TBillsForm::linesGrid() const {
    return d->lines;
}
QAction* TBillsForm::deleteAction() const {
    return d->del;
}
QAction* TBillsForm::deleteAllAction() const {
    return d->delAll;
}
QAction* TBillsForm::printAction() const {
    return d->print;
}

} // namespace pharm::ui
