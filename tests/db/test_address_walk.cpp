// The way a connection goes through the addresses of its server text, with no server and no
// socket: which address comes next, the share of the time each one gets, which failures move
// on, and what the step is told at the end. Names are looked up by resolvers made here.
#include "db/AddressWalk.h"
#include "db/DbError.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <map>

namespace {

using Status = platform::HostLookupResult::Status;

// A resolver that knows a few names; a name it does not know is not found, and a name
// mapped to no address never gets an answer (a name server that does not reply) until the
// test lets it go.
struct FakeNames {
    std::map<std::string, std::vector<std::string>> known;
    std::map<std::string, int> silentMs; // answers only after this long
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    platform::Resolver resolver() const
    {
        return [known = known, silentMs = silentMs, calls = calls](const std::string &host) {
            ++*calls;
            if (const auto silent = silentMs.find(host); silent != silentMs.end())
                QThread::msleep(ulong(silent->second));
            platform::HostLookupResult result;
            const auto found = known.find(host);
            if (found == known.end()) {
                result.status = Status::NotFound;
                result.error = "Name or service not known";
                return result;
            }
            result.status = Status::Found;
            result.addresses = found->second;
            return result;
        };
    }
};

struct Tried {
    QString host;
    QString address;
};

// The addresses a walk offers, one after the other, when each of them fails as `kind`.
std::vector<Tried> walkThrough(db::AddressWalk &walk, db::AddressWalk::Failure kind = db::AddressWalk::Failure::Unreached)
{
    std::vector<Tried> tried;
    do {
        tried.push_back({QString::fromUtf8(walk.current().host), QString::fromUtf8(walk.current().hostAddress)});
    } while (walk.moveOn(QStringLiteral("failed at %1").arg(QString::fromUtf8(walk.current().hostAddress)), kind));
    return tried;
}

QString describe(const std::vector<Tried> &tried)
{
    QStringList parts;
    for (const Tried &t : tried)
        parts << (t.address.isEmpty() ? t.host : t.host + u'=' + t.address);
    return parts.join(u' ');
}

} // namespace

Q_DECLARE_METATYPE(db::AddressWalk::Failure)

class TestAddressWalk : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A name with several addresses: each is offered in the resolver's order; an address
    // that cannot be reached moves on, a server's answer stands.
    void addressesOfOneName()
    {
        FakeNames names;
        names.known["db"] = {"127.0.0.2", "127.0.0.3", "::1"};
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        walk.begin(lookup, QStringLiteral("db"), 5432, 15, QString());
        QCOMPARE(describe(walkThrough(walk)), QStringLiteral("db=127.0.0.2 db=127.0.0.3 db=::1"));
        QCOMPARE(walk.failures(), QStringLiteral("failed at 127.0.0.2\nfailed at 127.0.0.3\nfailed at ::1"));

        db::AddressWalk answered;
        answered.begin(lookup, QStringLiteral("db"), 5432, 15, QString());
        QVERIFY(!answered.moveOn(QStringLiteral("password authentication failed"), db::AddressWalk::Failure::Answered));
        QCOMPARE(answered.failures(), QStringLiteral("password authentication failed"));
        QCOMPARE(names.calls->load(), 1); // the second walk of the step used the same look-up
    }

    // Addresses, socket folders and an empty text go to libpq as they are.
    void textsTakenAsTheyAre_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
        QTest::newRow("IPv6") << QStringLiteral("::1");
        QTest::newRow("IPv6 with its interface") << QStringLiteral("fe80::1%eth0");
        QTest::newRow("socket folder") << QStringLiteral("/var/run/postgresql");
        QTest::newRow("empty") << QString();
    }
    void textsTakenAsTheyAre()
    {
        QFETCH(QString, server);
        FakeNames names;
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        walk.begin(lookup, server, 5432, 15, QString());
        QCOMPARE(QString::fromUtf8(walk.current().host), server);
        QVERIFY(walk.current().hostAddress.isEmpty());
        QVERIFY(!walk.moveOn(QStringLiteral("refused"), db::AddressWalk::Failure::Unreached));
        QCOMPARE(names.calls->load(), 0);
    }

    // Each address has the time left divided by the addresses not tried yet.
    void sharesOfTheTimeLeft()
    {
        FakeNames names;
        names.known["db"] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        walk.begin(lookup, QStringLiteral("db"), 5432, 8, QString());
        QVERIFY(qAbs(walk.shareDeadline().remainingTime() - 2000) < 200);
        QVERIFY(qAbs(walk.deadline().remainingTime() - 8000) < 200);
        QVERIFY(walk.moveOn(QStringLiteral("refused at once"), db::AddressWalk::Failure::Unreached));
        // Nothing was used: three addresses share the whole time left.
        QVERIFY(qAbs(walk.shareDeadline().remainingTime() - 8000 / 3) < 200);
        // Once the server has answered, the attempt keeps all the time left.
        walk.answered();
        QCOMPARE(walk.shareDeadline().deadline(), walk.deadline().deadline());
    }

    // One name that cannot be looked up ends the connection at once, with libpq's wording.
    void singleNameNotFound()
    {
        FakeNames names;
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        try {
            walk.begin(lookup, QStringLiteral("nowhere"), 5432, 15, QString());
            QFAIL("a name that is not found was walked");
        } catch (const db::DbError &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("could not translate host name \"nowhere\" to address: Name or service not known"));
        }
    }

    // A name server that does not answer: the look-up ends with the connection's time.
    void singleNameUnanswered()
    {
        FakeNames names;
        names.known["slow"] = {"127.0.0.1"};
        names.silentMs["slow"] = 3000;
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        QElapsedTimer took;
        took.start();
        QVERIFY_THROWS_EXCEPTION(db::DbError, walk.begin(lookup, QStringLiteral("slow"), 5432, 1, QString()));
        QVERIFY2(took.elapsed() >= 900 && took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
        // The other connection of the step is told the same at once: the name is not asked again.
        took.restart();
        db::AddressWalk second;
        QVERIFY_THROWS_EXCEPTION(db::DbError, second.begin(lookup, QStringLiteral("slow"), 5432, 1, QString()));
        QVERIFY(took.elapsed() < 200);
        QCOMPARE(names.calls->load(), 1);
    }

    // A list of hosts as libpq writes it: every address of every name in order, blanks
    // around the names dropped, addresses in the list taken as they are.
    void listOfHosts()
    {
        FakeNames names;
        names.known["db-a"] = {"10.0.0.1", "10.0.0.2"};
        names.known["db-b"] = {"10.0.1.1"};
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        walk.begin(lookup, QStringLiteral(" db-a , 10.0.2.1,db-b,fe80::1%eth0,::1 "), 5432, 15, QString());
        QCOMPARE(describe(walkThrough(walk)),
                 QStringLiteral("db-a=10.0.0.1 db-a=10.0.0.2 10.0.2.1 db-b=10.0.1.1 fe80::1%eth0 ::1"));
        QCOMPARE(walk.timedOutMessage(), QStringLiteral("connection to server at \"::1\", port 5432 failed: timeout expired"));
        // The other connection of the step looks nothing up again.
        db::AddressWalk second;
        second.begin(lookup, QStringLiteral(" db-a , 10.0.2.1,db-b,fe80::1%eth0,::1 "), 5432, 15, QString());
        QCOMPARE(walkThrough(second).size(), size_t(6));
        QCOMPARE(names.calls->load(), 2);
    }

    // A list libpq would read otherwise is refused before anything is looked up.
    void listsRefused_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("message");
        const QString empty = QStringLiteral("is a list of hosts with an empty entry (entry %1)");
        QTest::newRow("two commas") << QStringLiteral("db-a,,db-b") << empty.arg(2);
        QTest::newRow("comma at the end") << QStringLiteral("db-a,") << empty.arg(2);
        QTest::newRow("comma at the start") << QStringLiteral(",db-a") << empty.arg(1);
        QTest::newRow("only blanks between") << QStringLiteral("db-a, ,db-b") << empty.arg(2);
        const QString port = QStringLiteral("is a list of hosts with a port in \"%1\"");
        QTest::newRow("name:port") << QStringLiteral("db-a:5433,db-b") << port.arg(QStringLiteral("db-a:5433"));
        QTest::newRow("address:port") << QStringLiteral("db-a,10.0.0.1:5433") << port.arg(QStringLiteral("10.0.0.1:5433"));
        const QString brackets = QStringLiteral("is a list of hosts with brackets in \"%1\"");
        QTest::newRow("bracketed IPv6 with port") << QStringLiteral("[::1]:5432,db-a") << brackets.arg(QStringLiteral("[::1]:5432"));
        QTest::newRow("bracketed IPv6") << QStringLiteral("db-a,[::1]") << brackets.arg(QStringLiteral("[::1]"));
        const QString socket = QStringLiteral("is a list of hosts that names the local socket folder \"%1\"");
        QTest::newRow("socket folder") << QStringLiteral("db-a,/var/run/postgresql")
                                       << socket.arg(QStringLiteral("/var/run/postgresql"));
        QTest::newRow("abstract socket") << QStringLiteral("@pg,db-a") << socket.arg(QStringLiteral("@pg"));
        QTest::newRow("Windows folder") << QStringLiteral("db-a,C:\\pg") << socket.arg(QStringLiteral("C:\\pg"));
    }
    void listsRefused()
    {
        QFETCH(QString, server);
        QFETCH(QString, message);
        FakeNames names;
        names.known["db-a"] = {"10.0.0.1"};
        names.known["db-b"] = {"10.0.0.2"};
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        try {
            walk.begin(lookup, server, 5432, 15, QString());
            QFAIL("a list libpq would read otherwise was walked");
        } catch (const db::DbError &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("The server \"%1\" ").arg(server))
                         && error.message().contains(message),
                     qPrintable(error.message()));
        }
        QCOMPARE(names.calls->load(), 0);
        QVERIFY(!lookup.done);
    }

    // In a list, a name that is not found, or whose look-up does not end within its share,
    // is passed over and told; the next host is tried within the time left.
    void namesPassedOver()
    {
        FakeNames names;
        names.known["db-b"] = {"10.0.1.1"};
        names.known["stuck"] = {"10.0.9.9"};
        names.silentMs["stuck"] = 5000;
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        QElapsedTimer took;
        took.start();
        walk.begin(lookup, QStringLiteral("stuck,missing,db-b"), 5432, 3, QString());
        // The stuck name had its share: a third of the time, or a half when the name not
        // found had already been answered; the others answered meanwhile.
        const qint64 waited = took.elapsed();
        QVERIFY2(waited >= 900 && waited < 1700, qPrintable(QString::number(waited)));
        QCOMPARE(QString::fromUtf8(walk.current().hostAddress), QStringLiteral("10.0.1.1"));
        // The last address has all the time left.
        QVERIFY(qAbs(walk.shareDeadline().remainingTime() - (3000 - waited)) < 300);
        QVERIFY(!walk.moveOn(QStringLiteral("refused"), db::AddressWalk::Failure::Unreached));
        QCOMPARE(walk.failures(),
                 QStringLiteral("could not translate host name \"stuck\" to address: no answer within its share of the "
                                "connection time-out; passed over\n"
                                "could not translate host name \"missing\" to address: Name or service not known\n"
                                "refused"));
        // The look-ups ran side by side: all three were asked at the start.
        QCOMPARE(names.calls->load(), 3);
    }

    // A healthy first host is not held up by a slow name later in the list.
    void slowLaterNameCostsNothingUpFront()
    {
        FakeNames names;
        names.known["db-a"] = {"10.0.0.1"};
        names.known["stuck"] = {"10.0.9.9"};
        names.silentMs["stuck"] = 3000;
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        QElapsedTimer took;
        took.start();
        walk.begin(lookup, QStringLiteral("db-a,stuck"), 5432, 4, QString());
        QVERIFY2(took.elapsed() < 300, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(QString::fromUtf8(walk.current().hostAddress), QStringLiteral("10.0.0.1"));
        // The first address's share counts the unanswered name as one address.
        QVERIFY(qAbs(walk.shareDeadline().remainingTime() - 2000) < 300);
    }

    // Every name of a list that cannot be found: the step is told of each.
    void noNameFound()
    {
        FakeNames names;
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        try {
            walk.begin(lookup, QStringLiteral("x,y"), 5432, 15, QString());
            QFAIL("a list of unknown names was walked");
        } catch (const db::DbError &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("could not translate host name \"x\" to address: Name or service not known\n"
                                    "could not translate host name \"y\" to address: Name or service not known"));
        }
    }

    // A server of another kind than asked for is passed over like one that cannot be
    // reached, and libpq is told what to ask of each address.
    void sessionKinds_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("tried"); // host=address/asked, in order, when every server is rejected
        QTest::newRow("read-write") << QStringLiteral("read-write")
                                    << QStringLiteral("10.0.0.1/read-write 10.0.0.2/read-write");
        QTest::newRow("any") << QStringLiteral("any") << QStringLiteral("10.0.0.1/any 10.0.0.2/any");
        // No standby anywhere: the servers that were reached are tried again, for any session.
        QTest::newRow("prefer-standby") << QStringLiteral("prefer-standby")
                                        << QStringLiteral("10.0.0.1/standby 10.0.0.2/standby 10.0.0.1/any 10.0.0.2/any");
    }
    void sessionKinds()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, tried);
        db::ServerLookup lookup;
        db::AddressWalk walk;
        walk.begin(lookup, QStringLiteral("10.0.0.1,10.0.0.2"), 5432, 15, wanted);
        QStringList seen;
        do {
            seen << QString::fromUtf8(walk.current().host + '/' + walk.current().sessionAttributes);
        } while (walk.moveOn(QStringLiteral("connection to server at \"%1\", port 5432 failed: server is not in hot "
                                            "standby mode")
                                 .arg(QString::fromUtf8(walk.current().host)),
                             db::AddressWalk::Failure::WrongSessionKind));
        QCOMPARE(seen.join(u' '), tried);
        QVERIFY(walk.failures().startsWith(
            QStringLiteral("connection to server at \"10.0.0.1\", port 5432 failed: server is not in hot standby mode\n")));
    }

    // libpq names the address alone; the box names the host it was found for too.
    void failuresNameTheHost()
    {
        FakeNames names;
        names.known["db-a"] = {"10.0.0.1"};
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        walk.begin(lookup, QStringLiteral("db-a,10.0.0.2"), 5432, 15, QString());
        QVERIFY(walk.moveOn(QStringLiteral("connection to server at \"10.0.0.1\", port 5432 failed: Connection refused"),
                            db::AddressWalk::Failure::Unreached));
        QVERIFY(!walk.moveOn(QStringLiteral("connection to server at \"10.0.0.2\", port 5432 failed: Connection refused"),
                             db::AddressWalk::Failure::Unreached));
        QCOMPARE(walk.failures(),
                 QStringLiteral("connection to server at \"db-a\" (10.0.0.1), port 5432 failed: Connection refused\n"
                                "connection to server at \"10.0.0.2\", port 5432 failed: Connection refused"));
    }

    // With prefer-standby, a server that could not be reached is not tried a second time.
    void preferStandbySkipsUnreachedOnTheSecondRound()
    {
        db::ServerLookup lookup;
        db::AddressWalk walk;
        walk.begin(lookup, QStringLiteral("10.0.0.1,10.0.0.2"), 5432, 15, QStringLiteral("prefer-standby"));
        QVERIFY(walk.moveOn(QStringLiteral("refused"), db::AddressWalk::Failure::Unreached));
        QVERIFY(walk.moveOn(QStringLiteral("session is read-only"), db::AddressWalk::Failure::WrongSessionKind));
        QCOMPARE(walk.current().host, QByteArray("10.0.0.2"));
        QCOMPARE(walk.current().sessionAttributes, QByteArray("any"));
        QVERIFY(!walk.moveOn(QStringLiteral("refused"), db::AddressWalk::Failure::Unreached));
    }

    void sessionRejectionsAreTold_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("rejected");
        const QString prefix = QStringLiteral("connection to server at \"db\" (10.0.0.1), port 5432 failed: ");
        QTest::newRow("read-only") << prefix + QStringLiteral("session is read-only") << true;
        QTest::newRow("not read-only") << prefix + QStringLiteral("session is not read-only") << true;
        QTest::newRow("standby") << prefix + QStringLiteral("server is in hot standby mode") << true;
        QTest::newRow("not standby") << prefix + QStringLiteral("server is not in hot standby mode") << true;
        QTest::newRow("refused") << prefix + QStringLiteral("Connection refused") << false;
        QTest::newRow("read-only statement") << QStringLiteral("cannot execute UPDATE in a read-only transaction") << false;
    }
    void sessionRejectionsAreTold()
    {
        QFETCH(QString, message);
        QFETCH(bool, rejected);
        QCOMPARE(db::rejectedForSessionAttributes(message), rejected);
    }

    // Which endings move on to the next address, and which stand.
    void failureKinds_data()
    {
        using F = db::AddressWalk::Failure;
        QTest::addColumn<QString>("sqlState");
        QTest::addColumn<QString>("message");
        QTest::addColumn<F>("kind");
        QTest::newRow("refused") << QString() << QStringLiteral("... failed: Connection refused") << F::Unreached;
        QTest::newRow("standby") << QString() << QStringLiteral("... failed: session is read-only") << F::WrongSessionKind;
        QTest::newRow("password") << QStringLiteral("28P01") << QStringLiteral("password authentication failed") << F::Answered;
        QTest::newRow("no such database") << QStringLiteral("3D000") << QStringLiteral("database does not exist") << F::Answered;
        QTest::newRow("too many clients") << QStringLiteral("53300") << QStringLiteral("sorry, too many clients") << F::Answered;
        QTest::newRow("starting up") << QStringLiteral("57P03") << QStringLiteral("the database system is starting up")
                                     << F::Unreached;
        QTest::newRow("shutting down") << QStringLiteral("57P03") << QStringLiteral("the database system is shutting down")
                                       << F::Unreached;
    }
    void failureKinds()
    {
        QFETCH(QString, sqlState);
        QFETCH(QString, message);
        QFETCH(db::AddressWalk::Failure, kind);
        QCOMPARE(db::AddressWalk::failureOf(sqlState, message), kind);
    }

    // The message for an address whose share ran out names the address when there are several.
    void timedOutMessages()
    {
        FakeNames names;
        names.known["one"] = {"10.0.0.1"};
        names.known["two"] = {"10.0.0.1", "10.0.0.2"};
        db::ServerLookup lookup;
        lookup.resolver = names.resolver();
        db::AddressWalk walk;
        walk.begin(lookup, QStringLiteral("one"), 5433, 15, QString());
        QCOMPARE(walk.timedOutMessage(), QStringLiteral("connection to server at \"one\", port 5433 failed: timeout expired"));
        walk.begin(lookup, QStringLiteral("two"), 5433, 15, QString());
        QCOMPARE(walk.timedOutMessage(),
                 QStringLiteral("connection to server at \"two\" (10.0.0.1), port 5433 failed: timeout expired"));
    }
};

QTEST_MAIN(TestAddressWalk)
#include "test_address_walk.moc"
