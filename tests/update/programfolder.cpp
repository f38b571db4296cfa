/*
 * Builds the folder the updater's tests work on. The constructor makes a key pair, putSigned
 * writes a file and signs it with the secret half, and snapshots taken around an operation can be
 * compared to see what it changed. A failed key or signature is recorded as a failed expectation
 * and the test goes on.
 */
#include "programfolder.h"

#include "pharm/signature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pharm::test {

ProgramFolder::ProgramFolder() {
    const signature::SignatureResult r =
        signature::generateKeyPair(file(signature::kPublicKeyFile), secretKey());
    EXPECT_TRUE(r) << r.message.toStdString();
}

void ProgramFolder::put(const QString& name, const QByteArray& data, unsigned mode) const {
    writeFile(file(name), data);
    ::chmod(QFile::encodeName(file(name)).constData(), mode);
}

void ProgramFolder::sign(const QString& name) const {
    const signature::SignatureResult r =
        signature::signFile(file(name), secretKey(), file(name + ".sig"));
    EXPECT_TRUE(r) << r.message.toStdString();
}

void ProgramFolder::putSigned(const QString& name, const QByteArray& data) const {
    // Unpacked from an archive made elsewhere: no run permission yet.
    put(name, data, 0644);
    sign(name);
}

std::map<QString, ProgramFolder::Entry> ProgramFolder::snapshot() const {
    std::map<QString, Entry> out;
    // System makes Qt list links whose target is missing as well.
    QDirIterator it(path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // lstat describes a link itself; stat would describe its target.
        struct stat st {};
        ::lstat(QFile::encodeName(p).constData(), &st);
        Entry e{'f', unsigned(st.st_mode & 07777), {}};
        if (S_ISDIR(st.st_mode))
            e.kind = 'd';
        else if (S_ISLNK(st.st_mode))
            e = {'l', 0, QFile::encodeName(QFileInfo(p).symLinkTarget())};
        else
            e.data = readFile(p);
        out[QDir(path()).relativeFilePath(p)] = e;
    }
    return out;
}

QByteArray clientBytes(char version, int size) {
    QByteArray data = QByteArray("client build ") + version + '\n';
    // The filler depends on position and version, so '1' and '2' differ in every byte after the
    // 15-byte first line.
    while (data.size() < size)
        data.append(char('a' + (data.size() * 7 + version) % 26));
    return data;
}

} // namespace pharm::test
