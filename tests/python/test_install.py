"""The package installs with pip into a virtual environment and works from
there, away from the source tree."""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import BINDING, aa

# Debian's pip, setuptools and wheel, seen from the environment through its
# system site-packages, build and install it without any package index.
MISSING = [name for name in ("pip", "setuptools", "wheel") if importlib.util.find_spec(name) is None]


@unittest.skipIf(MISSING, "needs Debian's " + ", ".join("python3-" + name for name in MISSING))
class Install(unittest.TestCase):
    def test_pip_install_into_a_venv(self):
        with tempfile.TemporaryDirectory() as tmp:
            # A copy, so the build leaves nothing in the source tree.
            source = shutil.copytree(BINDING, os.path.join(tmp, "src"), ignore=shutil.ignore_patterns("__pycache__"))
            venv = os.path.join(tmp, "venv")
            subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", venv], check=True)
            python = os.path.join(venv, "bin", "python")
            pip = subprocess.run(
                [python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation", source],
                capture_output=True,
                text=True,
            )
            self.assertEqual(pip.returncode, 0, pip.stdout + pip.stderr)
            env = dict(os.environ, VANTOR_AA_LIBRARY=aa.library_path)
            env.pop("PYTHONPATH", None)
            code = (
                "import vantor_aa as aa\n"
                "ctx = aa.Context(1)\n"
                "account = aa.Account(ctx, aa.LocalSigner.generate())\n"
                "print(aa.__file__)\n"
                "print(account.address)\n"
            )
            done = subprocess.run([python, "-c", code], env=env, cwd=tmp, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            where, address = done.stdout.split()
            self.assertTrue(where.startswith(os.path.join(venv, "lib")), where)
            self.assertRegex(address, r"^0x[0-9a-f]{40}$")


if __name__ == "__main__":
    unittest.main()
