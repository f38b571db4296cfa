#include "singleinstance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace pharm::ui {
namespace {
const QByteArray kRaise = QByteArrayLiteral("raise\n");
constexpr int kWaitMs = 2000;
} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverName(const QString& title) {
    if (title.isEmpty())
        return {};
    // A hash keeps any title (slashes, length, Cyrillic) a valid socket name.
    const QByteArray hash =
        QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStringLiteral("pharmorder-client-%1-%2")
        .arg(QString::number(::getuid()), QString::fromLatin1(hash));
}

bool SingleInstance::raiseRunning(const QString& title) {
    const QString name = serverName(title);
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(kWaitMs))
        return false;
    socket.write(kRaise);
    socket.waitForBytesWritten(kWaitMs);
    // The answer tells that the first client took the request, not only the connection.
    socket.waitForReadyRead(kWaitMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(const QString& title) {
    const QString name = serverName(title);
    if (name.isEmpty())
        return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        // Nobody answered on it (raiseRunning ran first), so the socket is a crashed client's.
        QLocalServer::removeServer(name);
        if (!server_->listen(name))
            return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().contains('\n'))
                    return;
                socket->write("ok\n");
                socket->flush();
                emit raiseRequested();
            });
        }
    });
    return true;
}

} // namespace pharm::ui
