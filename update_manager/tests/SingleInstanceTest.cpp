// A second start of the program finds the first and asks it to come
// forward; once the first has gone, the next start is the first again.

#include "SingleInstance.h"

#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <memory>

using zel::update::SingleInstance;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void aSecondStartActivatesTheFirst()
    {
        const QString name =
            QStringLiteral("single-instance-test-") + QUuid::createUuid().toString(QUuid::Id128);
        auto first = std::make_unique<SingleInstance>(name);
        QVERIFY(first->isFirst());
        QSignalSpy activated(first.get(), &SingleInstance::activationRequested);
        {
            SingleInstance second(name);
            QVERIFY(!second.isFirst());
        }
        QVERIFY(activated.count() == 1 || activated.wait(5000));

        first.reset();
        SingleInstance next(name);
        QVERIFY(next.isFirst());
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
