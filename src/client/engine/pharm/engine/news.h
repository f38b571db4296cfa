#pragma once
// News files arrive with the price list in the download folder and are kept in the news folder:
// "news.rtf" for every customer, code + ".rtf" for this one ([Settings] Code exactly as stored).

#include "pharm/engine/folders.h"

#include <QString>

namespace pharm {
class IniFile;
}

namespace pharm::engine {

// What a fetch brought, for the news window: 0 nothing, 1 the common news, 2 the personal news
// (with or without the common news).
enum NewsKind { NoNews = 0, CommonNewsArrived = 1, PersonalNewsArrived = 2 };

// The personal news file's name; empty when the code cannot name a file in a folder.
QString PersonalNewsName(const QString& code);

// The installed news files the news window shows: the common one, and this customer's (empty
// when the code cannot name a file). Names are matched ignoring case, as everywhere.
QString CommonNewsFile(const Folders& folders);
QString PersonalNewsFile(const IniFile& ini, const Folders& folders);

// Moves the arrived news files into the news folder, each replacing its older copy in one
// rename, and tells which arrived. A file that cannot be put in place leaves the installed copy
// as it was; the downloaded one is removed either way.
int InstallNews(const IniFile& ini, const Folders& folders);

} // namespace pharm::engine
