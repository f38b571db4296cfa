#include "pharm/engine/folders.h"

#include "pharm/paths.h"

namespace pharm::engine {

Folders Folders::forProgram(const QString& programFolder) {
    QString exe = programFolder;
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

} // namespace pharm::engine
