/*
 * Lists the engine's warnings about an order in a read-only table, one row for each flag, and
 * turns the user's answer into the dialog's result. The flags are copied into table items during
 * construction, so the caller's vector need not outlive it. Nothing is sent here: the dialog only
 * ends as accepted or rejected.
 */
#include "orders/sendcheckform.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pharm::ui {
namespace {

// The switch has no default, so a compiler can warn when a new kind has no text here.
QString kindText(engine::SendFlag::Kind kind) {
    switch (kind) {
    case engine::SendFlag::Kind::ShelfLife:
        return QStringLiteral("Срок годности");
    case engine::SendFlag::Kind::Quantity:
        return QStringLiteral("Количество");
    case engine::SendFlag::Kind::Repeated:
        return QStringLiteral("Повторный заказ");
    case engine::SendFlag::Kind::MinSum:
        return QStringLiteral("Сумма заказа");
    }
    // Reached only for a value outside the listed kinds, which then shows an empty cell.
    return {};
}

} // namespace

TSendCheckForm::TSendCheckForm(const std::vector<engine::SendFlag>& flags, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("SendCheckForm"));
    setWindowTitle(QStringLiteral("Проверка заказа"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Перед отправкой обратите внимание:"), this));
    list_ = new QTableWidget(int(flags.size()), 3, this);
    list_->setObjectName(QStringLiteral("FlagList"));
    list_->setHorizontalHeaderLabels(
        {QStringLiteral("Проверка"), QStringLiteral("Наименование"), QStringLiteral("Замечание")});
    list_->verticalHeader()->hide();
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setWordWrap(false);
    for (int i = 0; i < int(flags.size()); ++i) {
        const engine::SendFlag& f = flags[std::size_t(i)];
        // setItem hands the item to the table, which deletes it.
        list_->setItem(i, 0, new QTableWidgetItem(kindText(f.kind)));
        list_->setItem(i, 1, new QTableWidgetItem(f.name));
        list_->setItem(i, 2, new QTableWidgetItem(f.text));
    }
    list_->resizeColumnsToContents();
    // The first two columns keep the width of their contents and the remark takes what is left.
    list_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(list_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    send_ = new QPushButton(QStringLiteral("Отправить"), this);
    send_->setObjectName(QStringLiteral("SendButton"));
    back_ = new QPushButton(QStringLiteral("Вернуться"), this);
    back_->setObjectName(QStringLiteral("BackButton"));
    // Going back is the safe choice, so it is what Enter and Escape do.
    back_->setDefault(true);
    buttons->addWidget(send_);
    buttons->addWidget(back_);
    layout->addLayout(buttons);
    // Closing the window also rejects, so only this button gives an accepted result.
    connect(send_, &QPushButton::clicked, this, &QDialog::accept);
    connect(back_, &QPushButton::clicked, this, &QDialog::reject);
    resize(640, 300);
}

} // namespace pharm::ui
