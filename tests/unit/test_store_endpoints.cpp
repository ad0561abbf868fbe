// Built-in outside services and their overrides under HKLM\Software\Korvo\Endpoints.

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "platform/config_store.h"
#include "platform/endpoints.h"

using korvo::ConfigStore;
using korvo::Endpoint;

class TestStoreEndpoints : public QObject {
    Q_OBJECT

private:
    // Shared by all tests, so overrides written by one test stay in the store file for the next.
    QTemporaryDir m_dir;
    QString storeFile() const { return m_dir.filePath(QStringLiteral("Korvo.db")); }

    // Opens the Endpoints key, creating it when missing, and writes the value under the endpoint's
    // name. The store object goes out of scope when the function returns.
    void setOverride(Endpoint e, const QString& value) {
        ConfigStore store(storeFile());
        QVERIFY(store.openKey(QString::fromLatin1(korvo::EndpointsKey), true));
        store.writeString(korvo::endpointName(e), value);
    }

private slots:
    void defaults_data() {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");  // what the default must end with, "" for any
        // endsWith with an empty path always holds, so those rows check only the name and the host
        // rule.
        QTest::newRow("standard echo") << Endpoint::StandardEchoUrl << "StandardEchoUrl"
                                       << "/ip.php";
        QTest::newRow("alternative echo") << Endpoint::AlternativeEchoUrl << "AlternativeEchoUrl"
                                          << "/cgi-bin/ip.cgi?NURIP";
        QTest::newRow("dyndns host") << Endpoint::DynDnsHost << "DynDnsHost"
                                     << "";
        QTest::newRow("dyndns zone") << Endpoint::DynDnsZone << "DynDnsZone"
                                     << "";
        QTest::newRow("admin referer") << Endpoint::DynDnsAdminReferer << "DynDnsAdminReferer"
                                       << "/ua/do.php";
        QTest::newRow("redirect service")
            << Endpoint::RedirectServiceDomain << "RedirectServiceDomain"
            << "";
        QTest::newRow("update host") << Endpoint::UpdateHost << "UpdateHost"
                                     << "";
        QTest::newRow("maker site") << Endpoint::MakerSite << "MakerSite"
                                    << "";
        QTest::newRow("contact") << Endpoint::ContactAddress << "ContactAddress"
                                 << "";
        QTest::newRow("product page") << Endpoint::ProductPage << "ProductPage"
                                      << "";
    }
    void defaults() {
        QFETCH(Endpoint, endpoint);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(korvo::endpointName(endpoint), name);
        // Values containing :// are taken as URLs and their host is checked. Others keep the part
        // after the last @, so a mail address gives its domain and a bare host or zone stays
        // whole.
        QString value = korvo::endpointDefault(endpoint);
        QVERIFY(value.endsWith(path));
        // Only the reserved example domain: no default reaches a real service.
        QString host = value.contains(QLatin1String("://")) ? QUrl(value).host()
                                                            : value.section(QLatin1Char('@'), -1);
        QVERIFY2(host.endsWith(QLatin1String("korvo.example")), qPrintable(value));
        QCOMPARE(korvo::endpoint(storeFile(), endpoint), value);  // no store file yet
    }

    void zoneStartsWithADot() {
        QVERIFY(korvo::endpointDefault(Endpoint::DynDnsZone).startsWith(QLatin1Char('.')));
    }

    void overrideIsReadWhenUsed() {
        const QString fake = QStringLiteral("http://127.0.0.1:18080");
        setOverride(Endpoint::UpdateHost, fake);
        QCOMPARE(korvo::endpoint(storeFile(), Endpoint::UpdateHost), fake);
        // Other endpoints keep their defaults while UpdateHost is overridden.
        QCOMPARE(korvo::endpoint(storeFile(), Endpoint::DynDnsHost),
                 korvo::endpointDefault(Endpoint::DynDnsHost));

        setOverride(Endpoint::UpdateHost, QStringLiteral("updates.example.org"));
        // A second write replaces the first, and the next call sees it at once.
        QCOMPARE(korvo::endpoint(storeFile(), Endpoint::UpdateHost),
                 QStringLiteral("updates.example.org"));

        setOverride(Endpoint::UpdateHost, QString());  // empty counts as missing
        QCOMPARE(korvo::endpoint(storeFile(), Endpoint::UpdateHost),
                 korvo::endpointDefault(Endpoint::UpdateHost));
    }

    void overrideNameIgnoresCase() {
        ConfigStore store(storeFile());
        // The key path and value name differ in case from EndpointsKey and endpointName, and must
        // still match.
        QVERIFY(store.openKey(QStringLiteral("\\SOFTWARE\\KORVO\\ENDPOINTS"), true));
        store.writeString(QStringLiteral("standardechourl"), QStringLiteral("http://me/ip.php"));
        QCOMPARE(korvo::endpoint(storeFile(), Endpoint::StandardEchoUrl),
                 QStringLiteral("http://me/ip.php"));
    }

    void readingCreatesNoKey() {
        QTemporaryDir dir;
        QString file = dir.filePath(QStringLiteral("Korvo.db"));
        ConfigStore store(file);
        // Only the parent key is created; endpoint must read the missing Endpoints key without
        // making it.
        QVERIFY(store.openKey(QStringLiteral("\\Software\\Korvo"), true));
        korvo::endpoint(file, Endpoint::MakerSite);
        QVERIFY(!store.keyExists(QString::fromLatin1(korvo::EndpointsKey)));
    }

    void baseUrl_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare host") << "update.korvo.example"
                                   << "http://update.korvo.example";
        QTest::newRow("host and port url") << "http://127.0.0.1:18080"
                                           << "http://127.0.0.1:18080";
        QTest::newRow("trailing slash") << "http://127.0.0.1:18080/"
                                        << "http://127.0.0.1:18080";
        QTest::newRow("bare host with slash") << "dyn.example.org/"
                                              << "http://dyn.example.org";
        QTest::newRow("blanks around") << " host.example "
                                       << "http://host.example";
        QTest::newRow("https kept") << "https://secure.example"
                                    << "https://secure.example";
    }
    void baseUrl() {
        QFETCH(QString, setting);
        QFETCH(QString, expected);
        QCOMPARE(korvo::baseUrl(setting), expected);
    }
};

QTEST_GUILESS_MAIN(TestStoreEndpoints)
#include "test_store_endpoints.moc"
