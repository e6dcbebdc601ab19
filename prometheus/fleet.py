"""What the live fleet test and the thousand-host benchmark share: hosts
that record through the real commands, and servers on 127.0.0.1 that are
stopped by their pids."""
import ctypes
import json
import os
import signal
import socket
import subprocess
import time
import urllib.parse
import urllib.request

opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # 127.0.0.1 only, no proxy


def get(url, timeout=30):
    with opener.open(url, timeout=timeout) as answer:
        return answer.read()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _die_with_parent():
    # A run killed outright (a timeout's SIGKILL) takes its servers with it.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Children:
    """The servers started, each logging to its own file."""

    def __init__(self):
        self.started = []

    def start(self, argv, log):
        with open(log, "wb") as out:
            child = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        self.started.append((child, log))
        return child

    def serve(self, argv_for, log, ready_path, seconds):
        """Starts argv_for(port) on a free port of 127.0.0.1 and waits until
        it answers ready_path; picks another port, three times at most, when
        the first was taken meanwhile. Returns the child and its port."""
        for _ in range(3):
            port = free_port()
            child = self.start(argv_for(port), log)
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline and child.poll() is None:
                try:
                    get(f"http://127.0.0.1:{port}{ready_path}", timeout=5)
                except OSError:
                    time.sleep(0.2)
                    continue
                # Not some other server that holds the port.
                if child.poll() is None:
                    return child, port
            if child.poll() is None:
                raise RuntimeError(f"{child.args[0]} did not answer on port {port} within {seconds} s")
            if "address already in use" not in open(log, errors="replace").read().lower():
                self.check()
            self.started.remove((child, log))
        raise RuntimeError(f"{child.args[0]}: three free ports were taken before it could listen")

    def check(self):
        for child, log in self.started:
            if child.poll() is not None:
                raise RuntimeError(f"{child.args[0]} exited with {child.returncode}:\n"
                                   + open(log, errors="replace").read()[-2000:])

    def stop(self):
        for child, _ in self.started:
            if child.poll() is None:
                child.terminate()
        for child, _ in self.started:
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()

    def wait_for(self, what, check, seconds):
        """Polls check() until it answers something true, for at most `seconds`."""
        deadline = time.monotonic() + seconds
        last = None
        while time.monotonic() < deadline:
            self.check()
            try:
                last = check()
                if last:
                    return last
            except OSError as error:
                last = error
            time.sleep(0.2)
        raise RuntimeError(f"gave up waiting {seconds} s for {what}; last: {last!r}")


class Host:
    """A state directory and its own textfile directory, under root/name."""

    def __init__(self, root, name, binary, standin_dir):
        self.name = name
        self.state = os.path.join(root, name, "state")
        self.textfiles = os.path.join(root, name, "textfile")
        os.makedirs(self.textfiles, mode=0o755)
        os.chmod(self.textfiles, 0o755)
        self.binary = binary
        self.env = {"PATH": "/usr/bin:/bin", "PT_STATE_DIR": self.state,
                    "PT_TEXTFILE_DIR": self.textfiles, "LD_LIBRARY_PATH": standin_dir}

    def run(self, *argv):
        done = subprocess.run(argv, executable=self.binary, env=self.env,
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0 or done.stderr:
            raise RuntimeError(f"{self.name}: {' '.join(argv)}: status {done.returncode}: {done.stderr}")

    def record(self, trace, seconds):
        """One record of `trace` lasting `seconds` and the few milliseconds
        the commands take: its start is moved back in `open` before it ends."""
        self.run("fpBTrace", str(trace))
        path = os.path.join(self.state, "open")
        back = round(seconds * 1e9)
        lines = []
        for line in open(path).read().splitlines():
            fields = line.split(" ")
            if fields[0] == str(trace):
                fields[1] = str(int(fields[1]) - back)
                fields[2] = str(int(fields[2]) - back)
            lines.append(" ".join(fields) + "\n")
        # In place: the stand-in takes only its own single-link regular file.
        with open(path, "w") as out:
            out.write("".join(lines))
        self.run("fpETrace", str(trace))

    def records(self):
        """(name, elapsed ns) for each line of `records`."""
        with open(os.path.join(self.state, "records")) as lines:
            return [(name, int(ns)) for name, ns, _ in (line.split(" ") for line in lines)]


class Server:
    """A Prometheus server's HTTP API."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def query(self, expr):
        answer = json.loads(get(self.base + "/api/v1/query?" + urllib.parse.urlencode({"query": expr})))
        if answer.get("status") != "success":
            raise RuntimeError(f"{expr}: {answer}")
        return answer["data"]["result"]

    def scalar(self, expr):
        result = self.query(expr)
        return float(result[0]["value"][1]) if result else float("nan")


def prometheus_config(path, interval, rules, scrape_configs):
    """Scrapes and rules every `interval`; JSON is YAML too."""
    with open(path, "w") as out:
        json.dump({"global": {"scrape_interval": interval, "scrape_timeout": interval,
                              "evaluation_interval": interval},
                   "rule_files": [os.path.abspath(rules)],
                   "scrape_configs": scrape_configs}, out)


def prometheus_argv(program, config, root, port):
    return [program, f"--config.file={config}", f"--storage.tsdb.path={root}/tsdb",
            f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"]
