/*
 * Builds the updater's texts and the message box that shows them. outcomeText turns an
 * InstallResult into one text, adding the result's own explanation to a rejection or a failure.
 * showMessage has makeBox build the box and runs it; while it is open, Ctrl+C calls copiedText,
 * which reads the caption, text and buttons from the live box.
 */
#include "messages.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QStringList>

namespace pharm::update {

QString startText() {
    // Line feed before carriage return, as the firm's programs have always written it.
    return QStringLiteral("Установка новой версии программы\n\rэлектронного заказа");
}

QString outcomeText(const InstallResult& result) {
    switch (result.kind) {
    case Outcome::Installed:
        return QStringLiteral("Установка завершена");
    case Outcome::NotFound:
        return QStringLiteral("Не найден файл");
    case Outcome::Rejected:
        return QStringLiteral("Новая версия программы не установлена: она не прошла проверку "
                              "подлинности.\n") +
               userText(result);
    case Outcome::Failed:
        return QStringLiteral("Не удалось установить новую версию программы.\n") + userText(result);
    }
    return {};
}

QString copiedText(const QMessageBox& box) {
    const QString rule = QStringLiteral("---------------------------\n");
    QStringList buttons;
    // A button's text carries the mark of its access key, so "&OK" is copied as "OK".
    for (const QAbstractButton* b : box.buttons())
        buttons << b->text().remove(QLatin1Char('&'));
    return rule + box.windowTitle() + QLatin1Char('\n') + rule + box.text() + QLatin1Char('\n') +
           rule + buttons.join(QLatin1String("   ")) + QLatin1Char('\n') + rule;
}

std::unique_ptr<QMessageBox> makeBox(const QString& text) {
    auto box = std::make_unique<QMessageBox>(
        QMessageBox::Information, QStringLiteral("Компания Norvel"), text, QMessageBox::Ok);
    // Otherwise Qt guesses the format, and a message that looks like markup would be rendered as
    // such.
    box->setTextFormat(Qt::PlainText);
    // Ctrl+C copies the whole box, as message boxes on Windows do: users paste a failure's
    // details into a letter to the wholesaler.
    QMessageBox* raw = box.get();
    // The box owns the shortcut, and moving the unique_ptr out leaves the box at the same address,
    // so raw stays valid as long as the shortcut lives.
    QObject::connect(new QShortcut(QKeySequence::Copy, raw), &QShortcut::activated, raw,
                     [raw] { QGuiApplication::clipboard()->setText(copiedText(*raw)); });
    return box;
}

void showMessage(const QString& text) {
    makeBox(text)->exec();
}

} // namespace pharm::update
