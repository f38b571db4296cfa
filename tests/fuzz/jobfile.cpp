// The job file Files.ftp as the transfer tool reads it: the input is the file.
#include "fuzzsupport.h"

#include "pharm/jobfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pharm::jobfile;
    // The path is made once per process, so each input overwrites the same file.
    static const QString path = pharm::fuzz::scratch(QStringLiteral("jobfile")) + "/Files.ftp";
    pharm::fuzz::writeFile(path, pharm::fuzz::bytes(data, size));
    JobFileReader jobs;
    if (!jobs.open(path))
        pharm::fuzz::fail(QStringLiteral("a readable job file refused"));
    // The two parts are read under separate try blocks: a refused connection line doesn't end the
    // run, and the job lines are still read.
    try {
        const ConnectionLine c = jobs.readConnectionLine();
        const int port = c.portNumber();
        // A bad port must surface as a JobFileError, so whatever number does come back has to lie
        // in 0 to 65535; 0 passes.
        if (port < 0 || port > 65535)
            pharm::fuzz::fail(QStringLiteral("port %1 accepted").arg(port));
    } catch (const JobFileError& e) {
        if (e.message().isEmpty())
            pharm::fuzz::fail(QStringLiteral("a job file error without a message"));
    }
    try {
        for (const JobLine& j : jobs.readJobs()) {
            if (j.kind == JobKind::Ignored)
                pharm::fuzz::fail(QStringLiteral("an ignored line listed as a job"));
            // A JobFileError from splitting the address lands in the catch below and ends the
            // loop.
            if (j.kind == JobKind::FtpGet || j.kind == JobKind::FtpSend)
                splitFtpUrl(j.remoteUrl);
        }
    } catch (const JobFileError& e) {
        if (e.message().isEmpty())
            pharm::fuzz::fail(QStringLiteral("a job file error without a message"));
    }
    return 0;
}
