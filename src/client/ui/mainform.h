#pragma once
// TMainForm, "Программа электронного заказа": the client's MDI frame. It owns the settings
// object, the data module, the action list through which every command runs, the menu bar, the
// firm strip, the toolbar and the status bar; the child windows live in its MDI area. It is the
// engine's window side (UserDialogs) and what the child windows see of the main window
// (MainFrame).

#include "mainframe.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/userdialogs.h"

#include <QDate>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBar;
class QToolButton;

namespace pharm::ui {

class TPriceForm;
class TSearchForm;

class TMainForm : public QMainWindow, public MainFrame, public engine::UserDialogs {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The program start after the single-instance check: FormCreate, the data module
    // (DataModuleCreate shows this window first), then the hidden search dialog.
    void startUp(const QString& exePath);

    // The start-up of the window: the working folders, the application title, the settings
    // object, the firm strip, the keyboard layout. Throws IniError when Options.ini cannot be
    // read.
    void FormCreate(const QString& exePath);
    // Shows the window maximized, creates the data module and runs its DataModuleCreate.
    void createDataModule();
    void createSearchForm();

    const QString& applicationTitle() const { return title_; }
    const QString& ExePath() const { return exePath_; }

    // FindMDIChild: the index of the first MDI child with that component name, or -1.
    int FindMDIChild(const QString& name) const;
    QMdiSubWindow* mdiChild(int index) const;
    QMdiArea* mdiArea() const { return mdi_; }
    TPriceForm* priceForm() const;
    TSearchForm* searchForm() const { return searchForm_; }
    // Every toolbar button not pressed.
    void ReleaseToolButtons();

    // The status bar's panels and the firm strip, for a look at them.
    QString statusText(Panel panel) const;
    QWidget* firmStrip() const { return firmStrip_; }
    QLabel* firmLabel() const { return firmLabel_; }
    QToolBar* toolBar() const { return toolBar_; }
    QToolButton* printButton() const { return printButton_; }
    QToolButton* sendButton() const { return sendButton_; }
    // The actions the print and send buttons run now; nullptr while unbound.
    QAction* printButtonAction() const;
    QAction* sendButtonAction() const;
    QToolButton* archiveButton() const { return archiveButton_; }
    QToolButton* newsButton() const { return newsButton_; }
    // The menu items that are no actions of their own: "Импорт" and "Экспорт" of "Прайс".
    QAction* importItem() const { return importItem_; }
    QAction* exportItem() const { return exportItem_; }
    QAction* exitItem() const { return exitItem_; }
    QAction* windowAction(const QString& name) const;

    // Where the days for the expiry filter come from; the system date unless a test sets one.
    void setToday(std::function<QDate()> today) { today_ = std::move(today); }
    // How the help file and the updater's documents are opened; the desktop's handler unless a
    // test sets one.
    void setUrlOpener(std::function<bool(const QUrl&)> open) { openUrl_ = std::move(open); }
    // The file the "Импорт" item asks for; a file dialog unless a test sets one.
    void setImportFileChooser(std::function<QString()> choose) {
        chooseImport_ = std::move(choose);
    }

    // A second start asked for this window: restored when minimized, brought to the front.
    void raiseFromSecondStart();

    // --- MainFrame ---
    engine::TDM& dm() const override;
    IniFile& ini() const override;
    engine::UserDialogs& dialogs() override { return *this; }
    QAction* action(Act act) const override;
    void bindPrintButton(QAction* action) override;
    void bindSendButton(QAction* action) override;
    QWidget* window() override { return this; }
    void activateMainWindow() override;

    // --- UserDialogs ---
    void message(const QString& text) override;
    void messageDialog(const QString& text, Icon icon, const QString& caption = {}) override;
    bool confirm(const QString& text) override;
    bool question(const QString& text) override;
    bool messageQuestion(const QString& text, Icon icon) override;
    void setStatusText(Panel panel, const QString& text) override;
    void minimizeApplication() override;
    void restoreApplication() override;
    void detachPriceGrid() override;
    void attachPriceGrid() override;
    void showAutoExport() override;
    void showNewsWindow(int newsKind) override;
    void closeMainWindow() override;
    bool reviewOrder(const std::vector<engine::SendFlag>& flags) override;
    void showPriceChanges(const QString& summary, const QString& details) override;
    bool priceWindowOpen() const override;
    QString priceWindowAddress() const override;
    QStringList priceWindowMessageLines() const override;
    void showPriceWindow() override;
    void uncheckFilterItems() override;
    void showUnsentOrderPrompt(UnsentOrderPrompt kind) override;
    void runGetPrice() override;
    void enableSendOrder() override;

    // The news kind the last price fetch handed to the news window.
    int newsKind() const { return newsKind_; }

signals:
    // The exit sequence has run to its end: the program ends now.
    void exitSequenceDone();

protected:
    // The exit sequence.
    void closeEvent(QCloseEvent* event) override;

private:
    // Action handlers, named after their actions.
    void GetPriceExecute();
    void OpenPriceExecute();
    void ViewOrderExecute();
    void SendOrderExecute();
    void PrintExecute();
    void DelOrderExecute();
    void OldOrdersExecute();
    void SearchExecute();
    void ShowOptionsExecute();
    void OpenNewsExecute();
    void OpenBillsExecute();
    void OnlyNewExecute();
    void ExpieredExecute();
    void HelpFileExecute();
    void AboutExecute();
    void N4Click(); // "Импорт" of "Прайс"
    void ExportClick();
    void Arc1Click();

    // The windows that come with their own parts of the program: one place each to hook them in.
    // Each returns the new window (nullptr while it does not exist yet).
    QWidget* createOrdersForm();
    QWidget* createNewsForm();
    QWidget* createBillsForm();
    void runOptionsDialog();
    void runExportDialog(bool automatic);
    void runAboutBox();
    void runPrintOrder();

    // Shows a single-instance child: found by name and brought to the front, or created.
    // Returns whether a window is shown.
    bool showSingleChild(const QString& name, const std::function<QWidget*()>& create);
    QMdiSubWindow* addChild(QWidget* form);
    void childActivated(QMdiSubWindow* window);
    void updateWindowActions();
    void fillWindowMenu();
    void tileStrips(bool horizontal);
    void buildActions();
    void buildMenus();
    void buildToolBar();
    void buildStatusBar();
    void applyFirmStrip();
    // Runs an action's handler: an error it does not catch is reported, and a close asked for
    // meanwhile takes effect once the outermost handler is done.
    void guarded(const std::function<void()>& handler);
    int showBox(int icon, const QString& caption, const QString& text, int buttons);

    QString exePath_;
    QString title_;
    engine::Folders folders_;
    std::unique_ptr<IniFile> ini_;
    std::unique_ptr<engine::TDM> dm_;

    QMdiArea* mdi_ = nullptr;
    QWidget* firmStrip_ = nullptr;
    QLabel* firmLabel_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* panels_[3] = {nullptr, nullptr, nullptr};
    QLabel* changesPanel_ = nullptr; // what the last installed list changed
    QMenu* windowMenu_ = nullptr;
    QAction* windowListSeparator_ = nullptr;
    std::map<Act, QAction*> actions_;
    std::map<QString, QAction*> windowActions_;
    QAction* importItem_ = nullptr;
    QAction* exportItem_ = nullptr;
    QAction* exitItem_ = nullptr;
    QToolButton* printButton_ = nullptr;
    QToolButton* sendButton_ = nullptr;
    QToolButton* archiveButton_ = nullptr;
    QToolButton* newsButton_ = nullptr;
    QList<QToolButton*> toolButtons_;
    struct Binding;
    std::vector<std::unique_ptr<Binding>> bindings_;
    Binding* printBinding_ = nullptr;
    Binding* sendBinding_ = nullptr;
    TSearchForm* searchForm_ = nullptr;
    QPointer<QMdiSubWindow> activeChild_;
    QList<QMetaObject::Connection> childConnections_;

    Qt::WindowStates stateBeforeMinimize_ = Qt::WindowMaximized;
    int newsKind_ = 0;
    int handlerDepth_ = 0;
    bool exiting_ = false;
    bool exitPending_ = false;
    std::function<QDate()> today_;
    std::function<bool(const QUrl&)> openUrl_;
    std::function<QString()> chooseImport_;
};

} // namespace pharm::ui
