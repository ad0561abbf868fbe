#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QString>

#include <memory>

namespace korvo::ftpd {

class FtpSession;

// What the server tells its owner about a connection. Valid for the call it is given to;
// the id stays the same for the whole connection and is never reused by a server.
struct FtpConnectionInfo {
    quint64 id = 0;
    QHostAddress peerAddress;  // IPv4-mapped addresses come as plain IPv4
    QString peerIp;            // dotted text of peerAddress
    QString userName;          // from the last USER, blanks at both ends removed
    bool loggedIn = false;
    QString home;              // with trailing '/', empty while not logged in
    QString currentDirectory;  // with trailing '/'
};

// The owner's answer to a log-in attempt.
struct FtpAuthResult {
    enum class Kind { Refuse, Admit, VerifyDigest };
    Kind kind = Kind::Refuse;
    QString home;    // Admit, VerifyDigest: the connection's home folder (absolute)
    QString digest;  // VerifyDigest: a "$argon2id$..." password digest

    static FtpAuthResult refuse() { return {}; }
    static FtpAuthResult admit(const QString& home) { return {Kind::Admit, home, {}}; }
    // Admit with home when the password matches digest. The server checks it on a worker
    // thread, so a slow digest never holds up the event loop or other connections.
    static FtpAuthResult verifyDigest(const QString& digest, const QString& home) {
        return {Kind::VerifyDigest, home, digest};
    }
};

// Hands the owner's answer back to the connection that asked. Copyable; answer() may be
// called at once inside authenticate() or later on the GUI thread (after a dialog, a
// lookup elsewhere). Only the first answer counts; an answer for a connection that has gone
// or has since sent another USER/PASS is dropped. A connection left without an answer is
// closed at its idle time-out (60 s before log-in).
class FtpAuthAnswer {
public:
    FtpAuthAnswer() = default;
    FtpAuthAnswer(FtpSession* session, quint64 attempt);
    void answer(const FtpAuthResult& result) const;

private:
    QPointer<FtpSession> m_session;
    quint64 m_attempt = 0;
};

// Commands that name a path and have no event of their own; the owner may refuse them.
enum class FtpPathCommand {
    List,      // LIST, NLST, MLSD, STAT with a path
    Info,      // MLST, SIZE, MDTM without a time
    Checksum,  // XCRC, XMD5, HASH
    SetTime,   // MFMT, MDTM with a time
};

// The owner's side of the server. Every call runs on the thread of the server (the GUI
// thread), one after the other. Paths are the full local paths the server built from the
// client's argument; directories end with '/'. The server has already confined them to the
// connection's home (by real location) before asking; refusing is always possible on top.
class FtpServerEvents {
public:
    virtual ~FtpServerEvents() = default;

    virtual void clientConnected(const FtpConnectionInfo&) {}
    // PASS after USER. Answer through answer (at once or later); the password is the
    // client's, blanks at both ends removed. It must never be logged.
    virtual void authenticate(const FtpConnectionInfo& connection, const QString& userName,
                              const QString& password, FtpAuthAnswer answer) = 0;
    virtual bool changeDirectory(const FtpConnectionInfo&, const QString& /*path*/) { return true; }
    virtual bool validateGet(const FtpConnectionInfo&, const QString& /*path*/) { return true; }
    virtual bool validatePut(const FtpConnectionInfo&, const QString& /*path*/) { return true; }
    virtual bool validateDele(const FtpConnectionInfo&, const QString& /*path*/) { return true; }
    virtual bool makeDirectory(const FtpConnectionInfo&, const QString& /*path*/) { return true; }
    virtual bool validateRmd(const FtpConnectionInfo&, const QString& /*path*/) { return true; }
    virtual bool validateRnFr(const FtpConnectionInfo&, const QString& /*path*/) { return true; }
    virtual bool validateRnTo(const FtpConnectionInfo&, const QString& /*path*/) { return true; }
    virtual bool validatePathCommand(const FtpConnectionInfo&, FtpPathCommand,
                                     const QString& /*path*/) {
        return true;
    }
    virtual void clientDisconnected(const FtpConnectionInfo&) {}
};

}  // namespace korvo::ftpd
