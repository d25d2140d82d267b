#include "app/OrvikInstanceChannel.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/Log.h"
#include "Foundation/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMilliseconds = 2000;
const QByteArray kReopenRequest = QByteArrayLiteral("reopen\n");
// A request is one short line; anything longer is not ours.
constexpr qint64 kLongestRequest = 64;

// A socket file of this user: nobody else's program is asked or replaced.
bool isOwnSocket(const QString& path) {
    struct stat status {};
    return lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid == getuid();
}

// A folder only this user can enter: made 0700 when missing, and taken only
// when it is a real folder (not a link) of this user that no one else may
// use. Empty when there is none to be had.
QString privateFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    (void)createPrivateFolders(name.toStdString());
    struct stat status {};
    if (lstat(name.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
        (status.st_mode & 077) != 0)
        return {};
    return path;
}

} // namespace

OrvikInstanceChannel::OrvikInstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

OrvikInstanceChannel::~OrvikInstanceChannel() {
    // Closing removes the socket file: a later launch starts afresh.
    if (server_) server_->close();
}

QString OrvikInstanceChannel::defaultSocketPath() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        // A fixed name in the shared temporary folder could be taken first
        // by another user: the socket goes into a folder of this user's own.
        dir = privateFolder(QStringLiteral("%1/orvik-%2").arg(QDir::tempPath()).arg(getuid()));
        if (dir.isEmpty()) return {};
    }
    // One program per store: tests and profiles with other folders never meet.
    const QByteArray store = QByteArray::fromStdString(UserDefaults::standardUserDefaults()->path());
    const QByteArray digest = QCryptographicHash::hash(store, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("%1/orvik-%2-%3.socket").arg(dir).arg(getuid()).arg(QString::fromLatin1(digest));
}

OrvikInstanceChannel::Role OrvikInstanceChannel::claim() {
    if (server_) return Role::primary;
    // No place of this user's own for the socket: no channel, and no wait.
    if (socketPath_.isEmpty()) return Role::standalone;
    QLockFile lock(socketPath_ + QStringLiteral(".lock"));
    if (!lock.tryLock(kWaitMilliseconds))
        Log::warning("the launch lock {} is taken; going on without it", socketPath_.toStdString());
    if (handOver()) return Role::handedOver;
    return listen() ? Role::primary : Role::standalone;
}

bool OrvikInstanceChannel::isListening() const {
    return server_ && server_->isListening();
}

bool OrvikInstanceChannel::handOver() {
    if (!isOwnSocket(socketPath_)) return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kWaitMilliseconds)) return false;
    socket.write(kReopenRequest);
    if (!socket.waitForBytesWritten(kWaitMilliseconds)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kWaitMilliseconds);
    return true;
}

bool OrvikInstanceChannel::listen() {
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = server->listen(socketPath_);
    // Nobody answered on it (handOver failed): a program that died left it.
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError &&
        isOwnSocket(socketPath_)) {
        QLocalServer::removeServer(socketPath_);
        listening = server->listen(socketPath_);
    }
    if (!listening) {
        Log::warning("no reopen channel at {}: {}", socketPath_.toStdString(),
                     server->errorString().toStdString());
        delete server;
        return false;
    }
    server_ = server;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
            if (socket->bytesAvailable() > 0) readRequest(socket);
        }
    });
    return true;
}

void OrvikInstanceChannel::readRequest(QLocalSocket* socket) {
    if (!socket->canReadLine() && socket->bytesAvailable() < kLongestRequest) return;
    const QByteArray request = socket->readLine(kLongestRequest + 1);
    socket->disconnectFromServer();
    if (request == kReopenRequest) emit reopenRequested();
}
