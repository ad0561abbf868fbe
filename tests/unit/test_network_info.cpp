/*
 * Checks the network helpers against other views of the same machine. LocalAddressList must list
 * the IPv4 addresses of up, non-loopback interfaces in the order Qt's interface list gives them,
 * and as the ip command shows them. hasDefaultRoute is fed route tables built as text rows, and
 * IsOnline must agree with the default routes that ip lists. The tests that run ip skip when it is
 * not found in the usual system folders. Apart from the route table rows, results depend on the
 * live network setup, so each check compares against that setup rather than against fixed values.
 */
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "platform/network_info.h"

using namespace korvo;

namespace {
// Header row in the column layout of the Linux /proc/net/route table; the header-only row below
// expects hasDefaultRoute to skip it.
const QString RouteHeader =
    u"Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"_qs;

// Builds one tab-separated route row with a fixed gateway and zero counters, giving the same
// eleven columns as the header; only interface, destination, flags and mask vary between test
// rows.
QString route(const QString& iface, const QString& dest, const QString& flags,
              const QString& mask) {
    return iface + u"\t"_qs + dest + u"\t010200C0\t"_qs + flags + u"\t0\t0\t0\t"_qs + mask +
           u"\t0\t0\t0\n"_qs;
}
}  // namespace

class TestNetworkInfo : public QObject {
    Q_OBJECT

private slots:
    void addressesAreIpv4UpAndNotLoopback() {
        const QStringList list = LocalAddressList();
        for (const QString& address : list) {
            QHostAddress parsed(address);
            QCOMPARE(parsed.protocol(), QAbstractSocket::IPv4Protocol);
            QVERIFY2(!address.startsWith(u"127."_qs), qPrintable(address));
            // Comparing with the reparsed text requires the canonical dotted form, so padded or
            // otherwise unusual spellings fail here.
            QCOMPARE(parsed.toString(), address);
        }
    }

    // Qt reads the interfaces its own way (netlink): the same addresses in the same order.
    void matchesQtInterfaceList() {
        QStringList expected;
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            if (!(iface.flags() & QNetworkInterface::IsUp) ||
                (iface.flags() & QNetworkInterface::IsLoopBack)) {
                continue;
            }
            // An up interface may carry several addresses; each IPv4 one that is not loopback is
            // listed, in entry order.
            for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol &&
                    !entry.ip().isLoopback()) {
                    expected.append(entry.ip().toString());
                }
            }
        }
        QCOMPARE(LocalAddressList(), expected);
    }

    void matchesIpCommand() {
        const QString ip = QStandardPaths::findExecutable(
            u"ip"_qs, {u"/usr/sbin"_qs, u"/sbin"_qs, u"/usr/bin"_qs});
        if (ip.isEmpty()) {
            QSKIP("ip (iproute2) is not installed");
        }
        QProcess p;
        p.start(ip, {u"-4"_qs, u"-o"_qs, u"addr"_qs, u"show"_qs, u"up"_qs});
        QVERIFY(p.waitForFinished(10000));
        QStringList expected;
        const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            // "2: eth0    inet 192.0.2.2/24 brd ... scope global eth0"
            const QList<QByteArray> fields = line.simplified().split(' ');
            const qsizetype inet = fields.indexOf("inet");
            // Lines without a value after inet are skipped, including the empty piece after the
            // final newline, and so is any line whose interface field is lo.
            if (inet < 0 || inet + 1 >= fields.size() || fields.value(1) == "lo") {
                continue;
            }
            const QString address = QString::fromLatin1(fields[inet + 1].split('/').first());
            // Loopback addresses on interfaces other than lo are left out too, matching the 127.
            // rule of the first test.
            if (!address.startsWith(u"127."_qs)) {
                expected.append(address);
            }
        }
        QCOMPARE(LocalAddressList(), expected);
    }

    void defaultRoute_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<bool>("online");
        // The online rows use destination 00000000 with flags 0003 or 0001 on an interface other
        // than lo. The same destination with flags 0002, or on lo, is expected offline.
        QTest::newRow("default via eth0")
            << RouteHeader + route(u"eth0"_qs, u"00000000"_qs, u"0003"_qs, u"00000000"_qs) << true;
        QTest::newRow("only a local net")
            << RouteHeader + route(u"eth0"_qs, u"000200C0"_qs, u"0001"_qs, u"00FFFFFF"_qs) << false;
        QTest::newRow("default via lo only")
            << RouteHeader + route(u"lo"_qs, u"00000000"_qs, u"0001"_qs, u"00000000"_qs) << false;
        QTest::newRow("default route down")
            << RouteHeader + route(u"wlan0"_qs, u"00000000"_qs, u"0002"_qs, u"00000000"_qs)
            << false;
        // The qualifying route comes second, so hasDefaultRoute has to look past a first row that
        // does not qualify.
        QTest::newRow("default after others")
            << RouteHeader + route(u"eth0"_qs, u"000200C0"_qs, u"0001"_qs, u"00FFFFFF"_qs) +
                   route(u"ppp0"_qs, u"00000000"_qs, u"0001"_qs, u"00000000"_qs)
            << true;
        QTest::newRow("header only") << RouteHeader << false;
        // An empty table, like one with only the header, means no default route.
        QTest::newRow("empty") << QString() << false;
    }
    void defaultRoute() {
        QFETCH(QString, table);
        QFETCH(bool, online);
        QCOMPARE(hasDefaultRoute(table), online);
    }

    void isOnlineMatchesIpRoute() {
        const QString ip = QStandardPaths::findExecutable(
            u"ip"_qs, {u"/usr/sbin"_qs, u"/sbin"_qs, u"/usr/bin"_qs});
        if (ip.isEmpty()) {
            QSKIP("ip (iproute2) is not installed");
        }
        QProcess p;
        p.start(ip, {u"-4"_qs, u"route"_qs, u"show"_qs, u"default"_qs});
        QVERIFY(p.waitForFinished(10000));
        bool expected = false;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            // Any one qualifying line makes the expectation true: it must start with default, must
            // not go out through lo and must not be marked linkdown.
            expected |= line.startsWith("default") && !line.contains(" dev lo ") &&
                        !line.contains(" linkdown");
        }
        QCOMPARE(IsOnline(), expected);
    }
};

QTEST_GUILESS_MAIN(TestNetworkInfo)
#include "test_network_info.moc"
