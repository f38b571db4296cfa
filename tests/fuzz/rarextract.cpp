// Extraction: the input is an archive unpacked into a folder holding one file of its own. It
// must either fail leaving that folder exactly as it was, or put files only inside it: nothing
// beside the folder, no links, no leftovers of the unpacking. unar is kept off the PATH: it is
// another program, and starting it for every input would slow the run to a crawl.
#include "fuzzsupport.h"

#include "pharm/archive/extract.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

QStringList listing(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi(p);
        if (fi.isSymLink() || (!fi.isFile() && !fi.isDir()))
            pharm::fuzz::fail(QStringLiteral("a link or special file after extraction: ") + p);
        out << p.mid(dir.size() + 1);
    }
    out.sort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("PATH", "/nonexistent");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pharm;
    static const QString base = fuzz::scratch(QStringLiteral("rarextract"));
    const QString archive = base + QStringLiteral("/in.rar");
    const QString home = base + QStringLiteral("/home");
    const QString target = home + QStringLiteral("/target");
    QDir(home).removeRecursively();
    QDir().mkpath(target);
    const QByteArray own("the folder's own file\n");
    fuzz::writeFile(target + QStringLiteral("/own.txt"), own);
    fuzz::writeFile(archive, fuzz::bytes(data, size));

    const archive::ExtractResult r = archive::ExtractArchive(archive, target);
    if (qEnvironmentVariableIsSet("PHARM_FUZZ_VERBOSE")) // when replaying one input
        std::fprintf(
            stderr, "%s\n",
            qPrintable(r.ok() ? r.files.join(' ') : QStringLiteral("refused: ") + r.message));

    for (const QString& p : listing(home))
        if (p != QLatin1String("target") && !p.startsWith(QLatin1String("target/")))
            fuzz::fail(QStringLiteral("extraction wrote beside its folder: ") + p);
    const QStringList inside = listing(target);
    for (const QString& p : inside)
        if (p.startsWith(QLatin1String(".unpack-")))
            fuzz::fail(QStringLiteral("unpacking left ") + p);
    if (!r.ok()) {
        if (r.message.isEmpty())
            fuzz::fail(QStringLiteral("a failure without a message"));
        if (inside != QStringList{QStringLiteral("own.txt")} ||
            fuzz::readFile(target + QStringLiteral("/own.txt")) != own)
            fuzz::fail(QStringLiteral("a failed extraction changed the folder: ") +
                       inside.join(' '));
        return 0;
    }
    for (const QString& f : r.files) {
        const QString clean = QDir::cleanPath(f);
        if (!clean.startsWith(target + QLatin1Char('/')) || !QFileInfo(clean).isFile())
            fuzz::fail(QStringLiteral("an extracted file not in the folder: ") + f);
    }
    return 0;
}
