// newsshow PROGRAM_FOLDER [bills]: the client's main window started on a program folder, with
// the news window opened as the toolbar's news button opens it, or the bills window as the
// hidden menu opens it. The real-X-server tests take their pictures of the two windows with
// it; it runs until it is ended.
#include "appstart.h"
#include "mainform.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool bills = argc == 3 && QByteArray(argv[2]) == "bills";
    if (argc != 2 && !bills) {
        std::fputs("usage: newsshow PROGRAM_FOLDER [bills]\n", stderr);
        return 2;
    }
    pharm::ui::installRussianQtTranslation(app);
    pharm::ui::TMainForm form;
    form.startUp(QString::fromLocal8Bit(argv[1]));
    using Act = pharm::ui::MainFrame::Act;
    form.action(bills ? Act::OpenBills : Act::OpenNews)->trigger();
    return app.exec();
}
