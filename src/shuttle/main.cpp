// Shuttle, the transfer tool: started by the client with the program folder as working folder,
// it reads Files.ftp (or the job file named by its first argument), runs the jobs and ends when
// its window closes.
#include "pharm/shuttle/startup.h"
#include "ui/shuttleform.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FTP"));

    pharm::SystemClock clock;
    pharm::shuttle::StartupOptions options;
    options.programDir = QCoreApplication::applicationDirPath();
    options.workDir = QDir::currentPath();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1)
        options.jobFileArg = args[1];
    options.dialUpFactory = pharm::shuttle::defaultDialUpFactory();

    pharm::shuttle::TMainForm form;
    std::unique_ptr<pharm::shuttle::TGetData> session;
    form.show();
    // The start-up runs with the window already on the screen.
    QTimer::singleShot(0, &form, [&] {
        session = pharm::shuttle::startShuttle(form, clock, options);
        form.setSession(session.get());
    });
    const int rc = app.exec();
    form.setSession(nullptr);
    session.reset();
    return rc;
}
