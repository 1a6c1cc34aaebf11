"""Finding and checking the library on import."""

import ast
import os
import subprocess
import sys
import unittest

from support import BINDING, aa

LIBRARY = aa.library_path


def import_in_child(env_changes):
    """Imports the package in a fresh interpreter; (exit code, output)."""
    env = dict(os.environ)
    env.pop("VANTOR_AA_LIBRARY", None)
    env.pop("LD_LIBRARY_PATH", None)
    env["PYTHONPATH"] = BINDING
    env.update(env_changes)
    code = "import vantor_aa; print(vantor_aa.library_path, vantor_aa.version())"
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, cwd="/")
    return done.returncode, done.stdout + done.stderr


class Loading(unittest.TestCase):
    def test_the_installed_library_by_its_soname(self):
        directory = os.path.dirname(os.path.realpath(LIBRARY))
        if not os.path.exists(os.path.join(directory, "libvantor_aa.so.0")):
            self.skipTest("no libvantor_aa.so.0 beside " + LIBRARY)
        status, out = import_in_child({"LD_LIBRARY_PATH": directory})
        self.assertEqual(status, 0, out)
        self.assertTrue(out.endswith(" " + aa.version() + "\n"), out)

    def test_what_is_not_the_library_is_refused(self):
        cases = [
            ({"VANTOR_AA_LIBRARY": "/nonexistent/libvantor_aa.so"}, "VANTOR_AA_LIBRARY"),
            ({"VANTOR_AA_LIBRARY": "libz.so.1"}, "does not export aa_version"),
        ]
        for env, text in cases:
            with self.subTest(env=env):
                status, out = import_in_child(env)
                self.assertNotEqual(status, 0)
                self.assertIn("ImportError", out)
                self.assertIn(text, out)

    def test_the_version_gate(self):
        from vantor_aa import _native

        class Fake:
            def __init__(self, text):
                self.text = text

            def aa_version(self):
                return self.text.encode()

        for text, accepted in (("0.2.0", True), ("0.2.7", True), ("0.3.0", True), ("0.1.9", False),
                               ("1.2.0", False), ("x.y", False)):
            with self.subTest(version=text):
                if accepted:
                    self.assertEqual(_native._check_version(Fake(text), "lib"), text)
                else:
                    self.assertRaises(ImportError, _native._check_version, Fake(text), "lib")

    def test_the_modules_import_each_other_in_one_direction(self):
        # Every import of the package's own modules, late ones inside
        # functions included: a loop would make import order matter.
        package = os.path.join(BINDING, "vantor_aa")
        imports = {}
        for name in sorted(os.listdir(package)):
            if not name.endswith(".py"):
                continue
            with open(os.path.join(package, name), encoding="utf-8") as f:
                tree = ast.parse(f.read(), name)
            found = set()
            for node in ast.walk(tree):
                if isinstance(node, ast.ImportFrom) and node.level == 1:
                    found.update([node.module] if node.module else [a.name for a in node.names])
            imports[name[:-3]] = found - {"__init__"}

        done, path = set(), []

        def visit(module):
            self.assertNotIn(module, path, "import loop: " + " -> ".join(path + [module]))
            if module in done:
                return
            path.append(module)
            for imported in sorted(imports.get(module, ())):
                visit(imported)
            path.pop()
            done.add(module)

        for module in sorted(imports):
            visit(module)


if __name__ == "__main__":
    unittest.main()
