// The table reader: the input is a DBF file, opened read-only and read through every path the
// program uses (every field of every record both ways, filter, locate). Beside it lie a whole
// FoxPro memo (.fpt) and a whole Clipper memo (.dbt), so memo fields of either kind are read.
#include "exercise.h"
#include "fuzzsupport.h"

#include "pharm/table/table.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Setup {
    QString dbf;
};

const Setup& setup() {
    static const Setup s = [] {
        using namespace pharm;
        const QString dir = fuzz::scratch(QStringLiteral("table"));
        const QString clipper = dir + QStringLiteral("/clipper.dbf");
        table::createTable(clipper, table::Format::Clipper, QStringList{"ID;N;4;0", "TEXT;M;10;0"});
        {
            table::Table t;
            t.open(clipper);
            for (int i = 0; i < 5; ++i) {
                t.append();
                t.setInteger(u"ID", i);
                t.setText(u"TEXT", QString(QStringLiteral("memo ")).repeated(i * 60));
                t.post();
            }
        }
        fuzz::writeFile(dir + QStringLiteral("/input.dbt"),
                        fuzz::readFile(dir + QStringLiteral("/clipper.dbt")));
        fuzz::writeFile(dir + QStringLiteral("/input.fpt"), fuzz::fixedTable(false).fptBytes);
        return Setup{dir + QStringLiteral("/input.dbf")};
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Setup& s = setup();
    const QByteArray input = pharm::fuzz::bytes(data, size);
    pharm::fuzz::writeFile(s.dbf, input);
    const QString odd = pharm::test::exerciseReadOnly(s.dbf, QString());
    if (!odd.isEmpty())
        pharm::fuzz::fail(odd);
    pharm::fuzz::expectUnchanged(s.dbf, input);
    return 0;
}
