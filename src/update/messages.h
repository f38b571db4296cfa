#pragma once
// What the updater tells the user: message boxes of one kind only.

#include "installer.h"

#include <QString>

#include <memory>

class QMessageBox;

namespace pharm::update {

QString startText();
// The box that follows the installation.
QString outcomeText(const InstallResult& result);

// No owner window, the firm's caption, the information icon, a single OK button.
std::unique_ptr<QMessageBox> makeBox(const QString& text);
// The box as Ctrl+C puts it on the clipboard: caption, text and buttons between rules.
QString copiedText(const QMessageBox& box);
// Shows such a box and waits until the user presses OK.
void showMessage(const QString& text);

} // namespace pharm::update
