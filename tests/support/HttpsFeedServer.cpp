/*
 * Makes a throwaway certificate, then runs a small TLS server on a thread of its own, which
 * answers or ignores HTTP requests as the current mode says. The constructor returns only once the
 * worker has stored its port, so hostPort() is valid from then on. In the server thread a new
 * connection goes to serve(), which gathers the request, and then to respond(), which builds the
 * answer. The test's thread steers this through shared state: atomics for the mode and the count,
 * a mutex for the body.
 */
#include "tests/support/HttpsFeedServer.h"

#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <stdexcept>

namespace testsupport {

// Lives in the server thread: its server, sockets and timers are made, used and deleted there, as
// Qt requires. That is why start() makes the server and not the constructor, which still runs in
// the creating thread.
class FeedWorker : public QObject {
public:
    FeedWorker(const QString &certFile, const QString &keyFile)
        : certFile_(certFile), keyFile_(keyFile)
    {
    }

    // Runs in the server thread.
    void start(QSemaphore *ready, int *port)
    {
        server_ = new QSslServer(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile cert(certFile_);
        QFile key(keyFile_);
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            config.setLocalCertificate(QSslCertificate(cert.readAll()));
            config.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa));
        }
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_->setSslConfiguration(config);
        QObject::connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = server_->nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system choose. If listening fails, serverPort() is 0, which the
        // constructor turns into an exception.
        server_->listen(QHostAddress::LocalHost, 0);
        *port = server_->serverPort();
        ready->release();
    }

    void serve(QTcpSocket *socket)
    {
        // The request may come in pieces, so its buffer lives as long as the socket and is deleted
        // with it.
        auto *request = new QByteArray;
        QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n"))
                return;
            // "GET /a.xml HTTP/1.1" gives "/a.xml"; a request without any space gives an empty
            // path.
            const QByteArray path = request->split(' ').value(1);
            ++requests;
            respond(socket, path);
        });
    }

    void respond(QTcpSocket *socket, const QByteArray &path)
    {
        QByteArray body;
        {
            QMutexLocker lock(&mutex);
            body = this->body;
        }
        const QByteArray here = "127.0.0.1:" + QByteArray::number(server_->serverPort());
        QByteArray head;
        switch (mode.load()) {
        case HttpsFeedServer::Mode::Silent:
            return; // accepted, never answered
        case HttpsFeedServer::Mode::NotFound:
            head = "HTTP/1.1 404 Not Found\r\n";
            body = "not here";
            break;
        case HttpsFeedServer::Mode::RedirectToHttp:
            // The target is this server's own TLS port, so a client that does follow over plain
            // HTTP gets no document.
            head = "HTTP/1.1 302 Found\r\nLocation: http://" + here + "/nbrfxrates.xml\r\n";
            body.clear();
            break;
        case HttpsFeedServer::Mode::RedirectToHttps:
            // The first request is sent on to /moved.xml; the second asks for that path and falls
            // through to the 200 answer. A client that follows thus raises the count by two.
            if (path != "/moved.xml") {
                head = "HTTP/1.1 302 Found\r\nLocation: https://" + here + "/moved.xml\r\n";
                body.clear();
                break;
            }
            [[fallthrough]];
        case HttpsFeedServer::Mode::Serve:
        case HttpsFeedServer::Mode::Trickle:
            head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
            break;
        case HttpsFeedServer::Mode::ServeUnsized:
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost(); // after what is written has gone
            return;
        }
        const QByteArray answer =
            head + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        if (mode.load() == HttpsFeedServer::Mode::Trickle) {
            // One byte a second, for as long as the client stays.
            auto *timer = new QTimer(socket);
            auto *sent = new qsizetype(0);
            QObject::connect(timer, &QObject::destroyed, [sent] { delete sent; });
            // The timer is the socket's child, so a client that leaves ends the trickle. An answer
            // of 150 bytes takes 150 seconds, and the tick after that closes the connection.
            QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, answer] {
                if (*sent >= answer.size()) {
                    timer->stop();
                    socket->disconnectFromHost();
                    return;
                }
                socket->write(answer.mid((*sent)++, 1));
            });
            timer->start(1000);
            return;
        }
        socket->write(answer);
        socket->flush();
        socket->disconnectFromHost();
    }

    std::atomic<HttpsFeedServer::Mode> mode{HttpsFeedServer::Mode::Serve};
    std::atomic<int> requests{0};
    QMutex mutex;
    QByteArray body;

private:
    QString certFile_;
    QString keyFile_;
    QSslServer *server_ = nullptr;
};

HttpsFeedServer::HttpsFeedServer()
{
    const QString cert = dir_.filePath(QStringLiteral("feed.crt"));
    const QString key = dir_.filePath(QStringLiteral("feed.key"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        throw std::runtime_error("openssl could not make the test certificate: " + openssl.readAll().toStdString());

    thread_ = new QThread;
    worker_ = new FeedWorker(cert, key);
    worker_->moveToThread(thread_);
    thread_->start();
    QSemaphore ready;
    // The worker belongs to the other thread, so the call is queued there. The semaphore on this
    // stack stays valid because acquire() waits for the release.
    QMetaObject::invokeMethod(worker_, [this, &ready] { worker_->start(&ready, &port_); });
    ready.acquire();
    if (port_ == 0)
        throw std::runtime_error("the test feed could not listen");
}

HttpsFeedServer::~HttpsFeedServer()
{
    // Deleted in its own thread and before quit(): once the event loop has ended, the blocking
    // call would never return.
    QMetaObject::invokeMethod(worker_, [this] { delete worker_; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
}

QString HttpsFeedServer::hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
QString HttpsFeedServer::caFile() const { return dir_.filePath(QStringLiteral("feed.crt")); }
int HttpsFeedServer::requests() const { return worker_->requests.load(); }
void HttpsFeedServer::setMode(Mode mode) { worker_->mode.store(mode); }

// Answers already begun keep the old body. Until the first call the body is empty, and Serve
// answers with Content-Length: 0.
void HttpsFeedServer::setBody(const QByteArray &body)
{
    QMutexLocker lock(&worker_->mutex);
    worker_->body = body;
}

QByteArray HttpsFeedServer::sampleDocument()
{
    QFile file(QStringLiteral(ZAV_TEST_DATA_DIR "/nbrfxrates.xml"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing sample rate document");
    return file.readAll();
}

} // namespace testsupport
