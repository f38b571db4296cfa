#pragma once
// The program folder and the working folders built from it. Paths carry no trailing slash;
// every name is put together through the case-insensitive resolver.

#include <QString>

namespace pharm::engine {

struct Folders {
    QString exePath;  // the program folder: client, Shuttle, update, Options.ini, Files.ftp, ok
    QString dataPath; // exePath + "/Data"

    static Folders forProgram(const QString& programFolder);

    QString inProgram(const QString& name) const;
    QString inData(const QString& name) const;
    QString download() const; // Data/Download
    QString upload() const;   // Data/Upload
    QString news() const;     // Data/news

    // Creates Data, Data/Download, Data/news and Data/Upload, in this order, where they are
    // missing (names matched ignoring case). A folder that cannot be made is left to fail later
    // in the operation that needs it.
    void createWorkingFolders() const;
};

} // namespace pharm::engine
