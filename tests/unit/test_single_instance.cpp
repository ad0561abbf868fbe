/*
 * Tests SingleInstanceGuard across real processes. The test binary starts copies of itself in
 * child mode: one acquires the lock and holds it until killed, and others try once and report held
 * or busy. initTestCase points XDG_RUNTIME_DIR at a temporary folder, and children inherit it
 * through the system environment, so their locks land there. Holders come from startHolder and are
 * killed in cleanup, and every check waits for one line of a child's output.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstring>

#include "platform/single_instance.h"

using namespace korvo;

// The test program runs itself as the competing processes:
//   --child try NAME          acquire, print "held PATH" or "busy", exit 0 or 1
//   --child hold NAME [spawn] acquire, print "held PATH [PID]", then stay until killed;
//                             with spawn it first starts a long-running program of its own
static int childMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    // argv[3] is the lock name; main only calls this with at least four arguments.
    SingleInstanceGuard guard(QString::fromLocal8Bit(argv[3]));
    if (!guard.acquire()) {
        std::printf("busy\n");
        return 1;
    }
    // The lock path is printed so the parent can check where the lock was placed.
    QByteArray line = "held " + QFile::encodeName(guard.lockFilePath());
    if (argc > 4 && std::strcmp(argv[4], "spawn") == 0) {
        qint64 pid = 0;
        // The pid of the sleep process is appended so the parent can check that it lives and kill
        // it later.
        QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("120")}, QString(), &pid);
        line += ' ' + QByteArray::number(pid);
    }
    std::printf("%s\n", line.constData());
    // Without the flush the parent might not see the line while the holder sits in pause, since
    // stdout to a pipe is buffered.
    std::fflush(stdout);
    if (mode == QStringLiteral("hold")) {
        // Stays alive without using CPU until a signal ends the process.
        for (;;) {
            ::pause();
        }
    }
    return 0;
}

class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_runtime.isValid());
        // Set in this process before any child starts, so childEnvironment passes it on to every
        // child.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }
    void init() {
        // The pid keeps concurrent runs apart, which matters in the shared fallback folder under
        // /tmp.
        m_name = QStringLiteral("Korvo 2007 test %1").arg(QCoreApplication::applicationPid());
    }
    void cleanup() {
        // Holders are killed even when a test failed early, and each QProcess, created without a
        // parent, is deleted here.
        for (QProcess* p : std::as_const(m_holders)) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
        m_holders.clear();
    }

    void secondProcessFailsUntilHolderDies() {
        QProcess* holder = startHolder();
        const QByteArray held = readLine(holder);
        QVERIFY2(held.startsWith("held "), held.constData());
        // The lock sits at XDG_RUNTIME_DIR/NAME.lock.
        QCOMPARE(held.mid(5),
                 QFile::encodeName(m_runtime.path() + QLatin1Char('/') + m_name + u".lock"_qs));

        QCOMPARE(tryInChild(), QByteArray("busy"));
        QCOMPARE(tryInChild(), QByteArray("busy"));  // a failed try changes nothing

        holder->kill();  // SIGKILL: no clean-up of its own runs
        QVERIFY(holder->waitForFinished(10000));
        // SIGKILL skips the guard's destructor, so a child getting the lock now shows that the
        // lock ends with the holder process itself.
        QVERIFY(tryInChild().startsWith("held "));
    }

    void lockIsNotInheritedByStartedPrograms() {
        QProcess* holder = startHolder(true);
        const QList<QByteArray> held = readLine(holder).split(' ');
        QCOMPARE(held.value(0), QByteArray("held"));
        // The last field of "held PATH PID" is the sleeper's pid; kill with signal 0 only checks
        // that it is alive.
        const pid_t sleeper = static_cast<pid_t>(held.last().toLongLong());
        QVERIFY(sleeper > 0);
        QCOMPARE(::kill(sleeper, 0), 0);

        holder->kill();
        QVERIFY(holder->waitForFinished(10000));
        // The try runs while the sleeper still lives; had the sleeper inherited the lock, the
        // answer would be busy. The sleeper is killed before the verdict, so it is gone even when
        // the check fails.
        const QByteArray after = tryInChild();
        ::kill(sleeper, SIGKILL);
        QVERIFY2(after.startsWith("held "), "a program started by the holder kept the lock");
    }

    void releasedWhenGuardEnds() {
        {
            SingleInstanceGuard guard(m_name);
            QVERIFY(guard.acquire());
            QVERIFY(guard.acquire());  // asking again in the same holder is fine
            QCOMPARE(tryInChild(), QByteArray("busy"));
            SingleInstanceGuard second(m_name);
            QVERIFY(!second.acquire());  // also within one process
        }
        // Leaving the block destroyed both guards, which must free the lock for other processes.
        QVERIFY(tryInChild().startsWith("held "));
    }

    void fallbackFolderWithoutRuntimeDir() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        const QByteArray out = tryInChild(env);
        // Without XDG_RUNTIME_DIR the lock goes to a per-user folder under /tmp.
        const QString folder = QStringLiteral("/tmp/korvo-%1").arg(::getuid());
        QCOMPARE(out,
                 "held " + QFile::encodeName(folder + QLatin1Char('/') + m_name + u".lock"_qs));
        struct stat st {};
        // lstat rather than stat, so a symbolic link in that place would fail the directory check.
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // The folder must be private to its owner: mode 0700 and owned by the current user.
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(st.st_uid, ::getuid());
        // Only the lock file is removed; the folder stays for later runs.
        QFile::remove(folder + QLatin1Char('/') + m_name + u".lock"_qs);
    }

private:
    // The system environment already includes the XDG_RUNTIME_DIR set in initTestCase.
    static QProcessEnvironment childEnvironment() {
        return QProcessEnvironment::systemEnvironment();
    }

    QProcess* startHolder(bool spawn = false) {
        auto* p = new QProcess;
        m_holders.append(p);
        p->setProcessEnvironment(childEnvironment());
        QStringList args{u"--child"_qs, u"hold"_qs, m_name};
        if (spawn) {
            args << u"spawn"_qs;
        }
        p->start(QCoreApplication::applicationFilePath(), args);
        return p;
    }

    // Waits up to ten seconds per read; the marker <no answer> fails any comparison the caller
    // makes.
    static QByteArray readLine(QProcess* p) {
        while (!p->canReadLine()) {
            if (!p->waitForReadyRead(10000)) {
                return "<no answer>";
            }
        }
        return p->readLine().trimmed();
    }

    QByteArray tryInChild() { return tryInChild(childEnvironment()); }
    QByteArray tryInChild(const QProcessEnvironment& env) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {u"--child"_qs, u"try"_qs, m_name});
        if (!p.waitForFinished(10000)) {
            return "<timeout>";
        }
        const QByteArray out = p.readAllStandardOutput().trimmed();
        // Exit code 0 must go with held and any other code with busy; a mismatch becomes a
        // descriptive marker that shows up in the failing comparison.
        if ((p.exitCode() == 0) != out.startsWith("held ")) {
            return "<exit code " + QByteArray::number(p.exitCode()) + " with " + out + '>';
        }
        return out;
    }

    QTemporaryDir m_runtime;
    QString m_name;
    QList<QProcess*> m_holders;
};

int main(int argc, char** argv) {
    // Child mode needs the flag plus a mode and a name; otherwise the Qt test object runs as
    // usual.
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
        return childMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_single_instance.moc"
