#include "benchsupport.h"

#include "pharm/cp1251.h"
#include "pharm/format.h"
#include "pharm/table/table.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <benchmark/benchmark.h>

#include <iterator>

namespace pharm::bench {

int runBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

QStringList priceFields() {
    return {"MEDICCODE;C;13;0", "NAME;C;100;0",     "MADER;C;30;0",    "PRICE1;N;10;2",
            "BOX;C;10;0",       "ORDER;N;5;0",      "REESTRPR;N;10;2", "FGROUP;C;80;0",
            "VAT;N;2;0",        "BESTBEFORE;C;5;0", "Q;N;10;2",        "COLOR;N;2;0",
            "NEW;L;1;0"};
}

void writePriceTable(const QString& path, int rows,
                     const std::function<void(table::Table&, int)>& fill) {
    table::createTable(path, table::Format::FoxPro2, priceFields());
    table::Table t;
    t.open(path, table::Share::Exclusive);
    for (int i = 0; i < rows; ++i) {
        t.append();
        fill(t, i);
        t.post();
    }
    t.close();
}

DrugNames::DrugNames(std::mt19937& rng)
    : rng_(rng) {
    for (int i = 0; i < 300; ++i)
        maders_ << word(3) + " ФАРМ";
    for (int i = 0; i < 400; ++i)
        groups_ << word(4) + " СРЕДСТВА";
}

QString DrugNames::word(int parts) {
    static const char16_t* syllables[] = {u"АС", u"ПИ", u"РИН", u"БИ", u"СЕП", u"ТОЛ", u"КА",
                                          u"НО", u"ВА", u"ЦИТ", u"РА", u"МОН", u"ЛО",  u"ЗИН",
                                          u"ДЕ", u"КС", u"ФЕН", u"ТА", u"МИ",  u"ГЕЛЬ"};
    QString w;
    for (int i = 0; i < parts; ++i)
        w += QString::fromUtf16(syllables[rng_() % std::size(syllables)]);
    return w;
}

QString DrugNames::name() {
    return word(2 + int(rng_() % 3)) + " ТАБЛ. " + QString::number(rng_() % 500) + "МГ N" +
           QString::number(10 + rng_() % 50);
}

const QString& DrugNames::mader() {
    return maders_[int(rng_() % maders_.size())];
}

const QString& DrugNames::group() {
    return groups_[int(rng_() % groups_.size())];
}

Program::Program(const QString& settings) {
    const QString exe = tmp.filePath("program");
    QDir().mkpath(exe);
    QFile f(exe + "/Options.ini");
    f.open(QIODevice::WriteOnly);
    f.write(cp1251::encode("Bench\r\n[Price]\r\nDate=" +
                           formatDateTime(QDateTime::currentDateTime()) + "\r\n" + settings));
    f.close();
    folders = engine::Folders::forProgram(exe);
    folders.createWorkingFolders();
    folders = engine::Folders::forProgram(exe);
}

void Program::start() {
    ini = std::make_unique<IniFile>(folders.exePath + "/Options.ini");
    dm = std::make_unique<engine::TDM>(*ini, folders, ui);
    dm->DataModuleCreate();
}

} // namespace pharm::bench
