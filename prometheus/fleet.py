"""What the live fleet tests and the fleet benchmark share: hosts that
record through the real commands, servers on 127.0.0.1 that are stopped by
their pids, and the fixture records with the checks of what a server makes
of them."""
import collections
import ctypes
import hashlib
import json
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # 127.0.0.1 only, no proxy


def get(url, timeout=30):
    with opener.open(url, timeout=timeout) as answer:
        return answer.read()


def free_port(wanted=lambda port: True):
    """A port of 127.0.0.1 free now, and `wanted`."""
    for _ in range(1000):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if wanted(port):
            return port
    raise RuntimeError("no free port of 127.0.0.1 was wanted in 1000 tries")


def hashmod(value, modulus):
    """Prometheus' relabelling `hashmod`: the MD5 digest's last 8 bytes, big-endian."""
    return int.from_bytes(hashlib.md5(value.encode()).digest()[8:], "big") % modulus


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

    def serve(self, argv_for, log, ready_path, seconds, wanted=lambda port: True):
        """Starts argv_for(port) on a free port of 127.0.0.1 that is `wanted`
        and waits until it answers ready_path; picks another port, three
        times at most, when the first was taken meanwhile. Returns the child
        and its port."""
        for _ in range(3):
            port = free_port(wanted)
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

    def exporter(self, program, host, wanted=lambda port: True):
        """A node_exporter serving only the host's textfile directory, on a
        wanted port; its scrape target."""
        _, port = self.serve(
            lambda port: [program, f"--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults",
                          "--collector.textfile", f"--collector.textfile.directory={host.textfiles}"],
            os.path.join(os.path.dirname(host.textfiles), "exporter.log"), "/metrics", 20, wanted)
        return f"127.0.0.1:{port}"

    def prometheus(self, program, root, name, config):
        """A Prometheus server named `name`, in its own directory under root,
        with `config` (data, or a function that writes it to a path)."""
        directory = os.path.join(root, name)
        os.makedirs(directory, exist_ok=True)
        path = os.path.join(directory, "prometheus.yml")
        if isinstance(config, dict):
            write_config(path, config)
        else:
            config(path)
        child, port = self.serve(lambda port: prometheus_argv(program, path, directory, port),
                                 os.path.join(directory, "prometheus.log"), "/-/ready", 30)
        server = Fleet(port)
        server.pid = child.pid
        return server, f"127.0.0.1:{port}"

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

    def scalar_or_none(self, expr):
        result = self.query(expr)
        return float(result[0]["value"][1]) if result else None


def prometheus_config(path, interval, rules, scrape_configs, external_labels=None):
    """Scrapes and rules every `interval`."""
    write_config(path, {"global": {"scrape_interval": interval, "scrape_timeout": interval,
                                   "evaluation_interval": interval, "external_labels": external_labels or {}},
                        "rule_files": [os.path.abspath(rules)],
                        "scrape_configs": scrape_configs})


def missing(programs, examples=False):
    """Why a live test cannot run here, or None: not root, a (program,
    Debian package) missing, or, to read the examples, no YAML for Python."""
    if os.geteuid() != 0:
        return "the commands let only root through"
    for program, package in programs:
        if not os.access(program, os.X_OK):
            return f"{program} is missing (Debian package {package})"
    if not examples:
        return None
    try:
        import yaml  # noqa: F401
    except ImportError:
        return "/usr/bin/python3 cannot import yaml (Debian package python3-yaml)"
    return None


def example(directory, name):
    """One of the shipped example configurations, as data."""
    import yaml  # python3-yaml: only the tests that read the examples need it
    with open(os.path.join(directory, name)) as text:
        return yaml.safe_load(text)


def example_config(directory, name, interval, targets, alertmanager=None, rules=None):
    """The example `name` of `directory` as a server on 127.0.0.1 runs it:
    every `interval`, its first job scraping `targets`, its rule files those
    beside it (or `rules`), alerting to `alertmanager` or nowhere. Returns
    the configuration, to change further before write_config."""
    config = example(directory, name)
    config["global"].update(scrape_interval=interval, scrape_timeout=interval, evaluation_interval=interval)
    # The examples name the installed rules; these are the ones beside them.
    config["rule_files"] = rules or [os.path.abspath(os.path.join(directory, os.path.basename(f)))
                                     for f in config["rule_files"]]
    if alertmanager:
        config["alerting"]["alertmanagers"][0]["static_configs"] = [{"targets": [alertmanager]}]
    else:
        del config["alerting"]
    config["scrape_configs"][0]["static_configs"] = [{"targets": targets}]
    return config


def shard_config(directory, number, shards, interval, targets, alertmanager=None):
    """The example shard, as its comment asks each shard to set it: its
    number as its label and in the relabelling that keeps its share, and
    the number of shards as the modulus."""
    config = example_config(directory, "prometheus.shard.yml", interval, targets, alertmanager)
    config["global"]["external_labels"]["shard"] = str(number)
    for rule in config["scrape_configs"][0]["relabel_configs"]:
        if rule.get("action") == "hashmod":
            rule["modulus"] = shards
        if rule.get("action") == "keep":
            rule["regex"] = str(number)
    return config


def write_config(path, config):
    """JSON is YAML too."""
    with open(path, "w") as out:
        json.dump(config, out)


def prometheus_argv(program, config, root, port):
    return [program, f"--config.file={config}", f"--storage.tsdb.path={root}/tsdb",
            f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"]


# The fixture of the live tests. The view's bucket bounds in nanoseconds:
# 1, 2.5 and 5 in each decade from 1 µs to 500 s, then 1000 s; +Inf beyond.
BOUNDS_NS = [m * 10**e // 10 for e in range(3, 12) for m in (10, 25, 50)] + [10**12]
# Over a window that began before the series did, rate() stretches the
# increase it saw by at most about 1.6 scrape intervals, a little
# differently for each series. Read over series of SAMPLES scrapes, that
# is at most 1.6 / 15: fixture ranks stay RATE_MARGIN (as a fraction) from
# bucket edges, however long the scrapes took.
SAMPLES = 16
RATE_MARGIN = 0.15

# The records, in seconds, before the servers start and after they have
# seen them. Each list is dealt out in order, in runs of nearly equal
# length, one a host, so that each host's share differs from the fleet's.
EARLIER = {"trace1": [1.1] * 30 + [2.7] * 10,
           "trace2": [1.1] * 20 + [5.5] * 20}
LATER = {"trace1": [1.1] * 12 + [5.5] * 20 + [11.0] * 8,
         "trace2": [2.7] * 30 + [27.0] * 10}

# The rules' figures over the window of the later records: quantiles and
# the records a second.
QUANTILES = {"measurement:pt_measurement_duration_seconds:p50_5m": 0.5,
             "measurement:pt_measurement_duration_seconds:p95_5m": 0.95,
             "measurement:pt_measurement_duration_seconds:p99_5m": 0.99}
COUNT_RATE = "measurement:pt_measurement_duration_seconds_count:rate5m"

# What a server holds of every record so far, summed over the hosts: from
# the hosts' own series on one server, from the recorded totals on the
# global server of shards.
RAW = {"counts": "sum by (measurement) (pt_measurement_duration_seconds_count)",
       "sums": "sum by (measurement) (pt_measurement_duration_seconds_sum)",
       "buckets": "sum by (le, measurement) (pt_measurement_duration_seconds_bucket)"}
RECORDED = {"counts": "measurement:pt_measurement_duration_seconds_count:sum",
            "sums": "measurement:pt_measurement_duration_seconds_sum:sum",
            "buckets": "le_measurement:pt_measurement_duration_seconds_bucket:sum"}

problems = []


def fail(text):
    problems.append(text)


def live(prefix, body):
    """Runs body(root, children) in a scratch directory of its own, then
    stops the servers it started and removes the directory, whatever
    happened. Returns the exit status: 0, or 1 with what differs."""
    # A SIGTERM (CTest's, a user's) still stops the servers and cleans up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    root = tempfile.mkdtemp(prefix=prefix)
    children = Children()
    try:
        body(root, children)
    except RuntimeError as error:
        fail(str(error))
    finally:
        children.stop()
        shutil.rmtree(root, ignore_errors=True)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def deal(fixture, hosts):
    for name, durations in fixture.items():
        trace = int(name[len("trace"):])
        for index, seconds in enumerate(durations):
            hosts[index * len(hosts) // len(durations)].record(trace, seconds)
    for host in hosts:
        host.run("fpSample", "1")


def cumulative(durations_ns):
    """Counts at or below each bound, then the total (+Inf)."""
    return [sum(1 for d in durations_ns if d <= bound) for bound in BOUNDS_NS] + [len(durations_ns)]


def quantile_bucket(counts, q, margin, what):
    """The (lower, upper] bounds in seconds of the bucket histogram_quantile
    picks for rank q × count; checks that the rank sits well inside it. The
    last bucket with records has no upper edge to fear: +Inf counts the same."""
    rank = q * counts[-1]
    index = next(i for i, c in enumerate(counts) if c >= rank)
    below = counts[index - 1] if index else 0
    inside = below * (1 + margin) < rank and (
        rank * (1 + margin) < counts[index] or (counts[index] == counts[-1] and rank < counts[index]))
    if not inside or index == len(BOUNDS_NS):
        raise RuntimeError(f"fixture: {what} rank {rank} too near a bucket edge: {counts}")
    lower = BOUNDS_NS[index - 1] / 1e9 if index else 0.0
    return lower, BOUNDS_NS[index] / 1e9


def by_name(pairs):
    grouped = collections.defaultdict(list)
    for name, ns in pairs:
        grouped[name].append(ns)
    return grouped


class Fleet(Server):
    def by_measurement(self, expr):
        """{measurement: value} of an instant vector keyed by measurement."""
        result = {}
        for sample in self.query(expr):
            labels = dict(sample["metric"])
            labels.pop("__name__", None)
            if set(labels) != {"measurement"}:
                fail(f"{expr}: a series with labels {labels}")
            result[labels.get("measurement")] = float(sample["value"][1])
        return result

    def check_totals(self, hosts, when, totals=RAW, buckets=True):
        """Counts, sums and (unless told) buckets over the hosts, exact; the
        fleet p95 in the bucket of the records' rank."""
        records = by_name(pair for host in hosts for pair in host.records())
        counts = self.by_measurement(totals["counts"])
        sums = self.by_measurement(totals["sums"])
        if set(counts) != set(records):
            fail(f"{when}: measurements {sorted(counts)}, records of {sorted(records)}")
        for name, durations in records.items():
            if counts.get(name) != len(durations):
                fail(f"{when}: {name} count {counts.get(name)}, records {len(durations)}")
            exact = sum(durations) / 1e9
            # Each host's sum is written to the nanosecond.
            if abs(sums.get(name, math.inf) - exact) > 0.5e-9 * len(hosts):
                fail(f"{when}: {name} sum {sums.get(name)}, records {exact:.9f}")
        if not buckets:
            return

        counted = collections.defaultdict(dict)
        for sample in self.query(totals["buckets"]):
            counted[sample["metric"]["measurement"]][float(sample["metric"]["le"])] = float(sample["value"][1])
        p95 = self.by_measurement(f"histogram_quantile(0.95, {totals['buckets']})")
        for name in EARLIER:
            expected = cumulative(records[name])
            got = [counted[name].get(bound / 1e9) for bound in BOUNDS_NS] + [counted[name].get(math.inf)]
            if got != expected:
                fail(f"{when}: {name} buckets {got}, records {expected}")
            lower, upper = quantile_bucket(expected, 0.95, 0.0, f"{when} {name} p95")
            if not lower < p95.get(name, math.nan) <= upper:
                fail(f"{when}: {name} fleet p95 {p95.get(name)}, not in ({lower}, {upper}]")

    def check_window(self, later, what=""):
        """The rules' figures over the later records alone: the records a
        second, stretched by rate() but never shrunk, and each quantile in
        the bucket of the later records' rank. Returns the figures."""
        rules = list(QUANTILES) + [COUNT_RATE]
        recorded = {rule: self.by_measurement(rule) for rule in rules}
        for rule, values in recorded.items():
            if set(values) != set(later):
                fail(f"{what}{rule}: series for {sorted(values)}, measurements {sorted(later)}")
        for name, durations in sorted(later.items()):
            print(f"{what}{name} {len(durations)} later records;",
                  ", ".join(f"{rule.rsplit(':', 1)[1]} {recorded[rule].get(name)}" for rule in rules))
            count = len(durations)
            per_5m = recorded[COUNT_RATE].get(name, math.nan) * 300
            if not count <= per_5m + 1e-9 <= count * (1 + RATE_MARGIN):
                fail(f"{what}{COUNT_RATE} {name}: {per_5m / 300} a second, {count} records in the window")
            if name not in LATER:
                continue
            for rule, q in QUANTILES.items():
                lower, upper = quantile_bucket(cumulative(durations), q, RATE_MARGIN, f"{rule} {name}")
                if not lower < recorded[rule].get(name, math.nan) <= upper:
                    fail(f"{what}{rule} {name}: {recorded[rule].get(name)}, not in ({lower}, {upper}]")
        return recorded
