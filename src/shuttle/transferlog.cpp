/*
 * Appends dated entries to a log file and blanks secrets in them before they reach the disk.
 * SecretMask holds each secret raw and percent-encoded; TransferLog applies it to the text, joins
 * the text into one line, encodes it as Windows-1251 and flushes it. One mutex guards both the
 * file and the mask, so entries from several threads do not mix.
 */
#include "pharm/shuttle/transferlog.h"

#include "pharm/cp1251.h"
#include "pharm/format.h"
#include "pharm/url.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrl>

namespace pharm::shuttle {

void SecretMask::addSecret(const QString& secret) {
    // Masking a secret of one or two characters would also blank those letters inside ordinary
    // words.
    if (secret.size() < 3)
        return;
    for (const QString& form :
         {secret, percentEncode1251(secret), QString::fromLatin1(QUrl::toPercentEncoding(secret))})
        if (!secrets_.contains(form))
            secrets_ << form;
    // Longer forms first, so that a secret inside another is not masked half.
    std::sort(secrets_.begin(), secrets_.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString SecretMask::apply(const QString& text) const {
    static const QRegularExpression address(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)([^\\s/?@]*@)?([^\\s?#]*)(\\?[^\\s#]*)?"));
    QString out;
    qsizetype last = 0;
    auto it = address.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        out += m.captured(1);
        if (m.capturedLength(2) > 0)
            out += QStringLiteral("***@");
        out += m.captured(3);
        if (m.capturedLength(4) > 0)
            out += QStringLiteral("?***");
        last = m.capturedEnd();
    }
    out += text.mid(last);
    for (const QString& s : secrets_)
        out.replace(s, QStringLiteral("***"));
    return out;
}

bool TransferLog::open(const QString& path, QString* error) {
    QMutexLocker lock(&mutex_);
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error)
            *error = file_.errorString();
        return false;
    }
    // The file is appended to, so this rule of dashes parts one run from the next.
    writeRaw("\r\n" + QByteArray(61, '-') + "\r\n");
    return true;
}

bool TransferLog::isOpen() const {
    QMutexLocker lock(&mutex_);
    return file_.isOpen();
}

void TransferLog::close() {
    QMutexLocker lock(&mutex_);
    if (file_.isOpen())
        file_.close();
}

void TransferLog::setMask(const SecretMask& mask) {
    QMutexLocker lock(&mutex_);
    mask_ = mask;
}

void TransferLog::write(const QString& text) {
    // Taken before the lock, so the entry bears the time of the call and not of the wait.
    const QDateTime now = clock_.now();
    QMutexLocker lock(&mutex_);
    if (!file_.isOpen())
        return;
    // One entry is one line, whatever the text holds.
    QString entry = mask_.apply(text);
    // The pair goes first; otherwise it would turn into two blanks.
    entry.replace(QLatin1String("\r\n"), QLatin1String(" "));
    entry.replace('\r', ' ');
    entry.replace('\n', ' ');
    const QString line = formatShortDate(now.date()) + ' ' + formatLongTime(now.time()) +
                         QStringLiteral(" | ") + entry;
    writeRaw(cp1251::encode(line) + "\r\n");
}

// Takes no lock itself: the caller holds mutex_. The flush hands each entry to the system at once,
// so it outlives a crash of the program.
void TransferLog::writeRaw(const QByteArray& bytes) {
    file_.write(bytes);
    file_.flush();
}

} // namespace pharm::shuttle
