// The index readers: the input is an index of the fixed table, NDX when byte 0 is even and CDX
// when odd, against the whole table (bit 1 clear) or its damaged copy (bit 1 set). Every tag is
// selected and walked both ways, sought and refreshed.
#include "exercise.h"
#include "fuzzsupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const QString dir = pharm::fuzz::scratch(QStringLiteral("index"));
    const QString dbf = dir + QStringLiteral("/index.dbf");
    const QString index =
        dir + (data[0] & 1 ? QStringLiteral("/input.cdx") : QStringLiteral("/input.ndx"));
    pharm::fuzz::copyFixedTable(data[0] & 2, dbf);
    const QByteArray input = pharm::fuzz::bytes(data + 1, size - 1);
    pharm::fuzz::writeFile(index, input);
    const QString odd = pharm::test::exerciseReadOnly(dbf, index);
    if (!odd.isEmpty())
        pharm::fuzz::fail(odd);
    pharm::fuzz::expectUnchanged(index, input);
    pharm::fuzz::expectUnchanged(dbf, pharm::fuzz::fixedTable(data[0] & 2).dbfBytes);
    return 0;
}
