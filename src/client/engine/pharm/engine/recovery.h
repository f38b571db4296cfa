#pragma once
// What makes a change of several files survive a crash: the files are written to disk before
// the one rename or record that makes the change take effect, and a small journal beside the
// tables (Data/Journal.jnl) says what is in progress. The next start reads the journal and
// finishes or undoes the change (TDM::RecoverInterruptedWork).

#include <QMap>
#include <QString>

#include <optional>

namespace pharm::engine {

// fsync of a file or a folder. PHARM_NO_FSYNC=1 in the environment turns both into no-ops, for
// the benchmark that measures what they cost; nothing else sets it.
bool SyncFile(const QString& path);
bool SyncFolder(const QString& path);

// The journal: a few "key=value" lines, replaced whole (written, synced, renamed, the folder
// synced), so that it is either the old record or the new one.
class Journal {
public:
    using Record = QMap<QString, QString>;

    static QString path(const QString& dataPath);
    // Throws EngineError (errors.h) when the record cannot be written: the change must not start.
    static void write(const QString& dataPath, const Record& record);
    // The record in progress; nothing when there is none (or it cannot be read whole).
    static std::optional<Record> read(const QString& dataPath);
    // The change is complete (or undone): the record goes.
    static void clear(const QString& dataPath);
};

} // namespace pharm::engine
