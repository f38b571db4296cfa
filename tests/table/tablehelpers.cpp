/*
 * Runs the Perl reader scripts as child processes and turns their output into record numbers or
 * lines, so that tests can compare the engine with a second reader of the same files. run()
 * reports trouble in its result; its two callers here turn a nonzero code into a test failure and
 * still return what output there was. The rest builds price tables from a row count and a seed,
 * and gives the field layout for them.
 */
#include "tablehelpers.h"

#include "pharm/cp1251.h"
#include "pharm/fixture/pricelist.h"
#include "testsupport.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <random>

namespace pharm::test {

Run run(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(30000)) {
        // The code keeps its default of -1, so a program that did not start cannot pass for a
        // success.
        r.err = "cannot start " + program.toUtf8();
        return r;
    }
    // Ends the child's standard input, so a program that reads it sees end of file and does not
    // wait for the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    // An exit code means nothing after a crash, so that gives -1 too.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QString script(const QString& name) {
    return sourceDir() + QStringLiteral("/tests/table/") + name;
}

std::vector<std::uint32_t> perlWalk(const QString& table, const QString& index,
                                    const QString& tag) {
    QStringList args{script(QStringLiteral("xbase/walk.pl")), table, index};
    if (!tag.isEmpty())
        args << tag;
    const Run r = run(perl(), args);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    std::vector<std::uint32_t> out;
    // A line with 12, a tab and the key gives 12; the empty piece after the last newline is
    // skipped.
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty())
            out.push_back(line.left(line.indexOf('\t')).toUInt());
    return out;
}

QList<QByteArray> perlDump(const QString& table) {
    const Run r = run(perl(), {script(QStringLiteral("xbase/dump.pl")), table});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    QList<QByteArray> lines = r.out.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

std::vector<std::uint32_t> walk(table::Table& t) {
    std::vector<std::uint32_t> out;
    for (t.first(); !t.eof(); t.next())
        out.push_back(t.recNo());
    return out;
}

void makePriceTable(const QString& path, int rows, unsigned seed) {
    static const char* const stems[] = {"Аспирин", "Анальгин",    "Бинт", "Валидол",   "Йод",
                                        "Но-шпа",  "Парацетамол", "Zinc", "Ibuprofen", "Ёлочка"};
    static const char* const maders[] = {"Фармстандарт", "Bayer", "Борисовский ЗМП", "Sanofi",
                                         "Озон"};
    static const char* const groups[] = {"Анальгетики", "Перевязка", "Витамины", "A", "AB", ""};
    // A seed gives the same mt19937 sequence with every standard library, and plain remainders
    // keep it so. Adding or moving a draw changes the values that follow it.
    std::mt19937 rng(seed);
    fixture::PriceListWriter w(path, fixture::withField(fixture::priceFields(), "PRICE1;N;10;2"));
    for (int i = 0; i < rows; ++i) {
        fixture::PriceRow r;
        r.code = QString::number(100000 + i);
        r.name = QStringLiteral("%1 %2 №%3")
                     .arg(QString::fromUtf8(stems[rng() % 10]))
                     .arg(rng() % 50)
                     .arg(rng() % 7);
        r.mader = QString::fromUtf8(maders[rng() % 5]);
        r.price = double(rng() % 100000) / 100;
        if (rng() % 4 == 0)
            r.order = int(rng() % 20);
        r.group = QString::fromUtf8(groups[rng() % 6]);
        r.stock = double(rng() % 5000) / 10;
        r.isNew = rng() % 3 == 0;
        r.vat = rng() % 2 ? 10 : 20;
        // Month 01 to 12 and year 24 to 33, as in 07.26: five characters, the width of BESTBEFORE.
        r.bestBefore = QStringLiteral("%1.%2")
                           .arg(rng() % 12 + 1, 2, 10, QLatin1Char('0'))
                           .arg(rng() % 10 + 24);
        w.add(r);
    }
}

// Only text fields give a size; the others pass 0. The file's NEW field is not listed.
std::vector<table::FieldDecl> priceLayout() {
    using table::ClientType;
    return {{"MEDICCODE", ClientType::Text, 13}, {"NAME", ClientType::Text, 100},
            {"MADER", ClientType::Text, 30},     {"PRICE1", ClientType::Float, 0},
            {"BOX", ClientType::Text, 10},       {"ORDER", ClientType::Integer, 0},
            {"REESTRPR", ClientType::Float, 0},  {"FGROUP", ClientType::Text, 80},
            {"VAT", ClientType::SmallInt, 0},    {"BESTBEFORE", ClientType::Text, 5},
            {"Q", ClientType::Float, 0},         {"COLOR", ClientType::SmallInt, 0}};
}

} // namespace pharm::test
