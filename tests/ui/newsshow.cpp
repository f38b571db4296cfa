// newsshow PROGRAM_FOLDER: the client's main window started on a program folder, with the news
// window opened as the toolbar's news button opens it. The real-X-server tests take their
// pictures of the news window with it; it runs until it is ended.
#include "appstart.h"
#include "mainform.h"

#include <QAction>
#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: newsshow PROGRAM_FOLDER\n", stderr);
        return 2;
    }
    pharm::ui::installRussianQtTranslation(app);
    pharm::ui::TMainForm form;
    form.startUp(QString::fromLocal8Bit(argv[1]));
    form.action(pharm::ui::MainFrame::Act::OpenNews)->trigger();
    return app.exec();
}
