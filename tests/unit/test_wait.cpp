#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include "platform/timing.h"
#include "platform/wait.h"

using namespace korvo;

class TestWait : public QObject {
    Q_OBJECT

private slots:
    void timersFireWhileWaiting() {
        int fired = 0;
        QTimer::singleShot(10, this, [&fired] { ++fired; });
        QTimer::singleShot(20, this, [&fired] { ++fired; });
        QElapsedTimer clock;
        clock.start();
        WaitMs(300);
        QCOMPARE(fired, 2);
        QVERIFY(clock.elapsed() >= 290);
    }

    void waitInsideWaitReturns() {
        // A handler that runs during a wait may wait itself; both come back.
        bool innerDone = false;
        QTimer::singleShot(10, this, [&innerDone] {
            WaitMs(50);
            innerDone = true;
        });
        WaitMs(200);
        QVERIFY(innerDone);
    }

    void zeroStillRunsPendingEvents() {
        bool ran = false;
        QMetaObject::invokeMethod(
            this, [&ran] { ran = true; }, Qt::QueuedConnection);
        WaitMs(0);
        QVERIFY(ran);
    }

    void scaleForTests_data() {
        QTest::addColumn<double>("factor");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("expected");
        QTest::newRow("program default") << 1.0 << 60000 << 60000;
        QTest::newRow("hundredth") << 0.01 << 60000 << 600;
        QTest::newRow("never below 1 ms") << 0.0001 << 5 << 1;
        QTest::newRow("zero stays zero") << 0.01 << 0 << 0;
        QTest::newRow("slower") << 2.0 << 1000 << 2000;
    }
    void scaleForTests() {
        QFETCH(double, factor);
        QFETCH(int, ms);
        QFETCH(int, expected);
        timing::setScaleForTests(factor);
        QCOMPARE(timing::scaled(ms), expected);
        timing::setScaleForTests(1.0);
        QCOMPARE(timing::scale(), 1.0);
    }
};

QTEST_GUILESS_MAIN(TestWait)
#include "test_wait.moc"
