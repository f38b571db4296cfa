/*
 * Builds a program folder on disk and brings the engine up over it in stages. The constructor
 * writes only Options.ini, so a test can put its own files, such as a price table, in place before
 * start() opens the data module. xbread hands the written tables to a Perl reader, so they are
 * checked by code other than the engine's own.
 */
#include "enginefixture.h"

#include "pharm/cp1251.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace pharm::test {

PriceRow priceRow(const QString& name, const QString& mader, double price, std::optional<int> order,
                  double q, const QString& group, const QString& code) {
    return {.code = code,
            .name = name,
            .mader = mader,
            .price = price,
            .box = QStringLiteral("10"),
            .order = order,
            .registerPrice = price,
            .group = group,
            .vat = 10,
            .bestBefore = QStringLiteral("45000"),
            .stock = q,
            .color = 0};
}

void writePriceTable(const QString& path, const std::vector<PriceRow>& rows,
                     const QStringList& fields) {
    fixture::writePriceList(path, rows, fields);
}

QString priceDateLine(const QDate& date) {
    return "[Price]\r\nDate=" + formatDateTime(QDateTime(date, QTime(10, 0))) + "\r\n";
}

Program::Program(const QString& ini, const QString& folder) {
    const QString exe = tmp.file(folder);
    QDir().mkpath(exe);
    writeFile(exe + "/Options.ini", cp1251::encode("Электронный заказ\r\n" + ini));
    folders = engine::Folders::forProgram(exe);
    ui.onUnscripted = [](const QString& entry) { addFailure("unscripted " + entry); };
}

void Program::start() {
    folders.createWorkingFolders();
    // The paths are worked out a second time, now that the working folders exist, and the data
    // module is built on this result.
    folders = engine::Folders::forProgram(folders.exePath);
    ini_ = std::make_unique<IniFile>(folders.inProgram("Options.ini"));
    dm_ = std::make_unique<engine::TDM>(*ini_, folders, ui);
    dm_->DataModuleCreate();
}

// The reverse of start(): the data module was built on *ini_, so it goes before the settings
// object.
void Program::stop() {
    dm_.reset();
    ini_.reset();
}

engine::TPrice& Program::price() const {
    return dm_->Price();
}

QStringList xbread(const QStringList& args) {
    QProcess perl;
    perl.start("perl", QStringList{sourceDir() + "/tests/engine/xbread.pl"} + args);
    // The wait also returns false when perl could not be started, so that case ends here too.
    if (!perl.waitForFinished(60000)) {
        ADD_FAILURE() << "perl did not finish";
        return {};
    }
    const QByteArray err = perl.readAllStandardError();
    if (perl.exitStatus() != QProcess::NormalExit || perl.exitCode() != 0) {
        ADD_FAILURE() << "xbread.pl " << args.join(' ').toStdString() << ": " << err.toStdString();
        return {};
    }
    QStringList lines = cp1251::decode(perl.readAllStandardOutput()).split('\n');
    // Output that ends in a line feed splits into one empty piece too many: "a\nb\n" gives "a",
    // "b" and "".
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace pharm::test
