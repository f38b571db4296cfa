#pragma once
// Options.ini, the settings file shared by the client and the transfer tool.
//
// A Windows INI file in Windows-1251, or in UTF-8 when an editor saved it so (a byte-order mark,
// or Cyrillic that is valid UTF-8): it is then read and written in UTF-8. Line 1 is the application
// title, taken verbatim and never a section line. "[Name]" opens a section; "key=value" lines
// follow; ';' starts a comment line. Section and key names match ignoring case (Cyrillic too);
// names and values are trimmed of blanks, then one pair of double quotes enclosing a value is taken
// off; a value that begins or ends with a blank or a quote is written inside double quotes, so it
// reads back as written. The first occurrence of a section or key wins, as on the platform the file
// comes from.
//
// Reads never cache across changes on disk: the file is read again when it changed since the
// last look. Writes go to the file at once and keep every other line byte for byte (line ends
// included); the file is replaced by rename so that a killed write never truncates it, and is
// left to its owner only (0600).

#include <QDate>
#include <QDateTime>
#include <QString>

#include <stdexcept>
#include <vector>

namespace pharm {

// A settings file that cannot be read or written. what() is the English detail
// ("/p/Options.ini: cannot open the settings file: No such file or directory").
class IniError : public std::runtime_error {
public:
    enum class Kind { Open, Read, Write };
    IniError(Kind kind, const QString& file, int err);

    Kind kind() const { return kind_; }
    const QString& file() const { return file_; }
    int systemError() const { return err_; } // the errno value
    // In Russian, naming the file and the cause: "Не удалось открыть файл настроек
    // /p/Options.ini: нет такого файла или папки."
    QString userMessage() const;
    QString detail() const { return QString::fromLocal8Bit(what()); }

private:
    Kind kind_;
    QString file_;
    int err_;
};

class IniFile {
public:
    // Throws IniError naming the file and the failure when it is missing or unreadable.
    explicit IniFile(QString fileName);

    const QString& fileName() const { return fileName_; }

    // Line 1 of a settings file without reading the rest; throws IniError like the constructor.
    static QString readTitle(const QString& fileName);
    QString title() const;

    QString readString(const QString& section, const QString& key, const QString& def) const;
    // A missing key or a value that is not a whole decimal number gives `def`.
    int readInteger(const QString& section, const QString& key, int def) const;
    // Any integer other than 0 is true; a non-number gives `def`.
    bool readBool(const QString& section, const QString& key, bool def) const;
    // In the user's locale format.
    double readFloat(const QString& section, const QString& key, double def) const;
    // In the user's locale short date format.
    QDate readDate(const QString& section, const QString& key, const QDate& def) const;

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;

    // Throw IniError when the file cannot be written; the file on disk is then unchanged.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);
    void writeFloat(const QString& section, const QString& key, double value);
    void writeDate(const QString& section, const QString& key, const QDate& value);

    // Every write leaves the file readable and writable by its owner only (0600): it holds
    // passwords. These tell whether others may read it and take that right away.
    bool readableByOthers() const;
    bool restrictToOwner(QString* error = nullptr);

private:
    struct Line {
        QByteArray text; // without its line end
        QByteArray end;  // "\r\n", "\n", "\r" or "" for a last line without one
    };
    struct Stamp {
        qint64 size = -1;
        qint64 mtimeNs = -1;
        quint64 inode = 0;
        bool operator==(const Stamp&) const = default;
    };

    void load() const;
    void refresh() const;
    void save();
    // Index of the section line, or -1; the first line never counts.
    int findSection(const QString& section) const;
    // Index of the key line within the section starting after `sectionLine`, or -1.
    int findKey(int sectionLine, const QString& key, QByteArray* value) const;
    bool lookup(const QString& section, const QString& key, QByteArray* value) const;
    QByteArray newline() const;

    QString fileName_;
    mutable std::vector<Line> lines_;
    mutable bool utf8_ = false; // the file is UTF-8 (see looksUtf8), else Windows-1251
    mutable Stamp stamp_;
};

} // namespace pharm
