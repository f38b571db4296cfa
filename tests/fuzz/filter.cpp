// Filter expressions: the input (after byte 0) is an expression in UTF-8, compiled and run over
// every record of the fixed table (byte 0 even) or of its damaged copy (byte 0 odd).
#include "fuzzsupport.h"

#include "pharm/table/table.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

std::unique_ptr<pharm::table::Table> openFixed(bool damaged) {
    auto t = std::make_unique<pharm::table::Table>();
    pharm::table::Table::OpenOptions o;
    o.readOnly = true;
    t->open(pharm::fuzz::fixedTable(damaged).dbf, o);
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pharm::table;
    if (size < 1)
        return 0;
    static const std::unique_ptr<Table> tables[2] = {openFixed(false), openFixed(true)};
    Table& t = *tables[data[0] & 1];
    const QString expr =
        QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        t.setFilter(expr);
    } catch (const Error&) {
        return 0; // refused: the old filter stays
    }
    try {
        t.setFiltered(true);
        int n = 0;
        for (t.first(); !t.eof() && n < 100; t.next(), ++n)
            t.text(0);
        t.recordNumbers();
        t.shownCount();
    } catch (const Error&) {
    }
    try {
        t.setFiltered(false);
    } catch (const Error&) {
    }
    return 0;
}
