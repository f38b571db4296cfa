// The second unpacker: Debian's unar, for the RAR 4 archives libarchive cannot read. It runs
// without a shell into an empty private folder; what it leaves there must be exactly the files
// and folders the headers list, each with the stored size and CRC, before anything moves on.

#include "extract_p.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pharm::archive::detail {
namespace {

constexpr int kUnarTimeoutMs = 10 * 60 * 1000;

// unar's own words for what went wrong: the line about the failed file, else its last line,
// without the private folder's path.
QString reason(const QByteArray& output, const QString& dir) {
    QString last;
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw.trimmed()).replace(dir, QStringLiteral("…"));
        if (line.contains(QLatin1String("Failed!")))
            return line;
        if (!line.isEmpty())
            last = line;
    }
    return last;
}

// Checks a file unar wrote against its header, reading it the way the libarchive path writes.
QString verifyFile(const QString& path, const RarEntry& e) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QStringLiteral("файл «%1» не распакован").arg(e.name);
    Verifier v(e);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buf.data(), buf.size());
        if (n < 0)
            return QStringLiteral("файл «%1» не читается").arg(e.name);
        if (n == 0)
            break;
        v.add(buf.constData(), std::size_t(n));
    }
    return v.check();
}

} // namespace

Failure unpackWithUnar(const QString& archive, const RarArchive& ar,
                       const std::vector<QStringList>& components, const Staging& st,
                       std::vector<Staged>& out) {
    const QString label = fileLabel(archive);
    const QString unar = QStandardPaths::findExecutable(QStringLiteral("unar"));
    if (unar.isEmpty())
        return {ArchiveError::ToolMissing,
                QStringLiteral("Архив %1 создан в режиме непрерывного (solid) архива RAR 4 или "
                               "старой версией RAR; для его распаковки нужна программа unar "
                               "(пакет unar), а она не установлена")
                    .arg(label)};
    auto damaged = [&](const QString& why) {
        return Failure{ArchiveError::Damaged,
                       QStringLiteral("Архив %1 повреждён: %2").arg(label, why)};
    };

    const QString dir = st.path(QStringLiteral("unar"));
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0) {
        const int err = errno;
        return {ArchiveError::WriteFailed, QStringLiteral("Не удалось записать в папку %1: %2")
                                               .arg(QFileInfo(st.dir()).path(), systemError(err))};
    }

    // unar takes files beside an archive with a similar name for further volumes of it
    // (price.rar and price_old.rar, say): it gets the archive alone, linked or copied.
    const QString alone = st.path(QStringLiteral("archive.rar"));
    if (::link(QFile::encodeName(archive).constData(), QFile::encodeName(alone).constData()) != 0 &&
        !QFile::copy(archive, alone))
        return {ArchiveError::WriteFailed,
                QStringLiteral("Не удалось записать в папку %1").arg(QFileInfo(st.dir()).path())};

    // -D: no folder of its own; -f: a later copy of a name replaces the earlier one, as RAR
    // does; -nr: archives inside are files like any other; -e: legacy names decode as ours did.
    QProcess p;
    p.setProgram(unar);
    p.setArguments({QStringLiteral("-q"), QStringLiteral("-o"), dir, QStringLiteral("-D"),
                    QStringLiteral("-f"), QStringLiteral("-nr"), QStringLiteral("-k"),
                    QStringLiteral("skip"), QStringLiteral("-e"),
                    QString::fromLatin1(ar.legacyNameEncoding), alone});
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
    // No file it writes may grow past the largest size the headers declare (or, with a size
    // unknown, past the free space): a few bytes of archive can unpack to any size.
    rlim_t cap = 0;
    bool unknown = false;
    for (const RarEntry& e : ar.entries) {
        if (!e.sizeKnown)
            unknown = true;
        else
            cap = std::max<rlim_t>(cap, rlim_t(e.size));
    }
    struct statvfs fs {};
    if (unknown && ::statvfs(QFile::encodeName(dir).constData(), &fs) == 0)
        cap = std::max<rlim_t>(cap, rlim_t(fs.f_bavail) * rlim_t(fs.f_frsize));
    if (!unknown || cap > 0) {
        const rlim_t limit = std::max<rlim_t>(cap, 1);
        p.setChildProcessModifier([limit] {
            const struct rlimit r { limit, limit };
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
    }
    p.start();
    if (!p.waitForStarted())
        return {ArchiveError::ToolMissing,
                QStringLiteral("Не удалось запустить unar для архива %1: %2")
                    .arg(label, p.errorString())};
    if (!p.waitForFinished(kUnarTimeoutMs)) {
        p.kill();
        p.waitForFinished();
        return damaged(QStringLiteral("unar не закончил распаковку за 10 минут"));
    }
    const QByteArray output = p.readAll();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString why = reason(output, dir);
        return damaged(why.isEmpty() ? QStringLiteral("unar не смог его распаковать")
                                     : QStringLiteral("unar: ") + why);
    }

    // What unar should have left: the last entry of every name, the folders on the way.
    QHash<QString, std::size_t> files;
    QSet<QString> dirs;
    for (std::size_t i = 0; i < ar.entries.size(); ++i) {
        const QStringList& c = components[i];
        for (qsizetype k = 1; k < c.size(); ++k)
            dirs.insert(c.mid(0, k).join(QLatin1Char('/')));
        const QString rel = c.join(QLatin1Char('/'));
        if (ar.entries[i].type == RarEntryType::Directory)
            dirs.insert(rel);
        else
            files.insert(rel, i);
    }
    const QDir base(dir);
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = base.relativeFilePath(path);
        struct stat sb {};
        if (::lstat(QFile::encodeName(path).constData(), &sb) != 0 ||
            !((S_ISDIR(sb.st_mode) && dirs.contains(rel)) ||
              (S_ISREG(sb.st_mode) && files.contains(rel))))
            return damaged(
                QStringLiteral("unar распаковал не то, что перечислено в архиве (%1)").arg(rel));
        if (S_ISREG(sb.st_mode) && (sb.st_mode & 07000))
            ::chmod(QFile::encodeName(path).constData(), sb.st_mode & 0777);
    }
    for (std::size_t i = 0; i < ar.entries.size(); ++i) {
        const RarEntry& e = ar.entries[i];
        if (e.type == RarEntryType::Directory)
            continue;
        const QString rel = components[i].join(QLatin1Char('/'));
        if (files.value(rel) != i)
            continue; // a later entry of the same name replaced this one
        const QString path = dir + QLatin1Char('/') + rel;
        if (const QString why = verifyFile(path, e); !why.isEmpty())
            return damaged(why);
        if (!e.oldVersion)
            out.push_back({i, path});
    }
    return {};
}

} // namespace pharm::archive::detail
