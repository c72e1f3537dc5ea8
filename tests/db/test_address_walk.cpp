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
