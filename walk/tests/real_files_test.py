#!/usr/bin/python3
"""The walk on real PE files nobody in this project made, against pefile.

    real_files_test.py --pe-walk PATH [FILE...]
        runs `PATH --all --utf8 FILE` on each file (the list in real_files.py
        when none is named): its exit code must be 0, and the facts that
        walk_facts.py reads from its output must equal pefile_facts.py's,
        key by key.
    real_files_test.py --reader llvm [FILE...]
        the same comparison for pefile_facts.py itself against a second,
        independent reader, LLVM's llvm-readobj (llvm_facts.py), on the keys
        and parts it shows.

A difference fails the subtest of that file and key, naming the first
differing key path and both values. The facts are made in parallel, one
process per file and reader, before the comparisons.

Any PE files can be named by hand, for a wider look than the list:

    real_files_test.py --pe-walk build/walk-native/pe_walk \
        /usr/lib/*-linux-gnu/wine/*-windows/* /usr/lib/gcc/*-w64-mingw32/12-*/*.dll

(1,474 files here, half a minute on 15 cores; every one agreed on every key
with the walk at its first tests, and with llvm-readobj in --reader llvm,
which refused the export tables of 19 of them: those subtests are skipped).
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import llvm_facts  # noqa: E402
import real_files  # noqa: E402

PYTHON = sys.executable
# The keys of the facts, in the order they are checked.
KEYS = ("pe32plus", "machine", "number_of_sections", "time_date_stamp", "characteristics", "magic",
        "address_of_entry_point", "image_base", "section_alignment", "file_alignment", "size_of_image",
        "size_of_headers", "subsystem", "dll_characteristics", "number_of_rva_and_sizes", "checksum_stored",
        "checksum_computed", "sections", "directories", "imports", "delay_imports", "exports", "relocations",
        "tls", "debug", "resources", "bound_imports", "certificates", "exception_entries", "clr", "overlay")
SHOWN = 160
OPTIONS = None


def shorten(value):
    text = json.dumps(value, sort_keys=True)
    return text if len(text) <= SHOWN else text[:SHOWN] + "..."


def first_difference(expected, actual, path, theirs):
    """The first place where actual differs from expected (pefile's), as
    "path: ..." , or None."""
    if isinstance(expected, dict) and isinstance(actual, dict):
        for key in sorted(set(expected) | set(actual), key=str):
            where = "%s.%s" % (path, key)
            if key not in actual:
                return "%s: missing in %s (pefile %s)" % (where, theirs, shorten(expected[key]))
            if key not in expected:
                return "%s: only in %s (%s)" % (where, theirs, shorten(actual[key]))
            found = first_difference(expected[key], actual[key], where, theirs)
            if found:
                return found
        return None
    if isinstance(expected, list) and isinstance(actual, list):
        for index, (mine, other) in enumerate(zip(expected, actual)):
            found = first_difference(mine, other, "%s[%d]" % (path, index), theirs)
            if found:
                return found + " (%d entries in pefile, %d in %s)" % (len(expected), len(actual), theirs) \
                    if len(expected) != len(actual) else found
        if len(expected) != len(actual):
            shorter = min(len(expected), len(actual))
            extra = expected[shorter] if len(expected) > shorter else actual[shorter]
            return "%s: %d entries in pefile, %d in %s; the first unmatched: %s" % (
                path, len(expected), len(actual), theirs, shorten(extra))
        return None
    # JSON's true is not 1: compare the kinds too.
    if type(expected) is not type(actual) or expected != actual:
        return "%s: pefile %s, %s %s" % (path, shorten(expected), theirs, shorten(actual))
    return None


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def pefile_side(path):
    code, out, err = run([PYTHON, "-B", os.path.join(HERE, "pefile_facts.py"), path])
    if code != 0:
        return None, "pefile_facts.py exited %d: %s" % (code, err.strip())
    return json.loads(out), None


def walk_side(path):
    """(facts, the walk's exit code, a failure text or None)."""
    code, out, err = run([OPTIONS.pe_walk, "--all", "--utf8", path])
    with tempfile.NamedTemporaryFile(prefix="walk-", suffix=".txt") as output:
        output.write(out)
        output.flush()
        facts_code, facts_out, facts_err = run([PYTHON, "-B", OPTIONS.walk_facts, output.name])
    if facts_code != 0:
        return None, code, "walk_facts.py exited %d on the walk's output: %s" % (facts_code, facts_err.strip())
    return json.loads(facts_out), code, err.strip() or None


def llvm_side(path):
    try:
        return llvm_facts.facts(path), 0, None
    except (subprocess.CalledProcessError, ValueError, KeyError, AttributeError) as error:
        return None, 0, "llvm_facts.py failed: %r" % (error,)


def gather(paths, other):
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        mine = {path: pool.submit(pefile_side, path) for path in paths}
        theirs = {path: pool.submit(other, path) for path in paths}
        return {path: (mine[path].result(), theirs[path].result()) for path in paths}


class RealFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.paths = OPTIONS.files or real_files.paths()
        cls.packages = {path: package for path, package, _ in real_files.REAL_FILES}
        present = [path for path in cls.paths if os.path.isfile(path)]
        cls.theirs = "walk" if OPTIONS.pe_walk else "llvm-readobj"
        cls.results = gather(present, walk_side if OPTIONS.pe_walk else llvm_side)

    def test_facts_equal_pefile(self):
        for path in self.paths:
            with self.subTest(file=path):
                self.assertTrue(os.path.isfile(path), "%s is missing: scripts/setup.sh installs it with %s"
                                % (path, self.packages.get(path, "its package")))
            if path not in self.results:
                continue
            (expected, pefile_failure), (actual, code, failure) = self.results[path]
            if OPTIONS.pe_walk:
                with self.subTest(file=path, key="exit code"):
                    self.assertEqual(code, 0, "%s: pe_walk exited %d: %s" % (path, code, failure or "nothing on standard error"))
                if code != 0:
                    continue
            with self.subTest(file=path, key="readable"):
                self.assertIsNone(pefile_failure, "%s: %s" % (path, pefile_failure))
                self.assertIsNotNone(actual, "%s: %s" % (path, failure))
            if expected is None or actual is None:
                continue
            if not OPTIONS.pe_walk:
                expected = llvm_facts.comparable(expected)
            unread = {entry.split(":")[0]: entry for entry in actual.get("unread", [])}
            for key in KEYS if OPTIONS.pe_walk else llvm_facts.KEYS:
                with self.subTest(file=path, key=key):
                    if key in unread:
                        self.skipTest("%s: %s did not read %s" % (path, self.theirs, unread[key]))
                    self.assertIn(key, actual, "%s: %s has no key %s" % (path, self.theirs, key))
                    difference = first_difference(expected[key], actual[key], key, self.theirs)
                    self.assertIsNone(difference, "%s: %s" % (path, difference))

    def test_a_difference_names_its_key(self):
        """The comparison itself: a copy of pefile's facts with one value
        changed deep inside fails at that path."""
        for path in self.paths:
            if path in self.results and self.results[path][0][0]:
                expected = self.results[path][0][0]
                break
        else:
            self.fail("no file gave facts")
        changed = json.loads(json.dumps(expected))
        changed["sections"][-1]["virtual_size"] += 1
        self.assertEqual(first_difference(expected["sections"], changed["sections"], "sections", "walk"),
                         "sections[%d].virtual_size: pefile %d, walk %d" % (
                             len(changed["sections"]) - 1, expected["sections"][-1]["virtual_size"],
                             changed["sections"][-1]["virtual_size"]))
        self.assertIn("pe32plus: pefile", first_difference(
            {"pe32plus": False}, {"pe32plus": 0}, "", "walk") or "")
        shorter = {"imports": expected["imports"][:-1]} if expected["imports"] else {"imports": [{}]}
        self.assertIsNotNone(first_difference({"imports": expected["imports"]}, shorter, "", "walk"))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    side = parser.add_mutually_exclusive_group(required=True)
    side.add_argument("--pe-walk", help="the native pe_walk binary")
    side.add_argument("--reader", choices=["llvm"], help="compare pefile_facts.py with another reader")
    parser.add_argument("--walk-facts", default=os.path.join(HERE, "walk_facts.py"),
                        help="the reader of the walk's output (walk_facts.py beside this file)")
    parser.add_argument("files", nargs="*", help="PE files (the list in real_files.py when none)")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
