#pragma once
// "Проверка заказа": before an order is sent, the lines that deserve a second look (shelf life
// ending soon, a large quantity, ordered again within days, a total under the minimum). Modal;
// "Отправить" sends anyway, "Вернуться" goes back to the list.

#include "pharm/engine/orderaids.h"

#include <QDialog>

#include <vector>

class QPushButton;
class QTableWidget;

namespace pharm::ui {

class TSendCheckForm : public QDialog {
    Q_OBJECT
public:
    TSendCheckForm(const std::vector<engine::SendFlag>& flags, QWidget* parent = nullptr);

    QTableWidget* list() const { return list_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* backButton() const { return back_; }

private:
    QTableWidget* list_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* back_ = nullptr;
};

} // namespace pharm::ui
