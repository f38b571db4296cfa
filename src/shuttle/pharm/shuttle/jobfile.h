#pragma once
// The job file Files.ftp as the transfer tool reads it.
//
// Windows-1251 text, one field list per line (pharm/fieldlist.h). Line 1, the connection line:
// FTP host, FTP port (empty: 21), FTP user, FTP password scrambled with ScramblePassword, dial-up
// entry. Every later line is a job:
//   HTTP download   URL "http://..."  local file     description
//   FTP download    URL "ftp://..."   local file     description
//   FTP upload      local file        URL "ftp://..." description
// A line is classified on its whole text before it is split: "ftp://" anywhere makes it an FTP
// job, a download when field 1 starts like "ftp://"; otherwise "http://" anywhere makes it an
// HTTP download; anything else (blank lines, capital schemes, other schemes) is skipped.

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace pharm::shuttle {

struct TJob {
    quint8 Protocol = 0; // 0 = HTTP, 1 = FTP
    QString LocalFile;
    QString RemoteUrl;
    QString Description;
    QString Direction; // "Get" or "Send"
};

enum class JobKind { Ignored, HttpGet, FtpGet, FtpSend };

JobKind ClassifyJobLine(const QString& line);

// "ftp://" host "/" path: the host runs from after the first "//" to the next "/", the path is
// the rest, sent to the server as it is. Without a "/" after the host the host is empty and the
// whole remainder is the path.
struct FtpUrl {
    QString host;
    QString path;
};
FtpUrl SplitFtpUrl(const QString& url);

struct ConnectionLine {
    QString host;
    int port = 21;
    QString user;
    QString password; // unscrambled
    QString entry;
};

// A faulty job file; the message is for the window.
class JobFileError : public std::runtime_error {
public:
    explicit JobFileError(const QString& message)
        : std::runtime_error(message.toStdString())
        , message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

class JobFile {
public:
    // False when the file cannot be opened or read.
    bool open(const QString& path);
    const QString& path() const { return path_; }

    // Line 1; throws JobFileError when it has fewer than five fields or a port that is not a
    // decimal port number.
    ConnectionLine readConnectionLine() const;
    // Every accepted job line after line 1, in file order; throws JobFileError for an accepted
    // line with fewer than three fields.
    QList<TJob> readJobs() const;

private:
    QString path_;
    QStringList lines_;
};

} // namespace pharm::shuttle
