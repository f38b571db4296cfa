/*
 * Closes the settings file to other users of the computer when they can read it and it holds a
 * password, and tells the user whether that worked.
 */
#include "pharm/engine/settingsfile.h"

#include "pharm/engine/userdialogs.h"
#include "pharm/inifile.h"

#include <QDir>

namespace pharm::engine {

void ProtectSettingsFile(IniFile& ini, UserDialogs& ui) {
    if (!ini.readableByOthers())
        return;
    // Only a non-empty value counts as a password. A new setting that stores one has to be added
    // to this list, or a file holding just that one stays readable without a warning.
    bool password = false;
    for (const auto& [section, key] :
         {std::pair{"FTP", "Pass"}, std::pair{"FTP", "Proxy.Pass"}, std::pair{"Dial", "Pass"},
          std::pair{"Settings", "Password"}})
        if (!ini.readString(QLatin1String(section), QLatin1String(key), {}).isEmpty())
            password = true;
    if (!password)
        return;
    // The two-argument arg() in the failure message fills all places in one pass, so a "%2" inside
    // the path is not replaced by the error text.
    const QString file = QDir::toNativeSeparators(ini.fileName());
    QString error;
    if (ini.restrictToOwner(&error))
        ui.messageDialog(QStringLiteral("Файл настроек %1 хранит пароли и был доступен для чтения "
                                        "другим пользователям компьютера. Теперь его может "
                                        "читать только владелец.")
                             .arg(file),
                         UserDialogs::Icon::Warning);
    else
        ui.messageDialog(QStringLiteral("Файл настроек %1 хранит пароли и доступен для чтения "
                                        "другим пользователям компьютера, а закрыть его не "
                                        "удалось (%2). Выполните от имени владельца файла: "
                                        "chmod 600 \"%1\"")
                             .arg(file, error),
                         UserDialogs::Icon::Warning);
}

} // namespace pharm::engine
