// Putting checked files in place. Everything is planned before the first change: where each
// name lands (existing names matched ignoring case), which folders are new, what clashes. Then
// folders are made and files renamed over the old ones, each old file kept as a hard link in
// the staging folder so that a failure halfway can put every one of them back.

#include "extract_p.h"

#include "pharm/paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace pharm::archive::detail {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// On disk before the rename that publishes it. PHARM_NO_FSYNC=1 is for the benchmark that
// measures what the syncs cost.
void syncPath(const QString& path, int flags) {
    static const bool durable = qEnvironmentVariableIntValue("PHARM_NO_FSYNC") != 1;
    if (!durable)
        return;
    const int fd = ::open(native(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

enum class OnDisk { None, Dir, File, Link };

OnDisk probe(const QString& path) {
    struct stat sb {};
    if (::lstat(native(path).constData(), &sb) != 0)
        return OnDisk::None;
    if (S_ISLNK(sb.st_mode))
        return OnDisk::Link;
    return S_ISDIR(sb.st_mode) ? OnDisk::Dir : OnDisk::File;
}

struct PlanEntry {
    QString path;
    OnDisk disk = OnDisk::None;
    bool plannedDir = false;
    int plannedFile = -1; // index into the plan
};

struct Move {
    QString from;
    QString to;
    QString backup;
    bool movedAway = false; // the old file was renamed (no hard links here), not linked
    bool done = false;
};

class Planner {
public:
    explicit Planner(const QString& target)
        : target_(target) {}

    // Folders on the way to `parts` (and the last part too unless it is a file).
    Failure place(const QStringList& parts, bool isFile, PlanEntry*& leaf) {
        QString key;
        QString parent = target_;
        for (qsizetype i = 0; i < parts.size(); ++i) {
            key += QLatin1Char('/') + parts[i].toCaseFolded();
            auto [it, fresh] = entries_.try_emplace(key);
            PlanEntry& n = it->second;
            if (fresh) {
                n.path = paths::join(parent, parts[i]);
                n.disk = probe(n.path);
            }
            const bool wantDir = !(isFile && i == parts.size() - 1);
            const QString shown = parts.mid(0, i + 1).join(QLatin1Char('/'));
            if (wantDir) {
                if (n.disk == OnDisk::Link)
                    return {
                        ArchiveError::UnsafeEntry,
                        QStringLiteral("Папка «%1» в %2 — ссылка, в неё архив не распаковывается")
                            .arg(shown, target_)};
                if (n.disk == OnDisk::File || n.plannedFile >= 0)
                    return clash(shown);
                if (n.disk == OnDisk::None && !n.plannedDir)
                    newDirs_.append(n.path);
                n.plannedDir = true;
            } else if (n.disk == OnDisk::Dir || n.plannedDir) {
                return clash(shown);
            }
            parent = n.path;
            leaf = &n;
        }
        return {};
    }

    const QStringList& newDirs() const { return newDirs_; }

private:
    Failure clash(const QString& name) const {
        return {ArchiveError::NameConflict,
                QStringLiteral("Архив не распаковать в %1: «%2» там и файл, и папка")
                    .arg(target_, name)};
    }

    QString target_;
    std::map<QString, PlanEntry> entries_; // keeps its entries in place, so `leaf` stays valid
    QStringList newDirs_;
};

} // namespace

Failure install(const QString& target, const RarArchive& ar,
                const std::vector<QStringList>& components, const std::vector<Staged>& staged,
                const Staging& st, QStringList& installed) {
    Planner planner(target);
    for (std::size_t i = 0; i < ar.entries.size(); ++i) {
        if (ar.entries[i].type != RarEntryType::Directory)
            continue;
        PlanEntry* leaf = nullptr;
        if (const auto f = planner.place(components[i], false, leaf))
            return f;
    }
    std::vector<Move> moves;
    for (const Staged& s : staged) {
        PlanEntry* leaf = nullptr;
        if (const auto f = planner.place(components[s.entry], true, leaf))
            return f;
        if (leaf->plannedFile >= 0) { // the later of two same names wins
            moves[std::size_t(leaf->plannedFile)].from = s.path;
            continue;
        }
        leaf->plannedFile = int(moves.size());
        moves.push_back({s.path, leaf->path, {}, false, false});
    }

    QStringList created;
    auto rollBack = [&]() {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            if (it->done && it->backup.isEmpty())
                ::unlink(native(it->to).constData());
            else if (it->done || it->movedAway)
                ::rename(native(it->backup).constData(), native(it->to).constData());
        }
        for (auto it = created.crbegin(); it != created.crend(); ++it)
            ::rmdir(native(*it).constData());
    };
    auto failed = [&](const QString& path, int err) {
        rollBack();
        return Failure{ArchiveError::WriteFailed,
                       QStringLiteral("Не удалось записать «%1»: %2").arg(path, systemError(err))};
    };

    for (const QString& dir : planner.newDirs()) {
        if (::mkdir(native(dir).constData(), 0777) == 0) {
            created.append(dir);
            continue;
        }
        const int err = errno;
        if (err != EEXIST || probe(dir) != OnDisk::Dir)
            return failed(dir, err);
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
        Move& m = moves[i];
        if (probe(m.to) != OnDisk::None) {
            m.backup = st.path(QStringLiteral("old%1").arg(i));
            if (::link(native(m.to).constData(), native(m.backup).constData()) != 0) {
                if (::rename(native(m.to).constData(), native(m.backup).constData()) != 0)
                    return failed(m.to, errno);
                m.movedAway = true;
            }
        }
        syncPath(m.from, O_RDONLY);
        if (::rename(native(m.from).constData(), native(m.to).constData()) != 0)
            return failed(m.to, errno);
        m.done = true;
    }
    QStringList folders;
    for (const Move& m : moves) {
        installed.append(m.to);
        const QString folder = QFileInfo(m.to).absolutePath();
        if (!folders.contains(folder))
            folders.append(folder);
    }
    for (const QString& folder : folders)
        syncPath(folder, O_RDONLY | O_DIRECTORY);
    return {};
}

} // namespace pharm::archive::detail
