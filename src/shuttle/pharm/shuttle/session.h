#pragma once
// TGetData, the transfer session: it runs the jobs of the job file one after the other, in
// file order, over a permanent connection or through the dial-up side, reports every step in
// the window's message area, logs failures, leaves the marker `ok` after each successful
// upload, and closes the window after the last job.
//
// A state machine on the event loop: a transfer runs on the transfer thread and its result
// comes back as an event; a successful job chains to the next at once, a failed one after a
// pause of three ticks. "Прервать" stops the clock and the dial-up side but lets a running
// transfer finish; closing the window ends the transfer at once.

#include "pharm/clock.h"
#include "pharm/shuttle/dialupside.h"
#include "pharm/shuttle/transferlog.h"
#include "pharm/shuttle/transport.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace pharm::shuttle {

enum class Animation { SearchServer, Earth, Telephone };

// One job of the job file, as the session runs it.
struct TJob {
    quint8 Protocol = 0; // 0 = HTTP, 1 = FTP
    QString LocalFile;
    QString RemoteUrl;
    QString Description;
    QString Direction; // "Get" or "Send"
};

// What the session shows; the window implements it, tests record it.
class SessionView {
public:
    virtual ~SessionView() = default;

    virtual void appendLine(const QString& line) = 0;
    virtual void replaceLastLine(const QString& line) = 0;
    virtual void setElapsedText(const QString& text) = 0;
    virtual void playAnimation(Animation animation) = 0;
    virtual void stopAnimation() = 0;
    virtual void setSpeedText(const QString& text) = 0;
    virtual void setButtons(bool stopEnabled, bool resumeEnabled) = 0;
    // Progress: -1 as a size means unknown.
    virtual void httpWorkBegin(qint64 size) = 0;
    virtual void httpWork(qint64 count) = 0;
    virtual void ftpWorkBegin(qint64 size) = 0;
    virtual void ftpWork(qint64 count) = 0;
    // Closing the window ends the program.
    virtual void closeWindow() = 0;
};

// The elapsed-time text: "00:00:00" at start, then the count as a time of day in the long time
// format.
QString elapsedText(int seconds);

class TGetData : public QObject, public dialup::DialUpHost {
public:
    // `programDir` is the tool's folder, where `ok` is made.
    TGetData(SessionView& view, const Clock& clock, QString programDir);
    ~TGetData() override;

    // Opens ftp.log and writes the start separator.
    bool openLog(const QString& path, QString* error);
    TransferLog& log() { return log_; }
    // Passwords that must not reach the log or the window.
    void setMask(const SecretMask& mask);

    void setTransport(const TransportSettings& settings);
    void setDialUp(std::unique_ptr<DialUp> dialUp) { dialUp_ = std::move(dialUp); }

    // `protocol` is "FTP" or "HTTP", `direction` "Get" or "Send".
    void AddJob(const QString& protocol, const QString& remoteUrl, const QString& localFile,
                const QString& description, const QString& direction);

    void StartSession();
    void StopSession(bool hangUp);
    void ResumeSession();
    void RunJob(const TJob& job);
    void NextJob();

    // The window is closing: hang up, stop, end a running transfer at once; nothing that is
    // still on its way is acted upon afterwards.
    void close();

    // A transfer is running or the pause after a failed job is counting.
    bool busy() const;

    QList<TJob> Jobs;
    int CurrentJobIndex = 0;
    TJob CurrentJob;
    bool DirectConnect = true;
    bool ConnectionFound = false;
    bool Stopped = false;
    bool Resumed = false;
    int MaxAttempts = 50;
    int PauseAfterDial = 0;

    std::unique_ptr<Clock::Timer> ClockTimer;
    std::unique_ptr<Clock::Timer> SkipTimer;

    // DialUpHost
    void appendLine(const QString& line) override;
    void replaceLastLine(const QString& line) override;
    void writeLog(const QString& text) override;
    void setSpeedText(const QString& text) override;
    void playTelephone() override { playAnimation(Animation::Telephone); }
    bool stopped() const override { return Stopped; }
    void runCurrentJob() override;

    void playAnimation(Animation animation);
    const Clock& clock() const { return clock_; }

    // The current time as message lines begin with it.
    QString timeText() const;

private:
    using Result = std::function<void(bool ok)>;
    void ConnectFtp(const QString& host, Result done);
    void FtpDownload(const TJob& job, Result done);
    void FtpUpload(const TJob& job, Result done);
    void HttpDownload(const TJob& job, Result done);
    void jobDone(bool ok);
    void clockTick();
    void skipTick();

    SessionView& view_;
    const Clock& clock_;
    QString programDir_;
    TransferLog log_;
    SecretMask mask_;
    std::unique_ptr<DialUp> dialUp_;
    std::unique_ptr<Transfers> transfers_;
    int elapsed_ = 0;
    int skipCount_ = 0;
    bool inFlight_ = false;
    bool closing_ = false;
};

} // namespace pharm::shuttle
