#include "pharm/engine/news.h"

#include "pharm/inifile.h"
#include "pharm/paths.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace pharm::engine {
namespace {

// Replaces `to` by `from` in one step, so the news folder never lacks the file: a rename, or
// where the two folders lie on different file systems a copy under a scratch name first.
bool replaceFile(const QString& from, const QString& to) {
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (std::rename(src.constData(), dst.constData()) == 0)
        return true;
    const QString scratch = to + QStringLiteral(".part");
    QFile::remove(scratch);
    if (!QFile::copy(from, scratch))
        return false;
    if (std::rename(QFile::encodeName(scratch).constData(), dst.constData()) != 0) {
        QFile::remove(scratch);
        return false;
    }
    return true;
}

bool install(const Folders& folders, const QString& name) {
    const QString arrived = paths::join(folders.download(), name);
    if (!QFileInfo(arrived).isFile())
        return false;
    replaceFile(arrived, paths::join(folders.news(), name));
    QFile::remove(arrived);
    return true;
}

QString customerCode(const IniFile& ini) {
    return ini.readString(QStringLiteral("Settings"), QStringLiteral("Code"), QString());
}

const QString kCommonNews = QStringLiteral("news.rtf");

} // namespace

QString PersonalNewsName(const QString& code) {
    // The code is typed by the user; a separator in it must not reach another folder.
    if (code.contains(QLatin1Char('/')) || code.contains(QChar(0)))
        return {};
    return code + QStringLiteral(".rtf");
}

QString CommonNewsFile(const Folders& folders) {
    return paths::join(folders.news(), kCommonNews);
}

QString PersonalNewsFile(const IniFile& ini, const Folders& folders) {
    const QString name = PersonalNewsName(customerCode(ini));
    return name.isEmpty() ? QString() : paths::join(folders.news(), name);
}

int InstallNews(const IniFile& ini, const Folders& folders) {
    int kind = NoNews;
    if (install(folders, kCommonNews))
        kind = CommonNewsArrived;
    const QString personal = PersonalNewsName(customerCode(ini));
    if (!personal.isEmpty() && install(folders, personal))
        return PersonalNewsArrived;
    return kind;
}

} // namespace pharm::engine
