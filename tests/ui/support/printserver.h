#pragma once
// A real print system for the printing tests: a private CUPS scheduler on a socket of its own,
// every folder in a temporary one, with one cups-pdf queue made the default. Jobs land as PDF
// files in the PDF folder of the job's user. Stopped when destroyed.

#include "testsupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace pharm::test {

// Runs a program to its end and returns what it wrote (both channels).
QString runProgram(const QString& program, const QStringList& args, int* exitCode = nullptr);

class PrintServer {
public:
    PrintServer();
    ~PrintServer();
    PrintServer(const PrintServer&) = delete;
    PrintServer& operator=(const PrintServer&) = delete;

    bool ready() const { return ready_; }
    // Why it is not ready: lpadmin's words.
    const QString& addError() const { return addError_; }
    // The scheduler's error and page logs, their ends.
    QString errorLog() const;
    // The titles of the jobs printed so far, in the order they were made.
    QStringList printedJobTitles() const;
    // Whether the queue holds no job that is still to print.
    bool idle() const;

    const QString queue = QStringLiteral("PharmReportPDF");

private:
    TempDir tmp_;
    QString socket_;
    QProcess cupsd_;
    bool ready_ = false;
    QString addError_;
};

// cups-pdf's folder for the jobs of the user running the tests.
QString pdfFolder();

} // namespace pharm::test
