/*
 * Lets the user choose a format and file, then runs the engine's CSV or Excel export with a
 * progress callback. The export runs inside BitBtn2Click on the thread of the window, and the
 * callback turns the event loop, so other handlers of the dialog can run in the middle of it. They
 * cooperate through two flags in Impl: running blocks a second start, and cancel, set by the close
 * button, makes the callback throw. ShowExportDialog detaches the price grid first and attaches it
 * again once the dialog is gone.
 */
#include "export/exportform.h"

#include "mainframe.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/export.h"
#include "pharm/engine/price.h"
#include "pharm/inifile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

namespace pharm::ui {

namespace {
const QString kSection = QStringLiteral("Export");
const QString kType = QStringLiteral("тип файла");
const QString kName = QStringLiteral("имя файла");

} // namespace

struct TExportForm::Impl {
    MainFrame& frame;
    QRadioButton* xls = nullptr;
    QRadioButton* csv = nullptr;
    QWidget* fileBox = nullptr;
    QLineEdit* fileName = nullptr;
    QToolButton* fileButton = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* close = nullptr;
    bool autoRun = false;
    // Set at the first automatic start, so that showing the dialog again does not start another
    // export.
    bool autoTried = false;
    // True from the press of OK until the exporter returns. It decides whether the close button
    // cancels or closes.
    bool running = false;
    // Raised by BitBtn1Click during an export, read by the progress callback and once more after
    // the exporter returns; each new run clears it.
    bool cancel = false;
    std::vector<engine::ExportColumn> columns;
    std::function<bool(const QString&)> opener;

    explicit Impl(MainFrame& f)
        : frame(f) {}
};

TExportForm::TExportForm(MainFrame& frame, QWidget* parent)
    : QDialog(parent)
    , d(std::make_unique<Impl>(frame)) {
    setObjectName(QStringLiteral("ExportForm"));
    setWindowTitle(QStringLiteral("Экспорт прайс-листа"));
    setModal(true);

    auto* group = new QGroupBox(QStringLiteral("Формат экспорта"));
    group->setObjectName(QStringLiteral("RadioGroup1"));
    d->xls = new QRadioButton(QStringLiteral("Excel"));
    d->xls->setObjectName(QStringLiteral("XLSrbtn"));
    d->csv = new QRadioButton(QStringLiteral("Текст с разделителями"));
    d->csv->setObjectName(QStringLiteral("CSVrbtn"));
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(d->xls);
    gl->addWidget(d->csv);

    d->fileBox = new QWidget;
    d->fileBox->setObjectName(QStringLiteral("FileNameBox"));
    auto* label = new QLabel(QStringLiteral("Файл:"));
    label->setObjectName(QStringLiteral("Label1"));
    d->fileName = new QLineEdit;
    d->fileName->setObjectName(QStringLiteral("FileNameEdit"));
    d->fileButton = new QToolButton;
    d->fileButton->setObjectName(QStringLiteral("FileNameEditButton"));
    d->fileButton->setText(QStringLiteral("..."));
    auto* fl = new QHBoxLayout(d->fileBox);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->addWidget(label);
    fl->addWidget(d->fileName, 1);
    fl->addWidget(d->fileButton);

    d->progress = new QProgressBar;
    d->progress->setObjectName(QStringLiteral("ProgressBar"));
    d->progress->setRange(0, 1);
    d->progress->setValue(0);
    d->progress->setTextVisible(false);

    d->ok = new QPushButton(QStringLiteral("OK"));
    d->ok->setObjectName(QStringLiteral("BitBtn2"));
    d->ok->setDefault(true);
    d->close = new QPushButton(QStringLiteral("Закрыть"));
    d->close->setObjectName(QStringLiteral("BitBtn1"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(d->ok);
    buttons->addWidget(d->close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(d->fileBox);
    layout->addWidget(d->progress);
    layout->addLayout(buttons);
    resize(420, layout->sizeHint().height());

    connect(d->xls, &QRadioButton::clicked, this, [this] { XLSrbtnClick(); });
    connect(d->csv, &QRadioButton::clicked, this, [this] { CSVrbtnClick(); });
    connect(d->fileButton, &QToolButton::clicked, this, [this] { FileNameEditButtonClick(); });
    connect(d->ok, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    connect(d->close, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    // FormCreate.
    const IniFile& ini = frame.ini();
    // A missing key counts as CSV; a value other than exactly "CSV" selects Excel. The file box is
    // hidden by hand because setChecked does not emit clicked, so XLSrbtnClick does not run. Excel
    // needs no name from the user: workbookFile makes one.
    if (ini.readString(kSection, kType, QStringLiteral("CSV")) == u"CSV") {
        d->csv->setChecked(true);
    } else {
        d->xls->setChecked(true);
        d->fileBox->hide();
    }
    d->fileName->setText(ini.readString(kSection, kName, QString()));
    d->columns = engine::ReadExportSelection(ini);

    d->opener = [](const QString& file) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    };
}

TExportForm::~TExportForm() = default;

void TExportForm::setAutoRun(bool on) {
    d->autoRun = on;
}
bool TExportForm::autoRun() const {
    return d->autoRun;
}
bool TExportForm::exporting() const {
    return d->running;
}

void TExportForm::XLSrbtnClick() {
    d->fileBox->hide();
}

void TExportForm::CSVrbtnClick() {
    d->fileBox->show();
}

TExportForm::FileFilter TExportForm::fileFilter() const {
    if (d->xls->isChecked())
        return {QStringLiteral("Файлы Microsoft Excel (*.xls)"), QStringLiteral(".xls")};
    return {QStringLiteral("CSV разделители - запятые (*.csv)"), QStringLiteral(".csv")};
}

QString TExportForm::nameForChosenFile(const QString& chosen) const {
    return chosen + fileFilter().extension;
}

void TExportForm::FileNameEditButtonClick() {
    const FileFilter f = fileFilter();
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(f.filter);
    if (!d->fileName->text().trimmed().isEmpty())
        dialog.selectFile(d->fileName->text().trimmed());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        d->fileName->setText(nameForChosenFile(dialog.selectedFiles().first()));
}

// The time is written with dashes, so a start at 14:07:09 gives a name ending in "14-07-09.xlsx".
// The name changes from second to second, so a caller must keep the result instead of asking
// twice.
QString TExportForm::workbookFile() const {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return dir + QStringLiteral("/Прайс лист ") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) +
           QStringLiteral(".xlsx");
}

// The guard matters because the progress callback turns the event loop: if the user presses OK
// before the 500 ms of the automatic start are over, the timer fires during the export and lands
// here again.
void TExportForm::BitBtn2Click() {
    if (d->running)
        return;
    IniFile& ini = d->frame.ini();
    const bool csv = d->csv->isChecked();
    // The choices go into the settings before the export starts, so they are remembered even when
    // it fails or is cancelled.
    ini.writeString(kSection, kType, csv ? QStringLiteral("CSV") : QStringLiteral("XLS"));
    ini.writeString(kSection, kName, d->fileName->text());

    d->running = true;
    d->cancel = false;
    // The inputs are locked while rows are written, but the close button stays enabled because it
    // is the way to cancel.
    d->ok->setEnabled(false);
    d->xls->setEnabled(false);
    d->csv->setEnabled(false);
    d->fileBox->setEnabled(false);
    d->progress->setRange(0, 1);
    d->progress->setValue(0);
    // The window is painted and "Закрыть" heard between rows, at most every 50 ms.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    // Called by the exporter with the rows done and the total. The first and last calls always
    // update the bar; those between do so only when 50 ms have passed, which keeps event handling
    // from slowing the export.
    auto progress = [&](qint64 done, qint64 total) {
        if (done == 0 || done == total || sinceEvents.elapsed() >= 50) {
            // QProgressBar counts in int, so larger totals are capped: 3000000000 becomes
            // 2147483647. An empty list has total 0 and gets the range 0 to 1, since Qt shows a
            // range of 0 to 0 as a busy indicator.
            const int max = int(std::min<qint64>(total, INT_MAX));
            if (d->progress->maximum() != max)
                d->progress->setRange(0, std::max(max, 1));
            d->progress->setValue(int(std::min<qint64>(done, INT_MAX)));
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        // Tested after the events were handled, so a press of the close button heard just above
        // stops the export in this same call. With done at 0 the cancel waits for the next call.
        if (d->cancel && done > 0)
            throw engine::ExportCancelled();
    };
    engine::TPrice& price = d->frame.dm().Price();
    // Made once, since the same path is needed for writing, for opening and for the warning. CSV
    // uses the name from the edit instead.
    const QString workbook = csv ? QString() : workbookFile();
    const engine::ExportResult r = csv ? engine::ExportCsv(price, d->fileName->text(), progress)
                                       : engine::ExportExcel(price, workbook, progress);
    d->running = false;
    d->ok->setEnabled(true);
    d->xls->setEnabled(true);
    d->csv->setEnabled(true);
    d->fileBox->setEnabled(true);
    // Tested before the result, so that a cancel the user asked for is not reported as an error.
    if (d->cancel) {
        // Cancelled: nothing was replaced; the dialog closes as "Закрыть" asked.
        d->progress->setValue(0);
        QDialog::reject();
        return;
    }
    // After a failure the dialog stays open with its controls enabled again, so the user can
    // change the name or format and retry.
    if (!r) {
        QMessageBox::critical(this, windowTitle(), userText(r));
        return;
    }
    // Only a workbook is opened; for CSV the test stops at its first half. Failing to open it is
    // just a warning, because the file is already written, and the dialog still ends with
    // Accepted.
    if (!csv && !d->opener(workbook)) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Прайс-лист записан в файл %1, но открыть его "
                                            "нечем: не установлена программа для работы с "
                                            "электронными таблицами.")
                                 .arg(QDir::toNativeSeparators(workbook)));
    }
    accept();
}

// During an export only the flag is set. BitBtn2Click is still on the call stack and using the
// dialog, so it does the closing itself once the exporter has returned.
void TExportForm::BitBtn1Click() {
    if (d->running) {
        d->cancel = true;
        return;
    }
    QDialog::reject();
}

void TExportForm::reject() {
    // Escape and the close box while exporting cancel the export, like "Закрыть".
    BitBtn1Click();
}

void TExportForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FormActivate's automatic start, tried once: after a failure the dialog stays for the user.
    if (d->autoRun && !d->autoTried) {
        d->autoTried = true;
        // The timer is bound to the dialog and is dropped if the dialog is destroyed first; the
        // visibility test covers one that was closed but still exists.
        QTimer::singleShot(500, this, [this] {
            if (isVisible())
                BitBtn2Click();
        });
    }
}

QRadioButton* TExportForm::xlsButton() const {
    return d->xls;
}
QRadioButton* TExportForm::csvButton() const {
    return d->csv;
}
QLineEdit* TExportForm::fileNameEdit() const {
    return d->fileName;
}
QWidget* TExportForm::fileNameBox() const {
    return d->fileBox;
}
QProgressBar* TExportForm::progressBar() const {
    return d->progress;
}
QPushButton* TExportForm::okButton() const {
    return d->ok;
}
QPushButton* TExportForm::closeButton() const {
    return d->close;
}

void TExportForm::setWorkbookOpener(std::function<bool(const QString&)> opener) {
    d->opener = std::move(opener);
}

void ShowExportDialog(MainFrame& frame, bool autoRun) {
    engine::UserDialogs& ui = frame.dialogs();
    ui.detachPriceGrid();
    // Attaches the grid again from its destructor, so this also happens when an exception leaves
    // the function. It is declared before the form and therefore destroyed after it: the grid
    // returns only when the dialog is gone.
    struct Attach {
        engine::UserDialogs& ui;
        ~Attach() { ui.attachPriceGrid(); }
    } attach{ui};
    TExportForm form(frame, frame.window());
    form.setAutoRun(autoRun);
    form.exec();
}

} // namespace pharm::ui
