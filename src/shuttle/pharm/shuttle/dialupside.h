#pragma once
// The session's side of dialing.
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
// The dial-up side drives the session back through its DialUpHost: message lines, log entries,
// the speed panel, the "Telephone" animation, the Stopped flag, and runCurrentJob() once the line
// is up (after the settling pause). Everything runs on the user-interface thread; timers come
// from the session's clock so that tests can run them fast.

#include "pharm/clock.h"
#include "pharm/dialup/dialpolicy.h"

#include <QString>

#include <functional>
#include <memory>

namespace pharm::shuttle {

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
// The host and the clock outlive the object.
using DialUpFactory = std::function<std::unique_ptr<DialUp>(
    dialup::DialUpHost& host, const Clock& clock, const DialSettings& settings)>;

// The dialing policy over NetworkManager, or over the scripted line when PHARM_DIALUP_SCRIPT is
// set (its value is the script; see pharm/dialup/scripteddialup.h).
DialUpFactory defaultDialUpFactory();

} // namespace pharm::shuttle
