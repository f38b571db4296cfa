#pragma once
// The transfer tool's start-up, after its window is shown: Options.ini, the job file, the
// session with its log, the transports and the dial-up side, then StartSession.
//
// Errors: a job file that cannot be opened gives "Нечего получать" and no session; a log that
// cannot be opened, a connection line of fewer than five fields, a port that is no number or a
// job line of fewer than three fields stop the start-up with a message in the window, and no job
// runs. The log's separator is written before line 1 is looked at, so a faulty job file still
// leaves its mark in the log.

#include "pharm/clock.h"
#include "pharm/shuttle/dialupside.h"
#include "pharm/shuttle/session.h"

#include <QString>

#include <memory>

namespace pharm::shuttle {

struct StartupOptions {
    QString programDir; // Options.ini, the default Files.ftp and `ok`
    QString workDir;    // ftp.log
    QString jobFileArg; // the first command-line argument, if any
    // Creates the dial-up side when [Dial] DirectConnect is false.
    DialUpFactory dialUpFactory;
};

// Runs the start-up; the session, once it exists, is returned (also after a later start-up
// error, so that closing the window still stops it cleanly).
std::unique_ptr<TGetData> startShuttle(SessionView& view, const Clock& clock,
                                       const StartupOptions& options);

// The job file of a run: the argument when it is not blank, else Files.ftp in the tool's folder.
QString jobFilePathFor(const StartupOptions& options);

} // namespace pharm::shuttle
