// update: puts the client that the last price fetch brought in place of the installed one.
// Started by the client in the program folder, which it then leaves; reads no arguments.
#include "installer.h"
#include "messages.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    // The pause until OK gives the client time to finish closing.
    pharm::update::showMessage(pharm::update::startText());
    const pharm::update::InstallResult result = pharm::update::installNewClient();
    pharm::update::showMessage(pharm::update::outcomeText(result));
    return 0;
}
