#pragma once
// ftp.log, the transfer tool's log, and the masking of secrets in what it logs and shows.
//
// Windows-1251 text with CR LF line ends, appended to and never truncated. Every start of the
// tool adds an empty line and a line of 61 "-"; every entry is one line: the short date, a blank,
// the long time, " | ", the text. Entries are flushed as they are written, so that an entry
// reaches the file even when the program is killed afterwards.

#include "pharm/clock.h"

#include <QFile>
#include <QMutex>
#include <QString>
#include <QStringList>

namespace pharm::shuttle {

// Keeps passwords out of the log and the window: in every "scheme://" address the user
// information and the query are replaced by "***", and so is every known secret, as it stands
// and percent-encoded. Secrets shorter than three characters are left alone: masking every
// occurrence of a single letter would garble the text and hide nothing.
class SecretMask {
public:
    void addSecret(const QString& secret);
    QString apply(const QString& text) const;

private:
    QStringList secrets_;
};

class TransferLog {
public:
    explicit TransferLog(const Clock& clock)
        : clock_(clock) {}
    ~TransferLog() { close(); }

    // Opens `path` for appending (creating it) and writes the start separator. False, with the
    // reason in `error`, when the file can neither be appended to nor created.
    bool open(const QString& path, QString* error);
    bool isOpen() const;
    void close();

    void setMask(const SecretMask& mask);
    // Thread-safe: the transfer thread writes status notices while the window writes failures.
    void write(const QString& text);

private:
    void writeRaw(const QByteArray& bytes);

    const Clock& clock_;
    mutable QMutex mutex_;
    QFile file_;
    SecretMask mask_;
};

} // namespace pharm::shuttle
