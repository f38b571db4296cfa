/*
 * Asks what becomes of an unsent order and turns each answer into a dialog result: Accepted for
 * sending or keeping, Rejected for deleting or putting aside. The send, delete and put-aside
 * buttons go through finish, which runs their effect while the dialog is still open. The send
 * button mirrors the main window's SendOrder action, so its caption and enabled state are never
 * set on their own here.
 */
#include "exitqform.h"

#include "mainframe.h"
#include "pharm/engine/orders.h"
#include "toolicons.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace pharm::ui {

TExitQForm::TExitQForm(MainFrame& frame, Kind kind, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
    , frame_(frame) {
    setObjectName(QStringLiteral("ExitQForm"));
    setWindowTitle(QStringLiteral("Электронный заказ"));
    setModal(true);

    auto* heading = new QLabel(QStringLiteral("Имеется не отправленный заказ"), this);
    QFont font(QStringLiteral("Tahoma"));
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(16);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);

    BitBtn1 = new QPushButton(toolIcon(ToolIcon::SendOrder), QString(), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn1->setAutoDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Сохранить"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);
    // At start-up the keep button gets its own caption and no icon; otherwise it keeps the caption
    // from above and gets the save icon.
    if (kind == Kind::StartUp)
        BitBtn2->setText(QStringLiteral("Работать с ним"));
    else
        BitBtn2->setIcon(toolIcon(ToolIcon::Save));
    BitBtn3 = new QPushButton(toolIcon(ToolIcon::Delete), QStringLiteral("Удалить"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setAutoDefault(false);
    BitBtn4 = new QPushButton(toolIcon(ToolIcon::OldOrders),
                              QStringLiteral("Поместить в неотрпавленные"), this);
    BitBtn4->setObjectName(QStringLiteral("BitBtn4"));
    BitBtn4->setAutoDefault(false);
    for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4})
        b->setIconSize(QSize(16, 16));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(4);
    grid->addWidget(heading, 0, 0, 1, 3);
    grid->addWidget(BitBtn1, 1, 0);
    grid->addWidget(BitBtn2, 1, 1);
    grid->addWidget(BitBtn3, 1, 2);
    grid->addWidget(BitBtn4, 2, 0, 1, 3);
    // 303 x 112 as designed, wider where a font needs it so that no caption is cut.
    setMinimumSize(303, 112);
    // expandedTo takes the larger value per dimension: a hint of 340 x 100 opens at 340 x 112.
    resize(minimumSizeHint().expandedTo(QSize(303, 112)));

    // The send button is the main window's SendOrder: its caption and enabled state follow it.
    if (QAction* send = frame_.action(MainFrame::Act::SendOrder)) {
        // The signal reports later changes only, so the first state has to be copied by the direct
        // call that follows.
        connect(send, &QAction::changed, this, &TExitQForm::syncSendButton);
        syncSendButton();
    }
    connect(BitBtn1, &QPushButton::clicked, this, &TExitQForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(BitBtn3, &QPushButton::clicked, this, &TExitQForm::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TExitQForm::BitBtn4Click);
}

TExitQForm::~TExitQForm() = default;

// Reached only through the constructor's branch that found the action, so the pointer is not
// tested again here.
void TExitQForm::syncSendButton() {
    QAction* send = frame_.action(MainFrame::Act::SendOrder);
    BitBtn1->setText(send->text());
    BitBtn1->setEnabled(send->isEnabled());
}

// The effect is a plain function pointer, so the handlers' lambdas cannot capture and get the
// frame as their argument. An exception derived from std::exception is shown as an error box, and
// the dialog still closes with the same result.
void TExitQForm::finish(int result, void (*effect)(MainFrame&)) {
    setResult(result);
    try {
        effect(frame_);
    } catch (const std::exception& e) {
        frame_.dialogs().messageDialog(QString::fromStdString(e.what()),
                                       engine::UserDialogs::Icon::Error);
    }
    done(result);
}

void TExitQForm::BitBtn1Click() {
    // trigger() does nothing on a disabled action; the dialog closes with Accepted all the same.
    finish(QDialog::Accepted, [](MainFrame& f) {
        if (QAction* send = f.action(MainFrame::Act::SendOrder))
            send->trigger();
    });
}

void TExitQForm::BitBtn3Click() {
    finish(QDialog::Rejected, [](MainFrame& f) { engine::UnsentOrderDelete(f.dm()); });
}

void TExitQForm::BitBtn4Click() {
    finish(QDialog::Rejected, [](MainFrame& f) { engine::UnsentOrderPutAside(f.dm()); });
}

// QDialog sends Escape and the close box here. Ending with Accepted instead of the usual Rejected
// keeps them apart from the answers that remove the order from the window.
void TExitQForm::reject() {
    engine::UnsentOrderKeep(frame_.dm());
    done(QDialog::Accepted);
}

} // namespace pharm::ui
