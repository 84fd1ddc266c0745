"""The Dask crawl (fenwrack.crawl) as a crawl user runs it: its report on a
folder with a broken file, a repaired one, a folder and two inputs of one
name; a full output disk; and on a scheduler and workers of its own on
127.0.0.1, a worker killed mid-run, the scheduler killed, and --resume."""
import gzip
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest

from test_warc import crawl, without_name

pytest.importorskip("distributed")


def run_crawl(*args, timeout=120):
    return subprocess.run([sys.executable, "-m", "fenwrack.crawl", *map(str, args)], capture_output=True, text=True,
                          timeout=timeout)


def command_output(warc_tool, source, work):
    expected = os.path.join(work, "expected.wet.gz")
    subprocess.run([warc_tool, str(source), "-o", expected], capture_output=True)
    with open(expected, "rb") as f:
        return without_name(f.read())


def outputs_equal_the_command_s(out, sources, warc_tool, work):
    """Every output that is there is the command's, byte for byte (but the
    warcinfo record's file name); returns how many are there."""
    found = 0
    for source in sources:
        name = os.path.basename(source).replace(".warc.gz", ".wet.gz")
        path = os.path.join(out, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                assert without_name(f.read()) == command_output(warc_tool, source, work), name
            found += 1
    return found


def many_files(folder, count, pages=40):
    os.makedirs(folder, exist_ok=True)
    sources = []
    for k in range(count):
        path = os.path.join(folder, f"part-{k:02d}.warc.gz")
        with open(path, "wb") as f:
            f.write(crawl(pages + k, first=100 * k))
        sources.append(path)
    return sources


def test_the_report_names_every_file_and_counts_failed_and_repaired_ones(tmp_path):
    folder, out = tmp_path / "crawl", tmp_path / "out"
    folder.mkdir()
    (folder / "good.warc.gz").write_bytes(crawl(3))
    (folder / "broken.warc.gz").write_bytes(crawl(2, first=10) + b"garbage between records\r\n")
    record = gzip.decompress(crawl(1, first=20))
    # A Content-Length of 20 digits, with a record after it: repaired.
    repaired = record.replace(b"Content-Length: ", b"Content-Length: 99999999999999999999\r\nX-Was: ", 1)
    (folder / "repaired.warc").write_bytes(repaired + gzip.decompress(crawl(1, first=30)))
    p = run_crawl(folder / "*.warc*", "-o", out, "--workers", "2")
    assert p.returncode == 3, p.stderr
    assert "Traceback" not in p.stderr and "distributed" not in p.stderr
    failed = [line for line in p.stderr.splitlines() if line.startswith("fenwrack.crawl: failed: ")]
    assert len(failed) == 1 and f"{folder / 'broken.warc.gz'}: offset" in failed[0], p.stderr
    last = p.stderr.splitlines()[-1]
    # The broken file's records count too, and the repair.
    assert last.startswith("fenwrack.crawl: 3 files, 1 failed; records 14 read, 7 converted"), last
    assert "1 broken" in last and "repaired (length 1)" in last, last
    assert sorted(os.listdir(out)) == ["broken.wet.gz", "good.wet.gz", "repaired.wet.gz"]

    # A folder, two inputs of one name, an output folder that is a file:
    # one line each, and the exit statuses of the command.
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "good.warc.gz").write_bytes(crawl(1))
    for args, status, words in [
            ([folder, "-o", out], 1, f"{folder}: is a directory"),
            ([folder / "good.warc.gz", tmp_path / "other" / "good.warc.gz", "-o", out], 1, "would both be written to"),
            ([folder / "good.warc.gz", "-o", folder / "good.warc.gz"], 2, str(folder / "good.warc.gz")),
            ([folder / "good.warc.gz", "-o", out, "--no-such-option"], 1, "unrecognized arguments")]:
        p = run_crawl(*args, timeout=60)
        assert p.returncode == status and words in p.stderr and "Traceback" not in p.stderr, (args, p.stderr)
    p = run_crawl(folder / "good.warc.gz", tmp_path / "other" / "good.warc.gz", "-o", out, timeout=60)
    assert str(folder / "good.warc.gz") in p.stderr and str(tmp_path / "other" / "good.warc.gz") in p.stderr


def test_a_full_output_disk_leaves_no_file_that_looks_whole(tmp_path, warc_tool):
    """On a small tmpfs (mounted as root): the files that fit are whole, the
    rest are not there, exit status 2, and the command's own output on the
    same disk is not there either."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    disk = tmp_path / "disk"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24k", "tmpfs", str(disk)],
                      capture_output=True).returncode != 0:
        pytest.skip("this system does not let root mount a tmpfs here")
    try:
        sources = many_files(tmp_path / "crawl", 8, pages=60)
        p = run_crawl(tmp_path / "crawl" / "*.warc.gz", "-o", disk / "out", "--workers", "2")
        assert p.returncode == 2, p.stderr
        assert "No space left on device" in p.stderr and "Traceback" not in p.stderr, p.stderr
        left = os.listdir(disk / "out")
        assert not [name for name in left if ".partial-" in name], left
        outputs_equal_the_command_s(disk / "out", sources, warc_tool, str(tmp_path))
        r = subprocess.run([warc_tool, sources[-1], "-o", str(disk / "out" / "command.wet")], capture_output=True)
        assert r.returncode == 2 and not os.path.exists(disk / "out" / "command.wet")
    finally:
        subprocess.run(["umount", "-l", str(disk)], capture_output=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A Dask scheduler and workers on 127.0.0.1, each a process of its own."""

    def __init__(self, work, workers):
        self.port = free_port()
        self.address = f"tcp://127.0.0.1:{self.port}"
        self.work = work
        self.log = open(os.path.join(work, f"cluster-{self.port}.log"), "w")
        self.scheduler = self.start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                                    str(self.port), "--no-dashboard", "--no-show")
        self.wait_for_port()
        self.workers = [self.start("distributed.cli.dask_worker", self.address, "--nthreads", "1", "--no-nanny",
                                   "--no-dashboard", "--local-directory", work, "--host", "127.0.0.1")
                        for _ in range(workers)]
        self.wait_for_workers(workers)

    def start(self, module, *args):
        return subprocess.Popen([sys.executable, "-m", module, *args], stdout=self.log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)

    def wait_for_port(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.1)
        raise RuntimeError("the scheduler did not start")

    def wait_for_workers(self, n):
        from distributed import Client

        with Client(self.address, timeout=30) as client:
            client.wait_for_workers(n, timeout=30)

    def stop(self):
        for process in self.workers + [self.scheduler]:
            if process.poll() is None:
                process.kill()
            process.wait()
        self.log.close()


def wait_for_output(folder, count=1, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.isdir(folder) and len([n for n in os.listdir(folder) if n.endswith(".wet.gz")]) >= count:
            return True
        time.sleep(0.02)
    return False


def test_a_worker_killed_mid_run_changes_no_output(tmp_path, warc_tool):
    sources = many_files(tmp_path / "crawl", 16)
    cluster = Cluster(str(tmp_path), 2)
    try:
        crawl_run = subprocess.Popen([sys.executable, "-m", "fenwrack.crawl", str(tmp_path / "crawl" / "*.warc.gz"),
                                      "-o", str(tmp_path / "out"), "--scheduler", cluster.address],
                                     stderr=subprocess.PIPE, text=True)
        assert wait_for_output(tmp_path / "out")
        cluster.workers[0].kill()
        _, err = crawl_run.communicate(timeout=120)
        assert crawl_run.returncode == 0, err
        assert "Traceback" not in err
        assert outputs_equal_the_command_s(tmp_path / "out", sources, warc_tool, str(tmp_path)) == len(sources)
    finally:
        cluster.stop()


def test_the_scheduler_killed_is_a_status_of_its_own_and_resume_finishes_the_rest(tmp_path, warc_tool):
    sources = many_files(tmp_path / "crawl", 24)
    out = tmp_path / "out"
    cluster = Cluster(str(tmp_path), 1)
    try:
        crawl_run = subprocess.Popen([sys.executable, "-m", "fenwrack.crawl", str(tmp_path / "crawl" / "*.warc.gz"),
                                      "-o", str(out), "--scheduler", cluster.address],
                                     stderr=subprocess.PIPE, text=True)
        assert wait_for_output(out)
        cluster.scheduler.send_signal(signal.SIGKILL)
        _, err = crawl_run.communicate(timeout=120)
    finally:
        cluster.stop()
    assert crawl_run.returncode == 4, err
    assert f"lost the scheduler at {cluster.address}" in err and "Traceback" not in err, err
    assert len(err.strip().splitlines()) <= 3, err
    done = outputs_equal_the_command_s(out, sources, warc_tool, str(tmp_path))
    assert 1 <= done < len(sources)

    cluster = Cluster(str(tmp_path), 2)
    try:
        p = run_crawl(tmp_path / "crawl" / "*.warc.gz", "-o", out, "--scheduler", cluster.address, "--resume")
    finally:
        cluster.stop()
    assert p.returncode == 0, p.stderr
    assert f"{done} kept from before" in p.stderr.splitlines()[-1], p.stderr
    assert outputs_equal_the_command_s(out, sources, warc_tool, str(tmp_path)) == len(sources)
    assert not [name for name in os.listdir(out) if ".partial-" in name]


def test_no_scheduler_at_the_address_is_one_line(tmp_path):
    (tmp_path / "a.warc.gz").write_bytes(crawl(1))
    address = f"tcp://127.0.0.1:{free_port()}"
    started = time.monotonic()
    p = run_crawl(tmp_path / "a.warc.gz", "-o", tmp_path / "out", "--scheduler", address, "--connect-timeout", "2")
    assert p.returncode == 4 and p.stderr.startswith(f"fenwrack.crawl: no scheduler at {address}"), p.stderr
    assert len(p.stderr.strip().splitlines()) == 1 and time.monotonic() - started < 30


def test_a_frozen_worker_is_told_and_its_tasks_run_elsewhere(tmp_path, warc_tool):
    sources = many_files(tmp_path / "crawl", 16)
    cluster = Cluster(str(tmp_path), 2)
    try:
        crawl_run = subprocess.Popen([sys.executable, "-m", "fenwrack.crawl", str(tmp_path / "crawl" / "*.warc.gz"),
                                      "-o", str(tmp_path / "out"), "--scheduler", cluster.address,
                                      "--task-timeout", "3"], stderr=subprocess.PIPE, text=True)
        assert wait_for_output(tmp_path / "out")
        cluster.workers[0].send_signal(signal.SIGSTOP)
        _, err = crawl_run.communicate(timeout=120)
        cluster.workers[0].send_signal(signal.SIGCONT)
    finally:
        cluster.stop()
    assert crawl_run.returncode == 0, err
    assert "silent for 3 s: its tasks run again on the others" in err and "Traceback" not in err, err
    assert outputs_equal_the_command_s(tmp_path / "out", sources, warc_tool, str(tmp_path)) == len(sources)
