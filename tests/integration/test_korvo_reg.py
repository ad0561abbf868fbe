"""korvo-reg against a real Korvo.db in a temporary program folder.

Each test copies the built korvo-reg into a fresh folder; its store is Korvo.db beside it.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

PROGRAM_DIR = os.environ.get("KORVO_PROGRAM_DIR", "")
TIMEOUT = 60
NOT_FOUND = "nicht gefunden"
ACCESS_DENIED = "Zugriff verweigert"


def can_drop_to_nobody():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


class KorvoRegTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = os.path.join(self.tmp.name, "korvo")
        os.mkdir(self.folder)
        os.chmod(self.tmp.name, 0o755)
        os.chmod(self.folder, 0o755)
        self.tool = os.path.join(self.folder, "korvo-reg")
        shutil.copy(os.path.join(PROGRAM_DIR, "korvo-reg"), self.tool)
        os.chmod(self.tool, 0o755)

    def tearDown(self):
        os.chmod(self.folder, 0o755)
        self.tmp.cleanup()

    def reg(self, *args, unprivileged=False, stdin=subprocess.DEVNULL):
        cmd = [self.tool, *args]
        if unprivileged:
            cmd = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *cmd]
        return subprocess.run(cmd, stdin=stdin, capture_output=True, text=True,
                              timeout=TIMEOUT)

    def ok(self, *args):
        r = self.reg(*args)
        self.assertEqual(r.returncode, 0, f"{args}: {r.stderr}")
        return r.stdout

    def fails(self, *args, message, unprivileged=False):
        r = self.reg(*args, unprivileged=unprivileged)
        self.assertEqual(r.returncode, 1, f"{args} succeeded: {r.stdout}")
        self.assertIn(message, r.stderr)
        self.assertTrue(r.stderr.startswith("Fehler: "), r.stderr)
        self.assertEqual(r.stdout, "")
        return r

    def test_value_written_by_one_process_is_read_by_the_next(self):
        self.ok("add", "HKLM\\Software\\Korvo", "/v", "Router", "/d", "1")
        self.assertEqual(
            self.ok("query", "HKLM\\SOFTWARE\\korvo", "/v", "ROUTER"),
            "\nHKEY_LOCAL_MACHINE\\Software\\Korvo\n    Router    REG_SZ    1\n\n")
        self.assertTrue(os.path.exists(os.path.join(self.folder, "Korvo.db")))

    def test_query_lists_values_then_sub_keys(self):
        key = "HKEY_LOCAL_MACHINE\\Software\\Korvo"
        self.ok("add", key, "/v", "Uses", "/d", "1")
        self.ok("add", key, "/v", "DNS", "/d", "ZOVO")
        self.ok("add", key, "/v", "Count", "/t", "REG_DWORD", "/d", "0x1F")
        self.ok("add", key + "\\WebServer")
        self.ok("add", "hklm\\software\\korvo\\FTPServer\\Anonymous", "/v", "Ordner",
                "/d", "/srv/ftp/anonymous/")
        self.ok("add", key, "/v", "USES", "/d", "2")  # replaces, first spelling stays
        self.assertEqual(
            self.ok("query", "hklm\\software\\KORVO"),
            "\nHKEY_LOCAL_MACHINE\\Software\\Korvo\n"
            "    Uses    REG_SZ    2\n"
            "    DNS    REG_SZ    ZOVO\n"
            "    Count    REG_DWORD    0x1f\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\Software\\Korvo\\WebServer\n"
            "HKEY_LOCAL_MACHINE\\Software\\Korvo\\FTPServer\n")

    def test_new_hive_holds_the_system_keys(self):
        out = self.ok("query", "HKLM\\SYSTEM\\CurrentControlSet\\Services")
        self.assertEqual(out, "\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\n\n")
        self.assertIn("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\n",
                      self.ok("query", "HKLM\\Software\\Microsoft\\Windows"))

    def test_data_round_trips(self):
        cases = {
            "path": "C:\\ftp\\anonymous\\",
            "blanks": " 1 ",
            "umlauts": "Grüße aus Köln",
            "quotes": "it's \"quoted\"; DROP TABLE vals; --",
            "empty": "",
        }
        for name, data in cases.items():
            with self.subTest(name):
                self.ok("add", "HKLM\\Software\\Korvo\\Test", "/v", name, "/d", data)
                self.assertEqual(
                    self.ok("query", "HKLM\\Software\\Korvo\\Test", "/v", name),
                    f"\nHKEY_LOCAL_MACHINE\\Software\\Korvo\\Test\n    {name}    REG_SZ    {data}\n\n")

    def test_dword_values(self):
        cases = [("0", "0x0"), ("2", "0x2"), ("0xFFFFFFFF", "0xffffffff"),
                 ("4294967295", "0xffffffff")]
        for data, shown in cases:
            with self.subTest(data):
                self.ok("add", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Apache2.2",
                        "/v", "Start", "/t", "REG_DWORD", "/d", data, "/f")
                self.assertIn(f"    Start    REG_DWORD    {shown}\n",
                              self.ok("query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Apache2.2"))

    def test_bad_dword_data_writes_nothing(self):
        for data in ["abc", "4294967296", "-1", "0x", "1.5", ""]:
            with self.subTest(data):
                self.fails("add", "HKLM\\Software\\Korvo", "/v", "N", "/t", "REG_DWORD",
                           "/d", data, message="REG_DWORD")
                self.fails("query", "HKLM\\Software\\Korvo", "/v", "N", message=NOT_FOUND)

    def test_bad_arguments(self):
        cases = {
            "no key": (["query"], "Syntax"),
            "unknown operation": (["copy", "HKLM\\Software"], "copy"),
            "other hive": (["query", "HKCU\\Software"], "HKCU"),
            "hive prefix only as a word": (["query", "HKLMX\\Software"], "HKLMX"),
            "unsupported type": (["add", "HKLM\\Software\\Korvo", "/v", "X", "/t", "REG_BINARY",
                                  "/d", "00"], "REG_BINARY"),
            "value name missing": (["query", "HKLM\\Software\\Korvo", "/v"], "/v"),
            "data without value": (["add", "HKLM\\Software\\Korvo", "/d", "1"], "/v"),
            "unknown option": (["query", "HKLM\\Software", "/s"], "/s"),
            "two value names": (["add", "HKLM\\Software\\Korvo", "/v", "A", "/ve"], "/ve"),
        }
        for name, (args, message) in cases.items():
            with self.subTest(name):
                self.fails(*args, message=message)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "Korvo.db")))

    def test_help(self):
        r = self.reg("/?")
        self.assertEqual(r.returncode, 0)
        self.assertIn("korvo-reg query", r.stdout)
        r = self.reg()
        self.assertEqual(r.returncode, 1)
        self.assertIn("korvo-reg query", r.stderr)

    def test_missing_key_or_value(self):
        self.ok("add", "HKLM\\Software\\Korvo", "/v", "Router", "/d", "1")
        self.fails("query", "HKLM\\Software\\Korvo\\WL", message=NOT_FOUND)
        self.fails("query", "HKLM\\Software\\Korvo", "/v", "DNS", message=NOT_FOUND)
        self.fails("delete", "HKLM\\Software\\Korvo", "/v", "DNS", "/f", message=NOT_FOUND)
        self.fails("delete", "HKLM\\Software\\Korvo\\WL", "/f", message=NOT_FOUND)

    def test_delete_value_and_whole_key(self):
        self.ok("add", "HKLM\\Software\\Korvo", "/v", "Router", "/d", "1")
        for sub in ["FTPServer", "FTPServer\\Anonymous", "FTPServer\\bob",
                    "FTPServer\\bob\\deeper"]:
            self.ok("add", "HKLM\\Software\\Korvo\\" + sub, "/v", "Ordner", "/d", sub)
        self.ok("delete", "HKLM\\Software\\Korvo\\FTPServer\\bob", "/v", "ORDNER", "/f")
        self.fails("query", "HKLM\\Software\\Korvo\\FTPServer\\bob", "/v", "Ordner",
                   message=NOT_FOUND)
        self.ok("delete", "HKLM\\software\\korvo\\ftpserver", "/f")
        for sub in ["FTPServer", "FTPServer\\Anonymous", "FTPServer\\bob\\deeper"]:
            self.fails("query", "HKLM\\Software\\Korvo\\" + sub, message=NOT_FOUND)
        self.assertEqual(self.ok("query", "HKLM\\Software\\Korvo"),
                         "\nHKEY_LOCAL_MACHINE\\Software\\Korvo\n    Router    REG_SZ    1\n\n")
        self.fails("delete", "HKLM", "/f", message="Stamm")

    def test_default_value(self):
        self.ok("add", "HKLM\\Software\\Korvo", "/ve", "/d", "standard")
        self.assertIn("    (Standard)    REG_SZ    standard\n",
                      self.ok("query", "HKLM\\Software\\Korvo", "/ve"))
        self.ok("delete", "HKLM\\Software\\Korvo", "/ve", "/f")
        self.fails("query", "HKLM\\Software\\Korvo", "/ve", message=NOT_FOUND)

    def test_asks_before_overwriting_on_a_terminal(self):
        self.ok("add", "HKLM\\Software\\Korvo", "/v", "Router", "/d", "1")
        master, slave = os.openpty()
        try:
            os.write(master, b"nein\n")
            r = self.reg("add", "HKLM\\Software\\Korvo", "/v", "Router", "/d", "0", stdin=slave)
        finally:
            os.close(slave)
            os.close(master)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Überschreiben", r.stdout)
        self.assertIn("abgebrochen", r.stderr)
        self.assertIn("REG_SZ    1\n", self.ok("query", "HKLM\\Software\\Korvo", "/v", "Router"))

    @unittest.skipUnless(can_drop_to_nobody(), "needs root and setpriv to run as nobody")
    def test_user_without_write_access(self):
        self.ok("add", "HKLM\\Software\\Korvo", "/v", "Router", "/d", "1")
        self.ok("add", "HKLM\\Software\\Korvo\\WL\\1", "/v", "Typ", "/d", "DynDNS")
        db = os.path.join(self.folder, "Korvo.db")
        self.assertEqual(stat.S_IMODE(os.stat(db).st_mode) & 0o022, 0)

        r = self.reg("query", "HKLM\\Software\\Korvo", "/v", "Router", unprivileged=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("    Router    REG_SZ    1\n", r.stdout)
        self.fails("add", "HKLM\\Software\\Korvo", "/v", "Router", "/d", "0",
                   message=ACCESS_DENIED, unprivileged=True)
        self.fails("add", "HKLM\\Software\\Korvo\\New", message=ACCESS_DENIED, unprivileged=True)
        self.fails("delete", "HKLM\\Software\\Korvo", "/v", "Router", "/f",
                   message=ACCESS_DENIED, unprivileged=True)
        self.fails("delete", "HKLM\\Software\\Korvo\\WL", "/f", message=ACCESS_DENIED,
                   unprivileged=True)

        self.assertIn("Router    REG_SZ    1\n", self.ok("query", "HKLM\\Software\\Korvo"))
        self.assertIn("Typ    REG_SZ    DynDNS\n", self.ok("query", "HKLM\\Software\\Korvo\\WL\\1"))
        self.fails("query", "HKLM\\Software\\Korvo\\New", message=NOT_FOUND)


if __name__ == "__main__":
    unittest.main(verbosity=2)
