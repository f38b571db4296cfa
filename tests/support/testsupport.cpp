/*
 * Gives the test programs their folders, whole-file reads and writes, and a scoped limit on file
 * size. A file that cannot be opened fails the running test without stopping it, and the caller
 * goes on with empty data.
 */
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

namespace pharm::test {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Must come before the limit drops: by default SIGXFSZ ends the process, and only when it is
    // ignored does the write return EFBIG.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    // Only the soft limit moves, so the destructor can raise it again without privileges.
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
}

QString sourceDir() {
    return QStringLiteral(PHARM_SOURCE_DIR);
}
QString binDir() {
    return QStringLiteral(PHARM_BIN_DIR);
}

QString sharedDir() {
    const QString env = qEnvironmentVariable("PHARM_SHARED_DIR");
    const QString dir = env.isEmpty() ? QDir(sourceDir()).absoluteFilePath("../shared") : env;
    return QFileInfo(dir).isDir() ? QDir(dir).canonicalPath() : QString();
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    f.write(data);
}

void addFailure(const QString& what) {
    ADD_FAILURE() << what.toStdString();
}

TempDir::TempDir() {
    EXPECT_TRUE(dir_.isValid());
}

} // namespace pharm::test
