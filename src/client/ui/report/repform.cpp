/*
 * Lays out an order report in millimetres on a paged device and writes the same data as text, CSV
 * or HTML. RenderOrderReport drives a Pager through title, header, one detail per row and summary;
 * the Pager keeps the running height and opens a new page when a band does not fit. Preview,
 * printer and PDF file go through that one function, so they share one layout. SaveOrderReport
 * picks the writer by format, and TRepForm joins preview, print dialog and save dialog around one
 * OrderReportData. A device needs SetupReportPage before it is painted, since the band positions
 * assume that page.
 */
#include "report/repform.h"

#include "mainframe.h"
#include "pharm/cp1251.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/price.h"
#include "pharm/fieldlist.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QSaveFile>
#include <QToolBar>
#include <QVBoxLayout>

namespace pharm::ui {

namespace {

// The band heights and the cells, in millimetres from the band's left edge.
constexpr double kTitleBand = 20.6;
constexpr double kHeaderBand = 6.4;
constexpr double kDetailBand = 4.5;
constexpr double kSummaryBand = 7.4;
// Pen width in millimetres; RenderOrderReport turns it into device units, so rules look equally
// thick at any resolution.
constexpr double kLine = 0.2;

// One column heading. The horizontal alignment is kept here and header() adds the vertical
// centring.
struct Title {
    const char16_t* text;
    double left, width;
    Qt::Alignment align;
};
// The order of the entries is shared: titleFields() takes the headings of the text, CSV and HTML
// reports from here, so a column moved here must also move in kCells, rowFields() and the list in
// Pager::detail().
constexpr Title kTitles[] = {
    {u"Наименование", 1.9, 78.3, Qt::AlignLeft}, {u"Производитель", 81.8, 48.2, Qt::AlignHCenter},
    {u"Цена", 135.2, 15.1, Qt::AlignLeft},       {u"Кол - во", 151.9, 18.3, Qt::AlignHCenter},
    {u"Сумма", 170.9, 17.2, Qt::AlignLeft},
};

// Place of one value in a detail row. The array is indexed by column, so its order must match the
// texts in Pager::detail(). The last cell ends at 172.8 + 14.8 = 187.6, the same edge as
// kTotalRight, which puts the total flush with the sums above it.
struct Cell {
    double left, width;
    Qt::Alignment align;
};
constexpr Cell kCells[] = {
    {0.5, 79.1, Qt::AlignLeft},      {81.0, 48.9, Qt::AlignLeft},   {131.8, 16.9, Qt::AlignRight},
    {149.8, 20.1, Qt::AlignHCenter}, {172.8, 14.8, Qt::AlignRight},
};
// Lines of the detail band inside it: on the right of the name and the maker, on both sides of
// the quantity.
constexpr double kDetailLines[] = {79.6 + 0.5, 129.9 + 0.5, 149.8 - 0.5, 169.9 + 0.5};
// Between the column titles.
constexpr double kTitleLines[] = {81.0, 132.6, 151.1, 170.55};
// The summary's total is right-aligned under the sum column.
constexpr double kTotalRight = 187.6;

QFont reportFont(const QString& family, int points, bool bold = false) {
    QFont f(family, points);
    f.setBold(bold);
    return f;
}

// Painting cursor over the device: y_ is the top of the next band in millimetres, and each band
// method draws at y_ and then adds its own height. The bands must therefore be called in their
// printed order.
class Pager {
public:
    // The factor k_ is device units per millimetre, about 47.2 at 1200 dpi. It is taken from the
    // horizontal resolution and used for both axes, so the device must have equal resolution in
    // both.
    Pager(QPagedPaintDevice& device, QPainter& p)
        : device_(device)
        , p_(p)
        , k_(device.logicalDpiX() / 25.4) {
        // The printable area, not the sheet: A4 less 10 mm margins gives 190 by 277, and
        // coordinate 0,0 is its top left corner.
        const QRectF paint = device.pageLayout().paintRect(QPageLayout::Millimeter);
        width_ = paint.width();
        height_ = paint.height();
    }

    QRectF mm(double left, double top, double w, double h) const {
        return {left * k_, top * k_, w * k_, h * k_};
    }
    void line(double x1, double y1, double x2, double y2) {
        p_.drawLine(QPointF(x1 * k_, y1 * k_), QPointF(x2 * k_, y2 * k_));
    }
    // Single-line text that may run beyond its box: the box reaches to the right edge of the page,
    // and TextDontClip keeps longer or taller text from being cut.
    void label(double left, double top, const QString& text, const QFont& font) {
        p_.setFont(font);
        p_.drawText(mm(left, top, width_ - left, 10),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
    }

    // Draws at fixed heights from the top of the page rather than from y_, so it has to come
    // first, while y_ is still 0.
    void title(const OrderReportData& d) {
        label(31.8, 2.9, d.headline, reportFont(QStringLiteral("Arial"), 12));
        label(31.8, 9.3, QStringLiteral("Поставщик:"), reportFont(QStringLiteral("Arial"), 10));
        label(53.5, 9.0, d.firm, reportFont(QStringLiteral("Tahoma"), 11, true));
        label(31.5, 14.8, QStringLiteral("Покупатель:"), reportFont(QStringLiteral("Arial"), 10));
        label(53.5, 14.8, d.buyer, reportFont(QStringLiteral("Arial"), 10));
        y_ += kTitleBand;
    }
    // Draws the heading box at y_. It does no page check itself; the callers place it after the
    // title or at the top of a new page, where it fits.
    void header() {
        p_.setFont(reportFont(QStringLiteral("Arial"), 12, true));
        p_.drawRect(mm(0, y_, width_, kHeaderBand));
        for (const Title& t : kTitles)
            p_.drawText(mm(t.left, y_, t.width, kHeaderBand), t.align | Qt::AlignVCenter,
                        QString::fromUtf16(t.text));
        for (double x : kTitleLines)
            line(x, y_, x, y_ + kHeaderBand);
        y_ += kHeaderBand;
    }
    // Draws one row, moving to a new page with a repeated heading first if the row would cross the
    // bottom. The first page starts rows at 20.6 + 6.4 = 27, so 55 rows fit (27 + 55 * 4.5 = 274.5
    // of 277); a later page starts at 6.4 and holds 60.
    void detail(const ReportRow& r) {
        // The small tolerance absorbs rounding from adding 4.5 many times, so a band that ends
        // exactly at the bottom still counts as fitting.
        if (y_ + kDetailBand > height_ + 1e-6) {
            newPage();
            header();
        }
        p_.setFont(reportFont(QStringLiteral("Arial"), 10));
        const QString texts[] = {r.name, r.mader, r.price, r.qty, r.sum};
        for (int i = 0; i < 5; ++i) {
            const Cell& c = kCells[i];
            // Wrapped inside the cell, cut at the band: the band does not grow.
            p_.drawText(mm(c.left, y_, c.width, kDetailBand),
                        c.align | Qt::AlignTop | Qt::TextWordWrap, texts[i]);
        }
        // Left, right and bottom edges only: the top edge is already there as the bottom of the
        // heading box or of the row above.
        line(0, y_, 0, y_ + kDetailBand);
        line(width_, y_, width_, y_ + kDetailBand);
        line(0, y_ + kDetailBand, width_, y_ + kDetailBand);
        for (double x : kDetailLines)
            line(x, y_, x, y_ + kDetailBand);
        y_ += kDetailBand;
    }
    // Kept in one piece: when the band does not fit it moves to a new page under a fresh heading.
    // After 54 rows on the first page y_ is 270, and 270 + 7.4 passes 277, so the total goes to
    // page two; after 53 rows it still fits.
    void summary(const OrderReportData& d) {
        if (y_ + kSummaryBand > height_ + 1e-6) {
            newPage();
            header();
        }
        line(0, y_, width_, y_);
        label(6.4, y_ + 0.8, QStringLiteral("Итого на сумму :"),
              reportFont(QStringLiteral("Arial"), 12, true));
        p_.setFont(reportFont(QStringLiteral("Arial"), 10, true));
        // The box starts at the page's left edge and ends at kTotalRight, so right alignment sets
        // the last digit and leaves the total free to grow leftwards.
        p_.drawText(mm(0, y_ + 1.2, kTotalRight, 6),
                    Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, d.total);
        y_ += kSummaryBand;
    }
    int pages() const { return pages_; }

private:
    // Starts again at the top without the title; a caller that wants the column heading must call
    // header() next.
    void newPage() {
        device_.newPage();
        ++pages_;
        y_ = 0;
    }

    QPagedPaintDevice& device_;
    QPainter& p_;
    double k_;
    double width_ = 190, height_ = 277;
    double y_ = 0;
    int pages_ = 1;
};

// Exactly n characters: longer text is cut at the end, shorter text filled with blanks, so the
// columns after it stay in line.
QString padRight(const QString& s, int n) {
    return s.left(n).leftJustified(n, QLatin1Char(' '));
}
QString padLeft(const QString& s, int n) {
    return s.left(n).rightJustified(n, QLatin1Char(' '));
}

// The values in the order of titleFields(); the text, CSV and HTML writers rely on the two lists
// matching index by index.
QStringList rowFields(const ReportRow& r) {
    return {r.name, r.mader, r.price, r.qty, r.sum};
}
QStringList titleFields() {
    QStringList out;
    for (const Title& t : kTitles)
        out << QString::fromUtf16(t.text);
    return out;
}

// QSaveFile writes to a temporary file, and commit() puts it in place of the target. The chain
// stops at the first failure, so a short write is not committed and an existing file keeps its old
// content.
bool writeFile(const QString& fileName, const QByteArray& bytes, QString* error) {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error =
                QStringLiteral("Не удалось записать файл %1: %2").arg(fileName, f.errorString());
        return false;
    }
    return true;
}

} // namespace

void SetupReportPage(QPagedPaintDevice& device) {
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
}

// Returns 0 when the painter cannot start on the device, otherwise at least 1, which is how
// SaveOrderReport tells failure from success. An empty row list still gives title, heading and
// summary.
int RenderOrderReport(QPagedPaintDevice& device, const OrderReportData& data) {
    QPainter p;
    if (!p.begin(&device))
        return 0;
    QPen pen(Qt::black);
    // Converted from millimetres to device units: 0.2 mm is about 9.4 units at 1200 dpi.
    pen.setWidthF(kLine * device.logicalDpiX() / 25.4);
    p.setPen(pen);
    Pager pager(device, p);
    pager.title(data);
    pager.header();
    for (const ReportRow& r : data.rows)
        pager.detail(r);
    pager.summary(data);
    p.end();
    return pager.pages();
}

// The suffix is what follows the last dot, compared in lower case, so "order.05.PDF" is a PDF and
// a name without a dot is text.
ReportFormat ReportFormatOf(const QString& fileName) {
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == u"pdf")
        return ReportFormat::Pdf;
    if (ext == u"csv")
        return ReportFormat::Csv;
    if (ext == u"htm" || ext == u"html")
        return ReportFormat::Html;
    return ReportFormat::Text;
}

// Fixed-width columns of 40, 24, 10, 8 and 10 characters with a blank between, 96 to a line. They
// line up only in a monospaced font.
QString ReportText(const OrderReportData& d) {
    const QString nl = QStringLiteral("\r\n");
    // The two blanks after the first label make both labels 12 characters long, so the two names
    // start in the same column.
    QString out = d.headline + nl + QStringLiteral("Поставщик:  ") + d.firm + nl +
                  QStringLiteral("Покупатель: ") + d.buyer + nl + nl;
    const QStringList t = titleFields();
    auto line = [](const QStringList& f) {
        return padRight(f[0], 40) + QLatin1Char(' ') + padRight(f[1], 24) + QLatin1Char(' ') +
               padLeft(f[2], 10) + QLatin1Char(' ') + padLeft(f[3], 8) + QLatin1Char(' ') +
               padLeft(f[4], 10);
    };
    out += line(t) + nl;
    for (const ReportRow& r : d.rows)
        out += line(rowFields(r)) + nl;
    out += nl + QStringLiteral("Итого на сумму : ") + d.total + nl;
    return out;
}

// Heading, rows and total only; headline, supplier and buyer are left out. The total line has
// three empty fields so that the amount lands in the fifth column, under the sums.
QString ReportCsv(const OrderReportData& d) {
    const QString nl = QStringLiteral("\r\n");
    QString out = encodeFieldList(titleFields()) + nl;
    for (const ReportRow& r : d.rows)
        out += encodeFieldList(rowFields(r)) + nl;
    out += encodeFieldList({QStringLiteral("Итого на сумму :"), {}, {}, {}, d.total}) + nl;
    return out;
}

// The page declares windows-1251, which must agree with the encoding SaveOrderReport applies to
// the returned string. Each value passes through esc, so characters such as < or & in a name stay
// text.
QString ReportHtml(const OrderReportData& d) {
    auto esc = [](const QString& s) { return s.toHtmlEscaped(); };
    QString out =
        QStringLiteral("<html>\r\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       "charset=windows-1251\"><title>%1</title></head>\r\n<body>\r\n")
            .arg(esc(d.headline));
    out += QStringLiteral("<h3 style=\"white-space:pre\">%1</h3>\r\n").arg(esc(d.headline));
    out += QStringLiteral("<p>Поставщик: <b>%1</b><br>Покупатель: %2</p>\r\n")
               .arg(esc(d.firm), esc(d.buyer));
    out += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\r\n<tr>");
    for (const QString& t : titleFields())
        out += QStringLiteral("<th>%1</th>").arg(esc(t));
    out += QStringLiteral("</tr>\r\n");
    for (const ReportRow& r : d.rows) {
        // One arg() call with all five values replaces the markers in a single pass, so a "%2"
        // inside a product name is not taken for a marker.
        out += QStringLiteral("<tr><td>%1</td><td>%2</td><td align=\"right\">%3</td>"
                              "<td align=\"center\">%4</td><td align=\"right\">%5</td></tr>\r\n")
                   .arg(esc(r.name), esc(r.mader), esc(r.price), esc(r.qty), esc(r.sum));
    }
    out += QStringLiteral("</table>\r\n<p><b>Итого на сумму : %1</b></p>\r\n</body>\r\n</html>\r\n")
               .arg(esc(d.total));
    return out;
}

bool SaveOrderReport(const OrderReportData& data, const QString& fileName, ReportFormat format,
                     QString* error) {
    switch (format) {
    case ReportFormat::Pdf: {
        // Written beside the target and renamed, so a failed save leaves an old file whole.
        QSaveFile f(fileName);
        if (f.open(QIODevice::WriteOnly)) {
            bool painted = false;
            {
                // The writer lives in its own block so that it is gone before commit() closes and
                // renames the file it writes to.
                QPdfWriter w(&f);
                w.setCreator(QStringLiteral("pharmorder"));
                w.setTitle(data.headline);
                SetupReportPage(w);
                painted = RenderOrderReport(w, data) > 0;
            }
            // Without a commit the QSaveFile discards its temporary file on destruction, so a
            // painting failure leaves nothing at the target.
            if (painted && f.commit())
                return true;
        }
        if (error)
            *error =
                QStringLiteral("Не удалось записать файл %1: %2").arg(fileName, f.errorString());
        return false;
    }
    case ReportFormat::Text:
        return writeFile(fileName, cp1251::encode(ReportText(data)), error);
    case ReportFormat::Csv:
        return writeFile(fileName, cp1251::encode(ReportCsv(data)), error);
    case ReportFormat::Html:
        return writeFile(fileName, cp1251::encode(ReportHtml(data)), error);
    }
    return false;
}

struct TRepForm::Impl {
    OrderReportData data;
    QPrinter printer{QPrinter::HighResolution};
    QPrintPreviewWidget* preview = nullptr;
};

TRepForm::TRepForm(OrderReportData data, QWidget* parent)
    : QDialog(parent)
    , d(std::make_unique<Impl>()) {
    d->data = std::move(data);
    setObjectName(QStringLiteral("RepForm"));
    setWindowTitle(QStringLiteral("Предварительный просмотр"));
    setModal(true);
    // The page is set before the preview is built on this printer, so the preview starts out with
    // the report's own page.
    SetupReportPage(d->printer);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    layout->addWidget(bar);
    d->preview = new QPrintPreviewWidget(&d->printer, this);
    d->preview->setObjectName(QStringLiteral("Preview"));
    layout->addWidget(d->preview, 1);
    // The preview asks for painting whenever it needs its pages again, so the data stays in Impl
    // for the life of the form.
    connect(d->preview, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* p) { RenderOrderReport(*p, d->data); });
    auto add = [&](const QString& name, const QString& text, auto slot) {
        QAction* a = bar->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(QStringLiteral("PrintBtn"), QStringLiteral("Печать"), [this] { PrintButtonClick(); });
    add(QStringLiteral("SaveBtn"), QStringLiteral("Сохранить"), [this] { SaveButtonClick(); });
    bar->addSeparator();
    add(QStringLiteral("PriorPageBtn"), QStringLiteral("<"),
        [this] { d->preview->setCurrentPage(d->preview->currentPage() - 1); });
    add(QStringLiteral("NextPageBtn"), QStringLiteral(">"),
        [this] { d->preview->setCurrentPage(d->preview->currentPage() + 1); });
    bar->addSeparator();
    add(QStringLiteral("CloseBtn"), QStringLiteral("Закрыть"), [this] { accept(); });
    d->preview->setZoomMode(QPrintPreviewWidget::CustomZoom);
    d->preview->setZoomFactor(1.0);
    resize(900, 700);
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
TRepForm::~TRepForm() = default;

const OrderReportData& TRepForm::data() const {
    return d->data;
}

// Sets the page again even for a printer that comes from the print dialog: paper or margins chosen
// there would not suit the fixed bands. A document name already set is kept.
void TRepForm::printTo(QPrinter& printer) {
    SetupReportPage(printer);
    if (printer.docName().isEmpty())
        printer.setDocName(d->data.headline.simplified());
    RenderOrderReport(printer, d->data);
}

// The name alone decides the format: "order.csv" is saved as CSV whatever filter the dialog
// showed.
bool TRepForm::saveTo(const QString& fileName, QString* error) {
    return SaveOrderReport(d->data, fileName, ReportFormatOf(fileName), error);
}

void TRepForm::PrintButtonClick() {
    // A printer separate from the preview's, so choices made in the dialog do not reach the pages
    // on screen.
    QPrinter printer(QPrinter::HighResolution);
    SetupReportPage(printer);
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    if (dialog.exec() == QDialog::Accepted)
        printTo(printer);
}

void TRepForm::SaveButtonClick() {
    struct Filter {
        QString text, suffix;
    };
    const Filter filters[] = {
        {QStringLiteral("Документ PDF (*.pdf)"), QStringLiteral("pdf")},
        {QStringLiteral("Текстовый файл (*.txt)"), QStringLiteral("txt")},
        {QStringLiteral("Текст с разделителями (*.csv)"), QStringLiteral("csv")},
        {QStringLiteral("Страница HTML (*.htm *.html)"), QStringLiteral("htm")},
    };
    QFileDialog dialog(this, QStringLiteral("Сохранить отчёт"));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QStringList names;
    for (const Filter& f : filters)
        names << f.text;
    dialog.setNameFilters(names);
    // The default suffix is added to a name typed without one. It has to start with the suffix of
    // the first filter, since filterSelected reports later choices only.
    dialog.setDefaultSuffix(filters[0].suffix);
    // Keeps the suffix in step with the filter: with the CSV filter chosen, "order" becomes
    // "order.csv", and saveTo() then writes CSV. The captured locals outlive exec(), during which
    // the signal arrives.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& text) {
        for (const Filter& f : filters)
            if (f.text == text)
                dialog.setDefaultSuffix(f.suffix);
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString error;
    if (!saveTo(dialog.selectedFiles().first(), &error))
        QMessageBox::critical(this, windowTitle(), error);
}

void PrintOrder(MainFrame& frame) {
    engine::TDM& dm = frame.dm();
    // Resets the price view on every way out, including an exception while the report is built. It
    // is declared before the form, so the form is destroyed first and the reset comes last.
    struct ViewOff {
        engine::TDM& dm;
        ~ViewOff() { dm.Price().SetOrderView(false); }
    } off{dm};
    TRepForm form(CurrentOrderReport(dm), frame.window());
    form.exec();
}

void PrintArchiveOrder(MainFrame& frame) {
    TRepForm form(ArchiveOrderReport(frame.dm()), frame.window());
    form.exec();
}

} // namespace pharm::ui
