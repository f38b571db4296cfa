// Installing the news files a fetch brought into the news folder.
#include "pharm/cp1251.h"
#include "pharm/engine/folders.h"
#include "pharm/engine/news.h"
#include "pharm/inifile.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace pharm;
using namespace pharm::engine;

namespace {

struct NewsFolders {
    explicit NewsFolders(const QString& code) {
        folders = Folders::forProgram(tmp.path());
        for (const char* sub : {"Data/Download", "Data/news", "Data/Upload"})
            QDir().mkpath(tmp.file(sub));
        // Written in Windows-1251, so a Cyrillic code is stored and read back as bytes of that
        // code page. The code is inserted as it stands; a test that needs quotes passes them
        // along.
        test::writeFile(tmp.file("Options.ini"),
                        cp1251::encode("Заказ\r\n[Settings]\r\nCode=" + code + "\r\n"));
        // Opened only after the file is written, so that it can read the code from it.
        ini = std::make_unique<IniFile>(tmp.file("Options.ini"));
    }
    QString download(const QString& name) const { return tmp.path() + "/Data/Download/" + name; }
    QString news(const QString& name) const { return tmp.path() + "/Data/news/" + name; }
    QStringList downloadFiles() const {
        // QDir leaves out hidden files unless asked, and on Unix a name such as ".rtf" is hidden.
        return QDir(tmp.path() + "/Data/Download").entryList(QDir::Files | QDir::Hidden);
    }
    QStringList newsFiles() const {
        return QDir(tmp.path() + "/Data/news").entryList(QDir::Files | QDir::Hidden);
    }

    // Declared first and so destroyed last: the folder outlives the IniFile that refers to a file
    // in it.
    test::TempDir tmp;
    Folders folders;
    std::unique_ptr<IniFile> ini;
};

} // namespace

TEST(InstallNews, KindTellsWhatArrived) {
    struct Case {
        const char* what;
        bool common, personal;
        int kind;
    };
    // The result is a single kind, not a set of flags. When both files arrive both are installed,
    // but PersonalNewsArrived is returned.
    const Case cases[] = {
        {"nothing", false, false, NoNews},
        {"the common news", true, false, CommonNewsArrived},
        {"the personal news", false, true, PersonalNewsArrived},
        {"both", true, true, PersonalNewsArrived},
    };
    for (const Case& c : cases) {
        NewsFolders f("A17");
        test::writeFile(f.news("news.rtf"), "old common");
        if (c.common)
            test::writeFile(f.download("news.rtf"), "{\\rtf1 common}");
        if (c.personal)
            test::writeFile(f.download("A17.rtf"), "{\\rtf1 personal}");
        // An RTF that is neither news.rtf nor named after the code. It must stay in the download
        // folder.
        test::writeFile(f.download("other.rtf"), "not news");

        EXPECT_EQ(InstallNews(*f.ini, f.folders), c.kind) << c.what;
        EXPECT_EQ(test::readFile(f.news("news.rtf")),
                  QByteArray(c.common ? "{\\rtf1 common}" : "old common"))
            << c.what;
        EXPECT_EQ(QFileInfo::exists(f.news("A17.rtf")), c.personal) << c.what;
        // Installed files are moved, not copied: once the call is over, only the unrelated file
        // remains among the downloads.
        EXPECT_EQ(f.downloadFiles(), QStringList{"other.rtf"}) << c.what;
    }
}

TEST(InstallNews, PersonalFileIsNamedAfterTheCodeAsStored) {
    NewsFolders f("ап-12");
    test::writeFile(f.download("ап-12.rtf"), "personal");
    // A decoy that begins with the personal name, ignoring case, but goes on after it. The whole
    // name has to match.
    test::writeFile(f.download("АП-12.rtf.bak"), "not it");
    EXPECT_EQ(InstallNews(*f.ini, f.folders), PersonalNewsArrived);
    EXPECT_EQ(test::readFile(f.news("ап-12.rtf")), QByteArray("personal"));
}

// The name is the code followed by ".rtf", so without a code only the suffix remains, a hidden
// file on Unix that must still be found.
TEST(InstallNews, EmptyCodeMeansDotRtf) {
    NewsFolders f("");
    test::writeFile(f.download(".rtf"), "for the nameless");
    EXPECT_EQ(InstallNews(*f.ini, f.folders), PersonalNewsArrived);
    EXPECT_EQ(test::readFile(f.news(".rtf")), QByteArray("for the nameless"));
}

TEST(InstallNews, DownloadedNamesMatchIgnoringCase) {
    NewsFolders f("A17");
    test::writeFile(f.download("NEWS.RTF"), "common");
    test::writeFile(f.news("News.rtf"), "old");
    EXPECT_EQ(InstallNews(*f.ini, f.folders), CommonNewsArrived);
    // Where the file system tells case apart, NEWS.RTF could land beside News.rtf. A list of
    // exactly one name rules that out and shows that the installed spelling is kept.
    EXPECT_EQ(f.newsFiles(), QStringList{"News.rtf"}) << "the installed copy is replaced";
    EXPECT_EQ(test::readFile(f.news("News.rtf")), QByteArray("common"));
}

// A code that contains a path names no personal file, and the call answers NoNews.
TEST(InstallNews, CodeCannotReachAnotherFolder) {
    NewsFolders f("../../Options");
    // With the code taken as a path this would move the settings file into the news folder.
    EXPECT_EQ(InstallNews(*f.ini, f.folders), NoNews);
    EXPECT_TRUE(QFileInfo::exists(f.tmp.file("Options.ini")));
    EXPECT_TRUE(f.newsFiles().isEmpty());
}

TEST(InstallNews, FailedInstallKeepsTheInstalledCopy) {
    NewsFolders f("A17");
    test::writeFile(f.download("news.rtf"), "new");
    // A folder where the file should go: neither a rename nor a copy can replace it.
    QDir().mkpath(f.news("news.rtf"));
    // A file inside makes the folder non-empty, so it cannot be replaced by a rename.
    test::writeFile(f.news("news.rtf/keep"), "keep");
    // The kind tells what was downloaded, even if installing it failed. The download is gone
    // afterwards and no .part file is left behind.
    EXPECT_EQ(InstallNews(*f.ini, f.folders), CommonNewsArrived);
    EXPECT_EQ(test::readFile(f.news("news.rtf/keep")), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(f.download("news.rtf")));
    EXPECT_FALSE(QFileInfo::exists(f.news("news.rtf.part")));
}

TEST(InstalledNews, FilesTheNewsWindowShows) {
    struct Case {
        const char* what;
        QString code;     // as Options.ini holds it
        QString onDisk;   // the personal file as it lies in the news folder; empty: none
        QString personal; // the name PersonalNewsFile gives; empty: no file can be named
    };
    // Quotes in Options.ini keep trailing blanks, and these become part of the file name. If a
    // file matching without regard to case exists, its own spelling is returned; otherwise the
    // name is built from the code as stored.
    const Case cases[] = {
        {"the code as stored", "A17", "A17.rtf", "A17.rtf"},
        {"trailing blanks are part of the name", "\"A17  \"", "A17  .rtf", "A17  .rtf"},
        {"an empty code", "", ".rtf", ".rtf"},
        {"matched ignoring case", "ап-12", "АП-12.RTF", "АП-12.RTF"},
        {"a new file keeps the code's spelling", "ап-12", "", "ап-12.rtf"},
        {"no other folder", "../Options", "", ""},
    };
    for (const Case& c : cases) {
        NewsFolders f(c.code);
        if (!c.onDisk.isEmpty())
            test::writeFile(f.news(c.onDisk), "x");
        // Compared as std::string so that gtest prints a mismatch as text.
        EXPECT_EQ(PersonalNewsFile(*f.ini, f.folders).toStdString(),
                  (c.personal.isEmpty() ? QString() : f.news(c.personal)).toStdString())
            << c.what;
    }
    NewsFolders f("A17");
    // No common news is installed yet, so the default name comes back. Once NEWS.rtf exists, its
    // spelling is used instead.
    EXPECT_EQ(CommonNewsFile(f.folders), f.news("news.rtf"));
    test::writeFile(f.news("NEWS.rtf"), "x");
    EXPECT_EQ(CommonNewsFile(f.folders), f.news("NEWS.rtf"));
}
