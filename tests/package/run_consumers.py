#!/usr/bin/env python3
"""The consumers of the installed packages, run inside the throwaway root by
scripts/package-check.sh (as `python3 run_consumers.py DIR`, DIR holding this
folder's files and vectors.json):

  - the C program built with `pkg-config --cflags --libs vantor_aa`, and again
    through the CMake package (find_package(vantor_aa)): the Tessel addresses
    of the worked example and signed EIP-7702 authorizations, against the
    vectors;
  - the C++ header (C++17) signing the same authorizations;
  - `import vantor_aa` (the Python binding, loading the library at its SONAME);
  - `vantor-aa --version` and the manual page.
"""

import json
import os
import subprocess
import sys

here = os.path.abspath(sys.argv[1])
work = os.path.join(here, "work")
os.makedirs(work, exist_ok=True)
with open(os.path.join(here, "vectors.json")) as f:
    vectors = json.load(f)
failures = []


def run(*cmd, **kwargs):
    done = subprocess.run(cmd, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s%s" % (done.returncode, " ".join(cmd), done.stdout, done.stderr))
    return done.stdout


def expect(what, got, want):
    print("%-60s %s" % (what, "ok" if got == want else "MISMATCH"))
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


def pkg_config(*args):
    return run("pkg-config", *args, "vantor_aa").split()


version = run("pkg-config", "--modversion", "vantor_aa").strip()
print("pkg-config vantor_aa", version)

# The worked example: owner 0x44...44, version 1, on the 0x11/0x22/0x33 deployment.
example = [a for a in vectors["account"] if a["implementation"] == "0x" + "11" * 20 and a["owner"] == "0x" + "44" * 20]
tessel_want = "".join("%d %s\n" % (a["index"], a["address"]) for a in sorted(example, key=lambda a: a["index"]))
# Authorizations the library signs: a chain id above 0, nonces below 2^64.
auths = [a for a in vectors["authorization"] if 0 < int(a["chainId"]) < 2**64 and int(a["nonce"]) < 2**64 - 1]


def check_c(program, label):
    expect("%s: Tessel addresses of the worked example" % label, run(program, "tessel"), tessel_want)
    for i, a in enumerate(auths):
        got = run(program, "authorization", a["privateKey"], a["chainId"], a["address"], a["nonce"]).split()
        expect("%s: authorization vector %d" % (label, i), got,
               [a["signer"], a["hash"], str(a["yParity"]), a["r"], a["s"]])


# C through pkg-config.
c_program = os.path.join(work, "consumer_pkgconfig")
run("cc", "-std=c99", "-Wall", "-Wextra", "-Werror", *pkg_config("--cflags"), os.path.join(here, "consumer.c"),
    "-o", c_program, *pkg_config("--libs"))
check_c(c_program, "C (pkg-config)")

# C through the CMake package.
cmake_build = os.path.join(work, "cmake")
run("cmake", "-S", os.path.join(here, "cmake"), "-B", cmake_build, "-DCMAKE_BUILD_TYPE=Release")
run("cmake", "--build", cmake_build)
check_c(os.path.join(cmake_build, "consumer"), "C (find_package)")

# The C++ header.
cpp_program = os.path.join(work, "consumer_cpp")
run("c++", "-std=c++17", "-Wall", "-Wextra", "-Werror", *pkg_config("--cflags"), os.path.join(here, "consumer.cpp"),
    "-o", cpp_program, *pkg_config("--libs"))
for i, a in enumerate(auths):
    got = run(cpp_program, a["privateKey"], a["chainId"], a["address"], a["nonce"]).split()
    expect("C++: authorization vector %d" % i, got, [a["signer"], str(a["yParity"]), a["r"], a["s"]])

# Python: the binding loads the installed library.
code = ("import vantor_aa as aa\n"
        "ctx = aa.Context(1)\n"
        "account = aa.Account(ctx, aa.LocalSigner.generate())\n"
        "print(aa.__file__, aa.version())\n")
env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "VANTOR_AA_LIBRARY")}
where, loaded = run("python3", "-c", code, cwd="/", env=env).split()
expect("python3: vantor_aa from dist-packages", where.startswith("/usr/lib/python3/dist-packages/vantor_aa/"), True)
expect("python3: the library's version", loaded, version)

# The command line and its manual page.
expect("vantor-aa --version", run("vantor-aa", "--version").splitlines()[0], "vantor-aa " + version)
expect("man page", os.path.exists("/usr/share/man/man1/vantor-aa.1.gz"), True)

if failures:
    print("\n".join(["FAILED:"] + failures))
    sys.exit(1)
print("every consumer works")
