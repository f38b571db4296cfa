// The memo reader: the input is the .fpt file of the fixed table (byte 0 even) or of its
// damaged copy (byte 0 odd); every memo text is read.
#include "exercise.h"
#include "fuzzsupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static const QString dbf = pharm::fuzz::scratch(QStringLiteral("memo")) + "/memo.dbf";
    const QByteArray memo = pharm::fuzz::bytes(data + 1, size - 1);
    pharm::fuzz::copyFixedTable(data[0] & 1, dbf, &memo);
    const QString odd = pharm::test::exerciseReadOnly(dbf, QString());
    if (!odd.isEmpty())
        pharm::fuzz::fail(odd);
    pharm::fuzz::expectUnchanged(QString(dbf).replace(".dbf", ".fpt"), memo);
    return 0;
}
