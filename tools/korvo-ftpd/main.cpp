// korvo-ftpd: the FTP server component with a plain policy from the command line, for tests,
// fuzzing corpora and benchmarks.
#include "ftpd/ftp_server.h"
#include "ftpd/ftp_server_events.h"
#include "platform/secrets.h"
#include "platform/timing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

using korvo::ftpd::FtpAuthAnswer;
using korvo::ftpd::FtpAuthResult;
using korvo::ftpd::FtpConnectionInfo;
using korvo::ftpd::FtpPathCommand;

struct Rights {
    bool read = true;
    bool write = true;
    bool mkdir = true;
};

class PlainPolicy : public korvo::ftpd::FtpServerEvents {
public:
    QString home;
    bool anonymous = false;
    QString user;
    QString password;
    QString digest;
    Rights rights;

    void authenticate(const FtpConnectionInfo&, const QString& userName, const QString& pass,
                      FtpAuthAnswer answer) override {
        if (anonymous &&
            (userName == QLatin1String("anonymous") || userName == QLatin1String("ftp"))) {
            answer.answer(FtpAuthResult::admit(home));
            return;
        }
        if (user.isEmpty() || userName != user) {
            answer.answer(FtpAuthResult::refuse());
            return;
        }
        if (!digest.isEmpty()) {
            answer.answer(FtpAuthResult::verifyDigest(digest, home));
            return;
        }
        answer.answer(sameText(pass, password) ? FtpAuthResult::admit(home)
                                               : FtpAuthResult::refuse());
    }
    bool validateGet(const FtpConnectionInfo&, const QString&) override { return rights.read; }
    bool validatePut(const FtpConnectionInfo&, const QString&) override { return rights.write; }
    bool validateDele(const FtpConnectionInfo&, const QString&) override { return rights.write; }
    bool makeDirectory(const FtpConnectionInfo&, const QString&) override { return rights.mkdir; }
    bool validateRmd(const FtpConnectionInfo&, const QString&) override { return rights.write; }
    bool validateRnFr(const FtpConnectionInfo&, const QString&) override { return rights.write; }
    bool validateRnTo(const FtpConnectionInfo&, const QString&) override { return rights.write; }
    bool validatePathCommand(const FtpConnectionInfo&, FtpPathCommand command,
                             const QString&) override {
        return command == FtpPathCommand::SetTime ? rights.write : rights.read;
    }

private:
    static bool sameText(const QString& a, const QString& b) {
        const QByteArray x = a.toUtf8();
        const QByteArray y = b.toUtf8();
        unsigned char diff = x.size() == y.size() ? 0 : 1;
        for (qsizetype i = 0; i < x.size() && i < y.size(); ++i)
            diff |= static_cast<unsigned char>(x[i] ^ y[i]);
        return diff == 0;
    }
};

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

int usageError(const QString& message) {
    std::fprintf(stderr, "korvo-ftpd: %s\n", qPrintable(message));
    std::fprintf(stderr,
                 "usage: korvo-ftpd --home DIR [--port N] [--bind ADDR] [--anonymous]\n"
                 "                  [--user NAME (--password PW | --password-hash HASH)]\n"
                 "                  [--rights rwm] [--time-scale F]\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption homeOption(QStringLiteral("home"), QStringLiteral("Home folder."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: any)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption bindOption(QStringLiteral("bind"), QStringLiteral("Listen address."),
                                        QStringLiteral("ADDR"), QStringLiteral("0.0.0.0"));
    const QCommandLineOption anonymousOption(QStringLiteral("anonymous"),
                                             QStringLiteral("Admit anonymous and ftp."));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("Account name."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption passwordOption(
        QStringLiteral("password"), QStringLiteral("Account password."), QStringLiteral("PW"));
    const QCommandLineOption hashOption(QStringLiteral("password-hash"),
                                        QStringLiteral("Account password digest ($argon2id$...)."),
                                        QStringLiteral("HASH"));
    const QCommandLineOption rightsOption(QStringLiteral("rights"),
                                          QStringLiteral("r read, w write, m mkdir."),
                                          QStringLiteral("rwm"), QStringLiteral("rwm"));
    const QCommandLineOption scaleOption(QStringLiteral("time-scale"),
                                         QStringLiteral("Scales every time-out (tests only)."),
                                         QStringLiteral("F"));
    parser.addOptions({homeOption, portOption, bindOption, anonymousOption, userOption,
                       passwordOption, hashOption, rightsOption, scaleOption});
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    PlainPolicy policy;
    if (!parser.isSet(homeOption))
        return usageError(QStringLiteral("--home is required"));
    policy.home = QDir(parser.value(homeOption)).absolutePath();
    if (!QFileInfo(policy.home).isDir())
        return usageError(QStringLiteral("--home %1 is not a folder").arg(policy.home));
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return usageError(QStringLiteral("--port needs a number from 0 to 65535"));
    // "::" listens on IPv6 and IPv4 together, as users of other servers expect.
    const QHostAddress bind = parser.value(bindOption) == QLatin1String("::")
                                  ? QHostAddress(QHostAddress::Any)
                                  : QHostAddress(parser.value(bindOption));
    if (bind.isNull())
        return usageError(QStringLiteral("--bind needs an IP address"));
    policy.anonymous = parser.isSet(anonymousOption);
    if (parser.isSet(userOption)) {
        policy.user = parser.value(userOption);
        if (parser.isSet(passwordOption) == parser.isSet(hashOption))
            return usageError(QStringLiteral("--user needs one of --password, --password-hash"));
        policy.password = parser.value(passwordOption);
        policy.digest = parser.value(hashOption);
        if (parser.isSet(hashOption) && !korvo::isPasswordDigest(policy.digest))
            return usageError(QStringLiteral("--password-hash is no $argon2id$ digest"));
    } else if (parser.isSet(passwordOption) || parser.isSet(hashOption)) {
        return usageError(QStringLiteral("--password needs --user"));
    }
    const QString rights = parser.value(rightsOption);
    for (QChar c : rights) {
        if (c != u'r' && c != u'w' && c != u'm')
            return usageError(QStringLiteral("--rights takes the letters r, w and m"));
    }
    policy.rights = {rights.contains(u'r'), rights.contains(u'w'), rights.contains(u'm')};
    if (parser.isSet(scaleOption)) {
        const double scale = parser.value(scaleOption).toDouble(&ok);
        if (!ok || scale <= 0)
            return usageError(QStringLiteral("--time-scale needs a positive number"));
        korvo::timing::setScaleForTests(scale);
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    korvo::ftpd::FtpServer server(&policy);
    if (!server.listen(bind, quint16(port))) {
        std::fprintf(stderr, "korvo-ftpd: cannot listen on %s port %u: %s\n",
                     qPrintable(bind.toString()), port, qPrintable(server.errorString()));
        return 1;
    }
    std::printf("korvo-ftpd listening on %u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    const int result = app.exec();
    server.close();
    server.disconnectAll();
    return result;
}
