// rar5store: writes a RAR 5 archive with the given files stored, for the demo wholesaler.
//
//   rar5store [-C DIR] OUT.rar PATH...
//
// Every PATH is relative (to DIR when given) and stored under that name; a folder is stored
// with everything inside it. Unix permissions and modification times are kept.

#include "pharm/rar5writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cstdio>
#include <sys/stat.h>

namespace {

// Turns the command line into one pass over a rar5 Writer. main takes an optional leading -C and
// the output name, then hands each path to addPath, which adds an entry and recurses into folders.
// The first failure ends the run with status 1 before finish() is reached, so no archive appears
// under the output name; wrong usage gives 2.
int usage() {
    std::fputs("usage: rar5store [-C DIR] OUT.rar PATH...\n", stderr);
    return 2;
}

int fail(const QString& message) {
    std::fprintf(stderr, "rar5store: %s\n", qPrintable(message));
    return 1;
}

// Adds the folder's own entry before its children, so a parent precedes its contents in the
// archive. The stored name stays relative, while base serves to find the file on disk.
bool addPath(pharm::rar5::Writer& w, const QDir& base, const QString& rel, QString& error) {
    const QString full = base.filePath(rel);
    struct stat sb {};
    // lstat does not follow links, so a symbolic link fails the type test below instead of being
    // stored as its target.
    if (::lstat(QFile::encodeName(full).constData(), &sb) != 0) {
        error = QStringLiteral("%1: no such file").arg(full);
        return false;
    }
    if (!S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode)) {
        error = QStringLiteral("%1: only files and folders can be stored").arg(full);
        return false;
    }
    pharm::rar5::Entry e;
    e.name = rel.toUtf8();
    e.host = pharm::rar5::Host::Unix;
    // Keeps the file type and rwx bits and drops setuid, setgid and sticky: 0104755 becomes
    // 0100755.
    e.attributes = std::uint32_t(sb.st_mode & (S_IFMT | 0777));
    e.mtime = std::uint32_t(sb.st_mtime);
    e.directory = S_ISDIR(sb.st_mode);
    if (!e.directory)
        e.sourceFile = full;
    if (!w.add(e)) {
        error = w.error();
        return false;
    }
    if (!e.directory)
        return true;
    QStringList children =
        QDir(full).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& c : children)
        if (!addPath(w, base, rel + QLatin1Char('/') + c, error))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QDir base = QDir::current();
    if (args.size() >= 2 && args[0] == QLatin1String("-C")) {
        base = QDir(args[1]);
        args = args.mid(2);
    }
    if (args.size() < 2)
        return usage();
    // Resolved against the current folder, not the -C one.
    const QString out = QFileInfo(args.takeFirst()).absoluteFilePath();

    pharm::rar5::Writer w(out);
    for (QString rel : args) {
        rel = QDir::fromNativeSeparators(rel);
        while (rel.endsWith(QLatin1Char('/')) && rel.size() > 1)
            rel.chop(1);
        // Must come before cleanPath, which would fold "a/../b" into "b" and hide the "..".
        if (QDir::isAbsolutePath(rel) || rel.split(QLatin1Char('/')).contains(QLatin1String("..")))
            return fail(QStringLiteral("%1: names must stay inside the folder").arg(rel));
        QString error;
        if (!addPath(w, base, QDir::cleanPath(rel), error))
            return fail(error);
    }
    if (!w.finish())
        return fail(QStringLiteral("%1: %2").arg(out, w.error()));
    return 0;
}
