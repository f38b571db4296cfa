#include "pharm/engine/receipt.h"

#include "pharm/archive/extract.h"
#include "pharm/engine/datamodule.h"
#include "pharm/engine/errors.h"
#include "pharm/engine/news.h"
#include "pharm/engine/price.h"
#include "pharm/engine/pricechanges.h"
#include "pharm/engine/recovery.h"
#include "pharm/engine/transfer.h"
#include "pharm/engine/update.h"
#include "pharm/format.h"
#include "pharm/inifile.h"
#include "pharm/paths.h"
#include "pharm/result.h"
#include "pharm/table/table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace pharm::engine {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool syncPath(const QString& path, int flags) {
    const int fd = ::open(native(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Renames `from` over `to`; across file systems through a copy beside `to`, so that the
// replacement itself is still one rename.
bool moveOver(const QString& from, const QString& to) {
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    const QString part = to + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(from, part) || !syncPath(part, O_RDONLY) ||
        ::rename(native(part).constData(), native(to).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    QFile::remove(from);
    return true;
}

// A second name for `file` in `dir` (a hard link, or a copy where links are not possible).
bool keepCopy(const QString& file, const QString& copy) {
    if (::link(native(file).constData(), native(copy).constData()) == 0)
        return true;
    return QFile::copy(file, copy);
}

// One installed file that the installation replaces, and what it was before.
struct Kept {
    QString path;   // the installed file, in its spelling on disk
    QString backup; // its former content, empty when it did not exist
};

// The installation of the unpacked table, all or nothing.
class Installation {
public:
    Installation(TPrice& price, bool download)
        : price_(price)
        , dm_(price.dm())
        , ui_(dm_.dialogs())
        , download_(download) {}

    Result<> run() {
        const QString unpacked = UnpackedPricePath(dm_.folders());
        Result<> r = checkTable(unpacked);
        if (r)
            r = replace(unpacked);
        // Whatever happened, nothing of the download stays behind.
        QFile::remove(unpacked);
        return r;
    }

private:
    // The new table must open with the fields the program relies on before anything changes.
    static Result<> checkTable(const QString& file) {
        try {
            table::Table probe;
            probe.open(
                file,
                {.share = table::Share::Shared, .readOnly = true, .layout = TDM::PriceLayout()});
            probe.close();
        } catch (const table::Error& e) {
            return failed(e.userMessage(), e.message());
        }
        if (!SyncFile(file))
            return systemFailure(QStringLiteral("Не удалось записать на диск файл %1"), file);
        return {};
    }

    Result<> replace(const QString& unpacked) {
        QTemporaryDir backups(dm_.DataPath + QStringLiteral("/.price-install-XXXXXX"));
        if (!backups.isValid())
            return failed(QStringLiteral("Не удалось создать временную папку в %1.")
                              .arg(QDir::toNativeSeparators(dm_.DataPath)),
                          backups.errorString());
        // No index selected, the index files detached, both views closed.
        price_.ClosePrice();

        for (const char* name : {"price.dbf", "name.ndx", "mader.ndx"}) {
            Kept k{paths::join(dm_.DataPath, QString::fromLatin1(name)), {}};
            if (QFileInfo::exists(k.path)) {
                k.backup = backups.filePath(QString::fromLatin1(name));
                if (!keepCopy(k.path, k.backup)) {
                    const Result<> r = systemFailure(
                        QStringLiteral("Не удалось сохранить копию файла %1"), k.path);
                    reopenOld();
                    return r;
                }
            }
            kept_.push_back(k);
        }

        // The journal names the new table by its inode: after a crash the next start tells
        // from it whether the rename below happened, and builds indexes and groups for
        // whichever list is in place.
        const QString date = formatDateTime(QDateTime::currentDateTime());
        struct stat sb {};
        Journal::Record record{{QStringLiteral("op"), QStringLiteral("price")}};
        if (::stat(native(unpacked).constData(), &sb) == 0)
            record.insert(QStringLiteral("inode"), QString::number(quint64(sb.st_ino)));
        if (download_)
            record.insert(QStringLiteral("date"), date);
        try {
            Journal::write(dm_.DataPath, record);
        } catch (const EngineError& e) {
            reopenOld();
            return failed(e.message(), e.detail());
        }
        // The changes of the list replaced go aside: whatever a crash leaves, they never stand
        // beside a list they do not describe.
        const QString changes = PriceChangesPath(dm_.DataPath);
        if (QFileInfo::exists(changes)) {
            const QString aside = backups.filePath(QStringLiteral("Changes.dbf"));
            if (::rename(native(changes).constData(), native(aside).constData()) == 0)
                changesAside_ = aside;
            else
                QFile::remove(changes);
        }
        if (!moveOver(unpacked, kept_[0].path)) {
            const Result<> r =
                systemFailure(QStringLiteral("Не удалось поставить новый прайс на место файла %1"),
                              kept_[0].path);
            restoreChanges();
            Journal::clear(dm_.DataPath);
            reopenOld();
            return r;
        }
        SyncFolder(dm_.DataPath);
        Result<> r;
        try {
            price_.OpenPriceView();
            price_.BuildPriceIndexes();
            rebuildGroups();
            if (download_)
                dm_.ini().writeString(QStringLiteral("Price"), QStringLiteral("Date"), date);
            dm_.FGroup.flush();
            for (const char* name : {"FGroup.dbf", "FGroup.cdx", "name.ndx", "mader.ndx"})
                SyncFile(paths::join(dm_.DataPath, QString::fromLatin1(name)));
        } catch (const table::Error& e) {
            r = failed(e.userMessage(), e.message());
        } catch (const IniError& e) {
            r = failed(e.userMessage(), e.detail());
        }
        if (!r) {
            rollBack();
            return r;
        }
        const bool compared = noteChanges(kept_[0].backup, kept_[0].path,
                                          backups.filePath(QStringLiteral("Changes.dbf.part")));
        Journal::clear(dm_.DataPath);
        price_.ShowPrice();
        if (compared)
            ui_.showPriceChanges(price_.Changes().summary(), price_.Changes().details());
        if (download_ &&
            dm_.ini().readBool(QStringLiteral("Export"), QStringLiteral("Auto"), false))
            withGridDetached([this] { ui_.showAutoExport(); });
        return {};
    }

    // Compares the new list with the one it replaced and keeps the result beside it. A first
    // list has nothing to compare with; a comparison that fails leaves no result rather than a
    // stale one, and never holds up the installation.
    // `work` is where the table is written before it is renamed into place.
    bool noteChanges(const QString& former, const QString& installed, const QString& work) {
        PriceChanges changes;
        bool compared = false;
        if (!former.isEmpty()) {
            try {
                changes = PriceChanges::Compare(former, installed);
                changes.Save(PriceChangesPath(dm_.DataPath), work);
                compared = true;
            } catch (const table::Error&) {
                changes = {};
            }
        }
        price_.SetChanges(std::move(changes));
        return compared;
    }

    // The former list is back: so are its changes.
    void restoreChanges() {
        if (changesAside_.isEmpty())
            return;
        ::rename(native(changesAside_).constData(),
                 native(PriceChangesPath(dm_.DataPath)).constData());
        changesAside_.clear();
    }

    static Result<> failed(const QString& message, const QString& detail) {
        return Result<>::failure(Fault::Failed, message, detail);
    }

    // `what` with the file in %1, then the system's cause of the last failed call.
    static Result<> systemFailure(const QString& what, const QString& file) {
        const int err = errno;
        return failed(what.arg(QDir::toNativeSeparators(file)) + QStringLiteral(": ") +
                          systemCause(err) + QLatin1Char('.'),
                      file + QStringLiteral(": ") + systemDetail(err));
    }

    template <typename F> void withGridDetached(F&& f) {
        // The grid would repaint on every row of the walk.
        const bool window = ui_.priceWindowOpen();
        if (window)
            ui_.detachPriceGrid();
        struct Reattach {
            UserDialogs& ui;
            bool window;
            ~Reattach() {
                if (window)
                    ui.attachPriceGrid();
            }
        } reattach{ui_, window};
        f();
    }

    void rebuildGroups() {
        withGridDetached([this] { price_.RebuildGroups(); });
    }

    // Puts every replaced file back and shows the former list again.
    void rollBack() {
        price_.ClosePrice();
        restoreChanges();
        for (const Kept& k : kept_) {
            if (k.backup.isEmpty())
                QFile::remove(k.path);
            else
                ::rename(native(k.backup).constData(), native(k.path).constData());
        }
        SyncFolder(dm_.DataPath);
        if (openOld()) {
            try {
                rebuildGroups();
                dm_.FGroup.flush();
                SyncFile(paths::join(dm_.DataPath, QStringLiteral("FGroup.dbf")));
                SyncFile(paths::join(dm_.DataPath, QStringLiteral("FGroup.cdx")));
                Journal::clear(dm_.DataPath);
            } catch (const table::Error&) {
                // The former list is back; the journal stays and the next start builds the
                // groups for it.
            }
        } else {
            // No former list: no groups either.
            try {
                dm_.FGroup.emptyTable();
                Journal::clear(dm_.DataPath);
            } catch (const table::Error&) {
            }
        }
        price_.ShowPrice();
    }

    // Nothing was changed yet: the former list is shown again.
    void reopenOld() {
        openOld();
        price_.ShowPrice();
    }

    bool openOld() {
        try {
            price_.OpenPriceView();
            price_.BuildPriceIndexes();
            return true;
        } catch (const table::Error&) {
            // No former list, or one that does not open: there is nothing to show.
            return false;
        }
    }

    TPrice& price_;
    TDM& dm_;
    UserDialogs& ui_;
    const bool download_;
    std::vector<Kept> kept_;
    QString changesAside_; // the replaced list's changes while the new one is not in place
};

} // namespace

QString PriceNotReceivedText() {
    return QStringLiteral("Прайс не получен.\r\n         : -- (");
}

QString PriceArchivePath(const Folders& folders) {
    return paths::join(folders.download(), QStringLiteral("price.rar"));
}

QString UnpackedPricePath(const Folders& folders) {
    return paths::join(folders.download(), QStringLiteral("price.dbf"));
}

QString PriceNotReceivedText(const QString& reason) {
    return reason.isEmpty() ? PriceNotReceivedText()
                            : PriceNotReceivedText() + QStringLiteral("\r\n") + reason;
}

namespace {

// UnpackPrice, with the reason when no price list came out of the archive.
Result<> unpackPrice(const Folders& folders) {
    // A table left from an earlier archive must never pass for this one's.
    QFile::remove(UnpackedPricePath(folders));
    const QString archive = PriceArchivePath(folders);
    const archive::ExtractResult extracted = archive::ExtractArchive(archive, folders.download());
    QFile::remove(archive);
    if (!extracted)
        return Result<>::failure(Fault::Failed, extracted.message);
    if (!QFileInfo(UnpackedPricePath(folders)).isFile())
        return Result<>::failure(Fault::Failed, QStringLiteral("В архиве %1 нет файла price.dbf.")
                                                    .arg(QDir::toNativeSeparators(archive)));
    return {};
}

QString reasonText(const Result<>& r) {
    return r.detail.isEmpty() ? r.message : r.message + QStringLiteral("\r\n") + r.detail;
}

} // namespace

bool TPrice::UnpackPrice() {
    return unpackPrice(dm_.folders()).ok();
}

bool TPrice::ReceivePrice() {
    const Folders& folders = dm_.folders();
    UserDialogs& ui = dm_.dialogs();
    // Only what this fetch brings counts: an archive left from an interrupted run is not news.
    QFile::remove(PriceArchivePath(folders));
    FetchPriceFiles(dm_.ini(), folders, ui);
    Result<> r;
    if (!QFileInfo::exists(PriceArchivePath(folders)))
        r = Result<>::failure(Fault::Failed,
                              QStringLiteral("Архив %1 не загружен.")
                                  .arg(QDir::toNativeSeparators(PriceArchivePath(folders))));
    if (r)
        r = unpackPrice(folders);
    if (r)
        r = Installation(*this, true).run();
    if (!r) {
        ui.message(PriceNotReceivedText(reasonText(r)));
        return false;
    }
    return true;
}

bool TPrice::ImportPrice(const QString& file) {
    const Folders& folders = dm_.folders();
    const QString archive = PriceArchivePath(folders);
    const QFileInfo chosen(file);
    const QFileInfo target(archive);
    const bool same = target.exists() && chosen.canonicalFilePath() == target.canonicalFilePath();
    if (!same) {
        QFile::remove(archive);
        if (!QFile::copy(file, archive))
            return false;
    }
    if (!UnpackPrice())
        return false;
    if (const Result<> r = Installation(*this, false).run(); !r) {
        dm_.dialogs().message(PriceNotReceivedText(reasonText(r)));
        return false;
    }
    return true;
}

bool GetPrice(TDM& dm) {
    TPrice& price = dm.Price();
    // A new list would replace the one the unsent quantities stand in.
    if (price.HasOrder() &&
        dm.dialogs().messageQuestion(QStringLiteral("Имеется неотправленный заказ.\n\rОтправить?"),
                                     UserDialogs::Icon::Information)) {
        price.SendCurrentOrder();
        return false;
    }
    if (!price.ReceivePrice())
        return false;
    IniFile& ini = dm.ini();
    const Folders& folders = dm.folders();
    UserDialogs& ui = dm.dialogs();
    if (UnpackUpdate(ini, folders, ui))
        InstallUpdate(ini, folders, ui);
    try {
        CheckVersion(ini, folders, ui);
    } catch (const VersionError& e) {
        ReportError(ui, ErrorText(e));
        return true;
    }
    ui.showNewsWindow(InstallNews(ini, folders));
    return true;
}

} // namespace pharm::engine
