#pragma once
// What the program does before its main window exists: Qt's own texts in Russian, and the
// application title from the first line of Options.ini.

#include <QString>

class QCoreApplication;

namespace pharm::ui {

// Qt's standard buttons and dialogs in Russian ("Да", "Нет"). False when the translation is
// not installed; the texts then stay English.
bool installRussianQtTranslation(QCoreApplication& app);

// The first line of the settings file. On failure returns false and sets `error` to a Russian
// message that names the file and the failure.
bool readApplicationTitle(const QString& settingsFile, QString* title, QString* error);

} // namespace pharm::ui
