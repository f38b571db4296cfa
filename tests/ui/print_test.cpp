// Printing through a real print system: a private CUPS scheduler with a cups-pdf queue. The
// order report: the preview's print command answered in the print dialog, and the job that
// arrives as a PDF compared with the report's own PDF. The news: one job per copy.
#include "framefixture.h"
#include "modal.h"
#include "printserver.h"

#include "news/newsform.h"
#include "report/repform.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPrintDialog>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

using namespace pharm;

namespace {

QImage firstPage(const QString& pdf, const QString& prefix) {
    test::runProgram("pdftoppm",
                     {"-png", "-r", "40", "-f", "1", "-l", "1", "-singlefile", pdf, prefix});
    return QImage(prefix + ".png").convertToFormat(QImage::Format_Grayscale8);
}

// The mean difference of two pages of one size, after smoothing away the glyphs' edges, which
// the two PDF renderings draw a little differently.
double meanDifference(const QImage& a, const QImage& b) {
    const QSize small = a.size() / 4;
    const QImage sa = a.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage sb = b.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    qint64 diff = 0;
    for (int y = 0; y < sa.height(); ++y)
        for (int x = 0; x < sa.width(); ++x)
            diff += std::abs(qGray(sa.pixel(x, y)) - qGray(sb.pixel(x, y)));
    return double(diff) / (sa.width() * sa.height());
}

// Confirms the print dialog on the printer it offers, whose name goes to `chosen`, with
// `copies` copies (0: as the dialog has it).
std::unique_ptr<test::ModalAnswerer> answerPrintDialog(QString& chosen, int copies = 0) {
    return std::make_unique<test::ModalAnswerer>([&chosen, copies](QWidget* w) {
        auto* dialog = qobject_cast<QPrintDialog*>(w);
        if (!dialog)
            return false;
        if (copies > 0) {
            auto* spin = dialog->findChild<QSpinBox*>(QStringLiteral("copies"));
            if (!spin)
                return false;
            spin->setValue(copies);
        }
        chosen = dialog->printer()->printerName();
        static_cast<QDialog*>(dialog)->accept();
        return true;
    });
}

// One print server for the whole program: the print system's client library and Qt's list of
// printers keep the first server they met.
class PrintEnvironment : public ::testing::Environment {
public:
    void TearDown() override { server_.reset(); }
    static test::PrintServer& server() {
        if (!server_)
            server_ = std::make_unique<test::PrintServer>();
        return *server_;
    }

private:
    static inline std::unique_ptr<test::PrintServer> server_;
};
[[maybe_unused]] const auto* const kPrintEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrintEnvironment);

} // namespace

TEST(ReportPrinting, ThePreviewsPrintCommandReachesACupsPdfQueue) {
    ASSERT_EQ(getuid(), 0u) << "cupsd and its cups-pdf backend run as root";
    test::PrintServer& server = PrintEnvironment::server();
    ASSERT_TRUE(server.ready()) << server.addError().toStdString()
                                << server.errorLog().toStdString();
    ASSERT_TRUE(QPrinterInfo::availablePrinterNames().contains(server.queue))
        << QPrinterInfo::availablePrinterNames().join(",").toStdString();

    ui::OrderReportData d{QString::fromUtf8("Заявка   №  AB123      от    05.03.2026"),
                          ui::ReportLayoutFirm(),
                          QString::fromUtf8("Аптека №5"),
                          QString::fromUtf8("2 100,00"),
                          {}};
    for (int i = 1; i <= 200; ++i)
        d.rows.push_back({QString::fromUtf8("ТОВАР НОМЕР %1").arg(i), QString::fromUtf8("Завод"),
                          "10,50", QString::number(i), ui::ReportAmount(10.5L * i)});
    test::TempDir tmp;
    const QString own = tmp.file("own.pdf");
    ASSERT_TRUE(ui::SaveOrderReport(d, own, ui::ReportFormat::Pdf));

    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    ui::TRepForm form(d);
    QString chosen;
    const auto answer = answerPrintDialog(chosen);
    form.PrintButtonClick();
    EXPECT_EQ(chosen, server.queue);

    // The job ends as a new PDF in the folder; the newest one written since the print is ours.
    QString arrived;
    QElapsedTimer wait;
    wait.start();
    while (arrived.isEmpty() && wait.elapsed() < 60000) {
        QTest::qWait(200);
        const auto files =
            QDir(test::pdfFolder()).entryInfoList({"*.pdf"}, QDir::Files, QDir::Time);
        for (const QFileInfo& fi : files)
            if (fi.lastModified() >= started && fi.size() > 0 && server.idle()) {
                arrived = fi.absoluteFilePath();
                break;
            }
    }
    ASSERT_FALSE(arrived.isEmpty()) << server.errorLog().toStdString();
    EXPECT_TRUE(
        test::runProgram("pdfinfo", {arrived}).contains(QRegularExpression("Pages:\\s+4\\b")))
        << test::runProgram("pdfinfo", {arrived}).toStdString();
    // cups-pdf's text is not extractable (Type 3 fonts): the first page is compared as a picture
    // with the report's own PDF.
    const QImage a = firstPage(own, tmp.file("own"));
    const QImage b = firstPage(arrived, tmp.file("arrived"));
    a.save(QStringLiteral(PHARM_ARTIFACTS "/report-own-40dpi.png"));
    ASSERT_FALSE(a.isNull());
    ASSERT_EQ(a.size(), b.size());
    qint64 dark = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            dark += qGray(b.pixel(x, y)) < 128;
    EXPECT_GT(dark, 1000) << "the page has its text and lines";
    // A blank page differs from the report's by about 45, the printed one by about 4.
    QImage white(a.size(), QImage::Format_Grayscale8);
    white.fill(Qt::white);
    EXPECT_GT(meanDifference(a, white), 30.0) << meanDifference(a, white);
    EXPECT_LT(meanDifference(a, b), 10.0)
        << meanDifference(a, b) << " against white " << meanDifference(a, white);
    // Kept to be looked at beside the report's own page.
    QDir().mkpath(QStringLiteral(PHARM_ARTIFACTS));
    QFile::remove(QStringLiteral(PHARM_ARTIFACTS "/report-printed-page1.png"));
    QFile::copy(tmp.file("arrived.png"),
                QStringLiteral(PHARM_ARTIFACTS "/report-printed-page1.png"));
    QFile::remove(arrived);
}

TEST(NewsPrinting, ThreeCopiesAreThreePrintJobsTitledNews) {
    ASSERT_EQ(getuid(), 0u) << "cupsd and its cups-pdf backend run as root";
    test::PrintServer& server = PrintEnvironment::server();
    ASSERT_TRUE(server.ready()) << server.addError().toStdString()
                                << server.errorLog().toStdString();
    test::ClientFolder folder;
    ui::TMainForm& f = folder.start();
    QFile::copy(test::sourceDir() + "/tests/fixtures/rtf/libreoffice.rtf",
                folder.data("news/news.rtf"));
    f.action(ui::MainFrame::Act::OpenNews)->trigger();

    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    const QStringList before = server.printedJobTitles();
    QString chosen;
    const auto answer = answerPrintDialog(chosen, 3);
    // The main window's print button, bound to the news window while it is active.
    ASSERT_TRUE(f.printButton()->isEnabled());
    QTest::mouseClick(f.printButton(), Qt::LeftButton);
    EXPECT_EQ(chosen, server.queue);

    // Jobs of other tests may be in the list before ours.
    QStringList titles;
    QElapsedTimer wait;
    wait.start();
    while (titles.size() < before.size() + 3 && wait.elapsed() < 60000) {
        QTest::qWait(300);
        titles = server.printedJobTitles();
    }
    for (const QString& t : before)
        titles.removeOne(t);
    EXPECT_EQ(titles, QStringList(3, QStringLiteral("Новости"))) << server.errorLog().toStdString();
    // Each job is a PDF of its own with the news on one page.
    const auto files = QDir(test::pdfFolder()).entryInfoList({"*.pdf"}, QDir::Files, QDir::Time);
    int arrived = 0;
    for (const QFileInfo& fi : files) {
        if (fi.lastModified() < started)
            continue;
        ++arrived;
        EXPECT_TRUE(test::runProgram("pdfinfo", {fi.absoluteFilePath()})
                        .contains(QRegularExpression("Pages:\\s+1\\b")));
        QFile::remove(fi.absoluteFilePath());
    }
    EXPECT_EQ(arrived, 3);
}
