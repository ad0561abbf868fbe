/*
 * Reports local IPv4 addresses from getifaddrs, and online state from the kernel routing table.
 * LocalAddressList keeps IPv4 entries that are up and not loopback, formatted with inet_ntop.
 * IsOnline reads /proc/net/route and hands the text to hasDefaultRoute. If getifaddrs fails, the
 * address list is empty; if the file cannot be opened, the result is false.
 */
#include "platform/network_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QFile>
#include <cstring>

namespace korvo {

QStringList LocalAddressList() {
    QStringList addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries without an address, such as some tunnel interfaces, and all non-IPv4 families
        // are skipped.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        in_addr address{};
        std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                    sizeof address);
        // Any 127.x.x.x address is also dropped, even on an interface that lacks the loopback
        // flag.
        if ((ntohl(address.s_addr) >> 24) == 127) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address, text, sizeof text)) {
            addresses.append(QString::fromLatin1(text));
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

bool hasDefaultRoute(const QString& procNetRoute) {
    constexpr uint RouteUp = 0x1;  // RTF_UP
    const QStringList lines = procNetRoute.split(QLatin1Char('\n'));
    for (qsizetype i = 1; i < lines.size(); ++i) {  // the first line names the columns
        const QStringList fields = lines[i].split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        // Lines with fewer than eight fields, such as the empty line after the final newline, are
        // skipped.
        if (fields.size() < 8) {
            continue;
        }
        const QString iface = fields[0].trimmed();
        bool ok = false;
        // Flags are hexadecimal; "0003" has the up bit set and passes this test.
        const uint flags = fields[3].trimmed().toUInt(&ok, 16);
        // Column 1 is the destination and column 7 the mask. An eth0 line with flags "0003",
        // destination "00000000" and mask "00000000" returns true; the same line on "lo" does not.
        if (ok && (flags & RouteUp) && fields[1].trimmed() == QLatin1String("00000000") &&
            fields[7].trimmed() == QLatin1String("00000000") && iface != QLatin1String("lo")) {
            return true;
        }
    }
    return false;
}

bool IsOnline() {
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly)) {
        return false;
    }
    return hasDefaultRoute(QString::fromLatin1(routes.readAll()));
}

}  // namespace korvo
