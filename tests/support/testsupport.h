#pragma once
// Helpers shared by the test programs.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace pharm::test {

// The project's source folder and the program folder of the build.
QString sourceDir();
QString binDir();
// ../shared beside the project, where the optional fixtures and checkers live; empty when absent.
QString sharedDir();

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& data);

// Fails the running test with `what`, for helpers that report through a callback.
void addFailure(const QString& what);

// A fresh temporary folder that is removed with the object.
class TempDir {
public:
    TempDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

// Makes every write past `bytes` into a regular file fail with EFBIG, root's writes included,
// as a full disk would; undone when it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace pharm::test

// Skips the current test with a message when an optional fixture folder is absent.
#define PHARM_REQUIRE_SHARED(sub)                                                                  \
    do {                                                                                           \
        if (::pharm::test::sharedDir().isEmpty() ||                                                \
            !QFileInfo::exists(::pharm::test::sharedDir() + "/" + (sub)))                          \
            GTEST_SKIP() << "optional fixture ../shared/" << (sub) << " is absent";                \
    } while (0)
