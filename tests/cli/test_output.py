"""End-to-end tests of how the output is written: it replaces its target only
once complete, is refused before any work when it cannot be written, and
devices or descriptors are written in place."""

import gzip
import os
import resource
import signal
import stat
import subprocess
import tempfile
import unittest

import test_cli


def ibcc():
    return test_cli.binary("IBCC_BIN")


class Scratch:
    """A scratch directory holding the input, and a folder for fake commands."""

    def __init__(self, case):
        self.dir = case.enterContext(tempfile.TemporaryDirectory())
        self.write("data", test_cli.GOOD)
        self.env = dict(os.environ)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        with open(self.path(name), "wb" if isinstance(content, bytes) else "w") as handle:
            handle.write(content)

    def read(self, name):
        with open(self.path(name), "rb") as handle:
            return handle.read()

    def names(self):
        return sorted(os.listdir(self.dir))

    def fake_command(self, name, script):
        folder = self.path("bin")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "w") as handle:
            handle.write("#!/bin/sh\n" + script + "\n")
        os.chmod(os.path.join(folder, name), 0o755)
        self.env["PATH"] = folder + os.pathsep + os.environ["PATH"]

    def run(self, args, program=None, **options):
        return subprocess.run([program or ibcc()] + args, cwd=self.dir, env=self.env,
                              capture_output=True, timeout=60, **options)


class HeldRun:
    """A run of ibcc writing out.gz in the scratch directory through a stand-in
    for gzip, which says when it has started (the temporary output exists) and
    then holds the run until released, when it fails."""

    def __init__(self, case, scratch):
        started_read, started_write = os.pipe()
        hold_read, self.hold = os.pipe()
        scratch.fake_command("gzip", "echo started >/dev/fd/%d; read line </dev/fd/%d; exit 3"
                             % (started_write, hold_read))
        self.process = subprocess.Popen(
            [ibcc(), "-i", "data", "-o", "out.gz", "-t", "2"], cwd=scratch.dir, env=scratch.env,
            pass_fds=(started_write, hold_read), stderr=subprocess.DEVNULL,
            # Signals whose default dumps core leave no file in the folder.
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        os.close(started_write)
        os.close(hold_read)
        self.started = os.fdopen(started_read, "rb")
        case.addCleanup(self.end)
        case.assertEqual(self.started.readline(), b"started\n", "the run ended early")

    def release(self):
        """Lets the stand-in fail, and waits until it has ended."""
        os.close(self.hold)
        self.hold = None
        # The end of the file: the stand-in and the run are gone.
        self.started.read()

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.hold is not None:
            self.release()
        self.started.close()


def warnings(done):
    return [line for line in done.stderr.decode().splitlines() if line.startswith("WARNING")]


def expected_predictions(case):
    scratch = Scratch(case)
    scratch.run(["-i", "data", "-o", "out", "-t", "2"])
    return scratch.read("out")


class AtomicOutput(unittest.TestCase):
    def test_a_complete_run_replaces_the_target_and_leaves_nothing_else(self):
        def bunzip2(data):
            return subprocess.run(["bunzip2", "-c"], input=data, capture_output=True,
                                  check=True).stdout

        expected = expected_predictions(self)
        for name, decode in [("out", bytes), ("out.gz", gzip.decompress), ("out.bz2", bunzip2)]:
            with self.subTest(name):
                scratch = Scratch(self)
                scratch.write(name, b"old bytes")
                done = scratch.run(["-i", "data", "-o", name, "-t", "2"])
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(scratch.names(), sorted(["data", name]))
                self.assertEqual(decode(scratch.read(name)), expected)

    def test_a_killed_run_leaves_the_previous_output(self):
        for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1,
                    signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGXFSZ,
                    signal.SIGVTALRM, signal.SIGPROF]:
            with self.subTest(sig.name):
                scratch = Scratch(self)
                scratch.write("out.gz", b"old bytes")
                run = HeldRun(self, scratch)
                run.process.send_signal(sig)
                run.release()
                # Under ThreadSanitizer the signal may only be handled once the
                # compressor failed, after the run saw the failure.
                self.assertIn(run.process.wait(timeout=60), [-sig, test_cli.STOP_STATUS])
                self.assertEqual(scratch.read("out.gz"), b"old bytes")
                self.assertEqual(scratch.names(), ["bin", "data", "out.gz"])

    def test_what_a_killed_run_left_is_removed_by_the_next(self):
        scratch = Scratch(self)
        scratch.write("out.gz", b"old bytes")
        # rsync's temporary name: not one of ours.
        scratch.write(".out.gz.Ab12Cd", b"partial")
        run = HeldRun(self, scratch)
        run.process.kill()
        self.assertEqual(run.process.wait(timeout=60), -signal.SIGKILL)
        run.release()
        leftovers = [name for name in scratch.names()
                     if name.startswith(".out.gz.ibcc-tmp.%d." % run.process.pid)]
        self.assertEqual(len(leftovers), 1, scratch.names())

        scratch.env["PATH"] = os.environ["PATH"]
        done = scratch.run(["-i", "data", "-o", "out.gz", "-t", "2"])
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(warnings(done), [
            "WARNING: removed %s, a temporary file left by an earlier run that was killed"
            % leftovers[0]])
        self.assertEqual(gzip.decompress(scratch.read("out.gz")), expected_predictions(self))
        self.assertEqual(scratch.names(), [".out.gz.Ab12Cd", "bin", "data", "out.gz"])

    def test_a_run_in_progress_keeps_its_file(self):
        scratch = Scratch(self)
        scratch.write("out.gz", b"old bytes")
        held = HeldRun(self, scratch)
        [temporary] = [name for name in scratch.names() if name.startswith(".out.gz.ibcc-tmp.")]

        scratch.env["PATH"] = os.environ["PATH"]
        done = scratch.run(["-i", "data", "-o", "out.gz", "-t", "2"])
        self.assertEqual(done.returncode, 1, done.stderr)
        warning = "WARNING: %s is being written by another run (process %d)" % (
            temporary, held.process.pid)
        self.assertEqual(warnings(done), [warning])
        # Nothing else changes on standard error.
        plain = scratch.run(["-i", "data", "-o", "other.gz", "-t", "2"])
        self.assertEqual(done.stderr.decode().replace(warning + "\n", ""),
                         plain.stderr.decode().replace("other.gz", "out.gz"))
        self.assertEqual(gzip.decompress(scratch.read("out.gz")), expected_predictions(self))
        self.assertIn(temporary, scratch.names())

        held.process.terminate()
        held.release()
        self.assertIn(held.process.wait(timeout=60), [-signal.SIGTERM, test_cli.STOP_STATUS])
        self.assertEqual(scratch.names(), ["bin", "data", "other.gz", "out.gz"])

    def test_a_failed_compressor_leaves_the_previous_output(self):
        scratch = Scratch(self)
        scratch.write("out.gz", b"old bytes")
        scratch.fake_command("gzip", "cat >/dev/null; exit 3")
        done = scratch.run(["-i", "data", "-o", "out.gz", "-t", "2"])
        self.assertEqual(done.returncode, test_cli.STOP_STATUS)
        self.assertEqual(done.stderr.decode().splitlines()[-1],
                         "ERROR: Failed to write out.gz; the output is incomplete")
        self.assertEqual(scratch.read("out.gz"), b"old bytes")
        self.assertEqual(scratch.names(), ["bin", "data", "out.gz"])

    def test_permission_bits(self):
        scratch = Scratch(self)
        scratch.write("kept", b"old bytes")
        os.chmod(scratch.path("kept"), 0o640)
        for name, mask in [("kept", 0o022), ("new", 0o027), ("open", 0o002)]:
            with self.subTest(name):
                done = scratch.run(["-i", "data", "-o", name, "-t", "2"],
                                   preexec_fn=lambda mask=mask: os.umask(mask))
                self.assertEqual(done.returncode, 1, done.stderr)
        modes = {name: stat.S_IMODE(os.stat(scratch.path(name)).st_mode)
                 for name in ["kept", "new", "open"]}
        self.assertEqual(modes, {"kept": 0o640, "new": 0o640, "open": 0o664})

    def test_a_symbolic_link_stays_a_link(self):
        scratch = Scratch(self)
        os.mkdir(scratch.path("real"))
        scratch.write("real/out", b"old bytes")
        os.symlink("real/out", scratch.path("link"))
        done = scratch.run(["-i", "data", "-o", "link", "-t", "2"])
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertTrue(os.path.islink(scratch.path("link")))
        self.assertEqual(scratch.read("real/out"), expected_predictions(self))
        self.assertEqual(os.listdir(scratch.path("real")), ["out"])


class InPlaceOutput(unittest.TestCase):
    def test_a_full_device_is_a_failed_write(self):
        done = Scratch(self).run(["-i", "data", "-o", "/dev/full", "-t", "2"])
        self.assertEqual(done.returncode, test_cli.STOP_STATUS)
        self.assertEqual(done.stderr.decode().splitlines()[-1],
                         "ERROR: Failed to write /dev/full; the output is incomplete")

    def test_standard_output_names_continue_what_the_shell_wrote(self):
        for name in ["/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"]:
            with self.subTest(name):
                scratch = Scratch(self)
                script = '{ echo before; "$0" -i data -o "$1" -t 2 2>/dev/null; echo after; } > f'
                subprocess.run(["sh", "-c", script, ibcc(), name], cwd=scratch.dir, check=True,
                               timeout=60)
                self.assertEqual(scratch.read("f"),
                                 b"before\n" + expected_predictions(self) + b"after\n")


class RefusedOutput(unittest.TestCase):
    """An output that cannot be written is refused before the input is loaded."""

    def check_refused(self, scratch, args, message, **options):
        before = scratch.names()
        done = scratch.run(["-i", "data", "-t", "2"] + args, **options)
        stderr = done.stderr.decode()
        self.assertEqual(done.returncode, test_cli.STOP_STATUS, stderr)
        self.assertEqual(stderr.splitlines()[-1], message)
        self.assertNotIn("Loading WC posteriors", stderr)
        self.assertNotIn("Initialising priors...", stderr)
        self.assertEqual(scratch.names(), before)

    def test_refusals(self):
        cases = [
            (["-o", "missing/out"], "ERROR:Failed to open file at missing/out"),
            (["-o", "missing/out.gz"], "ERROR:Failed to open file at missing/out.gz"),
            (["-o", "folder"], "ERROR:Failed to open file at folder"),
            (["-o", "data"],
             "ERROR: the output data is the same file as the input data; refusing to overwrite "
             "the input"),
            (["-o", "./data"], "ERROR: the output ./data is the same file as the input data; "
                               "refusing to overwrite the input"),
            (["-o", "link"], "ERROR: the output link is the same file as the input data; "
                             "refusing to overwrite the input"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                scratch = Scratch(self)
                os.mkdir(scratch.path("folder"))
                os.symlink("data", scratch.path("link"))
                self.check_refused(scratch, args, message)

        scratch = Scratch(self)
        scratch.write("data.gz", gzip.compress(test_cli.GOOD.encode()))
        self.check_refused(scratch, ["-i", "data.gz", "-o", "data.gz"],
                           "ERROR: the output data.gz is the same file as the input data.gz; "
                           "refusing to overwrite the input")

    def test_read_only_target_and_folder(self):
        scratch = Scratch(self)
        os.chmod(scratch.dir, 0o755)
        os.chmod(scratch.path("data"), 0o644)
        scratch.write("locked", b"old bytes")
        os.chmod(scratch.path("locked"), 0o444)
        os.mkdir(scratch.path("closed"), 0o555)
        # The superuser may write anything: the run is made as an ordinary user.
        options = {}
        if os.geteuid() == 0:
            options = {"program": test_cli.for_an_ordinary_user(self, ibcc()),
                       "preexec_fn": test_cli.become_ordinary_user}
        self.check_refused(scratch, ["-o", "locked"], "ERROR:Failed to open file at locked",
                           **options)
        self.check_refused(scratch, ["-o", "closed/out"],
                           "ERROR:Failed to open file at closed/out", **options)
        self.assertEqual(scratch.read("locked"), b"old bytes")


class CompressionCommand(unittest.TestCase):
    def test_a_command_that_cannot_start_is_named(self):
        scratch = Scratch(self)
        scratch.write("data.gz", gzip.compress(test_cli.GOOD.encode()))
        # The leak check needs a process of its own, which cannot start either.
        scratch.env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        os.chmod(scratch.dir, 0o777)
        os.chmod(scratch.path("data.gz"), 0o644)

        # No new process for this user: popen fails. The superuser has no such
        # limit, so the run is made as an ordinary user.
        superuser = os.geteuid() == 0

        def no_processes():
            if superuser:
                test_cli.become_ordinary_user()
            resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))

        program = test_cli.for_an_ordinary_user(self, ibcc()) if superuser else None
        done = scratch.run(["-i", "data.gz", "-o", "out"], program=program,
                           preexec_fn=no_processes)
        lines = done.stderr.decode().splitlines()
        self.assertEqual(done.returncode, test_cli.STOP_STATUS, done.stderr)
        self.assertEqual(lines[-2], "ERROR: Failed to start the compression command for data.gz")
        self.assertTrue(lines[-1].startswith("openCompressedFile: : "), lines[-1])
        self.assertNotIn("out", scratch.names())


if __name__ == "__main__":
    unittest.main()
