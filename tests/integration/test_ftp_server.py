"""korvo-ftpd driven by Python's ftplib and raw sockets: exact replies, confinement, safe
forms, time-outs, the failed log-in schedule, restarts, renames and listings."""

import ftplib
import hashlib
import io
import os
import re
import select
import signal
import socket
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))
from ftpd_runner import FtpdProcess  # noqa: E402

WAIT = 30  # generous socket time-out; nothing here should take long


def raw(ftp, command):
    """Sends a command and returns its whole reply, whatever its code."""
    ftp.putcmd(command)
    return ftp.getmultiline()


class ControlConnection:
    """A control connection at the byte level, for what ftplib will not send."""

    def __init__(self, port, source=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT,
                                             source_address=source)
        self.file = self.sock.makefile("rb")

    def reply(self):
        line = self.file.readline().decode()
        if not line:
            return ""
        lines = [line]
        if line[3:4] == "-":
            while not (lines[-1][:3] == line[:3] and lines[-1][3:4] == " "):
                lines.append(self.file.readline().decode())
        return "".join(lines).rstrip("\r\n")

    def send(self, data):
        self.sock.sendall(data)

    def command(self, text):
        self.send(text.encode() + b"\r\n")
        return self.reply()

    def login(self, user="anonymous", password="guest@example.com"):
        self.command("USER " + user)
        return self.command("PASS " + password)

    def at_eof(self):
        return self.file.read(1) == b""

    def close(self):
        self.file.close()
        self.sock.close()


class ServerCase(unittest.TestCase):
    args = ("--anonymous",)

    @classmethod
    def setUpClass(cls):
        cls.server = FtpdProcess(*cls.args).start()
        cls.home = os.path.realpath(cls.server.home)
        cls.top = os.path.realpath(cls.server.top)

    @classmethod
    def tearDownClass(cls):
        code, output = cls.server.stop()
        assert code == 0, "korvo-ftpd exited with %r" % code

    def connect(self, user="anonymous", password="guest@example.com"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.server.port, timeout=WAIT)
        if user is not None:
            ftp.login(user, password)
        self.addCleanup(ftp.close)
        return ftp

    def control(self, **kw):
        c = ControlConnection(self.server.port, **kw)
        self.addCleanup(c.close)
        return c

    def write(self, relative, data=b""):
        path = os.path.join(self.home, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, relative):
        with open(os.path.join(self.home, relative), "rb") as f:
            return f.read()

    def download(self, ftp, name, rest=None):
        out = io.BytesIO()
        ftp.retrbinary("RETR " + name, out.write, rest=rest)
        return out.getvalue()


class Replies(ServerCase):
    def test_greeting_and_login(self):
        c = self.control()
        self.assertEqual(c.reply(), "220 Korvo FTP Server ready.")
        self.assertEqual(c.command("USER anonymous"), "331 Password required for anonymous.")
        self.assertEqual(c.command("PASS x"), "230 User anonymous logged in.")
        self.assertEqual(c.command("PWD"), '257 "%s" is current directory.' % self.home)
        self.assertEqual(c.command("QUIT"), "221 Goodbye.")
        self.assertTrue(c.at_eof())

    def test_commands_before_login(self):
        c = self.control()
        c.reply()
        for command in ["CWD /", "CDUP", "PWD", "LIST", "NLST", "MLSD", "MLST x", "SIZE x",
                        "MDTM x", "RETR x", "STOR x", "STOU", "APPE x", "DELE x", "MKD x",
                        "RMD x", "RNFR x", "RNTO x", "TYPE I", "MODE S", "PASV", "EPSV",
                        "PORT 127,0,0,1,4,1", "REST 0", "STAT", "ABOR", "XCRC x", "HASH x",
                        "MFMT 20200101000000 x", "ALLO 5", "STRU F", "XPWD", "XCWD x"]:
            with self.subTest(command=command):
                self.assertEqual(c.command(command), "530 Please login with USER and PASS.")
        # Commands that need no log-in still answer.
        self.assertEqual(c.command("NOOP"), "200 NOOP command successful.")
        self.assertEqual(c.command("SYST"), "215 UNIX Type: L8")
        self.assertTrue(c.command("FEAT").startswith("211-"))
        self.assertEqual(c.command("PASS x"), "503 Login with USER first.")

    def test_unknown_and_bad_arguments(self):
        c = self.control()
        c.reply()
        c.login()
        cases = [
            ("SITE CHMOD 777 x", "500 'SITE': command not understood."),
            ("XYZZY", "500 'XYZZY': command not understood."),
            ("12AB", "500 Command not understood."),
            ("MODE Z", "502 MODE Z not supported"),
            ("MODE B", "502 MODE B not supported"),
            ("MODE S", "200 Mode set to S."),
            ("MODE", "501 MODE needs an argument."),
            ("TYPE X", "501 TYPE needs A or I."),
            ("TYPE E", "504 Type E not implemented."),
            ("TYPE I", "200 Type set to I."),
            ("TYPE A N", "200 Type set to A."),
            ("STRU R", "504 Only STRU F is supported."),
            ("STRU F", "200 Structure set to F."),
            ("REST abc", "501 REST needs a number of bytes."),
            ("REST -1", "501 REST needs a number of bytes."),
            ("PORT 1,2,3", "501 Invalid PORT argument."),
            ("EPRT |9|1.2.3.4|5|", "501 Invalid EPRT argument."),
            ("CWD", "501 CWD needs a directory."),
            ("MFMT 2020 x", "501 Syntax: MFMT YYYYMMDDHHMMSS path"),
            ("RNTO x", "503 Bad sequence of commands: RNFR first."),
            ("ACCT x", "502 ACCT not implemented."),
            ("ALLO 100", "202 ALLO command ignored."),
            ("ABOR", "225 No transfer to abort."),
            ("RETR nothing-here", "425 Use PORT or PASV first."),
            ("OPTS UTF8 ON", "501 Option not understood."),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(c.command(command), expected)

    def test_feat_and_help(self):
        ftp = self.connect()
        feat = raw(ftp, "FEAT").splitlines()
        self.assertEqual(feat[0], "211-Features:")
        self.assertEqual(feat[-1], "211 End")
        features = {line.strip() for line in feat[1:-1]}
        for name in ["EPRT", "EPSV", "MDTM", "MFMT", "PASV", "REST STREAM", "SIZE", "TVFS",
                     "MLST type*;size*;modify*;perm*;"]:
            self.assertIn(name, features)
        self.assertNotIn("UTF8", features)
        self.assertIn("RETR", raw(ftp, "HELP"))

    def test_directory_changes(self):
        os.makedirs(os.path.join(self.home, "sub", "deeper"), exist_ok=True)
        c = self.control()
        c.reply()
        c.login()
        sub = os.path.join(self.home, "sub")
        self.assertEqual(c.command("CWD sub"),
                         '250 CWD command successful. "%s" is current directory.' % sub)
        self.assertEqual(c.command("XPWD"), '257 "%s" is current directory.' % sub)
        self.assertEqual(c.command("CWD deeper")[:3], "250")
        self.assertEqual(c.command("XCUP")[:3], "250")
        self.assertEqual(c.command("CDUP")[:3], "250")
        self.assertEqual(c.command("PWD"), '257 "%s" is current directory.' % self.home)
        # A directory change into a missing folder or a file fails and changes nothing.
        self.write("sub/file.txt")
        self.assertEqual(c.command("CWD not-there"),
                         "550 '%s': no such directory." % os.path.join(self.home, "not-there"))
        self.assertEqual(c.command("CWD sub/file.txt")[:4], "550 ")
        self.assertEqual(c.command("PWD"), '257 "%s" is current directory.' % self.home)
        self.assertEqual(c.command("CWD " + self.home)[:3], "250")


class Confinement(ServerCase):
    """`..`, absolute paths and links never lead out of the home."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        outside = os.path.join(cls.top, "outside")
        os.makedirs(outside, exist_ok=True)
        with open(os.path.join(outside, "secret"), "wb") as f:
            f.write(b"secret")
        with open(os.path.join(cls.top, "secret"), "wb") as f:
            f.write(b"secret")
        os.makedirs(cls.home + "X", exist_ok=True)
        os.symlink(outside, os.path.join(cls.home, "dir-link"))
        os.symlink(os.path.join(outside, "secret"), os.path.join(cls.home, "file-link"))
        os.symlink(os.path.join(outside, "made-by-ftp"), os.path.join(cls.home, "dangling"))
        os.makedirs(os.path.join(cls.home, "in"), exist_ok=True)
        with open(os.path.join(cls.home, "in", "ok.txt"), "wb") as f:
            f.write(b"ok")
        os.symlink(os.path.join(cls.home, "in"), os.path.join(cls.home, "in-link"))

    def test_escapes_refused(self):
        ftp = self.connect()
        ftp.set_pasv(True)
        sibling = self.home + "X"
        for name in ["../secret", "/etc/passwd", self.top + "/secret", "file-link",
                     "dir-link/secret", "in/../../secret", sibling + "/../secret"]:
            with self.subTest(name=name):
                self.assertEqual(raw(ftp, "RETR " + name), "500 Cannot RETR.")
                self.assertEqual(raw(ftp, "SIZE " + name), "550 Permission denied.")
                self.assertEqual(raw(ftp, "MDTM " + name), "550 Permission denied.")
                self.assertEqual(raw(ftp, "DELE " + name), "550 Cannot delete.")
                self.assertEqual(raw(ftp, "RNFR " + name), "500 Cannot RNFR.")
                self.assertEqual(raw(ftp, "XCRC " + name), "550 Permission denied.")
        for name in ["..", "/", "dir-link", sibling, self.top]:
            with self.subTest(directory=name):
                self.assertEqual(raw(ftp, "CWD " + name), "501 CWD failed. No permission")
                self.assertEqual(raw(ftp, "LIST " + name), "550 Permission denied.")
                self.assertEqual(raw(ftp, "MLSD " + name), "550 Permission denied.")
                self.assertEqual(raw(ftp, "NLST " + name), "550 Permission denied.")
                self.assertEqual(raw(ftp, "MLST " + name), "550 Permission denied.")
                self.assertEqual(raw(ftp, "RMD " + name), "500 Cannot remove directory.")
        self.assertEqual(raw(ftp, "PWD"), '257 "%s" is current directory.' % self.home)
        # Nothing was created or removed outside.
        for name in ["dangling", "dir-link/new", "../new"]:
            with self.subTest(upload=name):
                self.assertEqual(raw(ftp, "STOR " + name), "501 Permission Denied")
                self.assertEqual(raw(ftp, "APPE " + name), "500 Cannot APPE.")
                self.assertEqual(raw(ftp, "MKD " + name),
                                 "550 '%s': can't create directory." %
                                 os.path.normpath(os.path.join(self.home, name)))
        self.assertFalse(os.path.exists(os.path.join(self.top, "outside", "made-by-ftp")))
        self.assertEqual(sorted(os.listdir(os.path.join(self.top, "outside"))), ["secret"])
        self.assertEqual(raw(ftp, "RNFR in/ok.txt")[:3], "350")
        self.assertEqual(raw(ftp, "RNTO ../stolen"), "500 Cannot RNTO.")
        self.assertTrue(os.path.exists(os.path.join(self.home, "in", "ok.txt")))

    def test_links_inside_the_home_work(self):
        ftp = self.connect()
        ftp.cwd("in-link")
        self.assertEqual(self.download(ftp, "ok.txt"), b"ok")

    def test_over_long_line_refused_and_connection_kept(self):
        c = self.control()
        c.reply()
        c.login()
        c.send(b"NOOP " + b"x" * 4092 + b"\r\n")  # a 4097-byte line
        self.assertEqual(c.reply(), "500 Command line too long.")
        self.assertEqual(c.command("NOOP"), "200 NOOP command successful.")
        c.send(b"NOOP " + b"x" * 4091 + b"\r\n")  # 4096 bytes: accepted
        self.assertEqual(c.reply(), "200 NOOP command successful.")
        c.send(b"CWD " + b"y" * 1000000 + b"\r\n")
        self.assertEqual(c.reply(), "500 Command line too long.")
        self.assertEqual(c.command("PWD"), '257 "%s" is current directory.' % self.home)


class SafeDataConnections(ServerCase):
    def test_bounce_refused(self):
        c = self.control()
        c.reply()
        c.login()
        self.assertEqual(c.command("PORT 127,0,0,2,4,1"),
                         "501 PORT refused: not the client's address.")
        self.assertEqual(c.command("PORT 10,0,0,1,0,25"),
                         "501 PORT refused: not the client's address.")
        self.assertEqual(c.command("EPRT |1|127.0.0.2|1025|"),
                         "501 EPRT refused: not the client's address.")
        self.assertEqual(c.command("PORT 127,0,0,1,4,1"), "200 PORT command successful.")

    def test_passive_connection_only_from_the_client(self):
        self.write("p.txt", b"passive data")
        c = self.control()
        c.reply()
        c.login()
        port = int(re.search(r"\|\|\|(\d+)\|", c.command("EPSV")).group(1))
        intruder = socket.create_connection(("127.0.0.1", port), timeout=WAIT,
                                            source_address=("127.0.0.2", 0))
        self.addCleanup(intruder.close)
        self.assertTrue(c.command("RETR p.txt").startswith("150 "))
        # The intruder is turned away without data; the client's own connection is served.
        self.assertEqual(intruder.recv(100), b"")
        data = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        received = b""
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += chunk
        data.close()
        self.assertEqual(received, b"passive data")
        self.assertEqual(c.reply(), "226 Transfer complete.")

    def test_active_mode(self):
        self.write("a.txt", b"active data")
        ftp = self.connect()
        ftp.set_pasv(False)
        self.assertEqual(self.download(ftp, "a.txt"), b"active data")
        ftp.storbinary("STOR up.txt", io.BytesIO(b"uploaded actively"))
        self.assertEqual(self.read("up.txt"), b"uploaded actively")

    def test_burst_of_clients_waits_in_the_backlog(self):
        # While the server is stopped, only the kernel's backlog holds new connections.
        os.kill(self.server.proc.pid, signal.SIGSTOP)
        socks = []
        try:
            for _ in range(200):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", self.server.port))
                socks.append(s)
            deadline = time.monotonic() + 5
            pending = list(socks)
            while pending and time.monotonic() < deadline:
                _, writable, _ = select.select([], pending, [], 0.5)
                pending = [s for s in pending if s not in writable]
            self.assertEqual(len(pending), 0, "connections not taken into the backlog")
        finally:
            os.kill(self.server.proc.pid, signal.SIGCONT)
        for s in socks:
            s.setblocking(True)
            s.settimeout(WAIT)
            self.assertTrue(s.recv(100).startswith(b"220 Korvo FTP Server ready."))
            s.close()


class Transfers(ServerCase):
    def test_rest_resumes_download_and_upload(self):
        data = bytes(range(256)) * 4000
        self.write("r.bin", data)
        ftp = self.connect()
        self.assertEqual(raw(ftp, "REST 1000"), "350 Restarting at 1000. Send STORE or RETRIEVE.")
        self.assertEqual(self.download(ftp, "r.bin", rest=1000), data[1000:])
        self.assertEqual(self.download(ftp, "r.bin"), data)  # the offset was used once
        ftp.storbinary("STOR w.bin", io.BytesIO(data[:5000] + b"garbage-to-be-overwritten"))
        ftp.storbinary("STOR w.bin", io.BytesIO(data[5000:]), rest=5000)
        self.assertEqual(self.read("w.bin"), data)

    def test_small_and_boundary_downloads(self):
        # Small files whose client connected first go out from the event loop; the others
        # from a transfer thread. Both must give the same bytes and replies.
        data = os.urandom(200000)
        ftp = self.connect()
        cases = [  # (size, rest)
            (0, None), (1, None), (4096, None), (4096, 4095), (4096, 4096), (4096, 9999),
            (65536, None), (65537, None), (65537, 1), (200000, 150000)]
        for size, rest in cases:
            with self.subTest(size=size, rest=rest):
                self.write("s%d.bin" % size, data[:size])
                self.assertEqual(self.download(ftp, "s%d.bin" % size, rest=rest),
                                 data[rest or 0:size])
                self.assertEqual(ftp.lastresp, "226")
        # Many in a row on one control connection: each reply belongs to its own file.
        for i in range(200):
            self.write("many/f%03d" % i, data[i:i + 3000 + i])
        for i in range(200):
            self.assertEqual(self.download(ftp, "many/f%03d" % i), data[i:i + 3000 + i])
        self.assertEqual(raw(ftp, "NOOP"), "200 NOOP command successful.")

    def test_small_download_client_connecting_after_retr(self):
        self.write("late.txt", b"late data")
        c = self.control()
        c.reply()
        c.login()
        c.command("TYPE I")
        port = int(re.search(r"\|\|\|(\d+)\|", c.command("EPSV")).group(1))
        self.assertTrue(c.command("RETR late.txt").startswith("150 "))
        data = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        received = b""
        while True:
            chunk = data.recv(65536)
            if not chunk:
                break
            received += chunk
        data.close()
        self.assertEqual(received, b"late data")
        self.assertEqual(c.reply(), "226 Transfer complete.")

    def test_binary_uploads_keep_every_byte(self):
        data = os.urandom((3 << 20) + 1)
        ftp = self.connect()
        for size in (0, 1, 65536, 1 << 20, len(data)):
            with self.subTest(size=size):
                ftp.storbinary("STOR u%d.bin" % size, io.BytesIO(data[:size]), blocksize=70000)
                self.assertEqual(self.read("u%d.bin" % size), data[:size])
        # Appending opens the file in append mode, which takes another path.
        ftp.storbinary("APPE u1.bin", io.BytesIO(data[1:]))
        self.assertEqual(self.read("u1.bin"), data)

    def test_unused_passive_connection_gets_no_later_file(self):
        # A data connection made for a PASV that was never used must not receive the file
        # of the next PASV, whether that one goes out at once or from a transfer thread.
        for name, size in (("small.bin", 10), ("large.bin", 300000)):
            with self.subTest(size=size):
                content = os.urandom(size)
                self.write(name, content)
                c = self.control()
                c.reply()
                c.login()
                c.command("TYPE I")
                port = int(re.search(r"\|\|\|(\d+)\|", c.command("EPSV")).group(1))
                stale = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                self.addCleanup(stale.close)
                port = int(re.search(r"\|\|\|(\d+)\|", c.command("EPSV")).group(1))
                data = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
                self.addCleanup(data.close)
                self.assertTrue(c.command("RETR " + name).startswith("150 "))
                received = b""
                while True:
                    chunk = data.recv(65536)
                    if not chunk:
                        break
                    received += chunk
                self.assertEqual(received, content)
                self.assertEqual(c.reply(), "226 Transfer complete.")
                try:
                    self.assertEqual(stale.recv(100), b"")
                except ConnectionResetError:
                    pass

    def test_append_and_unique_names(self):
        ftp = self.connect()
        ftp.storbinary("STOR log.txt", io.BytesIO(b"one\n"))
        ftp.storbinary("APPE log.txt", io.BytesIO(b"two\n"))
        self.assertEqual(self.read("log.txt"), b"one\ntwo\n")
        ftp.voidcmd("TYPE I")
        conn = ftp.transfercmd("STOU")
        conn.sendall(b"unique")
        conn.close()
        self.assertEqual(ftp.voidresp(), "226 Transfer complete.")
        names = [n for n in os.listdir(self.home) if n.startswith("ftp.")]
        self.assertEqual(len(names), 1)
        self.assertEqual(self.read(names[0]), b"unique")

    def test_ascii_mode_converts_line_ends(self):
        self.write("text.txt", b"a\nb\n")
        ftp = self.connect()
        ftp.voidcmd("TYPE A")
        conn = ftp.transfercmd("RETR text.txt")
        received = b""
        while True:
            chunk = conn.recv(1024)
            if not chunk:
                break
            received += chunk
        conn.close()
        ftp.voidresp()
        self.assertEqual(received, b"a\r\nb\r\n")
        ftp.storlines("STOR up.txt", io.BytesIO(b"x\ny\n"))  # ftplib sends CR LF
        self.assertEqual(self.read("up.txt"), b"x\ny\n")

    def test_rename_delete_and_directories(self):
        self.write("old.txt", b"content")
        ftp = self.connect()
        self.assertEqual(raw(ftp, "RNFR old.txt"), "350 File exists, ready for destination name.")
        new = os.path.join(self.home, "new.txt")
        self.assertEqual(raw(ftp, "RNTO new.txt"),
                         "250 File '%s' renamed to '%s'." % (os.path.join(self.home, "old.txt"), new))
        self.assertEqual(self.read("new.txt"), b"content")
        self.assertEqual(raw(ftp, "RNFR missing.txt"),
                         "550 '%s': no such file or directory." % os.path.join(self.home, "missing.txt"))
        d = os.path.join(self.home, "made")
        self.assertEqual(raw(ftp, "MKD made"), '257 "%s" directory created.' % d)
        self.assertEqual(raw(ftp, "XMKD made"), "550 '%s': file or directory already exists." % d)
        self.assertEqual(raw(ftp, "DELE new.txt"), "250 File '%s' deleted." % new)
        self.assertEqual(raw(ftp, "DELE new.txt"), "550 '%s': no such file." % new)
        self.assertEqual(raw(ftp, "RMD made"), "250 RMD command successful.")
        self.assertFalse(os.path.exists(d))
        self.assertEqual(raw(ftp, "RMD ."), "500 Cannot remove directory.")  # the home stays

    def test_listings_and_facts(self):
        path = self.write("facts/file.bin", b"12345")
        os.makedirs(os.path.join(self.home, "facts", "dir"), exist_ok=True)
        os.utime(path, (1700000000, 1700000000))
        ftp = self.connect()
        facts = dict(ftp.mlsd("facts"))
        self.assertEqual(set(facts), {"file.bin", "dir"})
        self.assertEqual(facts["file.bin"]["type"], "file")
        self.assertEqual(facts["file.bin"]["size"], "5")
        self.assertEqual(facts["file.bin"]["modify"], "20231114221320")
        self.assertIn("r", facts["file.bin"]["perm"])
        self.assertEqual(facts["dir"]["type"], "dir")
        self.assertEqual(sorted(ftp.nlst("facts")), ["dir", "file.bin"])
        lines = []
        ftp.retrlines("LIST -la facts", lines.append)
        self.assertEqual(len(lines), 2)
        self.assertTrue(lines[0].startswith("d") and lines[0].endswith(" dir"), lines[0])
        self.assertTrue(lines[1].startswith("-") and lines[1].endswith(" file.bin"), lines[1])
        self.assertIn(" Nov 14  2023 ", lines[1])
        mlst = raw(ftp, "MLST facts/file.bin").splitlines()
        self.assertEqual(mlst[0], "250-Listing " + path)
        self.assertTrue(mlst[1].startswith(" type=file;size=5;modify=20231114221320;"))
        self.assertTrue(mlst[1].endswith(" " + path))
        self.assertEqual(mlst[2], "250 End")
        self.assertEqual(raw(ftp, "SIZE facts/file.bin"), "213 5")
        self.assertEqual(raw(ftp, "MDTM facts/file.bin"), "213 20231114221320")
        self.assertEqual(raw(ftp, "MFMT 20200102030405 facts/file.bin"),
                         "213 Modify=20200102030405; " + path)
        self.assertEqual(int(os.stat(path).st_mtime), 1577934245)
        self.assertEqual(raw(ftp, "MDTM 20210102030405 facts/file.bin")[:3], "213")
        self.assertEqual(raw(ftp, "MDTM facts/file.bin"), "213 20210102030405")
        self.assertEqual(raw(ftp, "SIZE facts/dir"), "550 '%s': not a plain file." %
                         os.path.join(self.home, "facts", "dir"))
        status = raw(ftp, "STAT facts").splitlines()
        self.assertEqual(status[0], "213-Status of %s:" % os.path.join(self.home, "facts"))
        self.assertEqual(status[-1], "213 End of status")

    def test_checksums(self):
        data = os.urandom(300000)
        self.write("sum.bin", data)
        ftp = self.connect()
        self.assertEqual(raw(ftp, "XCRC sum.bin"), "250 %08X" % zlib.crc32(data))
        self.assertEqual(raw(ftp, "XCRC sum.bin 10 1000"), "250 %08X" % zlib.crc32(data[10:1000]))
        self.assertEqual(raw(ftp, "XMD5 sum.bin"), "251 " + hashlib.md5(data).hexdigest())
        self.assertEqual(raw(ftp, "HASH sum.bin"), "213 SHA-256 0-%d %s sum.bin" %
                         (len(data), hashlib.sha256(data).hexdigest()))

    def test_quit_during_upload_keeps_the_upload(self):
        payload = os.urandom(8 << 20)
        c = self.control()
        c.reply()
        c.login()
        c.command("TYPE I")
        port = int(re.search(r"\|\|\|(\d+)\|", c.command("EPSV")).group(1))
        data = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.assertTrue(c.command("STOR quit.bin").startswith("150 "))
        c.send(b"QUIT\r\n")  # before the data has even been sent
        data.sendall(payload)
        data.close()
        self.assertEqual(c.reply(), "226 Transfer complete.")
        self.assertEqual(c.reply(), "221 Goodbye.")
        self.assertTrue(c.at_eof())
        self.assertEqual(self.read("quit.bin"), payload)

    def test_client_that_never_reads_replies(self):
        c = self.control()
        c.reply()
        c.login()
        c.sock.setblocking(False)
        sent = 0
        flood = b"HELP\r\n" * 4096
        deadline = time.monotonic() + WAIT
        # The server stops reading once its unsent replies pile up, so sending stalls.
        while time.monotonic() < deadline:
            try:
                sent += c.sock.send(flood)
            except BlockingIOError:
                if not select.select([], [c.sock], [], 1.0)[1]:
                    break
        self.assertLess(time.monotonic(), deadline, "the server kept reading")
        self.assertGreater(sent, 0)
        self.assertEqual(raw(self.connect(), "NOOP"), "200 NOOP command successful.")

    def test_abort_during_transfer(self):
        self.write("big.bin", b"\0" * (64 << 20))
        ftp = self.connect()
        conn = ftp.transfercmd("RETR big.bin")
        conn.recv(1000)
        ftp.putcmd("ABOR")
        self.assertEqual(ftp.getmultiline(), "426 Transfer aborted.")
        self.assertEqual(ftp.getmultiline(), "226 ABOR command successful.")
        conn.close()
        self.assertEqual(raw(ftp, "NOOP"), "200 NOOP command successful.")


class Rights(ServerCase):
    """A connection without the rights gets the refusal replies and changes nothing."""
    args = ("--anonymous", "--rights", "r")

    def test_read_only(self):
        self.write("keep.txt", b"keep")
        os.makedirs(os.path.join(self.home, "keepdir"), exist_ok=True)
        ftp = self.connect()
        ftp.set_pasv(True)
        cases = [
            ("STOR new.txt", "501 Permission Denied"),
            ("APPE keep.txt", "500 Cannot APPE."),
            ("STOU", "501 Permission Denied"),
            ("DELE keep.txt", "550 Cannot delete."),
            ("MKD newdir", "550 '%s': can't create directory." % os.path.join(self.home, "newdir")),
            ("RMD keepdir", "500 Cannot remove directory."),
            ("RNFR keep.txt", "500 Cannot RNFR."),
            ("MFMT 20200101000000 keep.txt", "550 Permission denied."),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                if command.startswith(("STOR", "APPE", "STOU")):
                    ftp.sendcmd("PASV")
                self.assertEqual(raw(ftp, command), expected)
        self.assertEqual(self.read("keep.txt"), b"keep")
        self.assertEqual(sorted(os.listdir(self.home)), ["keep.txt", "keepdir"])
        self.assertEqual(self.download(ftp, "keep.txt"), b"keep")


class NoRights(ServerCase):
    args = ("--anonymous", "--rights", "")

    def test_nothing_readable(self):
        self.write("f.txt", b"x")
        ftp = self.connect()
        self.assertEqual(raw(ftp, "RETR f.txt"), "500 Cannot RETR.")
        self.assertEqual(raw(ftp, "LIST"), "550 Permission denied.")
        self.assertEqual(raw(ftp, "SIZE f.txt"), "550 Permission denied.")
        self.assertEqual(raw(ftp, "CWD .")[:3], "250")


class NamedAccount(ServerCase):
    args = ("--user", "bob", "--password", "s3cret-Pw")

    def test_logins(self):
        c = self.control()
        c.reply()
        replies = []
        for user, password in [("anonymous", "x"), ("Bob", "s3cret-Pw"), ("bob", "wrong-Pw-123"),
                               ("bob", "")]:
            replies.append(c.command("USER " + user))
            replies.append(c.command("PASS " + password))
            self.assertEqual(replies[-1], "530 Login incorrect.")
        self.assertEqual(c.command("PWD"), "530 Please login with USER and PASS.")
        c.command("USER bob")
        self.assertEqual(c.command("PASS   s3cret-Pw  "), "230 User bob logged in.")
        self.assertEqual(c.command("PWD"), '257 "%s" is current directory.' % self.home)
        self.assertFalse(any("Pw" in r for r in replies))

    def test_password_never_shown(self):
        code, output = FtpdProcess("--user", "bob", "--password", "s3cret-Pw").start().stop()
        self.assertEqual(code, 0)
        self.assertNotIn("s3cret", output)


def argon2id_digest(password):
    """A "$argon2id$..." digest made by libsodium, as the program stores them."""
    import ctypes
    import ctypes.util
    sodium = ctypes.CDLL(ctypes.util.find_library("sodium") or "libsodium.so.23")
    if sodium.sodium_init() < 0:
        raise RuntimeError("libsodium")
    out = ctypes.create_string_buffer(128)
    if sodium.crypto_pwhash_str(out, password, ctypes.c_ulonglong(len(password)),
                                ctypes.c_ulonglong(2), ctypes.c_size_t(64 << 20)) != 0:
        raise RuntimeError("crypto_pwhash_str")
    return out.value.decode()


class DigestAccount(ServerCase):
    args = ("--user", "carol", "--password-hash", argon2id_digest(b"pass word"))

    def test_digest_login(self):
        c = self.control()
        c.reply()
        self.assertEqual(c.login("carol", "pass word"), "230 User carol logged in.")
        self.assertEqual(c.login("carol", "pass-word"), "530 Login incorrect.")
        self.assertEqual(c.command("PWD"), "530 Please login with USER and PASS.")


class FailedLogins(ServerCase):
    SCALE = 0.02
    args = ("--user", "bob", "--password", "right", "--time-scale", str(SCALE))

    def test_schedule(self):
        c = self.control()
        c.reply()
        for failure in range(1, 13):
            c.command("USER bob")
            started = time.monotonic()
            answer = c.command("PASS wrong")
            waited = time.monotonic() - started
            if failure < 12:
                self.assertEqual(answer, "530 Login incorrect.", failure)
            else:
                self.assertEqual(answer, "421 Connection not allowed.")
            if failure >= 5:
                # min(60, 2 x count) seconds, scaled.
                self.assertGreaterEqual(waited, min(60, 2 * failure) * self.SCALE * 0.9, failure)
        self.assertTrue(c.at_eof())

    def test_login_after_failures_and_other_connections_unaffected(self):
        c = self.control()
        c.reply()
        for _ in range(6):
            c.login("bob", "wrong")
        other = self.control()
        other.reply()
        self.assertEqual(other.login("bob", "wrong"), "530 Login incorrect.")
        self.assertEqual(c.login("bob", "right"), "230 User bob logged in.")


class TimeOuts(ServerCase):
    args = ("--anonymous", "--time-scale", "0.01")

    def test_idle_before_login(self):
        c = self.control()
        c.reply()
        self.assertEqual(c.reply(), "421 Connection closed, timed out after 60 secs.")
        self.assertTrue(c.at_eof())

    def test_idle_after_login(self):
        c = self.control()
        c.reply()
        c.login()
        started = time.monotonic()
        self.assertEqual(c.reply(), "421 Connection closed, timed out after 300 secs.")
        self.assertGreaterEqual(time.monotonic() - started, 300 * 0.01 * 0.9)
        self.assertTrue(c.at_eof())

    def test_commands_keep_the_connection(self):
        c = self.control()
        c.reply()
        c.login()
        for _ in range(8):
            time.sleep(0.5)
            self.assertEqual(c.command("NOOP"), "200 NOOP command successful.")

    def test_stalled_upload_aborted(self):
        c = self.control()
        c.reply()
        c.login()
        port = int(re.search(r"\|\|\|(\d+)\|", c.command("EPSV")).group(1))
        data = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.addCleanup(data.close)
        self.assertTrue(c.command("STOR stall.bin").startswith("150 "))
        data.sendall(b"some bytes")
        self.assertEqual(c.reply(), "426 Transfer aborted, no progress for 60 secs.")
        self.assertEqual(self.read("stall.bin"), b"some bytes")  # what came is kept
        # The control connection stays.
        self.assertEqual(c.command("NOOP"), "200 NOOP command successful.")


if __name__ == "__main__":
    unittest.main(verbosity=2)
