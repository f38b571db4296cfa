// importprice PROGRAM_FOLDER ARCHIVE.rar [--date]
//
// Runs the client's local import (TPrice::ImportPrice) on a program folder: the working folders
// and tables are made as at the client's start, the archive is unpacked and installed with its
// indexes and groups. With --date, [Price] Date is set to now as a download would set it, so the
// client opens on the list instead of asking for a newer one. Messages the client would show go
// to standard error; questions are answered No.
#include "pharm/engine/datamodule.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/price.h"
#include "pharm/engine/userdialogs.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "pharm/table/types.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>

namespace {

using pharm::engine::UserDialogs;

class ConsoleDialogs : public UserDialogs {
public:
    void message(const QString& text) override { say(text); }
    void messageDialog(const QString& text, Icon, const QString&) override { say(text); }
    bool confirm(const QString& text) override { return say(text), false; }
    bool question(const QString& text) override { return say(text), false; }
    void setStatusText(Panel, const QString&) override {}

private:
    static void say(const QString& text) {
        std::fprintf(stderr, "importprice: %s\n", qUtf8Printable(text.simplified()));
    }
};

int fail(const QString& text) {
    std::fprintf(stderr, "importprice: %s\n", qUtf8Printable(text));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool setDate = args.removeAll(QStringLiteral("--date")) > 0;
    if (args.size() != 2)
        return fail(QStringLiteral("usage: importprice PROGRAM_FOLDER ARCHIVE.rar [--date]"));
    const QString folder = QFileInfo(args[0]).absoluteFilePath();
    const QString archive = QFileInfo(args[1]).absoluteFilePath();
    if (!QFileInfo(archive).isFile())
        return fail(QStringLiteral("no such archive: ") + archive);

    try {
        pharm::IniFile ini(folder + QStringLiteral("/Options.ini"));
        const auto folders = pharm::engine::Folders::forProgram(folder);
        folders.createWorkingFolders();
        ConsoleDialogs dialogs;
        pharm::engine::TDM dm(ini, folders, dialogs);
        dm.DataModuleCreate();
        if (!dm.Price().ImportPrice(archive))
            return fail(QStringLiteral("the archive holds no price list that could be installed"));
        if (setDate)
            ini.writeString(QStringLiteral("Price"), QStringLiteral("Date"),
                            pharm::formatDateTime(QDateTime::currentDateTime()));
    } catch (const pharm::IniError& e) {
        return fail(QString::fromUtf8(e.what()));
    } catch (const pharm::table::Error& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return 0;
}
