#!/usr/bin/env python3
"""What abi_check.py lets through and what it stops, on a small library.

Each case builds a baseline library from a header and source, records it
with `abi_check.py write`, builds the changed library and runs
`abi_check.py check` on it: the same abidw, abidiff, suppression and
constants table as the check of libvantor_aa, on changes small enough to
name.

    rules_test.py [-v]     (CC picks the C compiler; needs abigail-tools)
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "abi_check.py")
CC = os.environ.get("CC", "cc")

HEADER = """\
#include <stddef.h>
#include <stdint.h>
#define AA_API __attribute__((visibility("default")))
#define AA_VERSION_MAJOR 0
#define AA_OK 0
#define AA_ERR_RPC 13
#define AA_FLAG_REUSE (1u << 3)
typedef int32_t aa_status;
typedef struct aa_http_options {
    uint32_t struct_size;
    uint32_t connect_timeout_ms;
    uint32_t request_timeout_ms;
} aa_http_options;
typedef struct aa_gas_price {
    uint64_t max_fee_per_gas;
    uint64_t max_priority_fee_per_gas;
} aa_gas_price;
AA_API aa_status aa_set_http_options(const aa_http_options* options);
AA_API aa_status aa_set_gas_price(const aa_gas_price* price);
AA_API aa_status aa_wait(uint32_t timeout_ms);
"""

SOURCE = """\
#include "vantor_aa.h"
aa_status aa_set_http_options(const aa_http_options* options) { return (aa_status)options->struct_size; }
aa_status aa_set_gas_price(const aa_gas_price* price) { return (aa_status)price->max_fee_per_gas; }
aa_status aa_wait(uint32_t timeout_ms) { return (aa_status)timeout_ms; }
"""

# (name, expected to pass, [(file, old text, new text)...])
CASES = [
    ("unchanged", True, []),
    ("a function added", True,
     [("h", "AA_API aa_status aa_wait(", "AA_API aa_status aa_stop(void);\nAA_API aa_status aa_wait("),
      ("c", "aa_status aa_wait(", "aa_status aa_stop(void) { return 0; }\naa_status aa_wait(")]),
    ("a field appended to a struct_size record", True,
     [("h", "uint32_t request_timeout_ms;\n", "uint32_t request_timeout_ms;\n    int32_t reuse_connections;\n")]),
    ("a new constant", True, [("h", "#define AA_ERR_RPC 13\n", "#define AA_ERR_RPC 13\n#define AA_ERR_NEW 28\n")]),
    ("a constant's expression rewritten to the same value", True, [("h", "(1u << 3)", "8u")]),
    ("a field appended to a record without struct_size", False,
     [("h", "uint64_t max_priority_fee_per_gas;\n", "uint64_t max_priority_fee_per_gas;\n    uint64_t limit;\n")]),
    ("a field moved in a struct_size record", False,
     [("h", "    uint32_t connect_timeout_ms;\n    uint32_t request_timeout_ms;\n",
       "    uint32_t request_timeout_ms;\n    uint32_t connect_timeout_ms;\n")]),
    ("a field moved and one appended in a struct_size record", False,
     [("h", "    uint32_t connect_timeout_ms;\n    uint32_t request_timeout_ms;\n",
       "    uint32_t request_timeout_ms;\n    uint32_t connect_timeout_ms;\n    int32_t reuse_connections;\n")]),
    ("a field inserted in the middle of a struct_size record", False,
     [("h", "uint32_t struct_size;\n", "uint32_t struct_size;\n    uint32_t flags;\n")]),
    ("a field's type changed in a struct_size record", False,
     [("h", "uint32_t request_timeout_ms;", "uint64_t request_timeout_ms;")]),
    ("a field's signedness changed in a struct_size record", False,
     [("h", "uint32_t request_timeout_ms;", "int32_t request_timeout_ms;")]),
    ("a field removed from a struct_size record", False,
     [("h", "    uint32_t request_timeout_ms;\n", "")]),
    ("a parameter's type changed", False,
     [("h", "aa_wait(uint32_t timeout_ms)", "aa_wait(uint64_t timeout_ms)"),
      ("c", "aa_wait(uint32_t timeout_ms)", "aa_wait(uint64_t timeout_ms)")]),
    ("a parameter added", False,
     [("h", "aa_wait(uint32_t timeout_ms)", "aa_wait(uint32_t timeout_ms, int32_t flags)"),
      ("c", "aa_wait(uint32_t timeout_ms)", "aa_wait(uint32_t timeout_ms, int32_t flags)")]),
    ("a return type changed", False,
     [("h", "AA_API aa_status aa_wait(", "AA_API int64_t aa_wait("),
      ("c", "aa_status aa_wait(", "int64_t aa_wait(")]),
    ("a function removed", False,
     [("h", "AA_API aa_status aa_wait(uint32_t timeout_ms);\n", ""),
      ("c", "aa_status aa_wait(uint32_t timeout_ms) { return (aa_status)timeout_ms; }\n", "")]),
    ("a status renumbered", False, [("h", "#define AA_ERR_RPC 13", "#define AA_ERR_RPC 14")]),
    ("a flag's bit moved", False, [("h", "(1u << 3)", "(1u << 4)")]),
    ("a constant removed", False, [("h", "#define AA_ERR_RPC 13\n", "")]),
]


def build(directory, header, source):
    os.makedirs(directory)
    with open(os.path.join(directory, "vantor_aa.h"), "w") as f:
        f.write(header)
    with open(os.path.join(directory, "vantor_aa.c"), "w") as f:
        f.write(source)
    library = os.path.join(directory, "libvantor_aa.so")
    subprocess.run([CC, "-g", "-O2", "-shared", "-fPIC", "-fvisibility=hidden", "-Wl,-soname,libvantor_aa.so.0",
                    "-o", library, os.path.join(directory, "vantor_aa.c")], check=True)
    return library, os.path.join(directory, "vantor_aa.h")


def apply(edits):
    header, source = HEADER, SOURCE
    for where, old, new in edits:
        if where == "h":
            assert old in header, old
            header = header.replace(old, new)
        else:
            assert old in source, old
            source = source.replace(old, new)
    return header, source


def abi_check(mode, library, header, tmp, *extra):
    return subprocess.run([sys.executable, CHECK, mode, "--library", library, "--header", header,
                           "--abi", os.path.join(tmp, "baseline.abi"),
                           "--constants", os.path.join(tmp, "constants.txt"), "--cc", CC, *extra],
                          capture_output=True, text=True)


class Rules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        written = abi_check("write", *build(os.path.join(cls.tmp.name, "baseline"), HEADER, SOURCE), cls.tmp.name)
        if written.returncode != 0:
            raise RuntimeError(written.stdout + written.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_cases(self):
        for i, (name, passes, edits) in enumerate(CASES):
            with self.subTest(name):
                case = os.path.join(self.tmp.name, "case%d" % i)
                library, header = build(case, *apply(edits))
                done = abi_check("check", library, header, self.tmp.name, "--work", os.path.join(case, "work"))
                # 0: passed, 1: the check failed; anything else is a tool that did not run.
                self.assertEqual(done.returncode, 0 if passes else 1, done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
