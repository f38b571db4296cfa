#pragma once
// TExportForm, "Экспорт прайс-листа": the price list written out as a comma-separated file or as
// a workbook opened in the desktop's spreadsheet program, with the columns and the last format
// and file name of [Export]. The export walks the list row by row while the event loop keeps
// turning, so the window repaints and "Закрыть" cancels it; a cancelled or failed export leaves
// an existing file as it was.

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QRadioButton;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace pharm::ui {

class MainFrame;

class TExportForm : public QDialog {
    Q_OBJECT
public:
    // FormCreate: the format, the file name and the ten column switches are read.
    explicit TExportForm(MainFrame& frame, QWidget* parent = nullptr);
    ~TExportForm() override;

    // The automatic export after a new price list: when the dialog is first shown it waits
    // 500 ms and presses OK, once.
    void setAutoRun(bool on);
    bool autoRun() const;

    // The file dialog's filter and the extension appended to the chosen name, by the format.
    struct FileFilter {
        QString filter;    // "Файлы Microsoft Excel (*.xls)"
        QString extension; // ".xls"
    };
    FileFilter fileFilter() const;
    // The name the edit gets for `chosen`: the extension is appended even when the name ends
    // with it already.
    QString nameForChosenFile(const QString& chosen) const;

    // The handlers.
    void XLSrbtnClick();
    void CSVrbtnClick();
    void FileNameEditButtonClick();
    void BitBtn2Click(); // OK
    void BitBtn1Click(); // "Закрыть"; cancels a running export

    // Where the workbook is written before the spreadsheet program opens it.
    QString workbookFile() const;
    // Whether an export is running (the event loop turns inside BitBtn2Click).
    bool exporting() const;

    QRadioButton* xlsButton() const;
    QRadioButton* csvButton() const;
    QLineEdit* fileNameEdit() const;
    QWidget* fileNameBox() const;
    QProgressBar* progressBar() const;
    QPushButton* okButton() const;
    QPushButton* closeButton() const;

    // Replaces opening the workbook in the desktop's program (tests); returns whether it opened.
    void setWorkbookOpener(std::function<bool(const QString&)> opener);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The menu item "Экспорт" and the automatic export: the dialog shown modally over the main
// window, the price window's grid detached meanwhile.
void ShowExportDialog(MainFrame& frame, bool autoRun = false);

} // namespace pharm::ui
