"""End-to-end tests of failed reads of standard input: a failed read is not
the end of the data, and the run stops naming its cause."""

import os
import subprocess
import tempfile
import time
import tty
import unittest

import test_cli


class FailedReads(unittest.TestCase):
    def start(self, stdin, **options):
        folder = self.enterContext(tempfile.TemporaryDirectory())
        # The input name must exist before standard input is read.
        open(os.path.join(folder, "___stdin___"), "w").close()
        process = subprocess.Popen([test_cli.binary("IBCC_BIN"), "-i", "___stdin___", "-o", "out",
                                    "-t", "1"], cwd=folder, stdin=stdin, stderr=subprocess.PIPE,
                                   **options)
        return folder, process

    def check_failed(self, folder, process, reason):
        stderr = process.communicate(timeout=60)[1].decode()
        self.assertEqual(process.returncode, test_cli.STOP_STATUS, stderr)
        self.assertEqual(stderr.splitlines()[-1],
                         "ERROR: Failed to read ___stdin___: a read failed (%s), so the data is "
                         "incomplete" % reason)
        self.assertFalse(os.path.exists(os.path.join(folder, "out")))

    def test_a_folder_and_a_closed_input(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(os.rmdir, folder)
        descriptor = os.open(folder, os.O_RDONLY)
        self.addCleanup(os.close, descriptor)
        self.check_failed(*self.start(descriptor), "Is a directory")
        self.check_failed(*self.start(subprocess.DEVNULL, preexec_fn=lambda: os.close(0)),
                          "Bad file descriptor")

    def test_a_terminal_closed_part_way(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        folder, process = self.start(slave)
        os.close(slave)
        # Two sources of three, each complete and a valid input by itself: only
        # the failed read tells that the third is missing.
        os.write(master, test_cli.GOOD.encode())
        time.sleep(0.5)
        os.close(master)
        self.check_failed(folder, process, "Input/output error")

    def test_a_stream_given_by_name_is_refused_with_the_way_to_read_it(self):
        read_end, write_end = os.pipe()
        os.write(write_end, test_cli.GOOD.encode())
        os.close(write_end)
        name = "/dev/fd/%d" % read_end
        done = subprocess.run([test_cli.binary("IBCC_BIN"), "-i", name, "-o", "out"], pass_fds=(read_end,),
                              cwd=self.enterContext(tempfile.TemporaryDirectory()), capture_output=True,
                              timeout=60)
        os.close(read_end)
        self.assertEqual(done.returncode, test_cli.STOP_STATUS)
        self.assertEqual(done.stderr.decode().splitlines()[-2:], [
            "ERROR: %s is a pipe, not a regular file; to read a stream, name the input ___stdin___ and "
            "pass the stream on standard input" % name,
            "ERROR: Failed to find file at %s" % name])

    def test_an_empty_input_is_still_empty(self):
        with tempfile.TemporaryFile() as empty:
            folder, process = self.start(empty)
            stderr = process.communicate(timeout=60)[1].decode()
        self.assertEqual(process.returncode, test_cli.STOP_STATUS)
        self.assertTrue(stderr.splitlines()[-1].startswith(
            "___stdin___:1: the input is empty"), stderr)


if __name__ == "__main__":
    unittest.main()
