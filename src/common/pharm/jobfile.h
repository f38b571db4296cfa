#pragma once
// Files.ftp, the job file: the only channel from the client to the transfer tool. The client
// writes it in its program folder just before it starts Shuttle and deletes it when Shuttle has
// ended; Shuttle reads it once, at start-up.
//
// Windows-1251 text, one record per line, every line ended by CR LF (a reader takes a bare LF
// or CR for a line end too). Every line is one field list (pharm/fieldlist.h): fields joined by
// ",", a field that holds a blank, a control character, a double quote or a comma in double
// quotes with its quotes doubled, an empty field as nothing.
//
//   line 1    the connection line, five fields:
//               1  FTP host                        [FTP] Host
//               2  FTP port; empty means 21        [FTP] Port (default "21")
//               3  FTP user name                   [FTP] User
//               4  FTP password, scrambled         [FTP] Pass as stored (ScramblePassword)
//               5  dial-up entry                   [Dial] Entry
//             An empty host starts the line with a comma, an empty entry ends it with one.
//   line 2..  one job per line, three fields; fields after the third are ignored:
//               HTTP download   URL "http://..."   local file        description
//                               or "https://..."
//               FTP download    URL "ftp://..."    local file        description
//               FTP upload      local file         URL "ftp://..."   description
//             The description is what the tool's window shows when the job starts. Local files
//             are absolute paths. An FTP URL is "ftp://" host "/" path (see splitFtpUrl).
//
// A job line is classified on its whole text, before it is split: "ftp://" anywhere makes it an
// FTP job, a download when field 1 starts like "ftp://" (its first "//" at the fifth character)
// and an upload otherwise; failing that, "http://" or "https://" anywhere makes it an HTTP
// download (over TLS for "https://"); any other line (blank, a scheme in capitals, another
// scheme) is skipped.
//
// The file carries a password, so the writer makes it readable by its owner only.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace pharm {
class IniFile;
}

namespace pharm::jobfile {

// Line 1, as texts: the settings as they stand, the password still scrambled.
struct ConnectionLine {
    QString host;
    QString port;
    QString user;
    QString scrambledPassword;
    QString entry;

    // 21 when the field is empty, 0 when it is not a decimal port number (1 to 65535).
    int portNumber() const;
    // The password unscrambled.
    QString password() const;

    bool operator==(const ConnectionLine&) const = default;
};

// Line 1 from Options.ini: [FTP] Host, Port (default "21"), User, Pass and [Dial] Entry.
ConnectionLine connectionFromSettings(const IniFile& ini);

enum class JobKind { Ignored, HttpGet, FtpGet, FtpSend };

// A job line. The kind decides the order of the fields: an upload (FtpSend) has the local file
// first, every other kind the URL.
struct JobLine {
    JobKind kind = JobKind::HttpGet;
    QString remoteUrl;
    QString localFile;
    QString description;

    bool operator==(const JobLine&) const = default;
};

// A download from `url`, by HTTP or FTP as its scheme says, and an FTP upload to `url`.
JobLine downloadLine(const QString& url, const QString& localFile, const QString& description);
JobLine uploadLine(const QString& localFile, const QString& url, const QString& description);

JobKind classifyJobLine(const QString& line);

// "ftp://" host "/" path: the host runs from after the first "//" to the next "/", the path is
// the rest, sent to the server as it is. Without a "/" after the host the host is empty and the
// whole remainder is the path.
struct FtpUrl {
    QString host;
    QString path;
};
FtpUrl splitFtpUrl(const QString& url);

// The file's bytes.
QByteArray encode(const ConnectionLine& connection, const QList<JobLine>& jobs);

// Creates or truncates the file at `path`, readable and writable by its owner only, and writes
// it whole; throws JobFileError naming the file and the cause when that fails.
void write(const QString& path, const ConnectionLine& connection, const QList<JobLine>& jobs);

// A faulty job file, or one that cannot be written. The message is for the window (the tool's
// or the client's); the detail, when there is one, is the system's own text, for support.
class JobFileError : public std::runtime_error {
public:
    explicit JobFileError(const QString& message, const QString& detail = {})
        : std::runtime_error(
              (detail.isEmpty() ? message : message + QLatin1Char('\n') + detail).toStdString())
        , message_(message)
        , detail_(detail) {}
    const QString& message() const { return message_; }
    const QString& detail() const { return detail_; }

private:
    QString message_;
    QString detail_;
};

class JobFileReader {
public:
    // False when the file cannot be opened or read.
    bool open(const QString& path);
    const QString& path() const { return path_; }

    // Line 1; throws JobFileError when it has fewer than five fields or a port that is not a
    // decimal port number.
    ConnectionLine readConnectionLine() const;
    // Every accepted job line after line 1, in file order; throws JobFileError for an accepted
    // line with fewer than three fields.
    QList<JobLine> readJobs() const;

private:
    QString path_;
    QStringList lines_;
};

} // namespace pharm::jobfile
