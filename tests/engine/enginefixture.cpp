#include "enginefixture.h"

#include "pharm/cp1251.h"
#include "pharm/engine/price.h"
#include "pharm/format.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace pharm::test {

QStringList priceFieldList() {
    return {"MEDICCODE;C;13;0", "NAME;C;100;0",     "MADER;C;30;0",    "PRICE1;N;12;3",
            "BOX;C;10;0",       "ORDER;N;5;0",      "REESTRPR;N;10;2", "FGROUP;C;80;0",
            "VAT;N;2;0",        "BESTBEFORE;C;5;0", "Q;N;10;2",        "COLOR;N;2;0",
            "NEW;L;1;0"};
}

void writePriceTable(const QString& path, const std::vector<PriceRow>& rows,
                     const QStringList& fields) {
    table::createTable(path, table::Format::FoxPro2, fields);
    table::Table t;
    t.open(path, table::Share::Exclusive);
    for (const PriceRow& r : rows) {
        t.append();
        t.setText(u"MEDICCODE", r.code);
        t.setText(u"NAME", r.name);
        t.setText(u"MADER", r.mader);
        t.setNumber(u"PRICE1", r.price1);
        t.setText(u"BOX", "10");
        if (r.order.isValid())
            t.setInteger(u"ORDER", r.order.toInt());
        t.setNumber(u"REESTRPR", r.price1);
        t.setText(u"FGROUP", r.group);
        t.setInteger(u"VAT", 10);
        t.setText(u"BESTBEFORE", "45000");
        t.setNumber(u"Q", r.q);
        t.setInteger(u"COLOR", 0);
        t.setBoolean(u"NEW", false);
        t.post();
    }
    t.close();
}

QString priceDateLine(const QDate& date) {
    return "[Price]\r\nDate=" + formatDateTime(QDateTime(date, QTime(10, 0))) + "\r\n";
}

Program::Program(const QString& ini, const QString& folder) {
    const QString exe = tmp.file(folder);
    QDir().mkpath(exe);
    writeFile(exe + "/Options.ini", cp1251::encode("Электронный заказ\r\n" + ini));
    folders = engine::Folders::forProgram(exe);
}

void Program::start() {
    folders.createWorkingFolders();
    folders = engine::Folders::forProgram(folders.exePath);
    ini_ = std::make_unique<IniFile>(folders.inProgram("Options.ini"));
    dm_ = std::make_unique<engine::TDM>(*ini_, folders, ui);
    dm_->DataModuleCreate();
}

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
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace pharm::test
