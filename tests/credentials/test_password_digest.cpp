/*
 * Compares PasswordDigest with known SHA-256 values in hexadecimal and checks the form of its
 * result. The rows with diacritics fix UTF-8 as the encoding that is hashed; those with a trailing
 * blank and with capitals show that the password is neither trimmed nor case-folded.
 */
#include "credentials/PasswordDigest.h"

#include <QTest>

class TestPasswordDigest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void digests_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("digest");
        // FIPS 180-4 examples and values checked with sha256sum.
        QTest::newRow("empty") << QString() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << "abc" << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        // These 56 bytes with the padding byte and the 8-byte length make 65, one more than a
        // 64-byte block holds, so a second block is hashed.
        QTest::newRow("two blocks") << "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
                                    << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
        QTest::newRow("diacritics") << QString::fromUtf8("parolă") << "6dcf62a2bd7eb90cf724ffdf5279d2be3df6b159f80f7d080c5448131195bc0d";
        QTest::newRow("comma-below letters") << QString::fromUtf8("Știință și țară")
                                             << "a3e9523534eb2d22961f792ee447b1cd03149adf28ea1c183b48e4c80f73de26";
        QTest::newRow("trailing space") << "abc " << "5488613c42b0d34d60f7aa9e94be317a3ee102a2bbd91ccc73cc79fbc2269955";
        QTest::newRow("unpaired surrogate, written as ?") << QString(QChar(0xD800))
                                                          << "8a8de823d5ed3e12746a62ef169bcf372be0ca44f0a1236abc35df05d96928e1";
        QTest::newRow("letter case") << "ABC" << "b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78";
    }
    void digests()
    {
        QFETCH(QString, password);
        QFETCH(QString, digest);
        QCOMPARE(credentials::PasswordDigest(password), digest);
    }

    // The digest is compared as text, so its length and letter case matter as much as its value.
    void alwaysSixtyFourLowercaseHexDigits()
    {
        // The long password is 2000 bytes in UTF-8, two for each letter, and still gives 64
        // digits.
        for (const QString &password : {QString(), QStringLiteral("x"), QString(1000, u'ș')}) {
            const QString digest = credentials::PasswordDigest(password);
            QCOMPARE(digest.size(), 64);
            for (const QChar c : digest)
                QVERIFY((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
        }
    }
};

QTEST_GUILESS_MAIN(TestPasswordDigest)
#include "test_password_digest.moc"
