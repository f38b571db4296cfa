#pragma once
// TRepForm, the order report: an A4 page layout in millimetres painted with QPainter (title
// band, a column header on every page, one detail band per row, the summary band), its modal
// preview with printing and saving, and the two prints that fill it.

#include "models/orderreport.h"

#include <QDialog>
#include <QString>

#include <memory>

class QPagedPaintDevice;
class QPrinter;

namespace pharm::ui {

class MainFrame;

// Paints the report onto `device` (a QPrinter or QPdfWriter set up by SetupReportPage); the
// pages it used.
int RenderOrderReport(QPagedPaintDevice& device, const OrderReportData& data);
// A4 portrait, margins of 10 mm on every side.
void SetupReportPage(QPagedPaintDevice& device);

enum class ReportFormat { Pdf, Text, Csv, Html };
// By the file's extension: .pdf, .csv, .htm/.html, anything else plain text.
ReportFormat ReportFormatOf(const QString& fileName);
// Writes the report; text formats in Windows-1251. False with `error` set on failure.
bool SaveOrderReport(const OrderReportData& data, const QString& fileName, ReportFormat format,
                     QString* error = nullptr);
QString ReportText(const OrderReportData& data);
QString ReportCsv(const OrderReportData& data);
QString ReportHtml(const OrderReportData& data);

// The preview: pages shown at 100 per cent, "Печать" to a printer chosen in the print dialog,
// "Сохранить" as PDF, plain text, CSV or HTML, page navigation, "Закрыть".
class TRepForm : public QDialog {
    Q_OBJECT
public:
    explicit TRepForm(OrderReportData data, QWidget* parent = nullptr);
    ~TRepForm() override;

    const OrderReportData& data() const;
    // The preview's print path, without the print dialog.
    void printTo(QPrinter& printer);
    // The preview's save path, without the file dialog.
    bool saveTo(const QString& fileName, QString* error = nullptr);

    // The toolbar's commands (tests drive them).
    void PrintButtonClick();
    void SaveButtonClick();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The main window's Print: the order being composed, previewed modally; afterwards the price
// view is unfiltered.
void PrintOrder(MainFrame& frame);
// The archive window's Print: the archived order current in the header table.
void PrintArchiveOrder(MainFrame& frame);

} // namespace pharm::ui
