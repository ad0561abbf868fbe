/*
 * Collects the numeric reply codes and the fixed reply texts the server sends, so each code and
 * wording is defined in one place. Codes are plain ints. Texts are Latin-1 views; those holding %1
 * are filled by the caller with QString::arg, for example TimedOut with a number of seconds.
 */
#pragma once

#include <QLatin1StringView>

namespace korvo::ftpd {

// Reply codes the server sends (RFC 959, 2389, 2428, 3659).
namespace code {
inline constexpr int RestartMarker = 110;
inline constexpr int OpeningData = 150;
// Answers NOOP, TYPE A or I, MODE S, STRU F, PORT, EPRT and EPSV ALL in the session.
inline constexpr int Ok = 200;
inline constexpr int NotNeeded = 202;
inline constexpr int SystemStatus = 211;
inline constexpr int FileStatus = 213;
inline constexpr int Help = 214;
inline constexpr int SystemType = 215;
inline constexpr int Ready = 220;
inline constexpr int Goodbye = 221;
inline constexpr int DataOpenNoTransfer = 225;
// Besides ending a transfer, this answers ABOR, sent after the reply line of the transfer that was
// running.
inline constexpr int TransferComplete = 226;
inline constexpr int EnteringPassive = 227;
inline constexpr int EnteringExtendedPassive = 229;
inline constexpr int LoggedIn = 230;
inline constexpr int FileActionOk = 250;
inline constexpr int Md5Ok = 251;
inline constexpr int PathCreated = 257;
inline constexpr int NeedPassword = 331;
inline constexpr int PendingFurtherInfo = 350;
// Always followed by closing the control connection in the session: on idle time-out and after too
// many failed log-ins.
inline constexpr int ServiceNotAvailable = 421;
inline constexpr int CannotOpenData = 425;
inline constexpr int TransferAborted = 426;
inline constexpr int LocalError = 451;
inline constexpr int InsufficientStorage = 452;
inline constexpr int Unrecognised = 500;
inline constexpr int BadArguments = 501;
inline constexpr int NotImplemented = 502;
inline constexpr int BadSequence = 503;
inline constexpr int ParameterNotImplemented = 504;
inline constexpr int NotLoggedIn = 530;
inline constexpr int NeedAccount = 532;
// The common answer for refused or failed path commands. Some refusals use 500 or 501 instead, as
// each handler chooses.
inline constexpr int FileUnavailable = 550;
inline constexpr int NameNotAllowed = 553;
}  // namespace code

// Texts with a fixed wording; %1 stands for the argument named beside it.
namespace text {
inline constexpr QLatin1StringView Greeting{"Korvo FTP Server ready."};
inline constexpr QLatin1StringView LoginIncorrect{"Login incorrect."};
inline constexpr QLatin1StringView ConnectionNotAllowed{"Connection not allowed."};
// The %1 is a whole number of seconds, at least the nominal idle time-out.
inline constexpr QLatin1StringView TimedOut{
    "Connection closed, timed out after %1 secs."};  // seconds
inline constexpr QLatin1StringView PleaseLogin{"Please login with USER and PASS."};
inline constexpr QLatin1StringView ModeNotSupported{"MODE %1 not supported"};  // the mode
inline constexpr QLatin1StringView UserLoggedIn{"User %1 logged in."};         // the user name
inline constexpr QLatin1StringView CwdFailed{"CWD failed. %1"};                // the reason
inline constexpr QLatin1StringView NoPermission{"No permission"};
inline constexpr QLatin1StringView CannotRetr{"Cannot RETR."};
inline constexpr QLatin1StringView PermissionDenied{"Permission Denied"};
inline constexpr QLatin1StringView CannotAppe{"Cannot APPE."};
inline constexpr QLatin1StringView CannotDelete{"Cannot delete."};
// The %1 receives the full local path the server built, not the client's argument.
inline constexpr QLatin1StringView CannotCreateDirectory{"'%1': can't create directory."};  // path
inline constexpr QLatin1StringView CannotRemoveDirectory{"Cannot remove directory."};
inline constexpr QLatin1StringView CannotRnfr{"Cannot RNFR."};
inline constexpr QLatin1StringView CannotRnto{"Cannot RNTO."};
inline constexpr QLatin1StringView LineTooLong{"Command line too long."};
}  // namespace text

}  // namespace korvo::ftpd
