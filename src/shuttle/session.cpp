/*
 * Works through the job list one job at a time, with control passed along callbacks. StartSession,
 * or the dial-up side through runCurrentJob, starts a job with RunJob, which hands it to a
 * transfer method. The outcome comes back through one shared callback to jobDone, and from there
 * NextJob moves CurrentJobIndex on, directly or after the SkipTimer pause. inFlight_ and SkipTimer
 * together tell whether a job still holds the chain, and closing_ cuts it. setTransport has to
 * come before StartSession, since RunJob does nothing without a transport.
 */
#include "pharm/shuttle/session.h"

#include "pharm/format.h"
#include "pharm/jobfile.h"
#include "pharm/paths.h"

#include <QFile>
#include <QTime>

namespace pharm::shuttle {

QString elapsedText(int seconds) {
    if (seconds == 0)
        return QStringLiteral("00:00:00");
    // The count wraps after a day because a QTime holds only a time of day: 3725 gives 1 h 2 min 5
    // s, and 86405 gives 5 s past midnight.
    return formatLongTime(QTime(0, 0).addSecs(seconds % 86400));
}

TGetData::TGetData(SessionView& view, const Clock& clock, QString programDir)
    : view_(view)
    , clock_(clock)
    , programDir_(std::move(programDir))
    , log_(clock) {
    ClockTimer = clock_.createTimer(1000);
    SkipTimer = clock_.createTimer(1000);
    ClockTimer->onTimeout = [this] { clockTick(); };
    SkipTimer->onTimeout = [this] { skipTick(); };
}

// StopSession comes first because it still calls into dialUp_, which is released further down.
TGetData::~TGetData() {
    StopSession(true);
    transfers_.reset(); // ends a running transfer before the log goes
    dialUp_.reset();
    log_.close();
}

bool TGetData::openLog(const QString& path, QString* error) {
    return log_.open(path, error);
}

// The mask is kept twice: mask_ covers lines for the window, the log's copy covers what writeLog
// passes on unmasked.
void TGetData::setMask(const SecretMask& mask) {
    mask_ = mask;
    log_.setMask(mask);
}

void TGetData::setTransport(const TransportSettings& settings) {
    TransportEvents ev;
    // Progress can still arrive after close(), so these four handlers drop it once closing_ is set
    // and leave the view alone.
    ev.httpWorkBegin = [this](qint64 size) {
        if (!closing_)
            view_.httpWorkBegin(size);
    };
    ev.httpWork = [this](qint64 n) {
        if (!closing_)
            view_.httpWork(n);
    };
    ev.ftpWorkBegin = [this](qint64 size) {
        if (!closing_)
            view_.ftpWorkBegin(size);
    };
    ev.ftpWork = [this](qint64 n) {
        if (!closing_)
            view_.ftpWork(n);
    };
    // Called on the transfer thread; the log is thread-safe.
    ev.httpStatus = [this](const QString& text) { log_.write(text); };
    transfers_ = std::make_unique<Transfers>(settings, std::move(ev));
}

void TGetData::AddJob(const QString& protocol, const QString& remoteUrl, const QString& localFile,
                      const QString& description, const QString& direction) {
    TJob job;
    // Only the exact text "FTP" selects FTP; anything else, "ftp" included, becomes an HTTP job.
    job.Protocol = protocol == QLatin1String("FTP") ? 1 : 0;
    job.RemoteUrl = remoteUrl;
    job.LocalFile = localFile;
    job.Description = description;
    job.Direction = direction;
    Jobs << job;
}

QString TGetData::timeText() const {
    return formatLongTime(clock_.now().time());
}

void TGetData::StartSession() {
    Stopped = false;
    elapsed_ = 0;
    view_.setElapsedText(elapsedText(0));
    // The clock runs even with an empty job list, and while dialing is still going on.
    ClockTimer->start();
    if (Jobs.isEmpty())
        return;
    // ConnectionFound stays set once it is true, so a resumed session does not ask the dial-up
    // side again. A line brought up by beginDial does not set it here; that path comes back
    // through runCurrentJob.
    if (DirectConnect)
        ConnectionFound = true;
    else if (!ConnectionFound && dialUp_ && dialUp_->findActiveConnection())
        ConnectionFound = true;
    if (ConnectionFound) {
        // "Продолжить" while the job of the moment is still running or pausing after its
        // failure must not start it a second time: the session carries on from there.
        if (busy())
            return;
        CurrentJob = Jobs.value(CurrentJobIndex);
        if (!Resumed)
            appendLine(timeText() + QStringLiteral(" Найдено активное соединение"));
        playAnimation(Animation::SearchServer);
        RunJob(CurrentJob);
    } else if (dialUp_ && !busy()) {
        dialUp_->beginDial();
    }
}

// Neither a running transfer nor the SkipTimer pause is touched here, so busy() can stay true
// after a stop.
void TGetData::StopSession(bool hangUp) {
    Stopped = true;
    ClockTimer->stop();
    if (dialUp_)
        dialUp_->stopSession(hangUp);
}

void TGetData::ResumeSession() {
    Stopped = false;
    // Set before StartSession, which then leaves out the line about the active connection. The
    // elapsed time starts again from zero.
    Resumed = true;
    if (dialUp_)
        dialUp_->resumeSession();
    StartSession();
}

void TGetData::close() {
    if (closing_)
        return;
    if (dialUp_)
        dialUp_->hangUp();
    StopSession(true);
    // Must be set before abort(): the result of the aborted transfer then only clears inFlight_
    // and does not reach jobDone, which would go on to another job.
    closing_ = true;
    SkipTimer->stop();
    if (transfers_)
        transfers_->abort();
}

bool TGetData::busy() const {
    return inFlight_ || SkipTimer->isActive();
}

void TGetData::runCurrentJob() {
    // The index equals Jobs.size() once the list is finished, so a line that comes up late starts
    // nothing.
    if (closing_ || CurrentJobIndex >= Jobs.size())
        return;
    CurrentJob = Jobs[CurrentJobIndex];
    RunJob(CurrentJob);
}

void TGetData::RunJob(const TJob& job) {
    if (closing_ || !transfers_)
        return;
    inFlight_ = true;
    auto done = [this](bool ok) {
        // Cleared before jobDone, because a success starts the next job inside that call and sets
        // the flag again; clearing it afterwards would make busy() deny the new transfer.
        inFlight_ = false;
        if (!closing_)
            jobDone(ok);
    };
    if (job.Protocol == 0) {
        HttpDownload(job, done);
        return;
    }
    const QString host = jobfile::splitFtpUrl(job.RemoteUrl).host;
    // The job is captured by value, since the callback may run after the caller's reference has
    // changed. A failed connection counts as a failed job.
    ConnectFtp(host, [this, job, done](bool connected) {
        if (!connected || closing_)
            done(false);
        else if (job.Direction == QLatin1String("Get"))
            FtpDownload(job, done);
        else
            FtpUpload(job, done);
    });
}

void TGetData::jobDone(bool ok) {
    if (ok)
        NextJob();
    else
        SkipTimer->start();
}

void TGetData::skipTick() {
    // Ticks one and two only count; the third ends the pause and moves on, so the failed job is
    // not tried again. The counter returns to zero for the next failure.
    if (++skipCount_ < 3)
        return;
    SkipTimer->stop();
    skipCount_ = 0;
    NextJob();
}

void TGetData::NextJob() {
    if (closing_)
        return;
    CurrentJobIndex += 1;
    // With three jobs the index goes from 2 to 3 here, which ends the run.
    if (CurrentJobIndex >= Jobs.size()) {
        appendLine(timeText() + QStringLiteral(" Получены все файлы"));
        ClockTimer->stop();
        if (dialUp_)
            dialUp_->hangUp();
        view_.closeWindow();
        return;
    }
    CurrentJob = Jobs[CurrentJobIndex];
    RunJob(CurrentJob);
}

void TGetData::ConnectFtp(const QString& host, Result done) {
    // An open login on the same host is reused, and done is then called before this method
    // returns.
    if (transfers_->ftpConnectedTo(host)) {
        done(true);
        return;
    }
    appendLine(QStringLiteral("Соединяюсь с сервером"));
    playAnimation(Animation::SearchServer);
    transfers_->connectFtp(host, [this, done](const TransferResult& r) {
        if (closing_)
            return done(false);
        switch (r.kind) {
        case TransferFailure::None:
            return done(true);
        case TransferFailure::Socket:
            // Most detail goes to the log only for failures marked as logged; the window gets the
            // same fixed line either way.
            if (r.logged)
                writeLog(r.message);
            appendLine(QStringLiteral("Не могу соединиться с сервером"));
            break;
        case TransferFailure::LoginReply:
            appendLine(QStringLiteral("Неверное имя пользователя/пароль"));
            break;
        case TransferFailure::Other:
            writeLog(r.message);
            appendLine(r.typeName + QStringLiteral(": ") + r.message);
            break;
        }
        done(false);
    });
}

void TGetData::FtpDownload(const TJob& job, Result done) {
    const jobfile::FtpUrl url = jobfile::splitFtpUrl(job.RemoteUrl);
    appendLine(job.Description);
    playAnimation(Animation::Earth);
    transfers_->ftpDownload(url.host, url.path, paths::resolve(job.LocalFile),
                            [this, done](const TransferResult& r) {
                                if (closing_)
                                    return done(false);
                                view_.stopAnimation();
                                if (!r.ok()) {
                                    writeLog(r.message);
                                    appendLine(r.message);
                                }
                                done(r.ok());
                            });
}

void TGetData::FtpUpload(const TJob& job, Result done) {
    const jobfile::FtpUrl url = jobfile::splitFtpUrl(job.RemoteUrl);
    appendLine(job.Description);
    playAnimation(Animation::Earth);
    transfers_->ftpUpload(
        url.host, paths::resolve(job.LocalFile), url.path, [this, done](const TransferResult& r) {
            if (closing_)
                return done(false);
            view_.stopAnimation();
            QString error = r.ok() ? QString() : r.message;
            if (r.ok()) {
                // The marker is an empty file, and an existing one is truncated. If it cannot be
                // opened, the job counts as failed although the upload succeeded, and the pause
                // follows.
                QFile marker(paths::join(programDir_, QStringLiteral("ok")));
                if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    error = marker.fileName() + QStringLiteral(": ") + marker.errorString();
            }
            if (!error.isEmpty()) {
                writeLog(error);
                appendLine(error);
            }
            done(error.isEmpty());
        });
}

void TGetData::HttpDownload(const TJob& job, Result done) {
    appendLine(job.Description);
    playAnimation(Animation::Earth);
    transfers_->httpDownload(job.RemoteUrl, paths::resolve(job.LocalFile),
                             [this, done](const TransferResult& r) {
                                 if (closing_)
                                     return done(false);
                                 view_.stopAnimation();
                                 // HTTP has no separate connection step, so the lost-server line
                                 // that ConnectFtp shows for FTP is produced here.
                                 if (r.kind == TransferFailure::Socket) {
                                     if (r.logged)
                                         writeLog(r.message);
                                     appendLine(QStringLiteral("Не могу соединиться с сервером"));
                                 } else if (!r.ok()) {
                                     writeLog(r.message);
                                     appendLine(r.message);
                                 }
                                 done(r.ok());
                             });
}

void TGetData::clockTick() {
    // Counts timer ticks instead of reading the clock, so time spent stopped is not included.
    ++elapsed_;
    view_.setElapsedText(elapsedText(elapsed_));
}

void TGetData::appendLine(const QString& line) {
    // Session and dial-up lines both pass through here, so masking happens in one place.
    view_.appendLine(mask_.apply(line));
}
void TGetData::replaceLastLine(const QString& line) {
    view_.replaceLastLine(mask_.apply(line));
}
void TGetData::writeLog(const QString& text) {
    log_.write(text);
}
void TGetData::setSpeedText(const QString& text) {
    view_.setSpeedText(text);
}
void TGetData::playAnimation(Animation animation) {
    view_.playAnimation(animation);
}

} // namespace pharm::shuttle
