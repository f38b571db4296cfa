#pragma once
// The seam between the transfer session and the dial-up side.
//
// With [Dial] DirectConnect true the session needs no dial-up at all. Otherwise the start-up asks
// a DialUpFactory for a DialUp object and the session calls it at these points:
//
//   StartSession step 3   findActiveConnection()  true when an active connection of the entry
//                                                 exists (the session then runs the current job)
//   StartSession step 5   beginDial()             show the attempt lines, play "Telephone", dial
//   StopSession           stopSession(hangUp)     stop the redial pause; hang up what this run
//                                                 dialed when asked
//   ResumeSession         resumeSession()         before the session starts again
//   NextJob (last job)    hangUp()                hang up what this run dialed
//   closing the window    hangUp()                likewise
//
// The dial-up side drives the session back through SessionHost: message lines, log entries, the
// speed panel, the "Telephone" animation, the Stopped flag, and runCurrentJob() once the line is
// up (after the settling pause). Everything runs on the user-interface thread; timers come from
// SessionHost::clock() so that tests can run them fast.

#include "pharm/clock.h"

#include <QString>

#include <functional>
#include <memory>

namespace pharm::shuttle {

enum class Animation { SearchServer, Earth, Telephone };

// What the dial-up side may do to the session and its window.
class SessionHost {
public:
    virtual ~SessionHost() = default;

    virtual void appendLine(const QString& line) = 0;
    // The dial-up countdowns overwrite the last line in place.
    virtual void replaceLastLine(const QString& line) = 0;
    // One ftp.log entry; the date, the time and " | " are put in front.
    virtual void writeLog(const QString& text) = 0;
    // The second status panel, "%8.1f kbps".
    virtual void setSpeedText(const QString& text) = 0;
    virtual void playAnimation(Animation animation) = 0;
    // The user pressed "Прервать" and has not pressed "Продолжить" since.
    virtual bool stopped() const = 0;
    // Runs the job at CurrentJobIndex: the line is up.
    virtual void runCurrentJob() = 0;
    // The session's timers and its notion of the current time.
    virtual const Clock& clock() const = 0;
};

// Dial-up settings as the start-up read them.
struct DialSettings {
    QString entry;          // connection line field 5
    bool myParams = false;  // [Dial] MyParams
    QString user;           // [Dial] User
    QString password;       // [Dial] Pass, unscrambled
    int maxAttempts = 50;   // [Dial] DialAttempsCount
    int pauseAfterDial = 0; // [Dial] PauseAfterDial, seconds
};

// The session's calls into the dial-up side.
class DialUp {
public:
    virtual ~DialUp() = default;

    virtual bool findActiveConnection() = 0;
    virtual void beginDial() = 0;
    virtual void stopSession(bool hangUp) = 0;
    virtual void resumeSession() = 0;
    virtual void hangUp() = 0;
};

// Creates the dial-up side for a run; called once at start-up when DirectConnect is false.
// The host outlives the object.
using DialUpFactory =
    std::function<std::unique_ptr<DialUp>(SessionHost& host, const DialSettings& settings)>;

// The factory the Shuttle program uses. The dial-up layer defines it in a library target named
// pharm_shuttle_dialup (linking pharm_shuttle_seam), which the program then links; without that
// target the program links a fallback that says in the window that dialing is unavailable.
DialUpFactory defaultDialUpFactory();

} // namespace pharm::shuttle
