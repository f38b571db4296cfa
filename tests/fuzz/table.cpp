// The table reader: the input is a DBF file, opened read-only and read through every path the
// program uses (every field of every record both ways, filter, locate). Beside it lie a whole
// FoxPro memo (.fpt) and a whole Clipper memo (.dbt), so memo fields of either kind are read.
#include "exercise.h"
#include "fuzzsupport.h"

#include "pharm/table/table.h"

#include <cstddef>
#include <cstdint>

namespace {

// The folder with the memo files; the input goes in as input.dbf.
const QString& folder() {
    static const QString dir = [] {
        using namespace pharm;
        const QString d = fuzz::scratch(QStringLiteral("table"));
        const QString clipper = d + QStringLiteral("/clipper.dbf");
        table::createTable(clipper, table::Format::Clipper, QStringList{"ID;N;4;0", "TEXT;M;10;0"});
        table::Table t;
        t.open(clipper);
        for (int i = 0; i < 5; ++i) {
            t.append();
            t.setInteger(u"ID", i);
            t.setText(u"TEXT", QString(QStringLiteral("memo ")).repeated(i * 60));
            t.post();
        }
        t.close();
        fuzz::writeFile(d + QStringLiteral("/input.dbt"),
                        fuzz::readFile(d + QStringLiteral("/clipper.dbt")));
        fuzz::writeFile(d + QStringLiteral("/input.fpt"), fuzz::fixedTable(false).fptBytes);
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using pharm::fuzz::expectUnchanged;
    static const QString dbf = folder() + QStringLiteral("/input.dbf");
    static const QByteArray fpt = pharm::fuzz::readFile(folder() + QStringLiteral("/input.fpt"));
    static const QByteArray dbt = pharm::fuzz::readFile(folder() + QStringLiteral("/input.dbt"));
    const QByteArray input = pharm::fuzz::bytes(data, size);
    pharm::fuzz::writeFile(dbf, input);
    const QString odd = pharm::test::exerciseReadOnly(dbf, QString());
    if (!odd.isEmpty())
        pharm::fuzz::fail(odd);
    expectUnchanged(dbf, input);
    expectUnchanged(folder() + QStringLiteral("/input.fpt"), fpt);
    expectUnchanged(folder() + QStringLiteral("/input.dbt"), dbt);
    return 0;
}
