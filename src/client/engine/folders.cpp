/*
 * Derives the working paths from the program folder: downloads, uploads and news sit under its
 * Data folder, which createWorkingFolders makes along with them.
 */
#include "pharm/engine/folders.h"

#include "pharm/paths.h"

#include <QDir>
#include <QFileInfo>

namespace pharm::engine {

Folders Folders::forProgram(const QString& programFolder) {
    QString exe = programFolder;
    // "/opt/app//" becomes "/opt/app"; a lone "/" is kept, since chopping it would leave an empty
    // path.
    while (exe.size() > 1 && exe.endsWith(QLatin1Char('/')))
        exe.chop(1);
    return Folders{exe, paths::join(exe, QStringLiteral("Data"))};
}

QString Folders::inProgram(const QString& name) const {
    return paths::join(exePath, name);
}
QString Folders::inData(const QString& name) const {
    return paths::join(dataPath, name);
}
QString Folders::download() const {
    return inData(QStringLiteral("Download"));
}
QString Folders::upload() const {
    return inData(QStringLiteral("Upload"));
}
QString Folders::news() const {
    return inData(QStringLiteral("news"));
}

// Parents come first in the list because QDir::mkdir makes one level at a time.
void Folders::createWorkingFolders() const {
    for (const char* name : {"Data", "Data/Download", "Data/news", "Data/Upload"}) {
        const QString path = inProgram(QString::fromLatin1(name));
        if (!QFileInfo::exists(path))
            QDir().mkdir(path);
    }
}

} // namespace pharm::engine
