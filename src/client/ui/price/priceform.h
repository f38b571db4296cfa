#pragma once
// TPriceForm, "прайс лист": the MDI child in which the customer browses the price list and types
// order quantities into the ORDER column. A client of the engine's price view: the grid reads
// only the visible rows through the table's record access, the key handlers call TPrice.

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace pharm::ui {

class MainFrame;

class TPriceForm : public QWidget {
    Q_OBJECT
public:
    // Component name "PriceForm", caption "прайс лист". The main window puts it into a
    // QMdiSubWindow of its MDI area (maximized) and deletes it when the subwindow closes.
    explicit TPriceForm(MainFrame& frame, QWidget* parent = nullptr);
    ~TPriceForm() override;

    // What the order carries: the address box's text (empty when none) and the memo's lines.
    QString addressText() const;
    QStringList messageLines() const;

    // While the engine walks the whole list (receipt, export) the grid shows nothing.
    void detachGrid();
    void attachGrid();
    // The group box back to "<ВСЕ>" (ShowPrice and OpenPrice).
    void resetGroupBox();
    // The markup title, price date, status panels, markup box and total.
    void RefreshHeader();

    // Run by the main window when the MDI area activates or leaves this window.
    void FormActivate();
    void FormDeactivate();

protected:
    // FormClose: the unsent-order prompt when an order is held, then the layout is saved.
    void closeEvent(QCloseEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace pharm::ui
