#pragma once
// A main window for the tests of the archive window, the order report and the export dialog:
// a program folder with its data module (tests/engine/enginefixture.h), the main window's
// actions, and the print and send buttons' bindings as plain pointers the tests look at.

#include "enginefixture.h"
#include "mainframe.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace pharm::test::orders {

class TestFrame : public ui::MainFrame {
public:
    // The program folder (see Program), started at once unless `start` is false.
    explicit TestFrame(const QString& ini = {}, bool start = true);
    ~TestFrame() override;

    engine::TDM& dm() const override { return program.dm(); }
    IniFile& ini() const override { return program.ini(); }
    engine::UserDialogs& dialogs() override { return program.ui; }
    QAction* action(Act act) const override;
    void bindPrintButton(QAction* action) override { printButton = action; }
    void bindSendButton(QAction* action) override { sendButton = action; }
    QWidget* window() override { return main.get(); }
    void activateMainWindow() override {}

    Program program;
    std::unique_ptr<QWidget> main;
    QPointer<QAction> printButton;
    QPointer<QAction> sendButton;

private:
    mutable std::map<Act, QAction*> actions_;
};

// One archived order written through the data module's tables: its header and its lines
// (name, maker, price, quantity); the header table is refreshed afterwards.
struct ArchivedLine {
    QString name, mader;
    double price = 0, q = 0;
};
void addArchivedOrder(engine::TDM& dm, int intNumber, const QString& number, const QDate& date,
                      double sum, bool sent, const std::vector<ArchivedLine>& lines,
                      const QString& text = {});

} // namespace pharm::test::orders
