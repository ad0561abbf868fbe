/*
 * Tests the secret storage helpers. ProtectSecret turns clear text into an "enc1:" form, using a
 * key file it creates on first use together with the machine id file set through
 * setMachineIdFileForTests, and UnprotectSecret reverses it. HashPassword and VerifyPassword
 * handle Argon2id password digests. init points the machine id at a fixed file before each test
 * and cleanup removes the key file, so every test starts without a key. The failure cases pin down
 * the contract: undecryptable values give an empty string, clear legacy values pass through, and a
 * key file that is damaged or cannot be made raises an exception.
 */
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>
#include <vector>

#include "platform/secrets.h"

using namespace korvo;

class TestSecrets : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // Rewritten before every test, and swapped in the "machine" row of
        // undecryptableGivesEmpty; this file is one of the two entries that the folder counts
        // expect.
        setMachineIdFileForTests(writeFile(QStringLiteral("machine-id-a"), "0123456789abcdef\n"));
    }
    void cleanup() {
        // An empty path clears the override, so no test leaves its machine id in place for the
        // next.
        setMachineIdFileForTests({});
        QFile::remove(keyFile());
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("clear");
        QTest::newRow("ascii") << QStringLiteral("geheim");
        QTest::newRow("umlauts") << QStringLiteral("Päßwörd€");
        QTest::newRow("blanks and symbols") << QStringLiteral(" a b&c=d%+\"' ");
        QTest::newRow("long") << QString(5000, QLatin1Char('x'));
        // Clear text that already looks protected must still be protected and come back unchanged.
        QTest::newRow("looks protected") << QStringLiteral("enc1:AAAA");
    }
    void roundTrip() {
        QFETCH(QString, clear);
        const QString stored = ProtectSecret(keyFile(), clear);
        QVERIFY(stored.startsWith(QStringLiteral("enc1:")));
        QVERIFY(isProtectedSecret(stored));
        // The clear text must not appear inside the stored form.
        QVERIFY(!stored.contains(clear));
        QCOMPARE(UnprotectSecret(keyFile(), stored), clear);
    }

    void sameTextTwiceGivesDifferentForms() {
        const QString a = ProtectSecret(keyFile(), QStringLiteral("pw"));
        const QString b = ProtectSecret(keyFile(), QStringLiteral("pw"));
        QVERIFY(a != b);
        QCOMPARE(UnprotectSecret(keyFile(), a), QStringLiteral("pw"));
        QCOMPARE(UnprotectSecret(keyFile(), b), QStringLiteral("pw"));
    }

    void emptyStaysEmpty() {
        // Empty stays empty in both directions, without a prefix.
        QCOMPARE(ProtectSecret(keyFile(), QString()), QString());
        QCOMPARE(UnprotectSecret(keyFile(), QString()), QString());
    }

    void legacyClearValueComesBackAsIs_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << QStringLiteral("altesPasswort");
        // Only an exact lower-case enc1: at the very start marks a protected value.
        QTest::newRow("mark not at start") << QStringLiteral("x enc1:abc");
        QTest::newRow("other case") << QStringLiteral("ENC1:abc");
    }
    void legacyClearValueComesBackAsIs() {
        QFETCH(QString, stored);
        QVERIFY(!isProtectedSecret(stored));
        QCOMPARE(UnprotectSecret(keyFile(), stored), stored);
        QVERIFY(!QFile::exists(keyFile()));  // reading a clear value creates no key
    }

    void keyFileIsCreatedPrivate() {
        QVERIFY(!QFile::exists(keyFile()));
        ProtectSecret(keyFile(), QStringLiteral("pw"));
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(keyFile()).constData(), &st), 0);
        // Owner read and write only, and exactly 32 bytes of key.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(st.st_size, 32);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // key, id
    }

    void keyFileIsKeptAcrossCalls() {
        const QString stored = ProtectSecret(keyFile(), QStringLiteral("pw"));
        const QByteArray key = readFile(keyFile());
        ProtectSecret(keyFile(), QStringLiteral("other"));
        // A second ProtectSecret reuses the existing key instead of writing a new one, so older
        // stored values stay readable.
        QCOMPARE(readFile(keyFile()), key);
        QCOMPARE(UnprotectSecret(keyFile(), stored), QStringLiteral("pw"));
    }

    // First use from several threads at once: all must end up with the one key on disk.
    void concurrentFirstUseAgreesOnOneKey() {
        constexpr int Threads = 8;
        std::vector<QString> stored(Threads);
        std::vector<std::thread> threads;
        for (int i = 0; i < Threads; ++i) {
            // Each thread writes only its own slot of the vector, so the threads meet only in
            // creating the key file.
            threads.emplace_back([this, i, &stored] {
                stored[i] = ProtectSecret(keyFile(), QStringLiteral("pw %1").arg(i));
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        for (int i = 0; i < Threads; ++i) {
            QCOMPARE(UnprotectSecret(keyFile(), stored[i]), QStringLiteral("pw %1").arg(i));
        }
        // Two entries mean the racing threads left no temporary or second key file. Private slots
        // run in declaration order, so this count and the one in keyFileIsCreatedPrivate rely on
        // running before the tests that add machine-id-b and plain to the shared folder.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // key, id
    }

    void undecryptableGivesEmpty_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("other machine id") << QStringLiteral("machine");
        QTest::newRow("other key file") << QStringLiteral("key");
        QTest::newRow("key file gone") << QStringLiteral("nokey");
        QTest::newRow("damaged cipher") << QStringLiteral("flip");
        QTest::newRow("cut short") << QStringLiteral("short");
        QTest::newRow("not base64") << QStringLiteral("garbage");
    }
    void undecryptableGivesEmpty() {
        QFETCH(QString, what);
        QString stored = ProtectSecret(keyFile(), QStringLiteral("geheim"));
        QCOMPARE(UnprotectSecret(keyFile(), stored), QStringLiteral("geheim"));
        if (what == QStringLiteral("machine")) {
            setMachineIdFileForTests(
                writeFile(QStringLiteral("machine-id-b"), "fedcba9876543210\n"));
        } else if (what == QStringLiteral("key")) {
            QFile::remove(keyFile());
            // A fresh key under the same name replaces the one the value was made with.
            ProtectSecret(keyFile(), QStringLiteral("makes a new key"));
        } else if (what == QStringLiteral("nokey")) {
            QFile::remove(keyFile());
        } else if (what == QStringLiteral("flip")) {
            // mid(5) drops the five characters of enc1: before decoding. Flipping the lowest bit
            // of the last byte damages the cipher text while keeping it valid base64.
            QByteArray raw = QByteArray::fromBase64(stored.mid(5).toLatin1());
            raw[raw.size() - 1] = static_cast<char>(raw[raw.size() - 1] ^ 1);
            stored = QStringLiteral("enc1:") + QString::fromLatin1(raw.toBase64());
        } else if (what == QStringLiteral("short")) {
            // Twenty bytes in valid base64 that ProtectSecret never produced.
            stored = QStringLiteral("enc1:") + QString::fromLatin1(QByteArray(20, 'a').toBase64());
        } else {
            stored = QStringLiteral("enc1:***not base64***");
        }
        // Every row, whatever broke, must yield an empty string rather than an exception or wrong
        // text.
        QCOMPARE(UnprotectSecret(keyFile(), stored), QString());
    }

    void damagedKeyFileIsNotReplaced() {
        writeFile(QStringLiteral("korvo.key"), "too short");
        // A key file of the wrong size raises instead of being overwritten, and its content stays
        // as it was.
        QVERIFY_THROWS_EXCEPTION(std::exception, ProtectSecret(keyFile(), QStringLiteral("pw")));
        QCOMPARE(readFile(keyFile()), QByteArray("too short"));
    }

    void keyFileThatCannotBeCreatedRaises() {
        // A plain file where the folder should be: fails for root as well.
        const QString notAFolder = writeFile(QStringLiteral("plain"), "x");
        QVERIFY_THROWS_EXCEPTION(
            std::exception,
            ProtectSecret(notAFolder + QStringLiteral("/korvo.key"), QStringLiteral("pw")));
    }

    void passwordDigest() {
        const QString digest = HashPassword(QStringLiteral("Geheim 1ä"));
        QVERIFY(digest.startsWith(QStringLiteral("$argon2id$")));
        QVERIFY(isPasswordDigest(digest));
        QVERIFY(!digest.contains(QStringLiteral("Geheim")));
        QVERIFY(VerifyPassword(digest, QStringLiteral("Geheim 1ä")));
        // A change of case or of a single letter fails, as does an empty password.
        QVERIFY(!VerifyPassword(digest, QStringLiteral("geheim 1ä")));
        QVERIFY(!VerifyPassword(digest, QStringLiteral("Geheim 1a")));
        QVERIFY(!VerifyPassword(digest, QString()));
        QVERIFY(HashPassword(QStringLiteral("x")) != HashPassword(QStringLiteral("x")));  // salted
    }

    void verifyRejectsWhatIsNoDigest_data() {
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QString();
        QTest::newRow("clear password") << QStringLiteral("pw");
        QTest::newRow("cut digest") << QStringLiteral("$argon2id$v=19$m=65536");
        QTest::newRow("md5 crypt") << QStringLiteral("$1$abc$abcdefghijklmnopqrstuv");
    }
    void verifyRejectsWhatIsNoDigest() {
        QFETCH(QString, digest);
        // isPasswordDigest may accept the cut digest by its prefix alone; what counts is that
        // VerifyPassword still refuses it.
        QVERIFY(!isPasswordDigest(digest) || digest.startsWith(QStringLiteral("$argon2id$")));
        QVERIFY(!VerifyPassword(digest, QStringLiteral("pw")));
        // Passing the stored text as the password must fail too, so a clear value in the digest
        // field never verifies against itself.
        QVERIFY(!VerifyPassword(digest, digest));
    }

private:
    // Lives in m_dir, which lasts for the whole test object, so a key made in one test stays until
    // cleanup removes it.
    QString keyFile() const { return m_dir.filePath(QStringLiteral("korvo.key")); }
    // Truncates any earlier file of that name and returns its full path, which
    // setMachineIdFileForTests and the exception tests use.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(m_dir.filePath(name));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        return f.fileName();
    }
    static QByteArray readFile(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestSecrets)
#include "test_secrets.moc"
