// The order report: what each print puts into it, its pages as PDF read back by pdftotext, one
// page looked at as PNG, the save formats, and the preview shown modally by both prints.
#include "framefixture.h"

#include "mainform.h"
#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "pharm/table/table.h"
#include "report/repform.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

#include <gtest/gtest.h>

using namespace pharm;
using pharm::test::addArchivedOrder;
using pharm::test::ClientFolder;
using pharm::test::DialogScript;
using pharm::ui::OrderReportData;

namespace {

// Code 0457 and the last number aab decide the current order's headline: the next number after aab
// is aac, so the report shows aac0457. The firm in the MainForm section is the supplier printed
// for the current order, while archived orders print ReportLayoutFirm() instead.
const QString kCustomer = QString::fromUtf8("[Settings]\r\nCode=0457\r\nName=Аптека №5\r\n"
                                            "[Order]\r\nПоследний номер=aab\r\n"
                                            "Количество букв=3\r\n"
                                            "[MainForm]\r\nНазвание фирмы=ООО Фарма-Опт\r\n");

// The main window started on a price list with an order in it; the start-up's unsent-order
// prompt is answered "Работать с ним".
ui::TMainForm& startWithOrder(ClientFolder& folder) {
    // The script has to exist before start(), because the prompt comes up inside that call. The
    // price list must hold a row with an ordered quantity, otherwise there is no unsent order to
    // ask about and the log check below fails.
    DialogScript script({QString::fromUtf8("Работать с ним")});
    ui::TMainForm& f = folder.start();
    // A fatal ASSERT returns without a value and does not compile in a function that returns a
    // reference, so a wrong log is only recorded here and the caller runs on.
    EXPECT_EQ(script.log, QStringList{QString::fromUtf8("prompt: Работать с ним")});
    return f;
}

// Pages in the returned text end with a form feed, which the callers count or split on. The
// -layout switch keeps the cells of a table row on one text line, and the final "-" sends the text
// to standard output.
QString pdfText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The blanks between the headline's words on the first page, counted in blanks of the headline's
// font: pdftotext -bbox gives each word's box, the font gives the blank's width.
std::vector<int> headlineBlanks(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {"-bbox", "-f", "1", "-l", "1", pdf, "-"});
    EXPECT_TRUE(p.waitForFinished(30000));
    const QString html = QString::fromUtf8(p.readAllStandardOutput());
    // The groups capture xMin, yMin and xMax, in points. yMax is matched but not captured, so the
    // right edge is group 3.
    static const QRegularExpression word(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">)re");
    std::vector<std::pair<double, double>> words; // xMin, xMax of the first line's words
    double firstY = -1;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        const double y = m.captured(2).toDouble();
        // -1 means that no word has been seen yet. The pattern admits no minus sign, so a real
        // coordinate cannot be mistaken for it.
        if (firstY < 0)
            firstY = y;
        // Tops within one point of the first word's count as the same line. The first word further
        // away ends the search, which relies on the headline being the first text pdftotext
        // reports for the page.
        if (std::abs(y - firstY) > 1)
            break;
        words.emplace_back(m.captured(1).toDouble(), m.captured(3).toDouble());
    }
    // Nothing is drawn on this writer: it only lends its resolution to the font metrics. The
    // advance comes in device units, and 72 / resolution turns it into points, the unit of the
    // words' boxes. The font has to be the one the report sets its headline in, or the counts come
    // out wrong.
    QPdfWriter writer(QStringLiteral("/dev/null"));
    const double blank = QFontMetricsF(QFont(QStringLiteral("Arial"), 12), &writer)
                             .horizontalAdvance(QLatin1Char(' ')) *
                         72.0 / writer.resolution();
    std::vector<int> out;
    // The gap runs from the right edge of one word to the left edge of the next, so n words give n
    // - 1 counts. Rounding absorbs small differences in the boxes: a gap of 2.9 blanks counts as
    // 3. With no words or a single one the result is empty.
    for (size_t i = 1; i < words.size(); ++i)
        out.push_back(int(std::lround((words[i].first - words[i - 1].second) / blank)));
    return out;
}

// The locale's group separator is a no-break space of some kind; pdftotext gives plain blanks.
QString plainBlanks(QString s) {
    // The argument is a copy, so the replacement in place leaves the caller's string as it was.
    return s.replace(QChar(0xa0), ' ').replace(QChar(0x202f), ' ');
}

QString artifactsDir() {
    const QString dir = QStringLiteral(PHARM_ARTIFACTS);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// The cases run in order on one data module. The two archived orders differ from the current one
// in the supplier, in the wording and spacing of the headline, and in where the total comes from.
TEST(OrderReport, WhatEachPrintPutsIntoTheLayout) {
    // The first row has an ordered quantity of 1 and the second has none, so the current order's
    // report must hold the first alone. Its total is then 1 * 1234567.891, shown as 1 234 567,89.
    ClientFolder folder(
        kCustomer, {test::priceRow(QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("Фармстандарт"),
                                   1234567.891, 1, 5, QString::fromUtf8("Анальгетики")),
                    test::priceRow(QString::fromUtf8("ВАЛИДОЛ"), QString::fromUtf8("Татхимфарм"),
                                   12.5, std::nullopt, 5, QString::fromUtf8("Сердечные"))});
    engine::TDM& dm = startWithOrder(folder).dm();
    // The order's stored sum deliberately disagrees with its line, which makes 10.5 * 4 = 42. The
    // report must show the stored sum, rounded to whole units as 1 234 568,00, while the row still
    // shows 42,00.
    addArchivedOrder(dm, 1, "AB123", QDate(2026, 3, 5), 1234567.891, false,
                     {{QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("Фармстандарт"), 10.5, 4}});
    addArchivedOrder(dm, 2, "AB124", QDate(2026, 3, 6), 0, false, {});
    dm.OrdersHTb.first();

    struct Case {
        const char* what;
        // The report is built when its case is reached and not when the table is filled, because
        // an archive report depends on where the orders table stands at that moment.
        std::function<OrderReportData()> make;
        QString headline, firm, total;
        // Prices and sums in the rows carry no group separator (1234567,89), unlike the total (1
        // 234 567,89).
        std::vector<QStringList> rows; // name, mader, price, qty, sum
    } cases[] = {
        {"current order",
         [&] { return ui::CurrentOrderReport(dm); },
         QString::fromUtf8("Заявка №  aac0457  от  ") + QDate::currentDate().toString("dd.MM.yyyy"),
         QString::fromUtf8("ООО Фарма-Опт"),
         QString::fromUtf8("1\u00a0234\u00a0567,89"),
         {{QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("Фармстандарт"), "1234567,89", "1",
           "1234567,89"}}},
        {"archived AB123 of 5 March",
         [&] {
             // ArchiveOrderReport takes no order number: it reports the order at the table's
             // current position, so the position has to be set first.
             dm.OrdersHTb.first();
             return ui::ArchiveOrderReport(dm);
         },
         QString::fromUtf8("Заявка   №  AB123      от    05.03.2026"),
         ui::ReportLayoutFirm(),
         QString::fromUtf8("1\u00a0234\u00a0568,00"),
         {{QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("Фармстандарт"), "10,50", "4",
           "42,00"}}},
        {"archived order without lines",
         [&] {
             dm.OrdersHTb.last();
             return ui::ArchiveOrderReport(dm);
         },
         QString::fromUtf8("Заявка   №  AB124      от    06.03.2026"),
         ui::ReportLayoutFirm(),
         "0,00",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OrderReportData d = c.make();
        // Switching the order view off after each report lets the next case start from the same
        // state of the price table.
        dm.Price().SetOrderView(false);
        // The locale's group separator may be a no-break or a narrow no-break space.
        QString total = d.total;
        total.replace(QLocale().groupSeparator(), QString(QChar(0xa0)));
        EXPECT_EQ(d.headline, c.headline);
        EXPECT_EQ(d.firm, c.firm);
        EXPECT_EQ(d.buyer, QString::fromUtf8("Аптека №5"));
        EXPECT_EQ(total, c.total);
        // This has to be fatal, since the loop indexes the expected rows by the position of the
        // actual ones.
        ASSERT_EQ(d.rows.size(), c.rows.size());
        // The five cells are compared as one list, so a failure prints the whole row. The extra
        // parentheses keep the macro from taking the commas inside the braces as separators of its
        // arguments.
        for (size_t i = 0; i < d.rows.size(); ++i)
            EXPECT_EQ((QStringList{d.rows[i].name, d.rows[i].mader, d.rows[i].price, d.rows[i].qty,
                                   d.rows[i].sum}),
                      c.rows[i]);
    }
}

TEST(OrderReport, NoRowsStillPrintsTitleColumnsAndTotal) {
    test::TempDir tmp;
    OrderReportData d{QString::fromUtf8("Заявка №  a0457  от  05.03.2026"),
                      QString::fromUtf8("ООО Фарма-Опт"),
                      QString::fromUtf8("Аптека №5"),
                      "0,00",
                      {}};
    const QString pdf = tmp.file("empty.pdf");
    ASSERT_TRUE(ui::SaveOrderReport(d, pdf, ui::ReportFormat::Pdf));
    const QString text = pdfText(pdf);
    // pdftotext closes each page with a form feed, so a single one means a single page.
    EXPECT_EQ(text.count(QChar('\f')), 1) << "one page";
    // The headline has one blank after the first word and two in each later gap, and the PDF must
    // keep them.
    EXPECT_EQ(headlineBlanks(pdf), (std::vector<int>{1, 2, 2, 2}));
    for (const char* s :
         {"Заявка №", "Поставщик:", "ООО Фарма-Опт", "Покупатель:", "Аптека №5", "Наименование",
          "Производитель", "Цена", "Кол - во", "Сумма", "Итого на сумму :", "0,00"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << "\n" << text.toStdString();
}

TEST(OrderReport, TwoHundredRowsBreakPagesWithTheColumnTitlesOnEach) {
    test::TempDir tmp;
    OrderReportData d{QString::fromUtf8("Заявка   №  AB123      от    05.03.2026"),
                      ui::ReportLayoutFirm(),
                      QString::fromUtf8("Аптека №5"),
                      formatNumber(1234567.891L, 7),
                      {}};
    // Numbers are padded to three digits so that no name is part of another. Unpadded, a search
    // for number 1 would also succeed on 10 or 100. The total above is not the sum of these rows
    // (10.5 * 20100 = 211050): the report prints the total it is given.
    for (int i = 1; i <= 200; ++i)
        d.rows.push_back({QString::fromUtf8("ТОВАР НОМЕР %1").arg(i, 3, 10, QChar('0')),
                          QString::fromUtf8("Завод"), "10,50", QString::number(i),
                          ui::ReportAmount(10.5L * i)});
    // A name longer than its cell is wrapped inside the cell, which does not grow.
    d.rows[5].name = QString::fromUtf8("ОЧЕНЬ ДЛИННОЕ НАИМЕНОВАНИЕ ТОВАРА, КОТОРОЕ НЕ "
                                       "ПОМЕЩАЕТСЯ В ОДНУ СТРОКУ ЯЧЕЙКИ");
    const QString pdf = artifactsDir() + "/report-200.pdf";
    // The folder outlives the test run, so a PDF left by an earlier run must go before it can be
    // taken for the new one.
    QFile::remove(pdf);
    ASSERT_TRUE(ui::SaveOrderReport(d, pdf, ui::ReportFormat::Pdf));
    const QString text = pdfText(pdf);
    QStringList pages = text.split(QChar('\f'));
    // The form feed after the last page leaves an empty piece at the end of the split, which would
    // count as a fifth page.
    if (pages.last().trimmed().isEmpty())
        pages.removeLast();
    // 277 mm of page: the title, the header and 54 rows on the first, 60 rows on the next.
    ASSERT_EQ(pages.size(), 4) << text.toStdString();
    for (int i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i + 1);
        for (const char* s : {"Наименование", "Производитель", "Цена", "Кол - во", "Сумма"})
            EXPECT_TRUE(pages[i].contains(QString::fromUtf8(s))) << s;
    }
    // pdftotext -layout sets the words on a grid of its own; the blanks are counted in the
    // headline's font from the words' boxes.
    EXPECT_TRUE(QRegularExpression(QString::fromUtf8("Заявка +№ +AB123 +от +05\\.03\\.2026"))
                    .match(pages[0])
                    .hasMatch())
        << pages[0].toStdString();
    // The same gaps as in the string above: three blanks, two, six and four. This is the archived
    // order's spacing, wider than the current order's.
    EXPECT_EQ(headlineBlanks(pdf), (std::vector<int>{3, 2, 6, 4}));
    EXPECT_TRUE(pages[0].contains(ui::ReportLayoutFirm()));
    EXPECT_TRUE(pages[0].contains(QString::fromUtf8("Аптека №5")));
    EXPECT_FALSE(pages[1].contains(QString::fromUtf8("Поставщик:"))) << "the title once";
    // The first three pages take 54 + 60 + 60 = 174 rows, which leaves rows 175 to 200 and the
    // total for the fourth.
    EXPECT_TRUE(pages[3].contains(QString::fromUtf8("ТОВАР НОМЕР 200")));
    EXPECT_TRUE(pages[3].contains(QString::fromUtf8("Итого на сумму :")));
    // Both sides go through plainBlanks, because the total still has the locale's separator while
    // the extracted text may have an ordinary blank.
    EXPECT_TRUE(plainBlanks(pages[3]).contains(plainBlanks(d.total))) << pages[3].toStdString();
    for (int i = 1; i <= 200; ++i) {
        // Row 6 is rows[5], whose name was replaced by the long one above.
        if (i == 6)
            continue;
        EXPECT_TRUE(text.contains(QString::fromUtf8("ТОВАР НОМЕР %1").arg(i, 3, 10, QChar('0'))))
            << i;
    }

    // The first page as a picture, kept to be looked at.
    QProcess p;
    // With -singlefile pdftoppm adds only .png to the given name and no page number, so the name
    // checked below is known beforehand.
    p.start(QStringLiteral("pdftoppm"), {"-png", "-r", "100", "-f", "1", "-l", "1", "-singlefile",
                                         pdf, artifactsDir() + "/report-200-page1"});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(artifactsDir() + "/report-200-page1.png"));
}

// The row is chosen for its awkward characters: a comma and quotation marks. In CSV a cell with a
// comma or a blank is put in quotes and inner quotes are doubled, while a plain 4 stays bare. In
// HTML the quotes become &quot;.
TEST(OrderReport, SavedAsTextCsvAndHtmlInWindows1251) {
    test::TempDir tmp;
    OrderReportData d{QString::fromUtf8("Заявка   №  AB123      от    05.03.2026"),
                      ui::ReportLayoutFirm(),
                      QString::fromUtf8("Аптека №5"),
                      "42,00",
                      {{QString::fromUtf8("АНАЛЬГИН, ТАБ."), QString::fromUtf8("Завод \"Ф\""),
                        "10,50", "4", "42,00"}}};
    struct Case {
        const char* file;
        QStringList expected;
    } cases[] = {
        {"r.txt",
         {QString::fromUtf8("Заявка   №  AB123      от    05.03.2026\r\n"),
          QString::fromUtf8("Покупатель: Аптека №5\r\n"), QString::fromUtf8("АНАЛЬГИН, ТАБ."),
          QString::fromUtf8("Итого на сумму : 42,00\r\n")}},
        {"r.csv",
         {QString::fromUtf8("Наименование,Производитель,Цена,\"Кол - во\",Сумма\r\n"),
          QString::fromUtf8("\"АНАЛЬГИН, ТАБ.\",\"Завод \"\"Ф\"\"\",\"10,50\",4,\"42,00\"\r\n")}},
        {"r.html",
         {QString::fromUtf8("charset=windows-1251"),
          QString::fromUtf8("Заявка   №  AB123      от    05.03.2026"),
          QString::fromUtf8("<td>Завод &quot;Ф&quot;</td>"),
          QString::fromUtf8("Итого на сумму : 42,00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = tmp.file(c.file);
        QString error;
        // The format is derived from the file's extension, so each case also covers
        // ReportFormatOf.
        ASSERT_TRUE(ui::SaveOrderReport(d, file, ui::ReportFormatOf(file), &error))
            << error.toStdString();
        // Opened without the Text flag, so the \r\n line ends reach the comparison unchanged.
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QString text = cp1251::decode(in.readAll());
        for (const QString& s : c.expected)
            EXPECT_TRUE(text.contains(s)) << s.toStdString() << "\n" << text.toStdString();
    }
    // Saving does not create missing folders: it returns false and fills in the error text.
    QString error;
    EXPECT_FALSE(
        ui::SaveOrderReport(d, tmp.file("no/such/folder/r.pdf"), ui::ReportFormat::Pdf, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(OrderReport, CurrentOrderPrintPreviewsModallyAndLeavesThePriceUnfiltered) {
    ClientFolder folder(kCustomer,
                        {test::priceRow(QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("Ф"), 10,
                                        3, 5, QString::fromUtf8("Анальгетики")),
                         test::priceRow(QString::fromUtf8("ВАЛИДОЛ"), QString::fromUtf8("Т"), 12.5,
                                        std::nullopt, 5, QString::fromUtf8("Сердечные")),
                         test::priceRow(QString::fromUtf8("БИСЕПТОЛ"), QString::fromUtf8("П"), 7, 2,
                                        5, QString::fromUtf8("Сердечные"))});
    ui::TMainForm& f = startWithOrder(folder);
    table::Table& price = f.dm().MainTb;
    // A group filter is on in the price window.
    price.setFilter(QString::fromUtf8("FGROUP=\"Сердечные\""));
    price.setFiltered(true);
    // Confirms the starting point: the group holds two of the three rows, one of them without a
    // quantity. The report must not depend on this filter.
    ASSERT_EQ(price.shownCount(), 2u);
    test::TempDir tmp;
    std::vector<QString> shownRows;
    // The answerer has to be in place before F5 is sent, because the preview is modal and the key
    // press does not return until it is closed. Any other widget is turned down with false.
    test::ModalAnswerer answer([&](QWidget* w) {
        auto* rep = qobject_cast<ui::TRepForm*>(w);
        if (!rep)
            return false;
        for (const auto& r : rep->data().rows)
            shownRows.push_back(r.name + "|" + r.qty);
        // The file is written while the preview is still open and read back after the key press
        // has returned.
        EXPECT_TRUE(rep->saveTo(tmp.file("order.pdf")));
        rep->accept();
        return true;
    });
    // F5 in the main window.
    test::activate(f);
    QTest::keyClick(&f, Qt::Key_F5);
    // The first name lies outside the group filter and is still printed. The row inside the group
    // that has no quantity is left out.
    EXPECT_EQ(shownRows, (std::vector<QString>{QString::fromUtf8("АНАЛЬГИН|3"),
                                               QString::fromUtf8("БИСЕПТОЛ|2")}));
    // The print does not put the group filter back: afterwards it is off and all three rows are
    // shown.
    EXPECT_FALSE(price.filtered());
    EXPECT_EQ(price.shownCount(), 3u);
    EXPECT_TRUE(pdfText(tmp.file("order.pdf")).contains("aac0457"));
    EXPECT_EQ(headlineBlanks(tmp.file("order.pdf")), (std::vector<int>{1, 2, 2, 2}));
}

TEST(OrderReport, ThePreviewSavesInTheFormatOfTheChosenFilter) {
    OrderReportData d{
        QString::fromUtf8("Заявка   №  AB123      от    05.03.2026"),
        ui::ReportLayoutFirm(),
        QString::fromUtf8("Аптека №5"),
        "42,00",
        {{QString::fromUtf8("АНАЛЬГИН"), QString::fromUtf8("Ф"), "10,50", "4", "42,00"}}};
    struct Case {
        // The filter supplies the extension only when the typed name has none: report with filter
        // 1 becomes report.txt. An extension that was typed wins, so named.csv is written as CSV
        // although the text filter is chosen.
        int filter; // in the dialog's list
        QString typed, written;
        // The opening bytes tell the formats apart regardless of the file's name. Cyrillic ones
        // are given in code page 1251, as they stand in the file.
        QByteArray starts;
    } cases[] = {
        {0, "report", "report.pdf", "%PDF"},
        {1, "report", "report.txt", cp1251::encode(d.headline)},
        {2, "report", "report.csv", cp1251::encode(QString::fromUtf8("Наименование,"))},
        {3, "report", "report.htm", "<html>"},
        {1, "named.csv", "named.csv", cp1251::encode(QString::fromUtf8("Наименование,"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.toStdString());
        // A new folder for each case, so a file from an earlier case cannot satisfy the check.
        test::TempDir tmp;
        ui::TRepForm form(d);
        test::ModalAnswerer answer([&](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog)
                return false;
            dialog->setDirectory(tmp.path());
            dialog->selectNameFilter(dialog->nameFilters().at(c.filter));
            // selectNameFilter changes the choice without sending the signal that a user's click
            // would send, so the signal is emitted by hand for whatever listens to it.
            emit dialog->filterSelected(dialog->nameFilters().at(c.filter));
            // The edit is found by the object name it has in Qt's own file dialog. A dialog drawn
            // by the platform has no such child.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(c.typed);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
            return true;
        });
        form.SaveButtonClick();
        QFile in(tmp.file(c.written));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly))
            << QDir(tmp.path()).entryList().join(",").toStdString();
        EXPECT_TRUE(in.readAll().startsWith(c.starts));
    }
}
