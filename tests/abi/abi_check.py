#!/usr/bin/env python3
"""The library's ABI against the committed baseline of the last release.

    abi_check.py check --library SO --header H --abi XML --constants TXT --work DIR [--cc CC]
    abi_check.py write --library SO --header H --abi XML --constants TXT [--cc CC]

check fails (exit 1) on any change a host built against the baseline could
notice, and passes on the two kinds of growth that keep such hosts working:

  - functions added (and, by the same token, exported variables);
  - fields appended at the end of a record whose first member is
    `uint32_t struct_size` (the host tells the library how much of the
    record it compiled), found in the baseline itself.

The binary interface is compared by libabigail: abidw writes the fresh
build's representation, abidiff compares it with the baseline under a
suppression of member insertions at the end of the struct_size records.
libabigail's has_data_member_inserted_at hides every change of such a
record as long as no member was removed, a moved or retyped field
included, so this script also asks that each of the baseline's members of
those records stands in the fresh build at the same offset with the same
type.

The header's object-like AA_* macros (status codes, AA_REVERT_*,
AA_USEROP_*, flags; not AA_VERSION_*, which follow the release), which no
binary carries, are evaluated by the C compiler and compared with the
committed table: a changed or removed value fails, a new name passes.

write records the fresh build as the new baseline (both files).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# Everything abidw writes for the baseline and for the fresh build alike:
# no paths or source locations (they move with every edit), type ids that
# do not depend on the order of the debug information, and only what the
# library exports, with the types defined outside the public headers left
# opaque.
ABIDW_OPTIONS = [
    "--no-corpus-path",
    "--no-comp-dir-path",
    "--no-show-locs",
    "--type-id-style",
    "hash",
    "--exported-interfaces-only",
    "--drop-private-types",
]

# abidiff's exit status is a bit field.
ABIDIFF_ERROR = 1
ABIDIFF_USAGE_ERROR = 2


def die(message):
    """A tool that did not run: exit 2, apart from a failed check's 1."""
    print(message, file=sys.stderr)
    sys.exit(2)


def run(cmd, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, **kwargs)


def abidw(library, header, out):
    done = run(["abidw", *ABIDW_OPTIONS, "--headers-dir", os.path.dirname(os.path.abspath(header)),
                "--out-file", out, library])
    if done.returncode != 0:
        die("abidw failed (%d) on %s:\n%s%s" % (done.returncode, library, done.stdout, done.stderr))
    # The translation units are named by their source paths: relative to
    # the source tree, the same in every build of it.
    with open(out, encoding="utf-8") as f:
        text = f.read()
    paths = re.findall(r"<abi-instr [^>]*?path='([^']*)'", text)
    if paths:
        top = os.path.commonpath(paths) if len(paths) > 1 else os.path.dirname(paths[0])
        text = re.sub(r"(<abi-instr [^>]*?path=')" + re.escape(top.rstrip("/") + "/"), r"\1", text)
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)


# ---------------------------------------------------------------------------
# Records that start with uint32_t struct_size


def _types_by_id(root):
    return {e.get("id"): e for e in root.iter() if e.get("id")}


def _underlying_name(types, type_id):
    """The name of a type, through typedefs and qualifiers (uint32_t -> unsigned int)."""
    e = types.get(type_id)
    while e is not None and e.tag in ("typedef-decl", "qualified-type-def"):
        e = types.get(e.get("type-id"))
    return None if e is None else e.get("name")


def _records(root):
    """Every defined struct of the corpus by name: (size in bits, [(name, offset, type id)])."""
    records = {}
    for e in root.iter("class-decl"):
        if e.get("is-declaration-only") == "yes" or not e.get("name"):
            continue
        members = []
        for m in e.findall("data-member"):
            var = m.find("var-decl")
            members.append((var.get("name"), int(m.get("layout-offset-in-bits", "0")), var.get("type-id")))
        records[e.get("name")] = (int(e.get("size-in-bits", "0")), members)
    return records


def struct_size_records(root):
    types = _types_by_id(root)
    found = []
    for name, (_, members) in _records(root).items():
        if members and members[0][0] == "struct_size" and members[0][1] == 0 \
                and _underlying_name(types, members[0][2]) == "unsigned int":
            found.append(name)
    return sorted(found)


def suppression(names):
    """The one growth by design: members inserted at the end of exactly these records."""
    text = "# Members appended to the records the host sizes with struct_size.\n"
    for name in names:
        text += ("[suppress_type]\n  type_kind = struct\n  name = %s\n"
                 "  has_data_member_inserted_at = end\n  has_size_change = yes\n" % name)
    return text


def appended_only(baseline, current, names):
    """Problems where a struct_size record changed other than by appending members."""
    old, new = _records(baseline), _records(current)
    problems = []
    for name in names:
        if name not in new:
            continue  # a record no function uses any more: abidiff reports the function
        (old_size, old_members), (new_size, new_members) = old[name], new[name]
        if new_size < old_size:
            problems.append("struct %s shrank from %d to %d bits" % (name, old_size, new_size))
        for i, member in enumerate(old_members):
            if i >= len(new_members) or new_members[i] != member:
                problems.append("struct %s: member '%s' at bit %d is not where it was, as it was "
                                "(only members appended at the end keep the ABI)" % (name, member[0], member[1]))
                break
    return problems


# ---------------------------------------------------------------------------
# The header's constants


def header_constants(header, cc):
    """{name: value} of the header's object-like AA_* macros with integer values."""
    include = os.path.dirname(os.path.abspath(header))
    done = run([cc, "-E", "-dM", "-I", include, "-x", "c", header])
    if done.returncode != 0:
        die("%s -E -dM %s failed:\n%s" % (cc, header, done.stderr))
    names = []
    for line in done.stdout.splitlines():
        m = re.match(r"#define (AA_[A-Za-z0-9_]+) (.+)$", line)
        if not m or m.group(1).startswith("AA_VERSION_"):
            continue
        value = m.group(2).strip()
        if value.startswith(('"', "__attribute__")):
            continue
        names.append(m.group(1))
    names.sort()
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "constants.c")
        with open(source, "w") as f:
            f.write('#include <stdio.h>\n#include "%s"\nint main(void) {\n' % os.path.basename(header))
            for name in names:
                f.write('    printf("%%s %%lld\\n", "%s", (long long)(%s));\n' % (name, name))
            f.write("    return 0;\n}\n")
        program = os.path.join(tmp, "constants")
        done = run([cc, "-std=c99", "-I", include, source, "-o", program])
        if done.returncode != 0:
            die("the header's constants do not compile as integers:\n" + done.stderr)
        out = run([program]).stdout
    return {name: int(value) for name, value in (line.split() for line in out.splitlines())}


def read_constants(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                name, value = line.split()
                table[name] = int(value)
    return table


def write_constants(path, constants):
    with open(path, "w", encoding="utf-8") as f:
        f.write("# The public header's constants as released: a value here never changes and\n"
                "# a name never goes (tests/abi/abi_check.py; scripts/abi-baseline.sh writes it).\n")
        for name in sorted(constants):
            f.write("%s %d\n" % (name, constants[name]))


def constant_problems(table, constants):
    problems, added = [], []
    for name, value in sorted(table.items()):
        if name not in constants:
            problems.append("%s (%d) is gone from the header" % (name, value))
        elif constants[name] != value:
            problems.append("%s changed from %d to %d" % (name, value, constants[name]))
    for name in sorted(set(constants) - set(table)):
        added.append("%s %d" % (name, constants[name]))
    return problems, added


# ---------------------------------------------------------------------------


def check(args):
    os.makedirs(args.work, exist_ok=True)
    current = os.path.join(args.work, "current.abi")
    abidw(args.library, args.header, current)
    baseline_root = ET.parse(args.abi).getroot()
    current_root = ET.parse(current).getroot()

    names = struct_size_records(baseline_root)
    suppr = os.path.join(args.work, "struct_size.suppr")
    with open(suppr, "w") as f:
        f.write(suppression(names))

    failures = []
    # The whole report, additions and appended members included.
    full = run(["abidiff", args.abi, current])
    if full.returncode & (ABIDIFF_ERROR | ABIDIFF_USAGE_ERROR):
        die("abidiff failed (%d):\n%s%s" % (full.returncode, full.stdout, full.stderr))
    # The verdict: every change but added functions and appended members
    # (abidiff exits 4, "ABI change", or 12, "incompatible change").
    verdict = run(["abidiff", "--no-added-syms", "--suppressions", suppr, args.abi, current])
    if verdict.returncode & (ABIDIFF_ERROR | ABIDIFF_USAGE_ERROR):
        die("abidiff failed (%d):\n%s%s" % (verdict.returncode, verdict.stdout, verdict.stderr))
    if verdict.returncode != 0:
        failures.append("abidiff reports a change other than an added function or a member appended to "
                        "a struct_size record (exit %d):\n%s" % (verdict.returncode, verdict.stdout))
    else:
        failures += appended_only(baseline_root, current_root, names)

    problems, added = constant_problems(read_constants(args.constants), header_constants(args.header, args.cc))
    failures += ["constant " + p for p in problems]
    for line in added:
        print("new constant (passes; recorded at the next release): " + line)

    if full.returncode != 0 and verdict.returncode == 0:
        print("abidiff %s %s (exit %d; added functions and appended members %s):\n%s"
              % (args.abi, current, full.returncode, "pass" if not failures else "would pass", full.stdout))
    if failures:
        print("ABI CHECK FAILED against the baseline %s:" % args.abi)
        for f in failures:
            print("  - " + f)
        print("An incompatible change needs a new major version (a new SONAME); see docs/versioning.md.")
        return 1
    print("ABI check passed: %s keeps the ABI of %s (struct_size records: %s)"
          % (args.library, args.abi, ", ".join(names) or "none"))
    return 0


def write(args):
    abidw(args.library, args.header, args.abi)
    write_constants(args.constants, header_constants(args.header, args.cc))
    print("wrote %s and %s" % (args.abi, args.constants))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["check", "write"])
    parser.add_argument("--library", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--abi", required=True)
    parser.add_argument("--constants", required=True)
    parser.add_argument("--work")
    parser.add_argument("--cc", default=os.environ.get("CC", "cc"))
    args = parser.parse_args()
    if args.mode == "check":
        if not args.work:
            parser.error("check needs --work")
        return check(args)
    return write(args)


if __name__ == "__main__":
    sys.exit(main())
