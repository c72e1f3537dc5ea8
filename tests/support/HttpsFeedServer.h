#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

class QThread;

namespace testsupport {

class FeedWorker;

// An HTTPS server on 127.0.0.1 for the rate feed, in a thread of its own (the program
// fetches synchronously from the window's thread), with a self-signed certificate made
// with openssl for this run. It answers every request as its mode says and counts them.
class HttpsFeedServer {
public:
    // Serve: the body with its length. ServeUnsized: the body without a length, ended by
    // closing. Trickle: the whole answer, one byte a second. Silent: accepts, never answers.
    enum class Mode { Serve, NotFound, RedirectToHttp, RedirectToHttps, Silent, ServeUnsized, Trickle };

    HttpsFeedServer();
    ~HttpsFeedServer();

    // The sample rate document of the test data (tests/data/nbrfxrates.xml).
    static QByteArray sampleDocument();

    QString hostPort() const;   // "127.0.0.1:<port>"
    QString caFile() const;     // the certificate, to be trusted through the settings
    int requests() const;
    void setMode(Mode mode);
    void setBody(const QByteArray &body);

private:
    QTemporaryDir dir_;
    QThread *thread_;
    FeedWorker *worker_;
    int port_ = 0;
};

} // namespace testsupport
