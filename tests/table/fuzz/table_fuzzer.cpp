// libFuzzer target for the table engine's readers (built with -DPHARM_FUZZ=ON and clang):
// the first input byte picks what the rest is: a table, an NDX or a CDX index of a fixed table.
#include "exercise.h"
#include "pharm/table/table.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

// Truncates, because runs reuse the same file names and a shorter input must not keep the tail of
// a longer one.
void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
}

const QTemporaryDir& base() {
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        using namespace pharm::table;
        const QString t = dir.filePath("fixed.dbf");
        createTable(t, Format::FoxPro2, QStringList{"NUM;N;8;0", "NAME;C;20;0", "NOTE;M;10;0"});
        Table v;
        v.open(t);
        for (int i = 0; i < 50; ++i) {
            v.append();
            v.setInteger(u"NUM", i);
            // Names repeat every 13 records (0, 7, 1, 8 and so on, with 0 again at i = 13), while
            // NUM stays unique.
            v.setText(u"NAME", QString::number(i * 7 % 13));
            v.post();
        }
    }
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QTemporaryDir& dir = base();
    switch (data[0] % 3) {
    case 0:
        write(dir.filePath("input.dbf"), body);
        // The memo file is cut from the same body, at most its last 4096 bytes: a 10000-byte body
        // gives it bytes 5904 to 9999.
        write(dir.filePath("input.fpt"), body.right(std::min<qsizetype>(body.size(), 4096)));
        pharm::test::exerciseReadOnly(dir.filePath("input.dbf"), QString());
        break;
    case 1:
        write(dir.filePath("input.ndx"), body);
        pharm::test::exerciseReadOnly(dir.filePath("fixed.dbf"), dir.filePath("input.ndx"));
        break;
    default:
        write(dir.filePath("input.cdx"), body);
        pharm::test::exerciseReadOnly(dir.filePath("fixed.dbf"), dir.filePath("input.cdx"));
        break;
    }
    return 0;
}
