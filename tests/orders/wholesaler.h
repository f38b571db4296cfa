#pragma once
// The wholesaler's FTP server for the sending tests, and a program folder that reaches it: the
// real transfer tool copied beside Options.ini, as an installation has it.

#include "pharm/engine/folders.h"
#include "servers.h"
#include "testsupport.h"

#include <QString>
#include <QStringList>

namespace pharm::test {

// pyftpdlib on 127.0.0.1 serving a fresh folder with the order folder "in/orders" in it.
class Wholesaler {
public:
    Wholesaler();
    bool isRunning() const { return ftp.isRunning(); }
    QString error() const { return ftp.error(); }

    // The files that arrived in the order folder, by name.
    QStringList received() const;
    QByteArray file(const QString& name) const;
    // The full path of an arrived file.
    QString path(const QString& name) const;

    TempDir root;
    FtpServer ftp;
};

// The [FTP] section for `server`, with `password` (plain; it is stored scrambled). The order
// folder goes into [Order] as kOrderDir.
QString ftpSettings(const Wholesaler& server, const QString& password);
inline constexpr char kOrderDir[] = "Dir=in/orders\r\n";

// Copies build/bin/Shuttle into `folders.exePath`; false when it is not built. The tool runs
// offscreen unless the test was given a platform.
bool installTransferTool(const engine::Folders& folders);

} // namespace pharm::test
