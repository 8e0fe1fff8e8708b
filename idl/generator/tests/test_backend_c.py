"""Tests of the C back end that need no compiler: what it writes and what it refuses. The
generated code itself is compiled and exercised by the GoogleTest suite of vozuvi/types."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
IDL_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(os.path.dirname(HERE), "idlgen.py")

from idlgen import backend_c  # noqa: E402
from idlgen.errors import IdlError  # noqa: E402
from idlgen.parser import parse_file, parse_text  # noqa: E402


class BackendTest(unittest.TestCase):
    def test_files_and_names(self):
        spec = parse_file(os.path.join(IDL_DIR, "ServiceAdmin.idl"), [IDL_DIR])
        files = backend_c.CBackend(spec).generate()
        self.assertEqual(sorted(files), ["ServiceAdmin.h", "ServiceAdminPlugin.c", "ServiceAdminPlugin.h"])
        h = files["ServiceAdmin.h"]
        self.assertIn('#include "ServiceCommon.h"', h)
        self.assertIn('#define QEL_Service_Admin_COMMAND_REQUEST_TOPIC_NAME ("qel/service/admin/command_request")', h)
        self.assertIn('#define QEL_Service_Admin_CommandRequestTYPENAME "QEL::Service::Admin::CommandRequest"', h)
        self.assertIn("typedef QEL_Service_Admin_CommandRequest QEL_Service_Admin_CommandRequestKeyHolder;", h)
        self.assertNotIn("CommandReplyKeyHolder", h)
        # Types of the included file are not generated again.
        self.assertNotIn("typedef struct QEL_Service_EntityState", h)

    def test_unions_are_refused_clearly(self):
        spec = parse_text("module A { union U switch (long) { case 1: long a; }; };")
        with self.assertRaises(IdlError) as cm:
            backend_c.CBackend(spec)
        self.assertIn("unions are not supported", str(cm.exception))

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as d:
            ok = subprocess.run([sys.executable, TOOL, "--backend", "c", "-I", IDL_DIR, "-o", d,
                                 os.path.join(IDL_DIR, "ServiceCommon.idl")], capture_output=True, text=True)
            self.assertEqual(ok.returncode, 0, ok.stderr)
            self.assertTrue(os.path.isfile(os.path.join(d, "ServiceCommonPlugin.c")))
            bad = os.path.join(d, "bad.idl")
            with open(bad, "w") as f:
                f.write("module A { struct S { Nope x; }; };\n")
            res = subprocess.run([sys.executable, TOOL, "-o", d, bad], capture_output=True, text=True)
            self.assertEqual(res.returncode, 1)
            self.assertIn("bad.idl:1:23: error: unknown name 'Nope'", res.stderr)
            self.assertNotIn("Traceback", res.stderr)


if __name__ == "__main__":
    unittest.main()
