/*
 * Checks that text sealed with a key opens again with that key, that sealing the same text twice
 * gives different bytes, and that data altered, cut short or sealed with another key opens as an
 * empty string. The damaged samples are all made from one good seal, each differing from it in one
 * respect.
 */
#include <zel/qt/StringEncryption.h>

#include <QTest>

using zel::qt::decryptString;
using zel::qt::encryptString;

class StringEncryptionTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("empty text") << QString() << QByteArray("pindo8_");
        QTest::newRow("ascii") << QStringLiteral("secret") << QByteArray("pindo8_");
        QTest::newRow("unicode") << QStringLiteral("Pässwörd €") << QByteArray("pindo8_");
        QTest::newRow("empty key") << QStringLiteral("secret") << QByteArray();
        QTest::newRow("long") << QString(5000, QLatin1Char('x')) << QByteArray("pindo8_user");
    }

    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, key);
        const QByteArray sealed = encryptString(text, key);
        QVERIFY(!sealed.isEmpty());
        // An empty array counts as contained in every array, so the search for the clear text is
        // skipped for the empty row.
        QVERIFY(!text.isEmpty() ? !sealed.contains(text.toUtf8()) : true);
        QCOMPARE(decryptString(sealed, key), text);
    }

    void freshNonceEveryTime()
    {
        QVERIFY(encryptString(QStringLiteral("same"), "k")
                != encryptString(QStringLiteral("same"), "k"));
    }

    // Whatever was not sealed with this key reads as an empty string.
    void foreignDataGivesEmpty_data()
    {
        QTest::addColumn<QByteArray>("data");
        const QByteArray good = encryptString(QStringLiteral("secret"), "pindo8_");
        QByteArray flippedCipher = good;
        // The header takes bytes 0 to 12, with the version in byte 0, so index 13 is the first
        // byte of ciphertext. Flipping one bit there must be enough to make opening fail.
        flippedCipher[13] = char(flippedCipher[13] ^ 1);
        QByteArray flippedTag = good;
        flippedTag[good.size() - 1] = char(flippedTag[good.size() - 1] ^ 1);
        QByteArray otherVersion = good;
        otherVersion[0] = 2;

        QTest::newRow("other key") << encryptString(QStringLiteral("secret"), "pindo8_x");
        QTest::newRow("changed ciphertext") << flippedCipher;
        QTest::newRow("changed tag") << flippedTag;
        QTest::newRow("unknown version") << otherVersion;
        QTest::newRow("truncated") << good.left(good.size() - 1);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain text") << QByteArray("secret");
        QTest::newRow("header only") << good.left(13);
    }

    void foreignDataGivesEmpty()
    {
        QFETCH(QByteArray, data);
        // QCOMPARE treats a null and an empty QString as equal, so either result passes.
        QCOMPARE(decryptString(data, "pindo8_"), QString());
    }
};

QTEST_GUILESS_MAIN(StringEncryptionTest)
#include "StringEncryptionTest.moc"
