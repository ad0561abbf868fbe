/*
 * Runs one FTP control connection. It reads command lines and dispatches each verb through two
 * tables. It keeps the log-in state, the current directory and the data endpoint, and hands file
 * data and listings to FtpDataTransfer. Commands run strictly one at a time: m_wait and m_transfer
 * pause the input loop while a log-in answer, a log-in delay, a checksum thread or a transfer is
 * pending, and each completion resumes processInput. Every client path goes through resolvePath
 * and then confined, which asks FtpPathJail by real location, before the owner's FtpServerEvents
 * hook may refuse it further. finishSession runs once, tells the owner and emits ended, so the
 * server can delete the session.
 */
#include "ftpd/ftp_session.h"

#include "ftpd/ftp_data_transfer.h"
#include "ftpd/ftp_listing.h"
#include "ftpd/ftp_reply_codes.h"
#include "ftpd/ftp_server.h"
#include "platform/timing.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QTimeZone>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace korvo::ftpd {

namespace {

// The twelfth refused log-in on one connection closes it with 421 instead of answering 530.
constexpr int MaxFailedLogins = 12;
// The first four refusals are answered at once. From the fifth on, the answer waits
// min(FtpLoginDelayMaxMs, 2000 × failures) ms, so the fifth waits 10000 ms unless the cap is
// lower.
constexpr int FailedLoginsAnsweredAtOnce = 4;
constexpr int LoginDelayPerFailureMs = 2000;
// Each read takes at most 16 KiB, and the socket buffers at most 64 KiB. A client that keeps
// sending while a command waits is then held back by TCP flow control.
constexpr int ControlReadChunk = 16 * 1024;
constexpr qint64 ControlReadBufferBytes = 64 * 1024;
// A client that sends commands but never reads the replies stops being read at this point.
constexpr qint64 MaxUnsentReplyBytes = 256 * 1024;
// STOU gives up with 553 after this many candidate names that already exist.
constexpr int UniqueNameAttempts = 100;

// Selects the digest in checksum(). Sha256 also drops the start/end arguments and changes the
// wording of the reply.
enum ChecksumKind { Crc32, Md5, Sha256 };

// An IPv4-mapped IPv6 address becomes plain IPv4, so PORT/EPRT targets, the peer and the local
// address compare in one form. Any other address is returned unchanged.
QHostAddress plainAddress(const QHostAddress& address) {
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(v4);
    return address;
}

// Doubles each embedded quote and wraps the result in quotes, so a directory named a"b comes out
// as "a""b".
QString quoted(const QString& path) {
    QString q = path;
    q.replace(u'"', QLatin1String("\"\""));
    return u'"' + q + u'"';
}

// Arguments are decoded as UTF-8; invalid byte sequences turn into replacement characters.
QString argText(const QByteArray& argument) {
    return QString::fromUtf8(argument);
}

// Table-driven CRC-32 whose table is built once, on first use. The inversion on entry and exit
// lets calls chain: crc32Update(crc32Update(0, a), b) equals the CRC of a followed by b. An empty
// input from 0 gives 0.
quint32 crc32Update(quint32 crc, const char* data, qint64 size) {
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Sets only the modification time: UTIME_OMIT keeps the access time, and flag 0 follows a final
// symbolic link. The milliseconds are split into seconds and nanoseconds, so 1500 ms gives tv_sec
// 1 and tv_nsec 500000000. On failure it returns false with errno set.
bool setModificationTime(const QString& path, const QDateTime& time) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    const qint64 ms = time.toMSecsSinceEpoch();
    times[1].tv_sec = ms / 1000;
    times[1].tv_nsec = (ms % 1000) * 1000000;
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

}  // namespace

// The QPointer turns null when the session is destroyed, so an answer given after that does
// nothing.
FtpAuthAnswer::FtpAuthAnswer(FtpSession* session, quint64 attempt)
    : m_session(session), m_attempt(attempt) {}

// The session itself drops answers for a stale attempt or for a session no longer waiting.
void FtpAuthAnswer::answer(const FtpAuthResult& result) const {
    if (m_session)
        m_session->authenticationAnswered(m_attempt, result);
}

// clang-format off
const FtpSession::CommandEntry FtpSession::s_anyStateCommands[] = {
    {"USER", &FtpSession::cmdUser}, {"PASS", &FtpSession::cmdPass},
    {"ACCT", &FtpSession::cmdAcct}, {"QUIT", &FtpSession::cmdQuit},
    {"SYST", &FtpSession::cmdSyst}, {"FEAT", &FtpSession::cmdFeat},
    {"HELP", &FtpSession::cmdHelp}, {"NOOP", &FtpSession::cmdNoop},
    {"OPTS", &FtpSession::cmdOpts}, {nullptr, nullptr},
};

// Verbs in this table need a log-in. Each X-prefixed alias maps to the same handler as its plain
// form. Both tables end with a null verb, where findHandler and cmdHelp stop.
const FtpSession::CommandEntry FtpSession::s_loggedInCommands[] = {
    {"CWD", &FtpSession::cmdCwd},   {"XCWD", &FtpSession::cmdCwd},
    {"CDUP", &FtpSession::cmdCdup}, {"XCUP", &FtpSession::cmdCdup},
    {"PWD", &FtpSession::cmdPwd},   {"XPWD", &FtpSession::cmdPwd},
    {"LIST", &FtpSession::cmdList}, {"NLST", &FtpSession::cmdNlst},
    {"MLSD", &FtpSession::cmdMlsd}, {"MLST", &FtpSession::cmdMlst},
    {"SIZE", &FtpSession::cmdSize}, {"MDTM", &FtpSession::cmdMdtm},
    {"MFMT", &FtpSession::cmdMfmt}, {"RETR", &FtpSession::cmdRetr},
    {"STOR", &FtpSession::cmdStor}, {"STOU", &FtpSession::cmdStou},
    {"APPE", &FtpSession::cmdAppe}, {"REST", &FtpSession::cmdRest},
    {"DELE", &FtpSession::cmdDele}, {"MKD", &FtpSession::cmdMkd},
    {"XMKD", &FtpSession::cmdMkd},  {"RMD", &FtpSession::cmdRmd},
    {"XRMD", &FtpSession::cmdRmd},  {"RNFR", &FtpSession::cmdRnfr},
    {"RNTO", &FtpSession::cmdRnto}, {"TYPE", &FtpSession::cmdType},
    {"MODE", &FtpSession::cmdMode}, {"STRU", &FtpSession::cmdStru},
    {"PORT", &FtpSession::cmdPort}, {"EPRT", &FtpSession::cmdEprt},
    {"PASV", &FtpSession::cmdPasv}, {"EPSV", &FtpSession::cmdEpsv},
    {"ABOR", &FtpSession::cmdAbor}, {"STAT", &FtpSession::cmdStat},
    {"ALLO", &FtpSession::cmdAllo}, {"XCRC", &FtpSession::cmdXcrc},
    {"XMD5", &FtpSession::cmdXmd5}, {"HASH", &FtpSession::cmdHash},
    {nullptr, nullptr},
};
// clang-format on

FtpSession::Handler FtpSession::findHandler(const CommandEntry* table, const QByteArray& verb) {
    // A linear, exact and case-sensitive comparison, so a verb matches only when it arrives in the
    // tables' upper case.
    for (const CommandEntry* entry = table; entry->verb; ++entry) {
        if (verb == entry->verb)
            return entry->handler;
    }
    return nullptr;
}

// Only the timers are set up here; the socket comes with start(). The delay timer gets its slot
// anew on each use in loginRefused.
FtpSession::FtpSession(FtpServer* server, quint64 id, QObject* parent)
    : QObject(parent), m_server(server) {
    m_info.id = id;
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &FtpSession::idleTimedOut);
    m_delayTimer.setSingleShot(true);
}

// Also covers a session destroyed without finishSession: a running transfer is aborted and the
// passive socket closed.
FtpSession::~FtpSession() {
    if (m_transfer)
        m_transfer->abort();
    closePassiveListener();
}

// Adopts the accepted descriptor. On failure it closes the descriptor, marks the session ended and
// emits ended on a later loop turn rather than inside start, so the server still removes and
// deletes the session.
bool FtpSession::start(qintptr socketDescriptor) {
    m_socket = new QTcpSocket(this);
    if (!m_socket->setSocketDescriptor(socketDescriptor)) {
        ::close(int(socketDescriptor));
        m_ended = true;
        QMetaObject::invokeMethod(this, &FtpSession::ended, Qt::QueuedConnection);
        return false;
    }
    // Bounded: while a command waits, the kernel holds what the client sends next.
    m_socket->setReadBufferSize(ControlReadBufferBytes);
    // Replies go out at once instead of waiting for the client's delayed acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Stored in plain form. m_peer is the only address PORT/EPRT may name. m_local decides PASV
    // versus EPSV and is where the passive socket binds.
    m_peer = plainAddress(m_socket->peerAddress());
    m_local = plainAddress(m_socket->localAddress());
    m_info.peerAddress = m_peer;
    m_info.peerIp = m_peer.toString();
    connect(m_socket, &QTcpSocket::readyRead, this, &FtpSession::processInput);
    // processCommands stops reading while more than MaxUnsentReplyBytes wait to be sent. Once the
    // client drains the replies back under that limit, input is processed again.
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_socket->bytesToWrite() <= MaxUnsentReplyBytes)
            processInput();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &FtpSession::finishSession);
    // A remote close is left to the disconnected signal. Other errors end the session directly,
    // and finishSession ignores any second call.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            finishSession();
    });

    if (FtpServerEvents* events = m_server->events())
        events->clientConnected(m_info);
    reply(code::Ready, text::Greeting);
    restartIdleTimer();
    return true;
}

// The abort drops any queued output at once. finishSession guards against running twice, so a
// disconnected signal from the abort does no harm.
void FtpSession::terminate() {
    if (m_socket)
        m_socket->abort();
    finishSession();
}

// m_ended also silences reply() and stops the input loop. The password is wiped here in case an
// authentication was still pending.
void FtpSession::finishSession() {
    if (m_ended)
        return;
    m_ended = true;
    m_idleTimer.stop();
    m_delayTimer.stop();
    m_password.clear();
    if (m_transfer)
        m_transfer->abort();
    clearDataEndpoint();
    closePassiveListener();
    if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    if (FtpServerEvents* events = m_server->events())
        events->clientDisconnected(m_info);
    emit ended();
}

// CR and LF inside the text become spaces, so a path or user name cannot inject a reply line of
// its own. Nothing is written once the session has ended.
void FtpSession::reply(int code, const QString& text) {
    if (m_ended || !m_socket)
        return;
    QString line = text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    m_socket->write(QByteArray::number(code) + ' ' + line.toUtf8() + "\r\n");
}

// Sends "code-first line", then every other line indented by one space, then "code last" through
// reply(). With an empty list only the final line goes out.
void FtpSession::replyMultiline(int code, const QStringList& lines, const QString& last) {
    if (m_ended || !m_socket)
        return;
    QByteArray out;
    bool first = true;
    for (QString line : lines) {
        line.replace(u'\r', u' ').replace(u'\n', u' ');
        if (first) {
            out += QByteArray::number(code) + '-' + line.toUtf8() + "\r\n";
            first = false;
        } else {
            // A continuation line starting with digits could be taken for the last line.
            out += ' ' + line.toUtf8() + "\r\n";
        }
    }
    m_socket->write(out);
    reply(code, last);
}

// Wait::Closing stops command processing and idle restarts. disconnectFromHost lets the queued
// reply leave first, and the session then ends through the disconnected signal.
void FtpSession::closeWithReply(int code, const QString& text) {
    reply(code, text);
    m_wait = Wait::Closing;
    m_idleTimer.stop();
    if (m_transfer)
        m_transfer->abort();
    if (m_socket)
        m_socket->disconnectFromHost();  // sends what is queued, then closes
}

// The idle clock runs only while the session waits for a command or a log-in answer. A transfer,
// checksum or log-in delay keeps it stopped, and so does closing. Logged-in sessions use
// FtpSessionIdleMs, the others FtpLoginIdleMs.
void FtpSession::restartIdleTimer() {
    if (m_ended || m_wait == Wait::Closing)
        return;
    // An owner that never answers a log-in leaves the connection to its idle time-out.
    if (m_transfer || (m_wait != Wait::None && m_wait != Wait::Authentication)) {
        m_idleTimer.stop();
        return;
    }
    m_idleClock.start();
    m_idleTimer.start(
        timing::scaled(m_info.loggedIn ? timing::FtpSessionIdleMs : timing::FtpLoginIdleMs));
}

// Repeats restartIdleTimer's condition, so a time-out that fires after a transfer or checksum
// began does nothing.
void FtpSession::idleTimedOut() {
    if (m_transfer || (m_wait != Wait::None && m_wait != Wait::Authentication))
        return;
    m_password.clear();
    // The nominal time-out, or more when the loop was held up (never a test's scaled figure).
    const int nominal =
        (m_info.loggedIn ? timing::FtpSessionIdleMs : timing::FtpLoginIdleMs) / 1000;
    // m_idleClock measures the real wait, so a blocked event loop reports more than the nominal
    // figure: a nominal 60 with 75 s elapsed reports 75.
    const int secs = std::max(nominal, int(m_idleClock.elapsed() / 1000));
    closeWithReply(code::ServiceNotAvailable, QString(text::TimedOut).arg(secs));
}

// Reads in 16 KiB chunks only until the reader holds one complete line or the socket is empty.
// Unread bytes stay in the bounded socket buffer instead of piling up in the reader.
void FtpSession::readControl() {
    while (!m_reader.hasLine() && m_socket && m_socket->bytesAvailable() > 0)
        m_reader.append(m_socket->read(ControlReadChunk));
}

void FtpSession::processInput() {
    processCommands();
    // Replies leave now, not one turn of the event loop later.
    if (m_socket && m_socket->bytesToWrite() > 0)
        m_socket->flush();
}

// Executes complete lines one after another while nothing is pending. It stops, leaving input
// unread, when replies back up, when no full line is there, or when a transfer runs and the next
// line may not run during it. A handler that sets m_wait ends the loop after its own command.
void FtpSession::processCommands() {
    while (!m_ended && m_wait == Wait::None) {
        if (m_socket->bytesToWrite() > MaxUnsentReplyBytes)
            return;  // bytesWritten brings us back
        readControl();
        if (!m_reader.hasLine())
            return;
        if (m_transfer) {
            // While data moves, only the commands about the transfer run; the rest wait.
            const FtpLine* peek = m_reader.peek();
            // Over-long lines are let through even during a transfer, so they get their 500 at
            // once instead of blocking the queue.
            if (!peek->tooLong && !runsDuringTransfer(parseFtpCommand(peek->text).verb))
                return;
        }
        const std::optional<FtpLine> line = m_reader.next();
        execute(*line);
    }
}

// Only these four verbs run while a transfer is active; any other line waits in the reader.
bool FtpSession::runsDuringTransfer(const QByteArray& verb) const {
    return verb == "ABOR" || verb == "STAT" || verb == "NOOP" || verb == "QUIT";
}

// Order of checks: over-long line, unparsable or blank line, rename chain, log-in state, unknown
// verb, then the handler.
void FtpSession::execute(const FtpLine& line) {
    if (line.tooLong) {
        // SECURITY: an over-long line is refused whole; its bytes never reach a handler.
        reply(code::Unrecognised, text::LineTooLong);
        restartIdleTimer();
        return;
    }
    const FtpCommand command = parseFtpCommand(line.text);
    // A valid parse with no verb and blank text is an empty line, ignored silently. Anything else
    // without a verb gets 500.
    if (command.verb.isEmpty()) {
        if (!command.valid || !line.text.trimmed().isEmpty())
            reply(code::Unrecognised, QStringLiteral("Command not understood."));
        restartIdleTimer();
        return;
    }
    // Any command other than RNTO cancels a pending RNFR, so the two must be consecutive.
    if (command.verb != "RNTO")
        m_renameFrom.clear();

    // Log-in verbs are looked up first. A verb found only in the logged-in table gets 530 before
    // log-in, while an unknown verb gets 500 in any state.
    Handler handler = findHandler(s_anyStateCommands, command.verb);
    if (!handler) {
        handler = findHandler(s_loggedInCommands, command.verb);
        if (handler && !m_info.loggedIn) {
            reply(code::NotLoggedIn, text::PleaseLogin);
            restartIdleTimer();
            return;
        }
    }
    if (!handler) {
        reply(
            code::Unrecognised,
            QStringLiteral("'%1': command not understood.").arg(QString::fromLatin1(command.verb)));
        restartIdleTimer();
        return;
    }
    (this->*handler)(command.argument);
    // Runs after every handler. restartIdleTimer itself keeps the timer stopped when the handler
    // began a transfer, checksum or delay.
    restartIdleTimer();
}

// ---- paths ----

QString FtpSession::resolvePath(const QByteArray& argument) const {
    // Relative to m_cwd. An empty or NUL-containing argument yields an empty path, which the
    // callers check for.
    return FtpPathJail::resolve(m_cwd, argText(argument));
}

// An empty path is never inside, so a resolve failure can never pass as confined.
bool FtpSession::confined(const QString& path) const {
    // SECURITY: every path a client names passes this check before anything touches it.
    return !path.isEmpty() && m_jail.isInside(path);
}

// Replies 501 with the given text when the argument names no path; the caller then only has to
// return on an empty result.
QString FtpSession::argumentPath(const QByteArray& argument, const QString& missing) {
    const QString path = resolvePath(argument);
    if (path.isEmpty())
        reply(code::BadArguments, missing);
    return path;
}

// For commands without an event of their own. The jail decides first, and the owner's
// validatePathCommand is asked only about confined paths. Without an owner, confinement alone
// decides.
bool FtpSession::mayUse(const QString& path, FtpPathCommand command) const {
    FtpServerEvents* events = m_server->events();
    return confined(path) && (!events || events->validatePathCommand(m_info, command, path));
}

// ---- log-in ----

void FtpSession::cmdUser(const QByteArray& argument) {
    // A new USER resets the restart offset and arms PASS. It leaves m_info.loggedIn as it was
    // until a PASS is refused.
    const QString name = argText(argument).trimmed();
    if (name.isEmpty()) {
        reply(code::BadArguments, QStringLiteral("USER needs a user name."));
        return;
    }
    m_info.userName = name;
    m_userGiven = true;
    m_restOffset = 0;
    reply(code::NeedPassword, QStringLiteral("Password required for %1.").arg(name));
}

// PASS consumes the pending USER; with no owner the log-in is refused outright. Otherwise the
// session waits under a new attempt number and holds the password only until the answer arrives.
// If authenticate already answered within the call, the wait has ended or the attempt moved on,
// and the password is wiped at once.
void FtpSession::cmdPass(const QByteArray& argument) {
    if (!m_userGiven) {
        reply(code::BadSequence, QStringLiteral("Login with USER first."));
        return;
    }
    m_userGiven = false;
    FtpServerEvents* events = m_server->events();
    if (!events) {
        loginRefused();
        return;
    }
    m_wait = Wait::Authentication;
    const quint64 attempt = ++m_authAttempt;
    m_password = argText(argument).trimmed();
    events->authenticate(m_info, m_info.userName, m_password, FtpAuthAnswer(this, attempt));
    if (m_wait != Wait::Authentication || attempt != m_authAttempt)
        m_password.clear();
}

// Ignored when the session has ended, the attempt is stale or nothing waits. Incrementing
// m_authAttempt makes any further answer for this attempt stale. Admit logs in directly.
// VerifyDigest hands a copy of the password to the digest pool and clears the session's copy.
// Anything else is refused.
void FtpSession::authenticationAnswered(quint64 attempt, const FtpAuthResult& result) {
    if (m_ended || attempt != m_authAttempt || m_wait != Wait::Authentication)
        return;
    ++m_authAttempt;  // only the first answer counts
    if (result.kind == FtpAuthResult::Kind::Admit) {
        m_password.clear();
        loginAdmitted(result.home);
    } else if (result.kind == FtpAuthResult::Kind::VerifyDigest) {
        const QString password = m_password;
        m_password.clear();
        const QString home = result.home;
        // Delivered with this session as the connection's context, and the callback checks again
        // whether the session still waits, since it may have ended or started closing meanwhile.
        m_server->verifyPassword(this, result.digest, password, [this, home](bool matches) {
            if (m_ended || m_wait != Wait::Authentication)
                return;
            if (matches)
                loginAdmitted(home);
            else
                loginRefused();
        });
        return;
    } else {
        m_password.clear();
        loginRefused();
    }
}

// A jail built from an empty or relative home holds nothing, so every path check then fails and
// the cwd falls back to "/". Input that arrived during the wait is resumed on the next loop turn.
void FtpSession::loginAdmitted(const QString& home) {
    m_jail = FtpPathJail(home);
    m_info.loggedIn = true;
    m_info.home = m_jail.home().isEmpty() ? QString() : FtpPathJail::asDirectory(m_jail.home());
    m_cwd = m_jail.home().isEmpty() ? QStringLiteral("/") : m_jail.home();
    m_info.currentDirectory = FtpPathJail::asDirectory(m_cwd);
    m_wait = Wait::None;
    reply(code::LoggedIn, QString(text::UserLoggedIn).arg(m_info.userName));
    restartIdleTimer();
    QMetaObject::invokeMethod(this, &FtpSession::processInput, Qt::QueuedConnection);
}

// A refusal drops any earlier log-in and its jail before the failure is counted.
void FtpSession::loginRefused() {
    m_info.loggedIn = false;
    m_info.home.clear();
    m_jail = FtpPathJail();
    ++m_failedLogins;
    const int failures = m_failedLogins;
    // failures is captured by value, so a delayed answer uses the count from this refusal.
    const auto answer = [this, failures] {
        if (m_ended)
            return;
        m_wait = Wait::None;
        if (failures >= MaxFailedLogins) {
            closeWithReply(code::ServiceNotAvailable, text::ConnectionNotAllowed);
            return;
        }
        reply(code::NotLoggedIn, text::LoginIncorrect);
        restartIdleTimer();
        QMetaObject::invokeMethod(this, &FtpSession::processInput, Qt::QueuedConnection);
    };
    if (failures <= FailedLoginsAnsweredAtOnce) {
        answer();
        return;
    }
    // Slows a password guesser down without holding up anyone else.
    m_wait = Wait::LoginDelay;
    m_idleTimer.stop();
    // With 2000 ms per failure, the seventh refusal waits 14000 ms, or FtpLoginDelayMaxMs if that
    // is smaller.
    const int delayMs = std::min(timing::FtpLoginDelayMaxMs, LoginDelayPerFailureMs * failures);
    // Removes the previous refusal's connection, so only this answer fires on time-out.
    m_delayTimer.disconnect();
    connect(&m_delayTimer, &QTimer::timeout, this, answer);
    m_delayTimer.start(timing::scaled(delayMs));
}

void FtpSession::cmdAcct(const QByteArray&) {
    reply(code::NotImplemented, QStringLiteral("ACCT not implemented."));
}

// QUIT during a transfer is only remembered. transferFinished then sends the transfer's reply, the
// 221, and closes.
void FtpSession::cmdQuit(const QByteArray&) {
    if (m_transfer) {
        // The transfer ends as usual (an upload's last bytes may still be on their way).
        m_quitRequested = true;
        return;
    }
    closeWithReply(code::Goodbye, QStringLiteral("Goodbye."));
}

void FtpSession::cmdSyst(const QByteArray&) {
    reply(code::SystemType, QStringLiteral("UNIX Type: L8"));
}

// replyMultiline indents every line after the first, giving the space-prefixed feature lines
// clients expect.
void FtpSession::cmdFeat(const QByteArray&) {
    replyMultiline(code::SystemStatus,
                   {QStringLiteral("Features:"), QStringLiteral("EPRT"), QStringLiteral("EPSV"),
                    QStringLiteral("HASH SHA-256*"), QStringLiteral("MDTM"), QStringLiteral("MFMT"),
                    QStringLiteral("MLST type*;size*;modify*;perm*;"), QStringLiteral("PASV"),
                    QStringLiteral("REST STREAM"), QStringLiteral("SIZE"), QStringLiteral("TVFS"),
                    QStringLiteral("XCRC"), QStringLiteral("XMD5")},
                   QStringLiteral("End"));
}

// Lists every verb of both tables, including those that need a log-in, sorted, eight to a line.
void FtpSession::cmdHelp(const QByteArray&) {
    QStringList lines{QStringLiteral("The following commands are recognized:")};
    QStringList verbs;
    for (const CommandEntry* entry = s_anyStateCommands; entry->verb; ++entry)
        verbs << QLatin1String(entry->verb);
    for (const CommandEntry* entry = s_loggedInCommands; entry->verb; ++entry)
        verbs << QLatin1String(entry->verb);
    std::sort(verbs.begin(), verbs.end());
    for (qsizetype i = 0; i < verbs.size(); i += 8) lines << verbs.mid(i, 8).join(u' ');
    replyMultiline(code::Help, lines, QStringLiteral("Help OK."));
}

void FtpSession::cmdNoop(const QByteArray&) {
    reply(code::Ok, QStringLiteral("NOOP command successful."));
}

// Any argument starting with MLST gets the same reply naming the four facts that formatFacts
// always emits.
void FtpSession::cmdOpts(const QByteArray& argument) {
    const QByteArray upper = argument.trimmed().toUpper();
    if (upper.startsWith("MLST")) {
        reply(code::Ok, QStringLiteral("MLST OPTS type;size;modify;perm;"));
        return;
    }
    reply(code::BadArguments, QStringLiteral("Option not understood."));
}

// ---- directories ----

void FtpSession::cmdCwd(const QByteArray& argument) {
    // The owner sees the path in directory form, ending with '/'.
    const QString path = argumentPath(argument, QStringLiteral("CWD needs a directory."));
    if (path.isEmpty())
        return;
    FtpServerEvents* events = m_server->events();
    // SECURITY: confinement first; the owner can only narrow it further.
    if (!confined(path) ||
        (events && !events->changeDirectory(m_info, FtpPathJail::asDirectory(path)))) {
        reply(code::BadArguments, QString(text::CwdFailed).arg(text::NoPermission));
        return;
    }
    // A change into a missing folder or a file would be reported as done, and clients that
    // probe with CWD (mirroring tools) would then take files for folders.
    if (!QFileInfo(path).isDir()) {
        reply(code::FileUnavailable, QStringLiteral("'%1': no such directory.").arg(path));
        return;
    }
    // m_cwd keeps the jail's form without a trailing slash; m_info carries the slashed form for
    // the owner.
    m_cwd = path;
    m_info.currentDirectory = FtpPathJail::asDirectory(path);
    reply(code::FileActionOk,
          QStringLiteral("CWD command successful. %1 is current directory.").arg(quoted(path)));
}

// ".." from the home itself resolves outside it and is refused with 501, unless the home is "/".
void FtpSession::cmdCdup(const QByteArray&) {
    cmdCwd("..");
}

void FtpSession::cmdPwd(const QByteArray&) {
    reply(code::PathCreated, QStringLiteral("%1 is current directory.").arg(quoted(m_cwd)));
}

// Created with mode 0777, so the process umask alone limits the permissions. EEXIST gets its own
// wording; other errors report the system's message.
void FtpSession::cmdMkd(const QByteArray& argument) {
    const QString path = argumentPath(argument, QStringLiteral("MKD needs a directory name."));
    if (path.isEmpty())
        return;
    FtpServerEvents* events = m_server->events();
    if (!confined(path) ||
        (events && !events->makeDirectory(m_info, FtpPathJail::asDirectory(path)))) {
        reply(code::FileUnavailable, QString(text::CannotCreateDirectory).arg(path));
        return;
    }
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        const QString why = errno == EEXIST ? QStringLiteral("file or directory already exists.")
                                            : QString::fromLocal8Bit(std::strerror(errno));
        reply(code::FileUnavailable, QStringLiteral("'%1': %2").arg(path, why));
        return;
    }
    reply(code::PathCreated, QStringLiteral("%1 directory created.").arg(quoted(path)));
}

// rmdir removes only empty directories, so a non-empty one fails with the system's message.
void FtpSession::cmdRmd(const QByteArray& argument) {
    const QString path = argumentPath(argument, QStringLiteral("RMD needs a directory name."));
    if (path.isEmpty())
        return;
    FtpServerEvents* events = m_server->events();
    // SECURITY: the home itself is never removed, whatever the owner allows.
    if (!confined(path) || path == m_jail.home() ||
        (events && !events->validateRmd(m_info, FtpPathJail::asDirectory(path)))) {
        reply(code::Unrecognised, text::CannotRemoveDirectory);
        return;
    }
    if (::rmdir(QFile::encodeName(path).constData()) != 0) {
        reply(code::FileUnavailable,
              QStringLiteral("'%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    reply(code::FileActionOk, QStringLiteral("RMD command successful."));
}

// ---- files ----

void FtpSession::cmdDele(const QByteArray& argument) {
    // lstat keeps directories away from unlink. A symbolic link to a directory is not a directory
    // to lstat, so the link itself is removed.
    const QString path = argumentPath(argument, QStringLiteral("DELE needs a file name."));
    if (path.isEmpty())
        return;
    FtpServerEvents* events = m_server->events();
    if (!confined(path) || (events && !events->validateDele(m_info, path))) {
        reply(code::FileUnavailable, text::CannotDelete);
        return;
    }
    struct stat st;
    const QByteArray local = QFile::encodeName(path);
    if (::lstat(local.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        reply(code::FileUnavailable, QStringLiteral("'%1': is a directory.").arg(path));
        return;
    }
    if (::unlink(local.constData()) != 0) {
        const QString why = errno == ENOENT ? QStringLiteral("no such file.")
                                            : QString::fromLocal8Bit(std::strerror(errno));
        reply(code::FileUnavailable, QStringLiteral("'%1': %2").arg(path, why));
        return;
    }
    reply(code::FileActionOk, QStringLiteral("File '%1' deleted.").arg(path));
}

// Neither the home nor anything outside it may be renamed. lstat checks that the name exists
// without following a final link.
void FtpSession::cmdRnfr(const QByteArray& argument) {
    const QString path = argumentPath(argument, QStringLiteral("RNFR needs a name."));
    if (path.isEmpty())
        return;
    FtpServerEvents* events = m_server->events();
    if (!confined(path) || path == m_jail.home() ||
        (events && !events->validateRnFr(m_info, path))) {
        reply(code::Unrecognised, text::CannotRnfr);
        return;
    }
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        reply(code::FileUnavailable, QStringLiteral("'%1': no such file or directory.").arg(path));
        return;
    }
    m_renameFrom = path;
    reply(code::PendingFurtherInfo, QStringLiteral("File exists, ready for destination name."));
}

// The pending source is taken and cleared first, so a refused or failed RNTO needs a fresh RNFR.
// The target is checked like any path, but the source was checked at RNFR.
void FtpSession::cmdRnto(const QByteArray& argument) {
    const QString from = m_renameFrom;
    m_renameFrom.clear();
    if (from.isEmpty()) {
        reply(code::BadSequence, QStringLiteral("Bad sequence of commands: RNFR first."));
        return;
    }
    const QString path = argumentPath(argument, QStringLiteral("RNTO needs a name."));
    if (path.isEmpty())
        return;
    FtpServerEvents* events = m_server->events();
    if (!confined(path) || path == m_jail.home() ||
        (events && !events->validateRnTo(m_info, path))) {
        reply(code::Unrecognised, text::CannotRnto);
        return;
    }
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(path).constData()) != 0) {
        reply(code::FileUnavailable,
              QStringLiteral("'%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    reply(code::FileActionOk, QStringLiteral("File '%1' renamed to '%2'.").arg(from, path));
}

// Reports the size on disk whatever TYPE is set; only plain files qualify.
void FtpSession::cmdSize(const QByteArray& argument) {
    const QString path = argumentPath(argument, QStringLiteral("SIZE needs a file name."));
    if (path.isEmpty())
        return;
    if (!mayUse(path, FtpPathCommand::Info)) {
        reply(code::FileUnavailable, QStringLiteral("Permission denied."));
        return;
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        reply(code::FileUnavailable, QStringLiteral("'%1': not a plain file.").arg(path));
        return;
    }
    reply(code::FileStatus, QString::number(info.size()));
}

void FtpSession::cmdMdtm(const QByteArray& argument) {
    // "MDTM YYYYMMDDHHMMSS path" sets the time, as MFMT does.
    const qsizetype space = argument.indexOf(' ');
    // Fourteen characters then a space, or a fractional time with its dot at index 14, makes this
    // a set-time request handed whole to MFMT. If those leading characters do not parse as a time,
    // the whole argument is a path to query.
    if (space == 14 || (space > 15 && argument[14] == '.')) {
        if (parseFtpTime(argument.left(space))) {
            cmdMfmt(argument);
            return;
        }
    }
    const QString path = argumentPath(argument, QStringLiteral("MDTM needs a file name."));
    if (path.isEmpty())
        return;
    if (!mayUse(path, FtpPathCommand::Info)) {
        reply(code::FileUnavailable, QStringLiteral("Permission denied."));
        return;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        reply(code::FileUnavailable, QStringLiteral("'%1': no such file or directory.").arg(path));
        return;
    }
    reply(code::FileStatus, QString::fromLatin1(formatFtpTime(info.lastModified().toUTC())));
}

// Splits at the first space: the time before it, the path after it, spaces in the path allowed. A
// missing space, a bad time or an empty path all get the syntax reply.
void FtpSession::cmdMfmt(const QByteArray& argument) {
    const qsizetype space = argument.indexOf(' ');
    const std::optional<QDateTime> time =
        space > 0 ? parseFtpTime(argument.left(space)) : std::nullopt;
    const QString path = space > 0 ? resolvePath(argument.mid(space + 1)) : QString();
    if (!time || path.isEmpty()) {
        reply(code::BadArguments, QStringLiteral("Syntax: MFMT YYYYMMDDHHMMSS path"));
        return;
    }
    if (!mayUse(path, FtpPathCommand::SetTime)) {
        reply(code::FileUnavailable, QStringLiteral("Permission denied."));
        return;
    }
    if (!setModificationTime(path, *time)) {
        reply(code::FileUnavailable,
              QStringLiteral("'%1': %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    reply(code::FileStatus,
          QStringLiteral("Modify=%1; %2").arg(QString::fromLatin1(formatFtpTime(*time)), path));
}

// Without an argument it describes the current directory. Unlike MLSD it answers on the control
// connection, with one fact line carrying the full local path.
void FtpSession::cmdMlst(const QByteArray& argument) {
    const QString path = argument.trimmed().isEmpty() ? m_cwd : resolvePath(argument);
    if (path.isEmpty() || !mayUse(path, FtpPathCommand::Info)) {
        reply(code::FileUnavailable, QStringLiteral("Permission denied."));
        return;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        reply(code::FileUnavailable, QStringLiteral("'%1': no such file or directory.").arg(path));
        return;
    }
    replyMultiline(code::FileActionOk,
                   {QStringLiteral("Listing %1").arg(path),
                    QString::fromUtf8(formatFacts(info)) + u' ' + path},
                   QStringLiteral("End"));
}

// The offset counts for the next RETR or STOR only. RETR, STOR, APPE, STOU and USER all reset it
// to 0, even when they fail.
void FtpSession::cmdRest(const QByteArray& argument) {
    const std::optional<qint64> offset = parseRestOffset(argument);
    if (!offset) {
        reply(code::BadArguments, QStringLiteral("REST needs a number of bytes."));
        return;
    }
    m_restOffset = *offset;
    reply(code::PendingFurtherInfo,
          QStringLiteral("Restarting at %1. Send STORE or RETRIEVE.").arg(*offset));
}

void FtpSession::cmdType(const QByteArray& argument) {
    const std::optional<char> type = parseTypeArgument(argument);
    if (!type) {
        reply(code::BadArguments, QStringLiteral("TYPE needs A or I."));
        return;
    }
    if (*type != 'A' && *type != 'I') {
        reply(code::ParameterNotImplemented,
              QStringLiteral("Type %1 not implemented.").arg(QLatin1Char(*type)));
        return;
    }
    m_ascii = *type == 'A';
    reply(code::Ok, QStringLiteral("Type set to %1.").arg(QLatin1Char(*type)));
}

// Only stream mode exists; the letter is matched case-insensitively.
void FtpSession::cmdMode(const QByteArray& argument) {
    const QString mode = argText(argument).trimmed();
    if (mode.isEmpty()) {
        reply(code::BadArguments, QStringLiteral("MODE needs an argument."));
        return;
    }
    if (mode.compare(QLatin1String("S"), Qt::CaseInsensitive) == 0) {
        reply(code::Ok, QStringLiteral("Mode set to S."));
        return;
    }
    reply(code::NotImplemented, QString(text::ModeNotSupported).arg(mode));
}

void FtpSession::cmdStru(const QByteArray& argument) {
    const QByteArray stru = argument.trimmed().toUpper();
    if (stru == "F")
        reply(code::Ok, QStringLiteral("Structure set to F."));
    else if (stru == "R" || stru == "P")
        reply(code::ParameterNotImplemented, QStringLiteral("Only STRU F is supported."));
    else
        reply(code::BadArguments, QStringLiteral("STRU needs F."));
}

void FtpSession::cmdAllo(const QByteArray&) {
    reply(code::NotNeeded, QStringLiteral("ALLO command ignored."));
}

// Without an argument it reports the session and may run during a transfer. With a path it lists
// on the control connection, and that is refused while a transfer runs.
void FtpSession::cmdStat(const QByteArray& argument) {
    if (argument.trimmed().isEmpty()) {
        QStringList lines{QStringLiteral("Korvo FTP server status:"),
                          QStringLiteral("Connected to %1").arg(m_info.peerIp)};
        if (m_info.loggedIn)
            lines << QStringLiteral("Logged in as %1").arg(m_info.userName);
        lines << QStringLiteral("TYPE: %1, STRUcture: File, MODE: Stream")
                     .arg(m_ascii ? QStringLiteral("ASCII") : QStringLiteral("BINARY"));
        if (m_transfer)
            lines << QStringLiteral("Transfer in progress: %1 bytes")
                         .arg(m_transfer->bytesTransferred());
        replyMultiline(code::SystemStatus, lines, QStringLiteral("End of status"));
        return;
    }
    if (m_transfer) {
        reply(code::BadSequence, QStringLiteral("STAT with a path waits for the transfer."));
        return;
    }
    const QString path = resolvePath(stripListOptions(argument));
    if (path.isEmpty() || !mayUse(path, FtpPathCommand::List)) {
        reply(code::FileUnavailable, QStringLiteral("Permission denied."));
        return;
    }
    // Built on this thread, unlike LIST. Each line is split at LF and trimmed, which drops its CR.
    const QByteArray listing = buildListing(path, ListingStyle::Long);
    QStringList lines{QStringLiteral("Status of %1:").arg(path)};
    for (const QByteArray& line : listing.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << QString::fromUtf8(line.trimmed());
    }
    replyMultiline(code::FileStatus, lines, QStringLiteral("End of status"));
}

// ---- data connections ----

void FtpSession::clearDataEndpoint() {
    // Forgets the chosen endpoint but leaves the passive socket open for a later PASV or EPSV.
    m_passiveArmed = false;
    m_activeSet = false;
}

void FtpSession::closePassiveListener() {
    m_passiveArmed = false;
    if (m_passiveFd >= 0) {
        ::close(m_passiveFd);
        m_passiveFd = -1;
    }
}

// Equality is checked on plain forms, so a mapped IPv6 PORT target matching an IPv4 peer is
// accepted. Setting an active target also drops any armed passive endpoint.
bool FtpSession::setActiveTarget(const HostPort& target) {
    // SECURITY: data goes only to the client's own address, never to a third host (FTP bounce).
    if (plainAddress(target.address) != m_peer)
        return false;
    clearDataEndpoint();
    m_activeSet = true;
    m_activeAddress = m_peer;
    m_activePort = target.port;
    return true;
}

void FtpSession::cmdPort(const QByteArray& argument) {
    const std::optional<HostPort> target = parsePortArgument(argument);
    if (!target) {
        reply(code::BadArguments, QStringLiteral("Invalid PORT argument."));
        return;
    }
    if (!setActiveTarget(*target)) {
        reply(code::BadArguments, QStringLiteral("PORT refused: not the client's address."));
        return;
    }
    reply(code::Ok, QStringLiteral("PORT command successful."));
}

void FtpSession::cmdEprt(const QByteArray& argument) {
    const std::optional<HostPort> target = parseEprtArgument(argument);
    if (!target) {
        reply(code::BadArguments, QStringLiteral("Invalid EPRT argument."));
        return;
    }
    if (!setActiveTarget(*target)) {
        reply(code::BadArguments, QStringLiteral("EPRT refused: not the client's address."));
        return;
    }
    reply(code::Ok, QStringLiteral("EPRT command successful."));
}

// A session keeps one passive socket and offers its port again on later calls; only the first call
// binds. It binds to the control connection's local address with port 0, and getsockname reads
// back the port the system chose.
bool FtpSession::openPassive(quint16* port) {
    clearDataEndpoint();
    if (m_passiveFd >= 0) {
        // Connections still waiting belong to an earlier PASV that was never used: the
        // client's next one must not be served to them.
        while (true) {
            // Non-blocking accept drains the waiting connections until it fails, normally when
            // none are left.
            const int stale = ::accept4(m_passiveFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (stale < 0)
                break;
            ::close(stale);
        }
        *port = m_passivePort;
        m_passiveArmed = true;
        return true;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (m_local.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(m_local.toIPv4Address());
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        const Q_IPV6ADDR a = m_local.toIPv6Address();
        std::memcpy(&in6->sin6_addr, a.c, 16);
        length = sizeof(sockaddr_in6);
    }
    // Non-blocking: the event loop may look for a waiting connection without waiting.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A small backlog suffices for the one data connection expected per transfer.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    *port = address.ss_family == AF_INET
                ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    m_passiveFd = fd;
    m_passivePort = *port;
    m_passiveArmed = true;
    return true;
}

// PASV can only describe an IPv4 address, so an IPv6 control connection is told to use EPSV. The
// address sent is the one the client reached the server on.
void FtpSession::cmdPasv(const QByteArray&) {
    quint16 port = 0;
    if (m_local.protocol() != QAbstractSocket::IPv4Protocol) {
        reply(code::CannotOpenData, QStringLiteral("PASV needs IPv4; use EPSV."));
        return;
    }
    if (!openPassive(&port)) {
        reply(code::CannotOpenData, QStringLiteral("Can't open passive connection."));
        return;
    }
    reply(code::EnteringPassive,
          QStringLiteral("Entering Passive Mode (%1).")
              .arg(QString::fromLatin1(formatPortArgument(m_local.toIPv4Address(), port))));
}

// EPSV ALL is acknowledged without changing any state. A protocol argument must match the control
// connection's family (1 for IPv4, 2 for IPv6); otherwise 522 names the one to use. The reply
// carries only the port, as in (|||50123|).
void FtpSession::cmdEpsv(const QByteArray& argument) {
    const QByteArray arg = argument.trimmed().toUpper();
    if (arg == "ALL") {
        reply(code::Ok, QStringLiteral("EPSV ALL ok."));
        return;
    }
    const bool v4 = m_local.protocol() == QAbstractSocket::IPv4Protocol;
    if (!arg.isEmpty() && arg != (v4 ? "1" : "2")) {
        reply(522, QStringLiteral("Network protocol not supported, use (%1)").arg(v4 ? 1 : 2));
        return;
    }
    quint16 port = 0;
    if (!openPassive(&port)) {
        reply(code::CannotOpenData, QStringLiteral("Can't open passive connection."));
        return;
    }
    reply(code::EnteringExtendedPassive,
          QStringLiteral("Entering Extended Passive Mode (|||%1|)").arg(port));
}

// Consumes the endpoint, so each transfer needs a fresh PASV/EPSV or PORT/EPRT; at most one of the
// two is set. The transfer gets a duplicate of the passive descriptor, because the session keeps
// its own for reuse, plus the client's address as allowedPeer. Returns false when nothing is armed
// or the duplicate fails.
bool FtpSession::prepareDataEndpoint(FtpDataEndpoint* endpoint) {
    if (m_passiveArmed) {
        // The transfer owns a duplicate, so the session may end while it still waits.
        endpoint->passiveListener = ::fcntl(m_passiveFd, F_DUPFD_CLOEXEC, 0);
        endpoint->allowedPeer = m_peer;
        m_passiveArmed = false;
        return endpoint->passiveListener >= 0;
    }
    if (m_activeSet) {
        endpoint->activeAddress = m_activeAddress;
        endpoint->activePort = m_activePort;
        endpoint->localAddress = m_local;
        m_activeSet = false;
        return true;
    }
    return false;
}

// fileFd -1 with produce means a listing whose text the callback builds. When sendSmallFileNow
// returns reply bytes, the job finished within this call and no transfer object is kept. Otherwise
// m_transfer pauses command processing until finished, and its threads are registered with the
// server.
void FtpSession::startTransfer(int fileFd, qint64 offset, bool receive,
                               std::function<QByteArray()> produce) {
    FtpDataTransfer::Job job;
    job.direction =
        receive ? FtpDataTransfer::Direction::Receive : FtpDataTransfer::Direction::Send;
    job.fileFd = fileFd;
    job.offset = offset;
    // Listings never get ASCII conversion; file data does under TYPE A.
    job.ascii = m_ascii && fileFd >= 0;
    job.produce = std::move(produce);
    job.stallMs = timing::scaled(timing::FtpTransferStallMs);
    job.stallSeconds = timing::FtpTransferStallMs / 1000;
    prepareDataEndpoint(&job.endpoint);
    m_abortRequested = false;
    if (const std::optional<QByteArray> done = FtpDataTransfer::sendSmallFileNow(&job)) {
        // Done within this command: the input loop that runs it goes on by itself.
        if (m_socket)
            m_socket->write(*done);
        restartIdleTimer();
        return;
    }
    m_transfer = FtpDataTransfer::create(std::move(job));
    connect(m_transfer, &FtpDataTransfer::finished, this, &FtpSession::transferFinished);
    m_transfer->start(m_server->transferPool(),
                      [this](QThread* thread) { m_server->trackThread(thread); });
    m_idleTimer.stop();
}

// Writes the transfer's own reply line first, then 226 for a pending ABOR, then 221 and close for
// a pending QUIT. Otherwise the waiting commands resume on the next loop turn.
void FtpSession::transferFinished(const QByteArray& replyLine) {
    m_transfer = nullptr;
    if (m_ended)
        return;
    if (m_socket)
        m_socket->write(replyLine);
    if (m_abortRequested) {
        m_abortRequested = false;
        reply(code::TransferComplete, QStringLiteral("ABOR command successful."));
    }
    if (m_quitRequested) {
        closeWithReply(code::Goodbye, QStringLiteral("Goodbye."));
        return;
    }
    restartIdleTimer();
    QMetaObject::invokeMethod(this, &FtpSession::processInput, Qt::QueuedConnection);
}

// With a transfer, its 226 follows the transfer's own reply in transferFinished. Without one, any
// prepared endpoint is dropped and 225 answers.
void FtpSession::cmdAbor(const QByteArray&) {
    if (m_transfer) {
        m_abortRequested = true;
        m_transfer->abort();
        return;
    }
    clearDataEndpoint();
    reply(code::DataOpenNoTransfer, QStringLiteral("No transfer to abort."));
}

// The REST offset is taken and reset before any check, so a failed RETR forgets it too. A file
// that cannot be opened, or is not a regular file, also drops the endpoint, and the client must
// set it up again.
void FtpSession::cmdRetr(const QByteArray& argument) {
    const QString path = resolvePath(argument);
    const qint64 offset = m_restOffset;
    m_restOffset = 0;
    if (path.isEmpty()) {
        reply(code::BadArguments, QStringLiteral("RETR needs a file name."));
        return;
    }
    FtpServerEvents* events = m_server->events();
    if (!confined(path) || (events && !events->validateGet(m_info, path))) {
        reply(code::Unrecognised, text::CannotRetr);
        return;
    }
    if (!m_passiveArmed && !m_activeSet) {
        reply(code::CannotOpenData, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString why = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                   : QStringLiteral("not a plain file");
        if (fd >= 0)
            ::close(fd);
        clearDataEndpoint();
        reply(code::FileUnavailable, QStringLiteral("'%1': %2.").arg(path, why));
        return;
    }
    reply(code::OpeningData, QStringLiteral("Opening %1 mode data connection for %2 (%3 bytes).")
                                 .arg(m_ascii ? QStringLiteral("ASCII") : QStringLiteral("BINARY"),
                                      QFileInfo(path).fileName())
                                 .arg(qint64(st.st_size)));
    // An offset past the end is clamped to the size: REST 5000 on a 1200-byte file starts at 1200
    // and sends nothing.
    startTransfer(fd, std::min<qint64>(offset, st.st_size), false, {});
}

// APPE ignores REST. STOR without REST truncates. With REST the file is cut to the offset and the
// descriptor placed there, so bytes beyond it are lost; the transfer offset stays 0 because the
// descriptor is already positioned.
void FtpSession::store(const QByteArray& argument, bool append) {
    const QString path = resolvePath(argument);
    const qint64 offset = append ? 0 : m_restOffset;
    m_restOffset = 0;
    if (path.isEmpty()) {
        reply(code::BadArguments, QStringLiteral("A file name is needed."));
        return;
    }
    FtpServerEvents* events = m_server->events();
    if (!confined(path) || (events && !events->validatePut(m_info, path))) {
        if (append)
            reply(code::Unrecognised, text::CannotAppe);
        else
            reply(code::BadArguments, text::PermissionDenied);
        return;
    }
    if (!m_passiveArmed && !m_activeSet) {
        reply(code::CannotOpenData, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (append)
        flags |= O_APPEND;
    else if (offset == 0)
        flags |= O_TRUNC;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0 ||
        (offset > 0 && (::ftruncate(fd, offset) != 0 || ::lseek(fd, offset, SEEK_SET) != offset))) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        clearDataEndpoint();
        reply(code::FileUnavailable, QStringLiteral("'%1': %2.").arg(path, why));
        return;
    }
    reply(code::OpeningData, QStringLiteral("Opening %1 mode data connection for %2.")
                                 .arg(m_ascii ? QStringLiteral("ASCII") : QStringLiteral("BINARY"),
                                      QFileInfo(path).fileName()));
    startTransfer(fd, 0, true, {});
}

void FtpSession::cmdStor(const QByteArray& argument) {
    store(argument, false);
}

void FtpSession::cmdAppe(const QByteArray& argument) {
    store(argument, true);
}

// Only the last path component of the argument is used. The first try takes it unchanged; later
// tries, or all tries without an argument, append a random number below one million. O_EXCL makes
// an existing name fail with EEXIST and move on to the next try. Every candidate is checked by the
// jail and the owner, and any refusal ends the command.
void FtpSession::cmdStou(const QByteArray& argument) {
    m_restOffset = 0;
    const QString base = argument.trimmed().isEmpty() ? QStringLiteral("ftp")
                                                      : QFileInfo(argText(argument)).fileName();
    FtpServerEvents* events = m_server->events();
    if (!m_passiveArmed && !m_activeSet) {
        reply(code::CannotOpenData, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    for (int attempt = 0; attempt < UniqueNameAttempts; ++attempt) {
        const QString name =
            attempt == 0 && !argument.trimmed().isEmpty()
                ? base
                : base + u'.' + QString::number(QRandomGenerator::global()->bounded(1000000));
        const QString path = FtpPathJail::resolve(m_cwd, name);
        if (!confined(path) || (events && !events->validatePut(m_info, path))) {
            reply(code::BadArguments, text::PermissionDenied);
            return;
        }
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            clearDataEndpoint();
            reply(code::FileUnavailable,
                  QStringLiteral("'%1': %2.")
                      .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        reply(code::OpeningData, QStringLiteral("FILE: %1").arg(QFileInfo(path).fileName()));
        startTransfer(fd, 0, true, {});
        return;
    }
    clearDataEndpoint();
    reply(code::NameNotAllowed, QStringLiteral("Cannot find a unique file name."));
}

// After stripListOptions, an empty target means the current directory. MLSD needs a directory,
// while LIST and NLST also accept a single file. The text is built by the transfer's produce
// callback, not here, so it reflects the directory when the transfer runs.
void FtpSession::listing(const QByteArray& argument, int style) {
    const QByteArray target = stripListOptions(argument);
    const QString path = target.isEmpty() ? m_cwd : resolvePath(target);
    if (path.isEmpty() || !mayUse(path, FtpPathCommand::List)) {
        reply(code::FileUnavailable, QStringLiteral("Permission denied."));
        return;
    }
    const QFileInfo info(path);
    if (!info.exists() || (ListingStyle(style) == ListingStyle::Facts && !info.isDir())) {
        reply(code::FileUnavailable, QStringLiteral("'%1': no such directory.").arg(path));
        return;
    }
    if (!m_passiveArmed && !m_activeSet) {
        reply(code::CannotOpenData, QStringLiteral("Use PORT or PASV first."));
        return;
    }
    reply(code::OpeningData, QStringLiteral("Opening ASCII mode data connection for file list."));
    const auto listingStyle = ListingStyle(style);
    startTransfer(-1, 0, false, [path, listingStyle] { return buildListing(path, listingStyle); });
}

void FtpSession::cmdList(const QByteArray& argument) {
    listing(argument, int(ListingStyle::Long));
}

void FtpSession::cmdNlst(const QByteArray& argument) {
    listing(argument, int(ListingStyle::Names));
}

void FtpSession::cmdMlsd(const QByteArray& argument) {
    listing(argument, int(ListingStyle::Facts));
}

// ---- checksums ----

void FtpSession::checksum(const QByteArray& argument, int kind) {
    // XCRC/XMD5 take "path [start [end]]"; HASH takes the path alone.
    QByteArray name = argument.trimmed();
    // XCRC and XMD5 accept an optional range. When the last two of at least three words both parse
    // as offsets, they become start and end and the rest is the name. So "a b.txt 0 100" checks
    // bytes 0 to 99 of "a b.txt". An end of -1 means the end of the file.
    qint64 start = 0;
    qint64 end = -1;
    if (kind != Sha256) {
        const QList<QByteArray> words = name.split(' ');
        if (words.size() >= 3 && parseRestOffset(words[words.size() - 1]) &&
            parseRestOffset(words[words.size() - 2])) {
            start = *parseRestOffset(words[words.size() - 2]);
            end = *parseRestOffset(words[words.size() - 1]);
            name = words.mid(0, words.size() - 2).join(' ');
        }
    }
    const QString path = resolvePath(name);
    if (path.isEmpty()) {
        reply(code::BadArguments, QStringLiteral("A file name is needed."));
        return;
    }
    if (!mayUse(path, FtpPathCommand::Checksum)) {
        reply(code::FileUnavailable, QStringLiteral("Permission denied."));
        return;
    }
    if (!QFileInfo(path).isFile()) {
        reply(code::FileUnavailable, QStringLiteral("'%1': not a plain file.").arg(path));
        return;
    }
    // The session waits while a dedicated thread reads the file, so later commands queue and the
    // idle timer stays off.
    m_wait = Wait::Checksum;
    m_idleTimer.stop();
    auto result = std::make_shared<QString>();
    // result is shared with the finished handler. It stays empty when the file cannot be opened,
    // positioned or read to the end, and the handler reports that as 550.
    QThread* thread = QThread::create([path, kind, start, end, result] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        // Start and end past the size both become the size, which gives an empty range whose
        // digest is that of no data.
        const qint64 last = end < 0 ? file.size() : std::min(end, file.size());
        if (!file.seek(std::min(start, last)))
            return;
        qint64 left = last - std::min(start, last);
        QCryptographicHash md5(QCryptographicHash::Md5);
        QCryptographicHash sha(QCryptographicHash::Sha256);
        quint32 crc = 0;
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        while (left > 0) {
            const qint64 n = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
            if (n <= 0)
                return;
            if (kind == Crc32)
                crc = crc32Update(crc, buffer.constData(), n);
            else if (kind == Md5)
                md5.addData(QByteArrayView(buffer.constData(), n));
            else
                sha.addData(QByteArrayView(buffer.constData(), n));
            left -= n;
        }
        // CRC as upper-case hex padded to eight digits, MD5 as lower-case hex. The SHA-256 text
        // names the range actually read as start-end before the digest.
        if (kind == Crc32)
            *result = QString::number(crc, 16).rightJustified(8, u'0').toUpper();
        else if (kind == Md5)
            *result = QString::fromLatin1(md5.result().toHex());
        else
            *result = QStringLiteral("SHA-256 %1-%2 %3")
                          .arg(std::min(start, last))
                          .arg(last)
                          .arg(QString::fromLatin1(sha.result().toHex()));
    });
    // Runs on the session's thread after the worker ends. It calls processInput directly, so
    // queued commands run at once.
    connect(thread, &QThread::finished, this, [this, result, kind, path] {
        m_wait = Wait::None;
        if (result->isEmpty())
            reply(code::FileUnavailable, QStringLiteral("'%1': cannot read.").arg(path));
        else if (kind == Crc32)
            reply(code::FileActionOk, *result);
        else if (kind == Md5)
            reply(code::Md5Ok, *result);
        else
            reply(code::FileStatus, *result + u' ' + QFileInfo(path).fileName());
        restartIdleTimer();
        processInput();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Registered with the server, so its destructor waits for this thread before tearing down.
    m_server->trackThread(thread);
    thread->start();
}

void FtpSession::cmdXcrc(const QByteArray& argument) {
    checksum(argument, Crc32);
}

void FtpSession::cmdXmd5(const QByteArray& argument) {
    checksum(argument, Md5);
}

void FtpSession::cmdHash(const QByteArray& argument) {
    checksum(argument, Sha256);
}

}  // namespace korvo::ftpd
