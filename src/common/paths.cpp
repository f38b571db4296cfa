/*
 * Finds files whose names differ from the requested ones only in letter case, on a file system
 * that tells the cases apart. resolve walks a path part by part and takes the spelling found on
 * disk; join and matchFiles build on it.
 */
#include "pharm/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace pharm::paths {
namespace {

// The first entry of `dir` whose name equals `name` ignoring case, or an empty string.
QString findEntry(const QString& dir, const QString& name) {
    // Sorted by name, so when several entries differ only in case the choice doesn't depend on
    // directory order.
    const QStringList entries =
        QDir(dir.isEmpty() ? QStringLiteral(".") : dir)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    for (const QString& e : entries)
        if (sameName(e, name))
            return e;
    return {};
}

} // namespace

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// With data/price.txt on disk, "Data/PRICE.TXT" becomes "data/price.txt". A name that exists as
// given is kept, repeated slashes collapse, and an empty path stays empty.
QString resolve(const QString& path) {
    if (path.isEmpty())
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString done = absolute ? QStringLiteral("/") : QString();
    bool searching = true;
    for (const QString& part : parts) {
        QString next = part;
        if (searching && part != QLatin1String(".") && part != QLatin1String("..")) {
            const QString candidate = done + part;
            if (!QFileInfo::exists(candidate.isEmpty() ? QStringLiteral(".") : candidate)) {
                const QString found = findEntry(done, part);
                // Nothing below a missing part can exist, so the rest is kept as given; this lets
                // a path to a new file pass through.
                if (found.isEmpty())
                    searching = false;
                else
                    next = found;
            }
        }
        done += next;
        done += QLatin1Char('/');
    }
    // The loop ends every part with a slash. It goes unless the caller wrote one, and the root "/"
    // is kept.
    if (done.size() > 1 && !path.endsWith(QLatin1Char('/')))
        done.chop(1);
    return done;
}

QString join(const QString& dir, const QString& name) {
    if (dir.isEmpty())
        return resolve(name);
    if (dir.endsWith(QLatin1Char('/')))
        return resolve(dir + name);
    return resolve(dir + QLatin1Char('/') + name);
}

// Returns absolute paths in name order, hidden files included and directories left out.
QStringList matchFiles(const QString& dir, const QString& pattern) {
    const QString base = resolve(dir);
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                                    pattern, QRegularExpression::UnanchoredWildcardConversion),
                                QRegularExpression::CaseInsensitiveOption);
    // Makes the pattern cover the whole name: "*.txt" takes PRICE.TXT but not a.txt.bak. Case is
    // ignored through the option given again here, since only the pattern text is carried over.
    const QRegularExpression anchored(QRegularExpression::anchoredPattern(re.pattern()),
                                      QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    const QFileInfoList infos = QDir(base).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo& fi : infos)
        if (anchored.match(fi.fileName()).hasMatch())
            out.append(fi.absoluteFilePath());
    return out;
}

} // namespace pharm::paths
