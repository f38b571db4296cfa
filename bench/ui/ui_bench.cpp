// The price window on a 100,000-row price list through its real widgets, offscreen: opening it
// to its first paint, a search keystroke in the grid and in the search dialog, a page down and a
// keypad quantity post, each with the repaint it causes. The resident memory with the list open is
// reported as a counter.
#include "benchsupport.h"
#include "mainframe.h"
#include "pharm/engine/price.h"
#include "pharm/inifile.h"
#include "pharm/table/table.h"
#include "price/priceform.h"
#include "searchform.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <iterator>
#include <map>
#include <memory>

using namespace pharm;

namespace {

constexpr int kRows = 100000;

// The realistic list, 20 rows ordered, with stock enough for every quantity the benchmarks type.
void writePrice(const QString& path) {
    bench::writePriceList(path, kRows, 4, [](fixture::PriceRow& r, int i) {
        if (i % 5000 == 0)
            r.order = 1 + i % 5;
        r.stock = 100000;
    });
}

// A main window that shows the price window in its MDI area and whose dialogs show nothing.
class Frame : public QMainWindow, public ui::MainFrame, public fixture::ScriptedDialogs {
public:
    explicit Frame(bench::Program& p)
        : program(p) {
        mdi = new QMdiArea(this);
        setCentralWidget(mdi);
        for (int a = 0; a <= int(Act::About); ++a)
            actions[Act(a)] = new QAction(this);
        resize(1280, 900);
        show();
    }
    engine::TDM& dm() const override { return *program.dm; }
    IniFile& ini() const override { return *program.ini; }
    engine::UserDialogs& dialogs() override { return *this; }
    QAction* action(Act act) const override { return actions.at(act); }
    void bindPrintButton(QAction*) override {}
    void bindSendButton(QAction*) override {}
    QWidget* window() override { return this; }
    void activateMainWindow() override {}

    void showPriceWindow() override {
        if (form) {
            form->resetGroupBox();
            return;
        }
        form = new ui::TPriceForm(*this);
        sub = mdi->addSubWindow(form);
        sub->showMaximized();
    }
    bool priceWindowOpen() const override { return form != nullptr; }
    // OpenPrice: ShowPrice opens the list and shows the window.
    void open() { program.dm->Price().ShowPrice(); }
    void closePrice() {
        delete sub;
        QCoreApplication::processEvents();
    }

    bench::Program& program;
    QMdiArea* mdi = nullptr;
    std::map<Act, QAction*> actions;
    QPointer<ui::TPriceForm> form;
    QPointer<QMdiSubWindow> sub;
};

struct Fixture {
    bench::Program program;
    std::unique_ptr<Frame> frame;
    Fixture() {
        writePrice(program.folders.inData("price.dbf"));
        frame = std::make_unique<Frame>(program);
        // The start-up of the data module with the frame as its windows; the price window it
        // shows is closed again, each benchmark opens its own.
        program.ini = std::make_unique<IniFile>(program.folders.exePath + "/Options.ini");
        program.dm = std::make_unique<engine::TDM>(*program.ini, program.folders, *frame);
        program.dm->DataModuleCreate();
        frame->closePrice();
        // A file written less than 3 s ago is read again at every refresh (its times cannot
        // yet prove that nobody else wrote it): the figures are for a list in place a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    }
    // Lives until the process ends: its windows cannot outlive the application object.
    static Fixture& get() {
        static Fixture* f = new Fixture;
        return *f;
    }
    QTableView* grid() const { return frame->form->findChild<QTableView*>("MainDBGrid"); }
    // The window as the user sees it after the event.
    void paint() const { frame->form->repaint(); }
};

long residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

void sendKey(QWidget* w, int key, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

void BM_OpenPriceWindow(benchmark::State& state) {
    Fixture& f = Fixture::get();
    for (auto _ : state) {
        f.frame->open();
        f.paint();
        state.PauseTiming();
        f.frame->closePrice();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPriceWindow)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListOpenResidentMemory(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.frame->open();
    f.paint();
    for (auto _ : state)
        benchmark::DoNotOptimize(residentKb());
    state.counters["RSS_MB"] = double(residentKb()) / 1024.0;
    f.frame->closePrice();
}
BENCHMARK(BM_ListOpenResidentMemory)->Iterations(1);

// One character of the name search and the grid's repaint, alternating with Backspace.
void BM_SearchKeystroke(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.frame->open();
    QTableView* g = f.grid();
    g->setFocus();
    f.paint();
    const QString letters = QStringLiteral("МКПРС");
    int i = 0;
    for (auto _ : state) {
        const QString c = letters.mid(i / 2 % letters.size(), 1);
        if (i % 2 == 0)
            sendKey(g, c.front().unicode(), Qt::NoModifier, c.toLower());
        else
            sendKey(g, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
        ++i;
        f.paint();
    }
    f.frame->closePrice();
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_PageDown(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.frame->open();
    QTableView* g = f.grid();
    g->setFocus();
    f.paint();
    for (auto _ : state) {
        if (g->currentIndex().row() >= kRows - 100) {
            state.PauseTiming();
            sendKey(g, Qt::Key_Home, Qt::NoModifier, {});
            state.ResumeTiming();
        }
        sendKey(g, Qt::Key_PageDown, Qt::NoModifier, {});
        f.paint();
    }
    f.frame->closePrice();
}
BENCHMARK(BM_PageDown)->Unit(benchmark::kMillisecond);

// The search dialog shown over the price window with an empty fragment; the fragment's
// keystrokes with the price window's repaint.
struct SearchDialog {
    Fixture& f;
    std::unique_ptr<ui::TSearchForm> form;
    QLineEdit* edit = nullptr;
    explicit SearchDialog(Fixture& fixture)
        : f(fixture) {
        f.frame->open();
        f.paint();
        form = std::make_unique<ui::TSearchForm>(*f.frame, f.frame.get());
        form->show();
        QCoreApplication::processEvents();
        edit = form->fragmentEdit();
    }
    ~SearchDialog() {
        form->close();
        form.reset();
        f.frame->closePrice();
    }
    void type(QChar c) {
        sendKey(edit, c.unicode(), Qt::NoModifier, QString(c));
        f.paint();
    }
    void backspace() {
        sendKey(edit, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
        f.paint();
    }
    int shown() const { return f.grid()->model()->rowCount(); }
};

// The dialog shown over the price window with the repaint: the stock filter and the empty
// fragment's test switched on, the rows listed, the letters of every name noted for the
// keystrokes. Its closing, which puts the whole list back, is not timed.
void BM_SearchDialogShow(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.frame->open();
    f.paint();
    ui::TSearchForm form(*f.frame, f.frame.get());
    for (auto _ : state) {
        form.show();
        f.paint();
        state.PauseTiming();
        form.close();
        f.program.dm->MainTb.setFiltered(false);
        f.paint();
        state.ResumeTiming();
    }
    f.frame->closePrice();
}
BENCHMARK(BM_SearchDialogShow)->Unit(benchmark::kMillisecond);

// The letters typed in turn where a keystroke must test rows: the dialog keeps the rows of the
// last sixteen fragments, and a letter comes back only after thirty-one others.
const QString kAlphabet = QString::fromUtf16(u"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");

// One character typed into the search dialog, alternating with Backspace: the fragment test
// over every row of the list in stock, and the price window's repaint.
void BM_SearchDialogKeystroke(benchmark::State& state) {
    SearchDialog d(Fixture::get());
    const QString& letters = kAlphabet;
    int i = 0;
    for (auto _ : state) {
        if (i % 2 == 0)
            d.type(letters[i / 2 % letters.size()]);
        else
            d.backspace();
        ++i;
    }
    // The rows left after one letter: the fragment test really narrowed the list.
    d.edit->clear();
    d.type(letters.front());
    state.counters["shown"] = d.shown();
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_SearchDialogKeystroke)->Unit(benchmark::kMillisecond);

// The first letter typed into the empty fragment: every row in stock is tested. (The Backspace
// that takes it back is not timed.)
void BM_SearchDialogFirstKeystroke(benchmark::State& state) {
    SearchDialog d(Fixture::get());
    const QString& letters = kAlphabet;
    int i = 0;
    for (auto _ : state) {
        d.type(letters[i++ % letters.size()]);
        state.PauseTiming();
        d.backspace();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SearchDialogFirstKeystroke)->Unit(benchmark::kMillisecond);

// The following letters of a name: "АМОКСИЦИЛЛИН" typed letter by letter, each letter after
// the first timed. At the end of the word (not timed) the fragment is emptied and the dialog
// closed and shown again, so that the word's rows are not kept from the word before.
constexpr char16_t kWord[] = u"АМОКСИЦИЛЛИН";
constexpr int kWordLength = int(std::size(kWord)) - 1;

void BM_SearchDialogNextKeystroke(benchmark::State& state) {
    SearchDialog d(Fixture::get());
    int at = 0;
    double shownAfterTwo = 0;
    for (auto _ : state) {
        if (at == 0 || at == kWordLength) {
            state.PauseTiming();
            d.edit->clear();
            d.form->close();
            d.form->show();
            QCoreApplication::processEvents();
            d.type(QChar(kWord[0]));
            at = 1;
            state.ResumeTiming();
        }
        d.type(QChar(kWord[at++]));
        if (at == 2)
            shownAfterTwo = d.shown();
    }
    state.counters["shown_after_2"] = shownAfterTwo;
}
BENCHMARK(BM_SearchDialogNextKeystroke)->Unit(benchmark::kMillisecond);

// Backspace in "АМОКС" (typed beforehand, not timed) down to the empty fragment: each takes back
// the rows of a fragment met before.
void BM_SearchDialogBackspace(benchmark::State& state) {
    SearchDialog d(Fixture::get());
    for (auto _ : state) {
        if (d.edit->text().isEmpty()) {
            state.PauseTiming();
            for (int k = 0; k < 5; ++k)
                d.type(QChar(kWord[k]));
            state.ResumeTiming();
        }
        d.backspace();
    }
}
BENCHMARK(BM_SearchDialogBackspace)->Unit(benchmark::kMillisecond);

// A keypad digit posts a quantity: the stock check, the order total and the repaint; every
// other one is Delete, which posts too.
void BM_KeypadQuantityPost(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.frame->open();
    QTableView* g = f.grid();
    g->setFocus();
    g->setCurrentIndex(g->model()->index(kRows / 2, 1));
    f.paint();
    int i = 0;
    for (auto _ : state) {
        if (i++ % 2 == 0)
            sendKey(g, Qt::Key_7, Qt::KeypadModifier, QStringLiteral("7"));
        else
            sendKey(g, Qt::Key_Delete, Qt::NoModifier, {});
        f.paint();
    }
    f.frame->closePrice();
}
BENCHMARK(BM_KeypadQuantityPost)->Unit(benchmark::kMillisecond);

// Escape after a group was chosen: the filter off, the rows rebuilt from the view's 100,000
// record numbers, the repaint.
void BM_EscapeShowsTheWholeList(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.frame->open();
    QTableView* g = f.grid();
    g->setFocus();
    g->setCurrentIndex(g->model()->index(kRows / 3, 1));
    f.paint();
    table::Table& tb = f.program.dm->MainTb;
    const QString group = tb.text(u"FGROUP");
    for (auto _ : state) {
        state.PauseTiming();
        tb.setFilter("FGroup='" + group + "'");
        tb.setFiltered(true);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        sendKey(g, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
        f.paint();
    }
    f.frame->closePrice();
}
BENCHMARK(BM_EscapeShowsTheWholeList)->Unit(benchmark::kMillisecond);

// The name search typed in the Latin layout on Cyrillic names ("fvjr" for "АМОК"): every key
// misses, is retried in the other layout and found there, and the grid repaints. The text typed
// before each key is put back as it was, so the turns cycle through the four keys.
void BM_SearchKeystrokeOtherLayout(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.frame->open();
    QTableView* g = f.grid();
    g->setFocus();
    f.paint();
    struct {
        engine::TPrice& price;
    } text{f.program.dm->Price()};
    const QString keys = QStringLiteral("fvjr");
    const QString meant = QString::fromUtf16(u"АМОК");
    int i = 0;
    for (auto _ : state) {
        const int at = i++ % int(keys.size());
        text.price.SearchText = meant.left(at);
        sendKey(g, keys[at].toUpper().unicode(), Qt::NoModifier, keys.mid(at, 1));
        f.paint();
    }
    state.SetLabel(qPrintable("search text " + text.price.SearchText));
    f.frame->closePrice();
}
BENCHMARK(BM_SearchKeystrokeOtherLayout)->Unit(benchmark::kMillisecond);

// The worst key of the grid's search: it continues no name in either layout, so the typed text,
// its mapping each way and the "Е" for "Ё" are all looked for before it is dropped.
void BM_SearchKeystrokeMissingEverywhere(benchmark::State& state) {
    Fixture& f = Fixture::get();
    f.frame->open();
    QTableView* g = f.grid();
    g->setFocus();
    f.paint();
    f.program.dm->Price().SearchText = QString::fromUtf16(u"АМОКС");
    for (auto _ : state) {
        sendKey(g, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
        f.paint();
    }
    state.SetLabel(qPrintable(f.program.dm->Price().SearchText));
    f.frame->closePrice();
}
BENCHMARK(BM_SearchKeystrokeMissingEverywhere)->Unit(benchmark::kMillisecond);

// The search dialog typed in the Latin layout: a Latin letter is in no name, so the list is
// narrowed again for the Cyrillic letter on its key and the fragment becomes that letter; then
// the fragment is emptied for the next turn. The letters go round all 26 keys, so that a turn
// finds no list kept from an earlier one.
void BM_SearchDialogOtherLayout(benchmark::State& state) {
    SearchDialog d(Fixture::get());
    const QString latin = QStringLiteral("QWERTYUIOPASDFGHJKLZXCVBNM");
    int i = 0;
    int retried = 0;
    for (auto _ : state) {
        const QChar c = latin[i++ % latin.size()];
        d.type(c.toLower());
        state.PauseTiming();
        if (d.edit->text() != QString(c.toLower()))
            ++retried;
        d.edit->clear();
        d.f.paint();
        state.ResumeTiming();
    }
    state.counters["retried"] = benchmark::Counter(retried, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SearchDialogOtherLayout)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
