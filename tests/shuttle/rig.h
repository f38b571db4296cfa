#pragma once
// What the transfer-tool tests share: a view that records what the session shows, a fast clock,
// a program folder with Options.ini and Files.ftp, and waiting on the event loop.

#include "pharm/cp1251.h"
#include "pharm/fieldlist.h"
#include "pharm/scramble.h"
#include "pharm/shuttle/session.h"
#include "pharm/shuttle/startup.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <functional>

namespace pharm::shuttle::test {

// Runs the event loop until `done` holds or `ms` pass; whether it held.
inline bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for `ms`.
inline void spin(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

class RecordingView : public SessionView {
public:
    QStringList lines;
    // Everything in order: "line:", "replace:", "clock:", "play:", "stop", "close".
    QStringList events;
    QStringList elapsed;
    bool closed = false;
    bool stopEnabled = true, resumeEnabled = false;
    qint64 httpMax = -2, httpPos = -2, ftpMax = -2, ftpPos = -2;
    QString speed;

    void appendLine(const QString& line) override {
        lines << line;
        events << QStringLiteral("line:") + line;
    }
    void replaceLastLine(const QString& line) override {
        if (lines.isEmpty())
            lines << line;
        else
            lines.last() = line;
        events << QStringLiteral("replace:") + line;
    }
    void setElapsedText(const QString& text) override {
        elapsed << text;
        events << QStringLiteral("clock:") + text;
    }
    void playAnimation(Animation a) override { events << QStringLiteral("play:%1").arg(int(a)); }
    void stopAnimation() override { events << QStringLiteral("stop"); }
    void setSpeedText(const QString& text) override { speed = text; }
    void setButtons(bool s, bool r) override {
        stopEnabled = s;
        resumeEnabled = r;
    }
    void httpWorkBegin(qint64 size) override { httpMax = size; }
    void httpWork(qint64 n) override { httpPos = n; }
    void ftpWorkBegin(qint64 size) override { ftpMax = size; }
    void ftpWork(qint64 n) override { ftpPos = n; }
    void closeWindow() override {
        closed = true;
        events << QStringLiteral("close");
    }

    // Lines with the leading time of day replaced by "T", so that they can be compared.
    QStringList plainLines() const {
        static const QRegularExpression time(QStringLiteral("^\\d{1,2}:\\d{2}:\\d{2} "));
        QStringList out;
        for (QString l : lines)
            out << l.replace(time, QStringLiteral("T "));
        return out;
    }
};

// A program folder: Options.ini, Files.ftp, Data/Download and Data/Upload, ftp.log.
class ToolFolder {
public:
    ToolFolder() {
        QDir().mkpath(dir() + "/Data/Download");
        QDir().mkpath(dir() + "/Data/Upload");
        setOptions(QString());
    }
    QString dir() const { return tmp.file(QStringLiteral("Моя аптека")); }
    QString file(const QString& name) const { return dir() + '/' + name; }
    QString download(const QString& name) const { return file("Data/Download/" + name); }
    QString upload(const QString& name) const { return file("Data/Upload/" + name); }

    // Options.ini: the title line, then `body`.
    void setOptions(const QString& body) {
        pharm::test::writeFile(file("Options.ini"),
                               cp1251::encode(QStringLiteral("Заказ\r\n") + body));
    }
    // Files.ftp: the connection line, then the job lines.
    void setJobs(const QStringList& connection, const QList<QStringList>& jobs) {
        QString text = encodeFieldList(connection) + "\r\n";
        for (const QStringList& j : jobs)
            text += encodeFieldList(j) + "\r\n";
        pharm::test::writeFile(file("Files.ftp"), cp1251::encode(text));
    }
    static QStringList connection(const QString& host, int port, const QString& user,
                                  const QString& password) {
        return {host, QString::number(port), user, ScramblePassword(password), QString()};
    }

    QString log() const {
        return cp1251::decode(QFile(file("ftp.log")).exists()
                                  ? pharm::test::readFile(file("ftp.log"))
                                  : QByteArray());
    }
    // The log's entries after the last separator, without date and time.
    QStringList logEntries() const {
        const QString text = log();
        const QString sep = QString(61, '-') + "\r\n";
        const QString last = text.mid(text.lastIndexOf(sep) + sep.size());
        QStringList out;
        for (const QString& l : last.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            out << l.section(QStringLiteral(" | "), 1);
        return out;
    }
    bool marker() const { return QFileInfo::exists(file("ok")); }

    StartupOptions options() const {
        StartupOptions o;
        o.programDir = dir();
        o.workDir = dir();
        return o;
    }

    pharm::test::TempDir tmp;
};

// The session's "seconds" pass in 20 ms.
inline const Clock& fastClock() {
    static const SystemClock clock(20);
    return clock;
}

// The HTTP client's status notices, which the log takes as they come.
inline bool isStatusNotice(const QString& entry) {
    static const QRegularExpression notice(QStringLiteral(
        "^(Resolving hostname .*\\.|Connecting to .*\\.|Connected\\.|Disconnected\\.)$"));
    return notice.match(entry).hasMatch();
}

inline QStringList withoutStatusNotices(const QStringList& entries) {
    QStringList out;
    for (const QString& e : entries)
        if (!isStatusNotice(e))
            out << e;
    return out;
}

} // namespace pharm::shuttle::test
