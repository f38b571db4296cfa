// client: the ordering program. Reads its title from Options.ini beside itself, gives way to a
// client already running with that title, then builds the main window, the data module and the
// search dialog and runs the event loop.
#include "appstart.h"
#include "mainform.h"
#include "pharm/inifile.h"
#include "singleinstance.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    pharm::ui::installRussianQtTranslation(app);

    const QString exePath = QCoreApplication::applicationDirPath();
    const QString settings = QDir(exePath).filePath(QStringLiteral("Options.ini"));
    QString title;
    QString error;
    if (!pharm::ui::readApplicationTitle(settings, &title, &error)) {
        QMessageBox::critical(nullptr, QStringLiteral("Ошибка"), error);
        return 1;
    }
    if (pharm::ui::SingleInstance::raiseRunning(title))
        return 0;
    pharm::ui::SingleInstance instance;
    instance.listen(title);

    pharm::ui::TMainForm form;
    QObject::connect(&instance, &pharm::ui::SingleInstance::raiseRequested, &form,
                     &pharm::ui::TMainForm::raiseFromSecondStart);
    QObject::connect(&form, &pharm::ui::TMainForm::exitSequenceDone, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    try {
        form.startUp(exePath);
    } catch (const std::exception& e) {
        QMessageBox::critical(form.isVisible() ? &form : nullptr, QStringLiteral("Ошибка"),
                              QString::fromStdString(e.what()));
        return 1;
    }
    return app.exec();
}
