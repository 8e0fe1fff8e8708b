"""Tests of the generator's front end: the IDL subset, name resolution, member ids, annotations,
and the errors given for bad input."""

import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
IDL_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))

from idlgen import model as m  # noqa: E402
from idlgen.errors import IdlError  # noqa: E402
from idlgen.parser import parse_file, parse_text  # noqa: E402


class ProjectIdlTest(unittest.TestCase):
    """The project's own IDL files parse into the types the services rely on."""

    @classmethod
    def setUpClass(cls):
        cls.document = parse_file(os.path.join(IDL_DIR, "ServiceAdmin.idl"), [IDL_DIR])

    def decl(self, name):
        d = self.document.lookup(name)
        self.assertIsNotNone(d, name)
        return d

    def test_hashed_member_ids(self):
        # Every id the data model names, by the XTypes hash rule.
        cases = [
            ("QEL::Service::Admin::CommandRequest", "instance_id", 0x0FCCAF51),
            ("QEL::Service::Admin::CommandRequest", "application_name", 0x01392C44),
            ("QEL::Service::Monitoring::KeyedResource", "object_guid", 0x0263467B),
            ("QEL::Service::Monitoring::KeyedResource", "owner_guid", 0x09D8CBD2),
            ("QEL::Service::Monitoring::ResourceGuid", "value", 0x00C16320),
        ]
        for type_name, member, expected in cases:
            with self.subTest(member=member):
                members = {x.name: x for x in self.decl(type_name).all_members()}
                self.assertEqual(members[member].id, expected)

    def test_hash_rule_matches_known_names(self):
        for name, expected in [("current_timestamp_nanos", 0x0DAE2208), ("participants", 0x04A65859),
                               ("_dummy", 0x0DCB0271), ("rollover_count", 0x0A04DCE7)]:
            self.assertEqual(m.hashed_member_id(name), expected, name)

    def test_extensibility_nested_and_representation(self):
        cases = [
            ("QEL::Service::Admin::CommandRequest", m.FINAL, False),
            ("QEL::Service::Admin::CommandReply", m.FINAL, False),
            ("QEL::Service::EntityState", m.FINAL, False),
            ("QEL::Service::BuiltinTopicKey", m.MUTABLE, True),
            ("QEL::Service::Monitoring::ResourceGuid", m.MUTABLE, False),
            ("QEL::Service::Monitoring::KeyedResource", m.APPENDABLE, False),
        ]
        for name, ext, nested in cases:
            with self.subTest(name=name):
                d = self.decl(name)
                self.assertEqual(d.extensibility, ext)
                self.assertEqual(d.nested, nested)
                self.assertEqual(d.data_representation_mask, m.XCDR2_BIT)
        for name, ext in [("QEL::Service::Monitoring::ResourceKind", m.APPENDABLE),
                          ("QEL::Service::Monitoring::ResourceKindIndex", m.APPENDABLE),
                          ("QEL::Service::EntityStateKind", m.FINAL)]:
            self.assertEqual(self.decl(name).extensibility, ext, name)

    def test_keys_and_optional(self):
        req = self.decl("QEL::Service::Admin::CommandRequest")
        self.assertEqual([x.name for x in req.key_members], ["instance_id"])
        self.assertEqual([x.name for x in req.all_members() if x.optional], ["application_name"])
        self.assertFalse(self.decl("QEL::Service::Admin::CommandReply").keyed)
        self.assertEqual([x.name for x in self.decl("QEL::Service::Monitoring::KeyedResource").key_members],
                         ["object_guid"])

    def test_enumerations_and_defaults(self):
        idx = self.decl("QEL::Service::Monitoring::ResourceKindIndex")
        self.assertEqual(idx.default.value, 1)
        kinds = {e.name: e.value for e in self.decl("QEL::Service::Monitoring::ResourceKind").enumerators}
        self.assertEqual(kinds["UNKNOWN"], 0)
        self.assertEqual(kinds["ROUTING_OUTPUT"], 10006)
        self.assertEqual(kinds["TORV_SENDER"], 30004)

    def test_aliases_resolve_to_bounds(self):
        cases = [("QEL::Service::BoundedString", 255), ("QEL::Service::ResourceId", 2048),
                 ("QEL::Service::FilePath", 1024), ("QEL::Service::XmlString", None),
                 ("QEL::Service::Admin::ResourceIdentifier", 2048), ("QEL::Service::Admin::EntityName", 255)]
        for name, bound in cases:
            r = m.Named(self.decl(name)).resolved()
            self.assertIsInstance(r, m.String, name)
            self.assertEqual(r.bound, bound, name)

    def test_constants(self):
        self.assertEqual(self.decl("QEL::Service::Admin::COMMAND_REQUEST_TOPIC_NAME").value,
                         "qel/service/admin/command_request")
        self.assertEqual(self.decl("QEL::Service::Monitoring::PERIODIC_REGISTERED_TYPE_NAME").value,
                         "QEL::Service::Monitoring::Periodic")

    def test_main_file_declarations_only(self):
        names = [d.name for d in self.document.main_declarations()]
        self.assertIn("CommandRequest", names)
        self.assertNotIn("EntityState", names)


class SubsetTest(unittest.TestCase):
    """Constructs of the subset that the project's files do not use yet."""

    def test_base_struct_members_first_and_sequential_ids(self):
        document = parse_text("""
            module A {
              struct B { long x; };
              @appendable struct Base { @key long k; };
              @appendable struct D : Base { long y; @id(40) long z; long w; };
              valuetype V : Base { public long v; };
            };""")
        d = document.lookup("A::D")
        self.assertEqual([(x.name, x.id) for x in d.all_members()], [("k", 0), ("y", 1), ("z", 40), ("w", 41)])
        self.assertEqual(d.extensibility, m.APPENDABLE)
        self.assertTrue(d.keyed)
        v = document.lookup("A::V")
        self.assertTrue(v.valuetype)
        self.assertEqual([x.name for x in v.all_members()], ["k", "v"])

    def test_union_labels_from_enumerators(self):
        document = parse_text("""
            module A {
              enum K { K0, @value(5) K5, K6 };
              union U switch (K) { case K0: long a; case K5: case K6: string b; };
            };""")
        u = document.lookup("A::U")
        self.assertEqual([c.labels for c in u.cases], [[0], [5, 6]])
        self.assertEqual([c.member.id for c in u.cases], [1, 2])

    def test_constant_expressions_and_scoping(self):
        document = parse_text("""
            module A { const long N = 4; module B { const long M = (N + 2) * 2; typedef string<M> S; }; };
            module C { struct X { A::B::S s; sequence<long, A::N> q; octet a[A::N][2]; }; };""")
        self.assertEqual(document.lookup("A::B::M").value, 12)
        x = document.lookup("C::X")
        s, q, a = x.all_members()
        self.assertEqual(s.type.resolved().bound, 12)
        self.assertEqual(q.type.bound, 4)
        self.assertEqual(a.type.dimensions, [4, 2])

    def test_comments_and_preprocessor(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "inc.idl"), "w") as f:
                f.write("#ifndef INC\n#define INC\nmodule I { typedef long L; };\n#endif\n")
            with open(os.path.join(d, "main.idl"), "w") as f:
                f.write('#include "inc.idl"\n#include "inc.idl"\n/* block\n #include "nope.idl"\n*/\n'
                        "#ifdef UNDEFINED\nthis is skipped\n#else\n"
                        "module M { struct S { I::L v; // trailing\n }; };\n#endif\n")
            document = parse_file(os.path.join(d, "main.idl"))
            self.assertEqual([x.name for x in document.main_declarations()], ["S"])
            self.assertEqual([x.name for x in document.declarations], ["L", "S"])


class ErrorTest(unittest.TestCase):
    """Bad input gives one clear error with its position, never a traceback."""

    CASES = [
        ("module A { struct S { long x; };", "not closed"),
        ("module A { struct S { Unknown x; }; };", "unknown name 'Unknown'"),
        ("module A { struct S { long x; long x; }; };", "declared twice"),
        ("module A { struct S { long x; }; struct S { long y; }; };", "already declared"),
        ("module A { struct S { @key @optional long x; }; };", "both @key and @optional"),
        ("module A { struct S { @id(3) long x; @id(3) long y; }; };", "same id"),
        ("module A { @mutable enum E { X }; };", "not allowed"),
        ("module A { enum E { X, @value(0) Y }; };", "same value"),
        ("module A { struct S { string<0> s; }; };", "positive integer"),
        ("module A { const string C = 5; };", "does not match"),
        ("module A { const octet C = 300; };", "out of the range"),
        ("module A { struct S { long double d; }; };", "not supported"),
        ("module A { @final struct B { long x; }; @mutable struct D : B { long y; }; };", "extensibility of its base"),
        ("module A { union U switch (float) { case 1: long a; }; };", "discriminator"),
        ("module A { struct S { long x; }; };\n#include \"missing.idl\"\n", "cannot find included file"),
        ("module A { struct S { long x; }; /* open", "unterminated comment"),
        ("module A { const string C = \"abc; };", "unterminated literal"),
        ("module A { struct S { long x; } };", "expected ';'"),
        ("#if X\nmodule A {};\n#endif\n", "unsupported preprocessor directive"),
    ]

    def test_errors(self):
        for text, expected in self.CASES:
            with self.subTest(text=text):
                with self.assertRaises(IdlError) as cm:
                    parse_text(text)
                msg = str(cm.exception)
                self.assertIn(expected, msg)
                self.assertRegex(msg, r"\.idl(:\d+(:\d+)?)?: error: ")

    def test_error_position(self):
        with self.assertRaises(IdlError) as cm:
            parse_text("module A {\n  struct S {\n    Unknown x;\n  };\n};\n")
        self.assertEqual((cm.exception.line, cm.exception.column), (3, 5))


if __name__ == "__main__":
    unittest.main()
