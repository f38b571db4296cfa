#pragma once
// A stand-in for the main window while the real one is not there: an MDI frame with the three
// status panels and the actions the price window uses, implementing what the child windows and
// the engine ask of the main window. Message boxes are real and modal; tests answer them with
// ModalAnswerer.

#include "mainframe.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/folders.h"
#include "pharm/inifile.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <map>
#include <memory>

class QLabel;
class QMdiArea;
class QMdiSubWindow;

namespace pharm::ui {
class TPriceForm;
}

namespace pharm::test {

class TestFrame : public QMainWindow, public ui::MainFrame, public engine::UserDialogs {
public:
    // Opens Options.ini of `folders` and makes the data module; start() runs its start-up.
    explicit TestFrame(const engine::Folders& folders);
    ~TestFrame() override;

    void start();

    engine::TDM& dm() const override { return *dm_; }
    IniFile& ini() const override { return *ini_; }
    engine::UserDialogs& dialogs() override { return *this; }
    QAction* action(Act act) const override;
    void bindPrintButton(QAction* action) override { printButton = action; }
    void bindSendButton(QAction* action) override { sendButton = action; }
    QWidget* window() override { return this; }
    void activateMainWindow() override { activateWindow(); }

    void message(const QString& text) override;
    void messageDialog(const QString& text, Icon icon, const QString& caption = {}) override;
    bool confirm(const QString& text) override;
    bool question(const QString& text) override;
    void setStatusText(Panel panel, const QString& text) override;
    void detachPriceGrid() override;
    void attachPriceGrid() override;
    bool priceWindowOpen() const override { return priceForm() != nullptr; }
    QString priceWindowAddress() const override;
    QStringList priceWindowMessageLines() const override;
    void showPriceWindow() override;
    void uncheckFilterItems() override;
    void showUnsentOrderPrompt(UnsentOrderPrompt kind) override;

    ui::TPriceForm* priceForm() const;
    QMdiArea* mdi() const { return mdi_; }
    QString status(Panel panel) const;
    // Closes the price window as the user would (its close handling runs).
    void closePriceWindow();

    // "prompt (closing)" and the like, in order.
    QStringList log;
    QPointer<QAction> printButton;
    QPointer<QAction> sendButton;

private:
    std::unique_ptr<IniFile> ini_;
    std::unique_ptr<engine::TDM> dm_;
    QMdiArea* mdi_ = nullptr;
    QLabel* panels_[3] = {};
    std::map<Act, QAction*> actions_;
    QPointer<QMdiSubWindow> priceWindow_;
    QPointer<ui::TPriceForm> activeForm_;
};

} // namespace pharm::test
