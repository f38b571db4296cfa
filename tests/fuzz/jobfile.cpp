// The job file Files.ftp as the transfer tool reads it: the input is the file.
#include "fuzzsupport.h"

#include "pharm/shuttle/jobfile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pharm::shuttle;
    static const QString path = pharm::fuzz::scratch(QStringLiteral("jobfile")) + "/Files.ftp";
    pharm::fuzz::writeFile(path, pharm::fuzz::bytes(data, size));
    JobFile jobs;
    if (!jobs.open(path))
        pharm::fuzz::fail(QStringLiteral("a readable job file refused"));
    try {
        const ConnectionLine c = jobs.readConnectionLine();
        if (c.port < 1 || c.port > 65535)
            pharm::fuzz::fail(QStringLiteral("port %1 accepted").arg(c.port));
    } catch (const JobFileError& e) {
        if (e.message().isEmpty())
            pharm::fuzz::fail(QStringLiteral("a job file error without a message"));
    }
    try {
        for (const TJob& j : jobs.readJobs()) {
            if (j.Protocol == 1)
                SplitFtpUrl(j.RemoteUrl);
            if (j.Direction != QLatin1String("Get") && j.Direction != QLatin1String("Send"))
                pharm::fuzz::fail(QStringLiteral("a job without a direction"));
        }
    } catch (const JobFileError& e) {
        if (e.message().isEmpty())
            pharm::fuzz::fail(QStringLiteral("a job file error without a message"));
    }
    return 0;
}
