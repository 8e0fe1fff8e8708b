"""Tests of the class back end that need no compiler: what it writes and what it refuses. The
generated code itself is compiled and exercised by the GoogleTest suite of recorder/types."""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
IDL_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOL = os.path.join(os.path.dirname(HERE), "idlgen.py")

from idlgen import backend_cpp  # noqa: E402
from idlgen.errors import IdlError  # noqa: E402
from idlgen.parser import parse_file, parse_text  # noqa: E402


def hashed(name):
    """The XTypes hashed member id of a name."""
    return int.from_bytes(hashlib.md5(name.encode()).digest()[:4], "little") & 0x0FFFFFFF


def generate(text):
    files = backend_cpp.CppBackend(parse_text(text)).generate()
    pick = lambda suffix: [t for n, t in files.items() if n.endswith(suffix)][0]  # noqa: E731
    return pick("Plugin.hpp"), pick("Plugin.cpp"), [t for n, t in files.items() if n.endswith(".hpp")
                                                     and not n.endswith("Plugin.hpp")][0]


class CppBackendTest(unittest.TestCase):
    def test_files_and_includes(self):
        document = parse_file(os.path.join(IDL_DIR, "ServiceAdmin.idl"), [IDL_DIR])
        files = backend_cpp.CppBackend(document).generate()
        self.assertEqual(sorted(files), ["ServiceAdmin.hpp", "ServiceAdminPlugin.cpp", "ServiceAdminPlugin.hpp"])
        h = files["ServiceAdmin.hpp"]
        self.assertIn('#include "ServiceCommon.hpp"', h)
        self.assertIn('#include "ServiceCommonPlugin.hpp"', files["ServiceAdminPlugin.hpp"])
        self.assertIn('inline constexpr const char *COMMAND_REQUEST_TOPIC_NAME = "qel/service/admin/command_request";', h)
        # Types of the included file are not generated again.
        self.assertNotIn("class QELGEN_CPP_API EntityState", h)

    def test_class_members_and_accessors(self):
        _, cpp, h = generate("module A { @final struct S { @key long k; @optional string<8> o; double d; "
                             "long class; }; };")
        self.assertIn("class QELGEN_CPP_API S {", h)
        self.assertIn("S(int32_t k, const ::qel::core::optional<std::string> &o, double d, int32_t class_);", h)
        self.assertIn("int32_t &k() noexcept { return m_k_; }", h)
        self.assertIn("void o(const ::qel::core::optional<std::string> &value) { m_o_ = value; }", h)
        # A member name that C++ reserves gets an accessor with a trailing underscore.
        self.assertIn("int32_t &class_() noexcept { return m_class_; }", h)
        self.assertIn("inline void swap(S &a, S &b) noexcept { a.swap(b); }", h)
        # Printing reads through the accessors and restores the stream's flags.
        self.assertIn("::qelgen::FormatFlagsGuard guard(o);", cpp)
        self.assertIn('o << ", o: ";\n    ::qelgen::print_value(o, sample.o());', cpp)

    def test_type_code_records(self):
        _, cpp, _ = generate("module A { @final enum E { X, @value(5) Y }; typedef string<12> T; "
                             "@appendable struct S { @optional sequence<E> e; T t; float f; long a[3]; }; };")
        # Anonymous types are named after their owner and member.
        self.assertIn("static DDS_TypeCode S_g_tc_e_sequence = {", cpp)
        self.assertIn("static DDS_TypeCode S_g_tc_a_array = {", cpp)
        self.assertIn("static DDS_TypeCode T_g_tc_string = {", cpp)
        self.assertIn("interpreter::detail::sequence_helper<std::vector<::A::E>, ::A::E>::sample_access_info();", cpp)
        # Optional members carry no annotation; strings default to ""; floats carry the float limits.
        self.assertIn('{.name = "e", .id = 0x00000000, .flags = DDS_TYPECODE_NONKEY_MEMBER, .visibility = DDS_PUBLIC_MEMBER},',
                      cpp)
        self.assertIn('.default_value = {.kind = DDS_TK_STRING, .u = {.string_value = ""}}}', cpp)
        self.assertIn("{.kind = DDS_TK_FLOAT, .u = {.double_value = -3.4028234663852886e38}}", cpp)
        self.assertIn(".kind = DDS_TK_STRUCT | DDS_TYPECODE_APPENDABLE_FLAG,", cpp)
        self.assertIn(".default_value = {.kind = DDS_TK_ENUM, .u = {.int_value = 0}}};", cpp)
        # Completion is once-only: a thread-safe static, the access records set last.
        self.assertIn("static const bool is_initialized = [] {", cpp)
        self.assertIn("S_g_tc.sample_access_info = sample_access_info();", cpp)
        self.assertIn("template struct QELGEN_CPP_API dynamic_type<::A::S>;", cpp)

    def test_member_positions_come_from_an_object(self):
        _, cpp, _ = generate("module A { @final struct B { long b; }; @final struct S : B { long s; }; };")
        self.assertIn("const ::A::S probe;", cpp)
        self.assertIn("&(probe.*(&::A::S::m_s_))", cpp)
        # The base's members lie where the base part of the object lies.
        self.assertIn("native_type_code<::A::B>::sample_access_info();", cpp)
        self.assertNotIn("allocateStructure", cpp)

    def test_sample_support_per_kind(self):
        plugin, cpp, _ = generate("module A { @final enum E { X }; typedef string<9> T; "
                                  "@nested @final struct N { T t; string u; }; "
                                  "@topic @final struct K { @key long k; }; @topic @final struct P { long p; }; };")
        self.assertIn("QELGEN_CPP_API void EPluginSupport_print_data(const E *sample, const char *description,"
                      " unsigned int indent);", plugin)
        self.assertNotIn("EPluginSupport_create_data", plugin)
        self.assertIn("QELGEN_CPP_API T *TPluginSupport_create_data();", plugin)
        self.assertNotIn("NPluginSupport_create_dataI", plugin)
        self.assertIn("QELGEN_CPP_API K *KPluginSupport_create_key();", plugin)
        self.assertIn("void *KPluginSupport_create_keyI();", plugin)
        self.assertIn("void *PPluginSupport_create_dataI();", plugin)
        self.assertNotIn("PPluginSupport_create_key", plugin)
        # Only the direct bounded strings are reserved.
        self.assertIn("sample.t().reserve(9);", cpp)
        self.assertNotIn("sample.u().reserve", cpp)

    def test_plug_ins_per_kind(self):
        plugin, cpp, h = generate("module A { @final enum E { X }; typedef string<9> T; "
                                  "@nested @final struct N { T t; }; "
                                  "@topic @final struct K { @key long k; N n; }; @topic @final struct P { long p; }; };")
        # Enumerations: the size function only; typedefs: key kind and sizes, no buffers.
        self.assertIn("EPlugin_get_serialized_sample_max_size(", plugin)
        self.assertNotIn("EPlugin_get_key_kind", plugin)
        self.assertIn("TPlugin_get_key_kind", plugin)
        self.assertNotIn("TPlugin_serialize_to_cdr_buffer", plugin)
        # Every structure converts; only topic types have a plug-in and register_type.
        self.assertIn("NPlugin_serialize_to_cdr_buffer(char *buffer, DDS_UnsignedLong *length, const N *sample, "
                      "DDS_DataRepresentationId_t representation = DDS_AUTO_DATA_REPRESENTATION);", plugin)
        self.assertNotIn("NPlugin_new", plugin)
        self.assertIn("QELGEN_CPP_API PRESTypePlugin *KPlugin_new();", plugin)
        self.assertIn("void topic_type_support<::A::K>::register_type(", h)
        self.assertNotIn("topic_type_support<::A::N>::register_type", h)
        self.assertIn('static const char TYPE_NAME[] = "A::K";', cpp)
        # Key handling only for keyed topic types; the key copy names the key members only.
        self.assertIn("KPlugin_instance_to_key", plugin)
        self.assertNotIn("PPlugin_instance_to_key", plugin)
        self.assertIn("to.k(from.k());", cpp)
        self.assertNotIn("to.n(from.n());", cpp)
        self.assertIn("return ::qelgen::plugin::kUserKey;", cpp)

    def test_unions(self):
        text = ("module A { @final enum F { X, Y }; @nested @final union U switch (F) { case X: long long a;"
                " case Y: string<8> b; }; @topic @final struct S { U u; }; };")
        files = backend_cpp.CppBackend(parse_text(text)).generate()
        h = next(v for k, v in files.items() if k.endswith(".hpp") and not k.endswith("Plugin.hpp"))
        cpp = next(v for k, v in files.items() if k.endswith("Plugin.cpp"))
        # The discriminator first, then every branch side by side.
        self.assertLess(h.index("::A::F m_d_ = ::A::F::X;"), h.index("Union_ m_u_;"))
        self.assertIn("static ::A::F default_discriminator() noexcept { return ::A::F::X; }", h)
        self.assertIn('"::A::U::b not selected by the discriminator"', cpp)
        self.assertIn(".kind = DDS_TK_UNION | 0u,", cpp)
        self.assertIn(".label_count = 1, .labels = U_g_tc_labels_1}", cpp)
        # allocate_sample reserves the bounded branch and prepares the union member of S.
        self.assertIn("sample.b().reserve(8);", cpp)
        self.assertIn("topic_type_support<::A::U>::allocate_sample(sample.u(), 0, 0);", cpp)

    def test_value_types_and_optional_numbers(self):
        plugin, cpp, h = generate(
            "@autoid(HASH) @default_nested(TRUE) module A { @appendable struct B { string r; }; "
            "@appendable valuetype V : B { public @optional long n; public @optional unsigned long long u; }; };")
        self.assertIn("class QELGEN_CPP_API V : public ::A::B {", h)
        self.assertIn("V(const std::string &r, const ::qel::core::optional<int32_t> &n, "
                      "const ::qel::core::optional<uint64_t> &u);", h)
        # The record lists the own members; the base must start the object or the type is refused.
        self.assertIn("const bool base_first = reinterpret_cast<const char *>(static_cast<const ::A::B *>(&probe)) == start;",
                      cpp)
        self.assertIn("V_g_sampleAccessInfo.base = {DDS_TYPECODE_BINDING_CLASS, base_first ? "
                      "static_cast<DDS_UnsignedLong>(sizeof(::A::V)) : 0u, 2, V_g_memberAccessInfos};", cpp)
        self.assertIn("V_g_tc.content_type = const_cast<DDS_TypeCode *>(native_type_code<::A::B>::get());", cpp)
        self.assertIn(".kind = DDS_TK_VALUE | DDS_TYPECODE_APPENDABLE_FLAG,", cpp)
        # An optional number keeps its type's range and has no default.
        self.assertIn('{.name = "n", .id = 0x%08X, .flags = DDS_TYPECODE_NONKEY_MEMBER, .visibility = DDS_PUBLIC_MEMBER, '
                      '.min_value = {.kind = DDS_TK_LONG, .u = {.int_value = (-2147483647LL - 1)}}, '
                      '.max_value = {.kind = DDS_TK_LONG, .u = {.int_value = 2147483647LL}}},' % hashed("n"), cpp)
        self.assertIn('.min_value = {.kind = DDS_TK_ULONGLONG, .u = {.uint_value = 0ULL}}', cpp)
        # Nested types: conversion and sample support, no plug-in record or registration.
        self.assertIn("VPlugin_serialize_to_cdr_buffer(", plugin)
        self.assertIn("VPlugin_get_key_kind(", plugin)
        self.assertNotIn("VPlugin_new", plugin)
        self.assertNotIn("topic_type_support<::A::V>::register_type", h)

    def test_keyed_value_types_with_a_union(self):
        _, cpp, _ = generate(
            "@autoid(HASH) @default_nested(TRUE) module A { @appendable enum F { X, Y }; "
            "@topic @appendable struct K { @key long k; }; "
            "@appendable struct C { string<5> name; }; @appendable struct D { long n; }; "
            "@appendable union U switch (F) { case Y: C c; case X: D d; }; "
            "@topic @appendable valuetype V : K { public U value; }; "
            "@topic @appendable struct S { @key long k; U value; }; };")
        # Structure branches with reservations are prepared with their branch selected, the others
        # not at all; the discriminator goes back to its default last.
        allocation = cpp[cpp.index("topic_type_support<::A::U>::allocate_sample"):]
        allocation = allocation[:allocation.index("\n}\n")]
        self.assertIn("sample._d(::A::F::Y);\n    topic_type_support<::A::C>::allocate_sample(sample.c(), 0, 0);", allocation)
        self.assertNotIn("::A::D>::allocate_sample", allocation)
        self.assertTrue(allocation.rstrip().endswith("sample._d(::A::U::default_discriminator());"))
        # The key copy reaches the inherited key member; writers of the value type whose own member
        # is a union size each sample, those of a structure keep a sized pool.
        self.assertIn("to.k(from.k());", cpp)
        self.assertIn("VPluginSupport_create_keyI, VPluginSupport_destroy_keyI, ::qelgen::plugin::WriterPool::unsized);", cpp)
        self.assertIn("SPluginSupport_create_keyI, SPluginSupport_destroy_keyI);", cpp)
        self.assertIn('::qelgen::plugin::return_sample<V>(endpoint_data, sample, handle, "VPlugin_return_sample");', cpp)

    def test_derived_types_keep_their_base_extensibility(self):
        with self.assertRaises(IdlError) as caught:
            parse_text("module A { @appendable struct B { long b; }; @final valuetype V : B { public long v; }; };")
        self.assertIn("must have the extensibility of its base", str(caught.exception))

    def test_refused_constructs(self):
        cases = [
            ("module A { union U switch (long) { case 1: long a; default: long b; }; };", "default branches"),
            ("module A { union U switch (char) { case 1: long a; }; };", "enumeration or an integer"),
            ("module A { @final struct S { sequence<boolean> b; }; };", "sequences of boolean"),
            ("module A { @final struct S { @optional long a[2]; }; };", "optional arrays"),
        ]
        for text, message in cases:
            with self.assertRaises(IdlError, msg=text) as caught:
                backend_cpp.CppBackend(parse_text(text)).generate()
            self.assertIn(message, str(caught.exception))

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as out:
            r = subprocess.run([sys.executable, TOOL, "--backend", "cpp", "-I", IDL_DIR, "-o", out,
                                os.path.join(IDL_DIR, "ServiceCommon.idl")], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(sorted(os.listdir(out)),
                             ["ServiceCommon.hpp", "ServiceCommonPlugin.cpp", "ServiceCommonPlugin.hpp"])


if __name__ == "__main__":
    unittest.main()
