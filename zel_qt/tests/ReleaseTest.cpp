/*
 * Checks how a Release is read from version text, ordered and printed. Each _data method fills a
 * table whose rows the method of the same name then runs one by one. The order under test goes by
 * major, minor, patch and last build, each as a number.
 */
#include "Release.h"

#include <QTest>

using zel::qt::Release;

// QFETCH and addColumn can carry a Release in a test table only once it is known to the meta-type
// system.
Q_DECLARE_METATYPE(Release)

class ReleaseTest : public QObject
{
    Q_OBJECT

private slots:
    void installedFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        QTest::newRow("with build") << "1.0.2 Build 20090714" << 1 << 0 << 2;
        QTest::newRow("bare") << "3.12.7" << 3 << 12 << 7;
        QTest::newRow("two parts") << "4.1" << 4 << 1 << 0;
        // Text without a version still gives a Release, 0.0.0, while the build comes from the
        // second argument.
        QTest::newRow("not a version") << "unknown" << 0 << 0 << 0;
    }

    void installedFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        QCOMPARE(Release::fromVersionText(text, 20090714),
                 (Release{major, minor, patch, 20090714}));
    }

    // The installed release is 1.0.2 Build 20090714.
    void newerThanInstalled_data()
    {
        QTest::addColumn<Release>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same") << Release{1, 0, 2, 20090714} << false;
        QTest::newRow("newer build") << Release{1, 0, 2, 20090715} << true;
        QTest::newRow("older build") << Release{1, 0, 2, 20090713} << false;
        QTest::newRow("newer patch, small build") << Release{1, 0, 3, 1} << true;
        // A big build cannot make up for an older patch: 1 is below 2, so 99999999 is not looked
        // at.
        QTest::newRow("older patch, big build") << Release{1, 0, 1, 99999999} << false;
        QTest::newRow("newer minor") << Release{1, 1, 0, 20100301} << true;
        QTest::newRow("newer major") << Release{2, 1, 0, 3} << true;
        QTest::newRow("older major") << Release{0, 9, 9, 20990101} << false;
        // Compared as text, "10" and "2" would sort wrongly; as numbers, 1.10.0 beats 1.0.2 even
        // with build 0.
        QTest::newRow("minor compared as number") << Release{1, 10, 0, 0} << true;
    }

    void newerThanInstalled()
    {
        QFETCH(Release, offered);
        QFETCH(bool, newer);
        const Release installed = Release::fromVersionText("1.0.2 Build 20090714", 20090714);
        QCOMPARE(installed < offered, newer);
    }

    void text() { QCOMPARE((Release{2, 1, 0, 3}.toString()), QStringLiteral("2.1.0 Build 3")); }
};

QTEST_GUILESS_MAIN(ReleaseTest)
#include "ReleaseTest.moc"
