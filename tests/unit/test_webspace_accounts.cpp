// The webspace account files: three CR LF files in the program folder, passwords protected,
// clear lines of older versions read as passwords.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/webspace_accounts.h"
#include "platform/errors.h"
#include "platform/program_folder.h"
#include "platform/secrets.h"

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    return file.readAll();
}

void writeRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

}  // namespace

class TestWebspaceAccounts : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<korvo::ProgramFolder> m_folder;

    QString path(QLatin1String name) const { return m_folder->file(name); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_folder = std::make_unique<korvo::ProgramFolder>(m_dir->path());
    }

    void missingFilesCreatedEmpty() {
        writeRaw(path(korvo::WebspaceUserFile), "keep\r\n");
        korvo::createMissingWebspaceAccountFiles(*m_folder);
        QCOMPARE(readAll(path(korvo::WebspaceServerFile)), QByteArray());
        QCOMPARE(readAll(path(korvo::WebspaceUserFile)), QByteArray("keep\r\n"));
        QCOMPARE(readAll(path(korvo::WebspacePasswordFile)), QByteArray());
        const korvo::WebspaceAccounts accounts = korvo::readWebspaceAccounts(*m_folder);
        QCOMPARE(accounts[0].user, QStringLiteral("keep"));
        QCOMPARE(accounts[1], korvo::WebspaceAccount{});
    }

    void writeThenRead_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("ordinary") << "ftp.example.net" << "web123" << "geheim";
        QTest::newRow("100 characters each") << QString(100, QLatin1Char('s'))
                                             << QString(100, QLatin1Char('u'))
                                             << QString(100, QLatin1Char('p'));
        QTest::newRow("umlauts and blanks") << "ftp.bäckerei.de" << " Jürgen " << "pä ss wört";
    }
    void writeThenRead() {
        QFETCH(QString, server);
        QFETCH(QString, user);
        QFETCH(QString, password);
        korvo::WebspaceAccounts accounts;
        accounts[1] = {server, user, password};
        accounts[2] = {QStringLiteral("ftp.third.org"), QStringLiteral("u3"), QString()};
        korvo::writeWebspaceAccounts(*m_folder, accounts);

        QCOMPARE(readAll(path(korvo::WebspaceServerFile)),
                 "\r\n" + server.toUtf8() + "\r\nftp.third.org\r\n");
        QCOMPARE(readAll(path(korvo::WebspaceUserFile)), "\r\n" + user.toUtf8() + "\r\nu3\r\n");
        const QList<QByteArray> passwordLines =
            readAll(path(korvo::WebspacePasswordFile)).split('\n');
        QCOMPARE(passwordLines.size(), 4);
        QCOMPARE(passwordLines[0], QByteArray("\r"));
        QVERIFY(passwordLines[1].endsWith('\r'));
        const QString stored = QString::fromUtf8(passwordLines[1].chopped(1));
        QVERIFY(korvo::isProtectedSecret(stored));
        QVERIFY(!stored.contains(password));
        QCOMPARE(passwordLines[2], QByteArray("\r"));
        QCOMPARE(passwordLines[3], QByteArray());

        QCOMPARE(korvo::readWebspaceAccounts(*m_folder), accounts);
    }

    void shortFilesGiveEmptyRows() {
        writeRaw(path(korvo::WebspaceServerFile), "ftp.one.de\r\nftp.two.de\r\n");
        writeRaw(path(korvo::WebspaceUserFile), "only-one");
        writeRaw(path(korvo::WebspacePasswordFile), "");
        const korvo::WebspaceAccounts accounts = korvo::readWebspaceAccounts(*m_folder);
        QCOMPARE(accounts[0], (korvo::WebspaceAccount{QStringLiteral("ftp.one.de"),
                                                      QStringLiteral("only-one"), QString()}));
        QCOMPARE(accounts[1], (korvo::WebspaceAccount{QStringLiteral("ftp.two.de"), QString(),
                                                      QString()}));
        QCOMPARE(accounts[2], korvo::WebspaceAccount{});
    }

    void legacyClearPasswordReadAndRewrittenProtected() {
        writeRaw(path(korvo::WebspaceServerFile), "ftp.old.de\r\n\r\n\r\n");
        writeRaw(path(korvo::WebspaceUserFile), "alt\r\n\r\n\r\n");
        writeRaw(path(korvo::WebspacePasswordFile), "klartext1\r\n\r\n\r\n");
        korvo::WebspaceAccounts accounts = korvo::readWebspaceAccounts(*m_folder);
        QCOMPARE(accounts[0].password, QStringLiteral("klartext1"));

        korvo::writeWebspaceAccounts(*m_folder, accounts);
        const QByteArray bytes = readAll(path(korvo::WebspacePasswordFile));
        QVERIFY(!bytes.contains("klartext1"));
        QVERIFY(korvo::isProtectedSecret(QString::fromUtf8(bytes.left(bytes.indexOf('\r')))));
        QCOMPARE(korvo::readWebspaceAccounts(*m_folder)[0].password, QStringLiteral("klartext1"));
    }

    void missingFileRaisesFileNotFound() {
        korvo::createMissingWebspaceAccountFiles(*m_folder);
        QVERIFY(QFile::remove(path(korvo::WebspaceUserFile)));
        try {
            korvo::readWebspaceAccounts(*m_folder);
            QFAIL("no error for a missing account file");
        } catch (const korvo::FileError& e) {
            QCOMPARE(e.code(), korvo::FileError::FileNotFound);
            QCOMPARE(e.text(), QStringLiteral("Datei nicht gefunden"));
        }
    }

    void failedWriteLeavesLaterFilesAlone() {
        writeRaw(path(korvo::WebspaceServerFile), "old-server\r\n");
        writeRaw(path(korvo::WebspacePasswordFile), "old-pass\r\n");
        // A folder where the user file belongs cannot be replaced by a file, even by root.
        QVERIFY(QDir().mkpath(path(korvo::WebspaceUserFile) + QStringLiteral("/blocker")));
        korvo::WebspaceAccounts accounts;
        accounts[0] = {QStringLiteral("new-server"), QStringLiteral("new-user"),
                       QStringLiteral("new-pass")};
        QVERIFY_THROWS_EXCEPTION(korvo::FileError,
                                 korvo::writeWebspaceAccounts(*m_folder, accounts));
        QCOMPARE(readAll(path(korvo::WebspaceServerFile)), QByteArray("new-server\r\n\r\n\r\n"));
        QCOMPARE(readAll(path(korvo::WebspacePasswordFile)), QByteArray("old-pass\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestWebspaceAccounts)
#include "test_webspace_accounts.moc"
