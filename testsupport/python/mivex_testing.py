"""Test peers for the Python tests: mivexd of this build as a process with
fresh demo data, and the mivex command-line client of this build.

The programs are named by the environment (MIVEXD, MIVEX), which the CMake
registration of each test sets. Everything listens on 127.0.0.1 with an
ephemeral port and every wait is bounded, so a test stops by itself.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20  # seconds; an answer comes in well under one


def program(name):
    path = os.environ.get(name)
    if not path:
        sys.exit(f"{name} is not set: run the test through ctest")
    return path


def wait_for_file(path, process, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                return f.read().strip()
        if process.poll() is not None:
            raise RuntimeError(f"{what} ended with status {process.returncode}")
        time.sleep(0.02)
    raise RuntimeError(f"{what} did not start within {timeout} s")


class Mivexd:
    """mivexd serving a fresh demo database (administrator "admin" with
    password "admin-pw", the demo accounts anna/anna-demo and ben/ben-demo)
    on a free port of 127.0.0.1."""

    def __init__(self, *options):
        self._dir = tempfile.TemporaryDirectory(prefix="mivexd-py-")
        self.database = os.path.join(self._dir.name, "mivex.db")
        fast = ["--database", self.database, "--pbkdf2-iterations", "1000"]
        for command, stdin in ((["init", "--admin", "admin"], "admin-pw\n"), (["seed-demo"], "")):
            subprocess.run([program("MIVEXD"), *fast, *command], input=stdin, text=True,
                           check=True, capture_output=True, timeout=TIMEOUT)
        port_file = os.path.join(self._dir.name, "port")
        self.log_file = os.path.join(self._dir.name, "mivexd.log")
        with open(self.log_file, "w") as log:
            self._process = subprocess.Popen(
                [program("MIVEXD"), *fast, "--listen", "127.0.0.1:0", "--port-file", port_file,
                 *options], stdout=log, stderr=subprocess.STDOUT)
        self.port = int(wait_for_file(port_file, self._process, "mivexd"))
        scheme = "https" if "--tls-cert" in options else "http"
        self.url = f"{scheme}://127.0.0.1:{self.port}"

    def log(self):
        with open(self.log_file) as log:
            return log.read()

    def stop(self):
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        return self._process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        self._dir.cleanup()


def self_signed_certificate(directory):
    """A certificate for 127.0.0.1 and localhost, valid for a day, and its
    key: (certificate file, key file)."""
    certificate = os.path.join(directory, "certificate.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", certificate,
                    "-days", "1", "-subj", "/CN=localhost", "-addext",
                    "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=TIMEOUT)
    return certificate, key


def mivex(url, *arguments, user=None, password=None, stdin_lines=(), input_bytes=None):
    """Runs mivex with --json; its exit status and its JSON result (None
    when it printed none). Passwords go in on standard input."""
    command = [program("MIVEX"), "--url", url, "--json"]
    lines = list(stdin_lines)
    if user is not None:
        command += ["--user", user, "--password-stdin"]
        lines.insert(0, password)
    elif lines:
        command += ["--password-stdin"]
    stdin = "".join(line + "\n" for line in lines).encode("latin-1")
    if input_bytes is not None:
        stdin += input_bytes
    result = subprocess.run([*command, *arguments], input=stdin, capture_output=True,
                            timeout=TIMEOUT)
    out = result.stdout.decode("utf-8", "replace").strip()
    return result.returncode, (json.loads(out) if out.startswith("{") else None)
