// setini: writes keys into an Options.ini the way the programs write them.
//
//   setini FILE [--title TITLE] < SETTINGS
//
// SETTINGS (UTF-8, on standard input so that passwords stay off the command line) holds one
// key a line, its fields separated by tabs:
//   set      SECTION KEY VALUE    the value as it is
//   scramble SECTION KEY VALUE    the value scrambled, as password keys are stored
//   default  SECTION KEY VALUE    the value as it is, only when the key is not there yet
//   default-scramble ...          the same, scrambled
// The file is written in Windows-1251 and every other line is kept. A missing FILE is created
// (readable by its owner only) when --title gives its first line; the programs never create it.
#include "pharm/cp1251.h"
#include "pharm/inifile.h"
#include "pharm/scramble.h"

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int fail(const QString& text) {
    std::fprintf(stderr, "setini: %s\n", qUtf8Printable(text));
    return 1;
}

bool create(const QString& file, const QString& title) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    const QByteArray line = pharm::cp1251::encode(title) + "\r\n";
    const bool ok = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    return ::close(fd) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString title;
    const qsizetype t = args.indexOf(QStringLiteral("--title"));
    if (t >= 0 && t + 1 < args.size()) {
        title = args[t + 1];
        args.remove(t, 2);
    }
    if (args.size() != 1 || args[0].startsWith('-'))
        return fail(QStringLiteral("usage: setini FILE [--title TITLE] < SETTINGS"));
    const QString file = args[0];
    if (!QFileInfo::exists(file) && !title.isEmpty() && !create(file, title))
        return fail(QStringLiteral("cannot create %1").arg(file));

    // Read everything first: a bad line changes nothing.
    struct Key {
        QString section, key, value;
        bool onlyNew;
    };
    const QStringList verbs{"set", "scramble", "default", "default-scramble"};
    std::vector<Key> keys;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read standard input"));
    int number = 0;
    while (!in.atEnd()) {
        ++number;
        QString line = QString::fromUtf8(in.readLine());
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QStringList f = line.split('\t');
        if (f.size() != 4 || !verbs.contains(f[0]) || f[1].isEmpty() || f[2].isEmpty())
            return fail(QStringLiteral("line %1: want \"VERB<TAB>SECTION<TAB>KEY<TAB>"
                                       "VALUE\"")
                            .arg(number));
        bool lossless = true;
        pharm::cp1251::encode(f[3], &lossless);
        if (!lossless)
            return fail(
                QStringLiteral("line %1: the value cannot be written in Windows-1251").arg(number));
        const bool scramble = f[0].endsWith(QStringLiteral("scramble"));
        keys.push_back({f[1], f[2], scramble ? pharm::ScramblePassword(f[3]) : f[3],
                        f[0].startsWith(QStringLiteral("default"))});
    }
    try {
        pharm::IniFile ini(file);
        for (const Key& k : keys)
            if (!k.onlyNew || !ini.valueExists(k.section, k.key))
                ini.writeString(k.section, k.key, k.value);
    } catch (const pharm::IniError& e) {
        return fail(e.detail());
    }
    return 0;
}
