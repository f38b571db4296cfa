#pragma once
// A program folder in a temporary directory, with the update key and the files the updater
// works on, for the updater's tests.

#include "testsupport.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace pharm::test {

class ProgramFolder {
public:
    ProgramFolder(); // holds update.pub; the secret key lies outside it

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.file(name); }

    // Writes `name` (relative) with `mode`, creating folders as needed.
    void put(const QString& name, const QByteArray& data, unsigned mode = 0755) const;
    // Data/Download/client (as spelled in `name`) with its signature beside it.
    void putSigned(const QString& name, const QByteArray& data) const;
    void sign(const QString& name) const;
    QString secretKey() const { return keys_.file("secret.key"); }

    struct Entry {
        char kind; // 'f' file, 'd' folder, 'l' link
        unsigned mode;
        QByteArray data; // a file's bytes, a link's target
        bool operator==(const Entry&) const = default;
    };
    // Every entry below the folder by relative name.
    std::map<QString, Entry> snapshot() const;

private:
    TempDir keys_;
    TempDir dir_;
};

// What the updater's tests give their clients to hold: a build number and some weight.
QByteArray clientBytes(char version, int size = 64 * 1024);

} // namespace pharm::test
