// Options.ini: the input is the file. Every key it names is read in every type; then three
// writes (an existing key, a new key of an existing section, a new section) must read back the
// same, in the same object and in a fresh one, and leave no file of their own behind.
#include "fuzzsupport.h"

#include "pharm/cp1251.h"
#include "pharm/inifile.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Key = std::pair<QString, QString>; // section, key

// The sections and keys as a plain reading of the lines names them.
std::vector<Key> keysOf(const QByteArray& file) {
    std::vector<Key> keys;
    QString section;
    const QList<QByteArray> lines = QByteArray(file).replace('\r', '\n').split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray t = lines[i].trimmed();
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            if (close > 0)
                section = pharm::cp1251::decode(t.mid(1, close - 1).trimmed());
            continue;
        }
        const qsizetype eq = t.indexOf('=');
        if (!t.startsWith(';') && eq >= 0 && !section.isNull())
            keys.emplace_back(section, pharm::cp1251::decode(t.left(eq).trimmed()));
    }
    return keys;
}

// Lines with their ends, split as the settings file splits them.
QList<QByteArray> linesOf(const QByteArray& file) {
    QList<QByteArray> out;
    qsizetype start = 0;
    while (start < file.size()) {
        qsizetype i = start;
        while (i < file.size() && file[i] != '\r' && file[i] != '\n')
            ++i;
        if (i < file.size())
            i += (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') ? 2 : 1;
        out << file.mid(start, i - start);
        start = i;
    }
    return out;
}

void readAll(const pharm::IniFile& ini, const Key& k) {
    ini.sectionExists(k.first);
    ini.valueExists(k.first, k.second);
    ini.readString(k.first, k.second, QString());
    ini.readInteger(k.first, k.second, 0);
    ini.readBool(k.first, k.second, false);
    ini.readFloat(k.first, k.second, 0);
    ini.readDate(k.first, k.second, QDate());
}

void writeAndCheck(pharm::IniFile& ini, const Key& k, const QString& value) {
    ini.writeString(k.first, k.second, value);
    const QString here = ini.readString(k.first, k.second, QString());
    const QString fresh = pharm::IniFile(ini.fileName()).readString(k.first, k.second, QString());
    if (here != value || fresh != value)
        pharm::fuzz::fail(QStringLiteral("[%1] %2 written as \"%3\", read back \"%4\" / \"%5\"")
                              .arg(k.first, k.second, value, here, fresh));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QString dir = pharm::fuzz::scratch(QStringLiteral("inifile"));
    const QString path = dir + QStringLiteral("/Options.ini");
    const QByteArray file = pharm::fuzz::bytes(data, size);
    pharm::fuzz::writeFile(path, file);
    try {
        pharm::IniFile ini(path);
        if (ini.title() != pharm::IniFile::readTitle(path))
            pharm::fuzz::fail(QStringLiteral("two titles"));
        const std::vector<Key> keys = keysOf(file);
        for (const Key& k : keys)
            readAll(ini, k);
        if (!keys.empty()) {
            const Key& k = keys[size % keys.size()];
            const bool found = ini.valueExists(k.first, k.second);
            writeAndCheck(ini, k, QStringLiteral("Значение 1"));
            // Changing a key that is there rewrites its line alone.
            const QList<QByteArray> before = linesOf(file),
                                    after = linesOf(pharm::fuzz::readFile(path));
            qsizetype changed = 0;
            for (qsizetype i = 0; i < before.size() && i < after.size(); ++i)
                changed += before[i] != after[i];
            if (found && (before.size() != after.size() || changed > 1))
                pharm::fuzz::fail(
                    QStringLiteral("writing [%1] %2 changed %3 lines, %4 before, %5 after")
                        .arg(k.first, k.second)
                        .arg(changed)
                        .arg(before.size())
                        .arg(after.size()));
            writeAndCheck(ini, {keys.front().first, QStringLiteral("НовыйКлюч")},
                          QStringLiteral("2"));
        }
        writeAndCheck(ini, {QStringLiteral("Новый раздел"), QStringLiteral("Key")},
                      QStringLiteral("x y"));
    } catch (const pharm::IniError& e) {
        pharm::fuzz::fail(QStringLiteral("a readable settings file failed: ") +
                          QString::fromLocal8Bit(e.what()));
    }
    const QStringList left =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (left != QStringList{QStringLiteral("Options.ini")})
        pharm::fuzz::fail(QStringLiteral("the writes left ") + left.join(' '));
    return 0;
}
