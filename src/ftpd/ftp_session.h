#pragma once

#include "ftpd/ftp_command_parser.h"
#include "ftpd/ftp_path_jail.h"
#include "ftpd/ftp_server_events.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace korvo::ftpd {

class FtpServer;
class FtpDataTransfer;

// One control connection: reads command lines, runs them one after the other and writes the
// replies. Commands before log-in and after it are separate tables; every path goes through
// the connection's FtpPathJail.
class FtpSession : public QObject {
    Q_OBJECT
public:
    FtpSession(FtpServer* server, quint64 id, QObject* parent);
    ~FtpSession() override;

    bool start(qintptr socketDescriptor);
    // Closes the connection at once, without a reply.
    void terminate();

    const FtpConnectionInfo& info() const { return m_info; }

    // From FtpAuthAnswer.
    void authenticationAnswered(quint64 attempt, const FtpAuthResult& result);

signals:
    void ended();

private:
    using Handler = void (FtpSession::*)(const QByteArray& argument);
    struct CommandEntry {
        const char* verb;
        Handler handler;
    };
    static const CommandEntry s_anyStateCommands[];
    static const CommandEntry s_loggedInCommands[];
    static Handler findHandler(const CommandEntry* table, const QByteArray& verb);

    enum class Wait { None, Authentication, LoginDelay, Checksum, Closing };

    void readControl();
    void processInput();
    void processCommands();
    void execute(const FtpLine& line);
    bool runsDuringTransfer(const QByteArray& verb) const;

    void reply(int code, const QString& text);
    void reply(int code, QLatin1StringView text) { reply(code, QString(text)); }
    void replyMultiline(int code, const QStringList& lines, const QString& last);
    void closeWithReply(int code, const QString& text);
    void restartIdleTimer();
    void idleTimedOut();
    void finishSession();

    // Path helpers: the jail, then the owner's answer.
    QString resolvePath(const QByteArray& argument) const;
    bool confined(const QString& path) const;
    // Inside the home and allowed by the owner for a command that has no event of its own.
    bool mayUse(const QString& path, FtpPathCommand command) const;
    // The argument resolved to a local path, or "" after a 501 reply saying what is missing.
    QString argumentPath(const QByteArray& argument, const QString& missing);

    void loginAdmitted(const QString& home);
    void loginRefused();

    bool prepareDataEndpoint(struct FtpDataEndpoint* endpoint);
    void startTransfer(int fileFd, qint64 offset, bool receive,
                       std::function<QByteArray()> produce);
    void transferFinished(const QByteArray& replyLine);
    void clearDataEndpoint();
    void closePassiveListener();

    // Commands that work in any state.
    void cmdUser(const QByteArray& argument);
    void cmdPass(const QByteArray& argument);
    void cmdAcct(const QByteArray& argument);
    void cmdQuit(const QByteArray& argument);
    void cmdSyst(const QByteArray& argument);
    void cmdFeat(const QByteArray& argument);
    void cmdHelp(const QByteArray& argument);
    void cmdNoop(const QByteArray& argument);
    void cmdOpts(const QByteArray& argument);
    // Commands that need a log-in.
    void cmdCwd(const QByteArray& argument);
    void cmdCdup(const QByteArray& argument);
    void cmdPwd(const QByteArray& argument);
    void cmdList(const QByteArray& argument);
    void cmdNlst(const QByteArray& argument);
    void cmdMlsd(const QByteArray& argument);
    void cmdMlst(const QByteArray& argument);
    void cmdSize(const QByteArray& argument);
    void cmdMdtm(const QByteArray& argument);
    void cmdMfmt(const QByteArray& argument);
    void cmdRetr(const QByteArray& argument);
    void cmdStor(const QByteArray& argument);
    void cmdStou(const QByteArray& argument);
    void cmdAppe(const QByteArray& argument);
    void cmdRest(const QByteArray& argument);
    void cmdDele(const QByteArray& argument);
    void cmdMkd(const QByteArray& argument);
    void cmdRmd(const QByteArray& argument);
    void cmdRnfr(const QByteArray& argument);
    void cmdRnto(const QByteArray& argument);
    void cmdType(const QByteArray& argument);
    void cmdMode(const QByteArray& argument);
    void cmdStru(const QByteArray& argument);
    void cmdPort(const QByteArray& argument);
    void cmdEprt(const QByteArray& argument);
    void cmdPasv(const QByteArray& argument);
    void cmdEpsv(const QByteArray& argument);
    void cmdAbor(const QByteArray& argument);
    void cmdStat(const QByteArray& argument);
    void cmdAllo(const QByteArray& argument);
    void cmdXcrc(const QByteArray& argument);
    void cmdXmd5(const QByteArray& argument);
    void cmdHash(const QByteArray& argument);

    void listing(const QByteArray& argument, int style);
    void store(const QByteArray& argument, bool append);
    bool setActiveTarget(const HostPort& target);
    bool openPassive(quint16* port);
    void checksum(const QByteArray& argument, int kind);

    FtpServer* m_server;
    QTcpSocket* m_socket = nullptr;
    FtpLineReader m_reader;
    FtpConnectionInfo m_info;
    FtpPathJail m_jail;
    QString m_cwd;  // no trailing slash, except "/"
    bool m_ended = false;

    bool m_userGiven = false;
    QString m_password;  // only while its digest is being checked
    int m_failedLogins = 0;
    quint64 m_authAttempt = 0;
    Wait m_wait = Wait::None;

    QTimer m_idleTimer;
    QElapsedTimer m_idleClock;
    QTimer m_delayTimer;

    bool m_ascii = false;
    qint64 m_restOffset = 0;
    QString m_renameFrom;

    // The passive listener stays open for the session's later transfers: binding a new port
    // per file costs more than the transfer once the port range fills with TIME_WAIT.
    int m_passiveFd = -1;
    quint16 m_passivePort = 0;
    bool m_passiveArmed = false;  // PASV/EPSV given and not yet used by a transfer
    bool m_activeSet = false;
    QHostAddress m_activeAddress;
    quint16 m_activePort = 0;
    QHostAddress m_peer;
    QHostAddress m_local;

    QPointer<FtpDataTransfer> m_transfer;
    bool m_abortRequested = false;
    bool m_quitRequested = false;
};

}  // namespace korvo::ftpd
