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
        document = parse_file(os.path.join(IDL_DIR, "ServiceAdmin.idl"), [IDL_DIR])
        files = backend_c.CBackend(document).generate()
        self.assertEqual(sorted(files), ["ServiceAdmin.h", "ServiceAdminPlugin.c", "ServiceAdminPlugin.h"])
        h = files["ServiceAdmin.h"]
        self.assertIn('#include "ServiceCommon.h"', h)
        self.assertIn('#define QEL_Service_Admin_COMMAND_REQUEST_TOPIC_NAME ("qel/service/admin/command_request")', h)
        self.assertIn('#define QEL_Service_Admin_CommandRequestTYPENAME "QEL::Service::Admin::CommandRequest"', h)
        self.assertIn("typedef QEL_Service_Admin_CommandRequest QEL_Service_Admin_CommandRequestKeyHolder;", h)
        self.assertNotIn("CommandReplyKeyHolder", h)
        # Types of the included file are not generated again.
        self.assertNotIn("typedef struct QEL_Service_EntityState", h)

    def test_unions_hold_their_branches_side_by_side(self):
        document = parse_text("module A { union U switch (long) { case 1: case 2: long a; case 3: string b; "
                          "default: short c; }; };")
        files = backend_c.CBackend(document).generate()
        h = files["text.h"] if "text.h" in files else files[[f for f in files if f.endswith(".h")
                                                              and "Plugin" not in f][0]]
        # Not a C union: _d, then a structure with every branch.
        self.assertIn("    DDS_Long _d;\n    struct A_U_u {\n        DDS_Long a;\n        char *b;\n"
                      "        DDS_Short c;\n    } _u;\n} A_U;", h)
        c = [text for name, text in files.items() if name.endswith(".c")][0]
        self.assertIn("offsetof(A_U, _u.b)", c)
        self.assertIn(".label_count = 2, .labels = A_U_g_tc_labels_0}", c)
        self.assertIn(".default_index = 2}", c)
        # Copy and printing follow _d; the default branch takes every other value.
        self.assertIn("    case 1:\n    case 2:\n", c)
        self.assertIn("    default:\n        dst->_u.c = src->_u.c;", c)

    def test_enumeration_members_are_copied_and_printed_as_bytes(self):
        # A received sample may carry a value outside the enumeration: copy and print never load
        # it as the enumeration type.
        document = parse_text("module A { enum E { X, Y }; @final struct S { E e; E es[2]; }; };")
        files = backend_c.CBackend(document).generate()
        c = [text for name, text in files.items() if name.endswith(".c")][0]
        self.assertIn("memcpy(&dst->e, &src->e, sizeof(dst->e));", c)
        self.assertNotIn("dst->e = src->e;", c)
        self.assertIn('QELGen_print_enum("e", "A_E", &sample->e, ', c)

    def test_member_names_that_cxx_reserves(self):
        document = parse_text("module A { @final struct S { long class; }; };")
        files = backend_c.CBackend(document).generate()
        h = [text for name, text in files.items() if name.endswith(".h") and "Plugin" not in name][0]
        self.assertIn("#ifdef __cplusplus\n    DDS_Long class_;\n#else\n    DDS_Long class;\n#endif", h)

    def test_registration_without_type_information(self):
        document = parse_file(os.path.join(IDL_DIR, "ServiceCommon.idl"), [IDL_DIR])
        with_info = backend_c.CBackend(document, dds=True).generate()["ServiceCommonSupport.c"]
        without = backend_c.CBackend(document, dds=True, type_information=False).generate()["ServiceCommonSupport.c"]
        self.assertIn("codec.type_info = QEL_Service_Monitoring_KeyedResource_codec_type_info;", with_info)
        self.assertNotIn("codec.type_info", without)
        self.assertNotIn("QELGen_to_bytes", without)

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
