#pragma once
// TOrdersForm, "старые заказы": the MDI child showing the order archive through the data
// module's header and line tables: the view tree, the order list (several rows selectable),
// the lines of the current order with its message, and the actions Delete, DeleteAll, Print and
// Send (the last two reached through the main window's buttons while this window is active).

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QTreeWidget;
class QTableView;
class QPlainTextEdit;

namespace pharm::ui {

class MainFrame;

class TOrdersForm : public QWidget {
    Q_OBJECT
public:
    // FormCreate: the layout of [OrdersForm] restored and the view "Неотправленные" chosen.
    explicit TOrdersForm(MainFrame& frame, QWidget* parent = nullptr);
    ~TOrdersForm() override;

    // Run by the main window when the MDI area activates this window: the current order's sum
    // in the status bar, the print and send buttons bound here, the view applied again.
    void FormActivate();
    // Applies the view of the tree's current item.
    void TreeViewChange();

    void DeleteExecute();
    void DeleteAllExecute();
    void PrintExecute();
    void SendExecute();

    QAction* deleteAction() const;
    QAction* deleteAllAction() const;
    QAction* printAction() const;
    QAction* sendAction() const;
    // "Повторить заказ": the current order's quantities into the price list.
    QAction* reorderAction() const;
    void ReorderExecute();
    // Marks the unsent orders whose items got dearer or left the price list.
    void refreshFlags();

    QTreeWidget* tree() const;
    QTableView* orderList() const;
    QTableView* lineList() const;
    QPlainTextEdit* memo() const;
    // The physical record numbers of the selected orders, in the selection's order.
    std::vector<std::uint32_t> selectedOrders() const;

protected:
    // FormClose: the layout is written to [OrdersForm].
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace pharm::ui
