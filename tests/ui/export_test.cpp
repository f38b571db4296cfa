// The export dialog: the format switch, the file dialog's filter and doubled extension, the
// saved settings, an export of 20,000 rows with the window kept alive and read back by
// independent readers, cancelling, and the automatic start tried once.
#include "framefixture.h"

#include "export/exportform.h"
#include "mainform.h"
#include "pharm/engine/datamodule.h"
#include "pharm/inifile.h"
#include "pharm/table/table.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace pharm;
using pharm::test::ClientFolder;
using pharm::ui::TExportForm;

namespace {

// A program folder on a price list of `rows` rows; every seventh name holds a comma. The main
// window is started on it.
std::unique_ptr<ClientFolder> folderWithPrice(int rows, const QString& ini = {}) {
    std::vector<test::PriceRow> list;
    list.reserve(rows);
    // Index 0, 7, 14 and so on get the name with a comma, which a text export has to quote. With
    // 20,000 rows the last such index is 19999 = 7 * 2857, so there are 2858 of them, the count
    // the read-back expects.
    for (int i = 0; i < rows; ++i) {
        const QString name = i % 7 == 0 ? QString::fromUtf8("АНАЛЬГИН, ТАБ. %1").arg(i)
                                        : QString::fromUtf8("ЦИТРАМОН %1").arg(i);
        // The price runs from 10.25 to 109.25 and repeats every 100 rows, the stock every 50. The
        // code, 100000 + i, is different in each row, so lost or doubled rows show in a count of
        // distinct codes.
        list.push_back(test::priceRow(name, QString::fromUtf8("Фармстандарт"), 10.25 + i % 100,
                                      std::nullopt, i % 50, QString::fromUtf8("Анальгетики"),
                                      QString::number(100000 + i)));
    }
    auto folder = std::make_unique<ClientFolder>(test::todaysPriceIni() + ini, list);
    folder->start();
    return folder;
}

// The arguments after the script reach it as sys.argv[1] and on. A failure is recorded but does
// not stop the test, since gtest's fatal checks cannot be used in a function that returns a value.
QString runPython(const QString& script, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args);
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

TEST(ExportForm, FormatFromTheSettingsAndTheSwitch) {
    // Only the exact "CSV" selects the text format: lower case "csv" and an unknown word both fall
    // to the workbook.
    struct Case {
        QString type;
        bool csv;
    } cases[] = {{"CSV", true}, {"XLS", false}, {"csv", false}, {"anything", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        ClientFolder folder(
            QString::fromUtf8("[Export]\r\nтип файла=%1\r\nимя файла=/tmp/x.csv\r\n").arg(c.type),
            {});
        TExportForm form(folder.start());
        // The dialog must be on screen first: isVisible() of a child is false while its window is
        // hidden, whatever the format.
        form.show();
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Экспорт прайс-листа"));
        EXPECT_EQ(form.csvButton()->isChecked(), c.csv);
        EXPECT_EQ(form.xlsButton()->isChecked(), !c.csv);
        EXPECT_EQ(form.fileNameBox()->isVisible(), c.csv);
        EXPECT_EQ(form.fileNameEdit()->text(), "/tmp/x.csv");
        if (c.csv) {
            QDir().mkpath(PHARM_ARTIFACTS);
            EXPECT_TRUE(form.grab().save(QStringLiteral(PHARM_ARTIFACTS "/export-dialog.png")));
        }
        form.xlsButton()->click();
        EXPECT_FALSE(form.fileNameBox()->isVisible());
        form.csvButton()->click();
        EXPECT_TRUE(form.fileNameBox()->isVisible());
    }
}

TEST(ExportForm, TheFileDialogsFilterAndTheDoubledExtension) {
    test::TempDir tmp;
    // The extension is added even when the name already ends in it: "prices.csv" becomes
    // "prices.csv.csv", while "prices" becomes "prices.csv".
    struct Case {
        bool xls;
        QString chosen, filter, expected;
    } cases[] = {
        {false, "prices.csv", QString::fromUtf8("CSV разделители - запятые (*.csv)"),
         "prices.csv.csv"},
        {false, "prices", QString::fromUtf8("CSV разделители - запятые (*.csv)"), "prices.csv"},
        {true, "book.xls", QString::fromUtf8("Файлы Microsoft Excel (*.xls)"), "book.xls.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        ClientFolder folder(QString(), {});
        TExportForm form(folder.start());
        (c.xls ? form.xlsButton() : form.csvButton())->setChecked(true);
        QStringList filters;
        // FileNameEditButtonClick blocks in the modal file dialog, so the answerer must be in
        // place before the call. Returning false passes over a widget that is not the file dialog.
        test::ModalAnswerer answer([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog)
                return false;
            filters = dialog->nameFilters();
            // Typed into the dialog's name box, as the user does.
            dialog->setDirectory(tmp.path());
            // This is the object name of the name box inside Qt's own widget dialog, so the test
            // needs the non-native dialog.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(c.chosen);
            // QFileDialog declares accept() protected while in QDialog it is public. The call is
            // virtual, so the file dialog's own handling still runs.
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
        form.FileNameEditButtonClick();
        EXPECT_EQ(filters, QStringList{c.filter});
        EXPECT_EQ(form.fileNameEdit()->text(), tmp.file(c.expected));
    }
}

TEST(ExportForm, OkSavesFormatAndNameAndTheNextDialogReadsThem) {
    auto folder = folderWithPrice(3);
    test::TempDir tmp;
    {
        // The inner scope destroys this dialog before the next is built, so the next one has to
        // learn the format and the name from the settings.
        TExportForm form(folder->form());
        form.csvButton()->setChecked(true);
        form.fileNameEdit()->setText(tmp.file("p.csv"));
        form.show();
        QTest::mouseClick(form.okButton(), Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    EXPECT_EQ(folder->form().ini().readString("Export", QString::fromUtf8("тип файла"), ""), "CSV");
    EXPECT_EQ(folder->form().ini().readString("Export", QString::fromUtf8("имя файла"), ""),
              tmp.file("p.csv"));
    EXPECT_TRUE(QFile::exists(tmp.file("p.csv")));
    {
        TExportForm form(folder->form());
        EXPECT_TRUE(form.csvButton()->isChecked());
        EXPECT_EQ(form.fileNameEdit()->text(), tmp.file("p.csv"));
        form.xlsButton()->setChecked(true);
        QString opened;
        // Stands in for opening the workbook in another program: true reports success. The path is
        // kept because the workbook gets a name of its own, not the one in the name box.
        form.setWorkbookOpener([&](const QString& file) {
            opened = file;
            return true;
        });
        form.BitBtn2Click();
        EXPECT_TRUE(opened.endsWith(".xlsx")) << opened.toStdString();
        QFile::remove(opened);
    }
    EXPECT_EQ(folder->form().ini().readString("Export", QString::fromUtf8("тип файла"), ""), "XLS");
    TExportForm again(folder->form());
    EXPECT_TRUE(again.xlsButton()->isChecked());
}

TEST(ExportForm, TwentyThousandRowsReadBackWithTheWindowAlive) {
    // Only some columns: the code, the name, the price and the stock.
    auto folder =
        folderWithPrice(20000, QString::fromUtf8("[Export]\r\nФармгруппа=0\r\n"
                                                 "Производитель=0\r\nЗаводская упаковка=0\r\n"
                                                 "Цена реестра=0\r\nСтавка НДС=0\r\n"
                                                 "Срок годности=0\r\n"));
    test::TempDir tmp;
    // A group filter on in the price window: the text export shows every row and leaves it off.
    folder->form().dm().MainTb.setFilter(QString::fromUtf8("FGROUP=\"Сердечные\""));
    // No row is in this group, as each one is in "Анальгетики", so an export that obeyed the
    // filter would write nothing. The text round comes first and clears the filter; the workbook
    // round therefore runs on an unfiltered table.
    folder->form().dm().MainTb.setFiltered(true);
    for (bool csv : {true, false}) {
        SCOPED_TRACE(csv ? "csv" : "workbook");
        TExportForm form(folder->form());
        (csv ? form.csvButton() : form.xlsButton())->setChecked(true);
        form.fileNameEdit()->setText(tmp.file("price.csv"));
        QString workbook;
        form.setWorkbookOpener([&](const QString& file) {
            workbook = file;
            return true;
        });
        form.show();
        // BitBtn2Click does not return until the export is over, so the timer can tick just when
        // the export itself lets events through. Without that the window would freeze and the
        // count stay 0.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(5);
        int maxSeen = 0;
        QObject::connect(form.progressBar(), &QProgressBar::valueChanged,
                         [&](int v) { maxSeen = std::max(maxSeen, v); });
        form.BitBtn2Click();
        timer.stop();
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(form.progressBar()->maximum(), 20000);
        EXPECT_EQ(maxSeen, 20000);
        EXPECT_GT(ticks, 0) << "the event loop turned during the export";
        if (csv) {
            EXPECT_FALSE(folder->form().dm().MainTb.filtered());
            const QString out = runPython(
                R"py(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding='cp1251', newline='')))
print(len(rows))
print(len(set(len(r) for r in rows)), len(rows[0]))
print(rows[0][0], rows[0][1], float(rows[0][2].replace(',', '.')), float(rows[0][3]))
print(sum(1 for r in rows if r[1].startswith('АНАЛЬГИН, ТАБ. ')), len(set(r[0] for r in rows)))
print(rows[19999][0], rows[19999][1], float(rows[19999][2].replace(',', '.')))
)py",
                {tmp.file("price.csv")});
            // There is no heading row: 20000 records, all of 4 fields. Names sort as text, so
            // "ЦИТРАМОН 9999" comes last, after "ЦИТРАМОН 19998"; its price is 10.25 + 99 = 109.25
            // and its code 100000 + 9999.
            EXPECT_EQ(out, QString::fromUtf8("20000\n1 4\n100000 АНАЛЬГИН, ТАБ. 0 10.25 0.0\n"
                                             "2858 20000\n109999 ЦИТРАМОН 9999 109.25\n"))
                << out.toStdString();
        } else {
            ASSERT_FALSE(workbook.isEmpty());
            const QString out = runPython(
                R"py(
import openpyxl, sys
ws = openpyxl.load_workbook(sys.argv[1]).active
print(ws.cell(2, 1).value)
print([c.value for c in ws[4]])
print(ws.max_row)
r = [c.value for c in ws[5]]
print(r[0], r[1], type(r[2]).__name__, r[2], type(r[3]).__name__)
)py",
                {workbook});
            EXPECT_TRUE(out.startsWith(QString::fromUtf8("Прайс лист от ") +
                                       QDate::currentDate().toString("dd.MM.yyyy")))
                << out.toStdString();
            // The headings stand in row 4 and the data start in row 5, so 20,000 rows end at 4 +
            // 20000 = 20004.
            EXPECT_TRUE(out.contains(
                QString::fromUtf8("['Код', 'Наименование', 'Цена', 'Остаток']\n20004\n")))
                << out.toStdString();
            // The price must be a number cell, not text. The expected string stops before the type
            // of the stock cell, which is left open.
            EXPECT_TRUE(out.contains(QString::fromUtf8("100000 АНАЛЬГИН, ТАБ. 0 float 10.25 ")))
                << out.toStdString();
            QFile::remove(workbook);
        }
    }
}

TEST(ExportForm, CancelStopsTheExportAndLeavesTheOldFile) {
    auto folder = folderWithPrice(20000);
    test::TempDir tmp;
    const QString file = tmp.file("price.csv");
    test::writeFile(file, "old content");
    TExportForm form(folder->form());
    form.csvButton()->setChecked(true);
    form.fileNameEdit()->setText(file);
    form.show();
    // "Закрыть" pressed as soon as the bar moves; the click waits in the event queue.
    QObject::connect(form.progressBar(), &QProgressBar::valueChanged, [&](int v) {
        // Zero is passed over, so the click is posted once the bar has moved on. Queued, it runs
        // at a later turn of the event loop and not inside the bar's own signal.
        if (v > 0)
            QMetaObject::invokeMethod(form.closeButton(), "click", Qt::QueuedConnection);
    });
    form.BitBtn2Click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_FALSE(form.isVisible());
    // The old bytes must survive, so a cancelled export may not have written over the target, and
    // the folder listing shows that no half-written file lies beside it.
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), "old content");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"price.csv"});
}

TEST(ExportForm, AutomaticStartRunsOnceAndAFailureLeavesTheDialogOpen) {
    struct Case {
        const char* what;
        bool good;
    } cases[] = {{"written", true}, {"cannot be written", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        const QString file = c.good ? tmp.file("auto.csv") : tmp.file("no/such/folder/auto.csv");
        auto folder = folderWithPrice(
            5, QString::fromUtf8("[Export]\r\nтип файла=CSV\r\nимя файла=%1\r\n").arg(file));
        TExportForm form(folder->form());
        // Set before show(). Nobody presses OK in this test, so a finished export can come from
        // the automatic start alone.
        form.setAutoRun(true);
        QStringList boxes;
        test::ModalAnswerer answer([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                boxes << box->text();
                box->accept();
                return true;
            }
            return false;
        });
        QElapsedTimer shown;
        shown.start();
        form.show();
        QTest::qWait(300);
        EXPECT_FALSE(QFile::exists(file)) << "not before half a second";
        // Success hides the dialog, failure raises a message box; the wait ends on either, or
        // after five seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible() || !boxes.isEmpty(); }, 5000));
        // 1500 ms is three times the half-second delay, so a second attempt would have raised a
        // second box by then.
        QTest::qWait(c.good ? 100 : 1500);
        if (c.good) {
            EXPECT_TRUE(QFile::exists(file));
            EXPECT_FALSE(form.isVisible());
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_EQ(boxes, QStringList{});
        } else {
            // Shown again or not, the dialog stays for the user and does not try again.
            EXPECT_EQ(boxes.size(), 1);
            EXPECT_TRUE(form.isVisible());
            form.hide();
            form.show();
            // Showing the dialog again must not arm the start anew; 800 ms is longer than the
            // delay.
            QTest::qWait(800);
            EXPECT_EQ(boxes.size(), 1);
        }
    }
}

TEST(ExportForm, AWorkbookWithoutASpreadsheetProgramIsNamedInAMessage) {
    auto folder = folderWithPrice(3);
    TExportForm form(folder->form());
    form.xlsButton()->setChecked(true);
    QString written;
    // False means that no program opened the workbook. The message follows, but the file stays on
    // disk, so the test has to delete it.
    form.setWorkbookOpener([&](const QString& file) {
        written = file;
        return false;
    });
    QStringList boxes;
    test::ModalAnswerer answer([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            boxes << box->text();
            box->accept();
            return true;
        }
        return false;
    });
    form.BitBtn2Click();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QString::fromUtf8("не установлена программа")))
        << boxes[0].toStdString();
    EXPECT_TRUE(QFile::exists(written));
    QFile::remove(written);
}
