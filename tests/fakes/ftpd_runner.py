"""Starts korvo-ftpd for a test and stops it again; standard library only."""

import os
import shutil
import signal
import subprocess
import tempfile


def tools_dir():
    return os.environ.get("KORVO_TOOLS_DIR") or os.path.join(
        os.environ.get("KORVO_BUILD_DIR", "build"), "bin")


class FtpdProcess:
    """korvo-ftpd on 127.0.0.1 with a port chosen by the system and a fresh home folder."""

    def __init__(self, *args, home=None):
        self.own_home = home is None
        self.top = tempfile.mkdtemp(prefix="korvo-ftpd-")
        self.home = home or os.path.join(self.top, "home")
        os.makedirs(self.home, exist_ok=True)
        self.args = list(args)
        self.proc = None
        self.port = None

    def start(self):
        program = os.path.join(tools_dir(), "korvo-ftpd")
        self.proc = subprocess.Popen(
            [program, "--home", self.home, "--bind", "127.0.0.1", "--port", "0"] + self.args,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        prefix = "korvo-ftpd listening on "
        if not line.startswith(prefix):
            self.proc.kill()
            raise RuntimeError("korvo-ftpd did not start: %r %r" % (line, self.proc.stderr.read()))
        self.port = int(line[len(prefix):])
        return self

    def stop(self):
        """Stops the server; returns (exit code, everything it wrote)."""
        if self.proc is None:
            return None, ""
        self.proc.send_signal(signal.SIGTERM)
        try:
            out, err = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        code = self.proc.returncode
        self.proc = None
        shutil.rmtree(self.top, ignore_errors=True)
        return code, out + err

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
