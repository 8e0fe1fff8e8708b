"""Back end of the procedural C mapping.

For an IDL file <Name>.idl it writes:
  <Name>.h        constants, C types, sequences, sample functions and type-description accessors
  <Name>Plugin.h  heap sample functions, printing, key and plug-in functions
  <Name>Plugin.c  all the code: static type descriptions completed once, sample functions,
                  and the type plug-ins of the top-level types

Only declarations of the main file are generated; declarations of included files are referred
to through their own generated headers (<Included>.h, <Included>Plugin.h).
"""

import os

from . import model as m
from .common import included_bases, type_kind, write_files
from .errors import IdlError

# Primitive IDL kind -> (C type, predefined type description, type-code kind, min, max)
_PRIM = {
    "boolean": ("DDS_Boolean", "DDS_g_tc_boolean", "DDS_TK_BOOLEAN", None, None),
    "char": ("DDS_Char", "DDS_g_tc_char", "DDS_TK_CHAR", None, None),
    "octet": ("DDS_Octet", "DDS_g_tc_octet", "DDS_TK_OCTET", "0", "255"),
    "int8": ("DDS_Int8", "DDS_g_tc_int8", "DDS_TK_INT8", "-128", "127"),
    "uint8": ("DDS_UInt8", "DDS_g_tc_uint8", "DDS_TK_UINT8", "0", "255"),
    "short": ("DDS_Short", "DDS_g_tc_short", "DDS_TK_SHORT", "-32768", "32767"),
    "ushort": ("DDS_UnsignedShort", "DDS_g_tc_ushort", "DDS_TK_USHORT", "0", "65535"),
    "long": ("DDS_Long", "DDS_g_tc_long", "DDS_TK_LONG", "(-2147483647LL - 1)", "2147483647LL"),
    "ulong": ("DDS_UnsignedLong", "DDS_g_tc_ulong", "DDS_TK_ULONG", "0ULL", "4294967295ULL"),
    "longlong": ("DDS_LongLong", "DDS_g_tc_longlong", "DDS_TK_LONGLONG", "(-9223372036854775807LL - 1)",
                 "9223372036854775807LL"),
    "ulonglong": ("DDS_UnsignedLongLong", "DDS_g_tc_ulonglong", "DDS_TK_ULONGLONG", "0ULL",
                  "18446744073709551615ULL"),
    # The lowest and the largest finite float, exactly (bits 0xFF7FFFFF and 0x7F7FFFFF).
    "float": ("DDS_Float", "DDS_g_tc_float", "DDS_TK_FLOAT", "-3.4028234663852886e38", "3.4028234663852886e38"),
    "double": ("DDS_Double", "DDS_g_tc_double", "DDS_TK_DOUBLE", "-1.7976931348623157e308",
               "1.7976931348623157e308"),
}

_PRIM_SEQ = {
    "boolean": "DDS_BooleanSeq", "char": "DDS_CharSeq", "octet": "DDS_OctetSeq", "int8": "DDS_Int8Seq",
    "uint8": "DDS_UInt8Seq", "short": "DDS_ShortSeq", "ushort": "DDS_UnsignedShortSeq", "long": "DDS_LongSeq",
    "ulong": "DDS_UnsignedLongSeq", "longlong": "DDS_LongLongSeq", "ulonglong": "DDS_UnsignedLongLongSeq",
    "float": "DDS_FloatSeq", "double": "DDS_DoubleSeq",
}

_EXT_FLAG = {m.FINAL: "0u", m.APPENDABLE: "DDS_TYPECODE_APPENDABLE_FLAG", m.MUTABLE: "DDS_TYPECODE_MUTABLE_FLAG"}
_EXT_KIND = {m.FINAL: "DDS_FINAL_EXTENSIBILITY", m.APPENDABLE: "DDS_EXTENSIBLE_EXTENSIBILITY",
             m.MUTABLE: "DDS_MUTABLE_EXTENSIBILITY"}

UNBOUNDED_C = "0x7FFFFFFFu"

# Member names that C accepts but C++ does not (the headers are included from C++ too).
_CXX_KEYWORDS = {"class", "new", "delete", "private", "public", "protected", "template", "this", "throw",
                 "try", "catch", "namespace", "operator", "virtual", "friend", "typename", "using", "bool",
                 "true", "false", "explicit", "mutable", "export"}


def c_string_literal(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif 32 <= o < 127:
            out.append(ch)
        else:
            for b in ch.encode("utf-8"):
                out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


class Writer:
    def __init__(self):
        self.lines = []
        self.level = 0

    def __call__(self, text=""):
        if text:
            self.lines.append("    " * self.level + text)
        else:
            self.lines.append("")

    def block(self, lines):
        for ln in lines:
            self(ln)

    def indent(self):
        self.level += 1

    def dedent(self):
        self.level -= 1

    def text(self):
        return "\n".join(self.lines) + "\n"


def _err(decl, message):
    loc = decl.loc
    return IdlError(message, loc.file if loc else None, loc.line if loc else None, loc.column if loc else None)


class CBackend:
    def __init__(self, document, serialization=True, dds=False, type_information=True):
        self.document = document
        # Whether the registration hands the DDS layer the XTypes type information of each
        # top-level type; without it, the wire matches topics by type name only.
        self.type_information = type_information
        # Registration with participants through the DDS layer (vesk/dds), for top-level types.
        self.dds = dds and serialization
        # Stand-alone serialisation needs the platform's interpreter (vesk/types/cdr.h).
        self.serialization = serialization
        self.base = os.path.splitext(os.path.basename(document.main_file))[0]
        self.decls = [d for d in document.main_declarations()]

    # ---- type helpers ----------------------------------------------------------------------

    @staticmethod
    def kind(t):
        """Kind of a member type after resolving aliases."""
        return type_kind(t)

    def c_type(self, t):
        """C type of a value of type t (arrays: the element type)."""
        if isinstance(t, m.Primitive):
            return _PRIM[t.kind][0]
        if isinstance(t, m.String):
            if t.wide:
                return "DDS_Wchar *"
            return "char *"
        if isinstance(t, m.Sequence):
            return self.seq_type(t)
        if isinstance(t, m.Array):
            return self.c_type(t.element)
        if isinstance(t, m.Named):
            return t.decl.c_name
        raise AssertionError(t)

    def seq_type(self, t):
        e = t.element
        if isinstance(e, m.Primitive):
            return _PRIM_SEQ[e.kind]
        if isinstance(e, m.String):
            return "DDS_WstringSeq" if e.wide else "DDS_StringSeq"
        if isinstance(e, m.Named):
            return e.decl.c_name + "Seq"
        raise IdlError("sequences of anonymous sequences or arrays need a typedef for their element")

    def field_decl(self, member):
        t = member.type
        ct = self.c_type(t)
        sep = "" if ct.endswith("*") else " "
        if isinstance(t, m.Array):
            if member.optional:
                raise _err_member(member, "optional arrays are not supported")
            dims = "".join("[%d]" % d for d in t.dimensions)
            return "%s%s%s%s;" % (ct, sep, member.name, dims)
        if member.optional and self.kind(t) != "string":
            return "%s *%s;" % (ct, member.name)
        return "%s%s%s;" % (ct, sep, member.name)

    def heap_tag(self, t):
        """Heap tag of an optional member's value: a sequence object is tagged with the name of its
        C structure, anything else with its C type name."""
        if self.kind(t) == "seq":
            return "struct " + self.seq_type(t.resolved())
        return self.c_type(t)

    @staticmethod
    def string_bound(t):
        r = t.resolved()
        return r.bound

    def deep_optional(self, decl):
        """Whether a sample of the aggregate can hold optional members, its own or those of the
        aggregates it holds by value (union branches included)."""
        if not isinstance(decl, (m.Struct, m.Union)):
            return False
        for mem in decl.all_members():
            if mem.optional:
                return True
            if self.kind(mem.type) == "aggregate" and self.deep_optional(mem.type.resolved().decl):
                return True
        return False

    def disc_default(self, d):
        """C expression of a union's initial discriminator: the discriminator type's default."""
        r = d.discriminator.resolved()
        if isinstance(r, m.Named) and isinstance(r.decl, m.Enum):
            return self.enumerator_c_name(r.decl, r.decl.default)
        return "0"

    def case_labels(self, w, case):
        """The case lines of one union branch."""
        for label in case.labels:
            w("case %d:" % label)
        if case.is_default:
            w("default:")

    # ---- files -----------------------------------------------------------------------------

    def generate(self):
        files = {
            self.base + ".h": self.header(),
            self.base + "Plugin.h": self.plugin_header(),
            self.base + "Plugin.c": self.source(),
        }
        if self.dds:
            files[self.base + "Support.h"] = self.support_header()
            files[self.base + "Support.c"] = self.support_source()
        return files

    # ---- type support over DDS ------------------------------------------------------------

    def top_level_decls(self):
        return [d for d in self.decls if self.top_level(d)]

    def support_header(self):
        w = Writer()
        guard = "QELGEN_%sSUPPORT_H" % self.base.upper()
        self.banner(w)
        w("#ifndef " + guard)
        w("#define " + guard)
        w()
        w("#include \"%sPlugin.h\"" % self.base)
        w("#include \"vesk/dds/domain.h\"")
        w()
        w("VESK_EXTERN_C_BEGIN")
        for d in self.top_level_decls():
            T = d.c_name
            w()
            w("/* %s on the wire: registration with a participant and the usual sample functions. */" % d.scoped_name)
            w("QELGEN_API const char *%sTypeSupport_get_type_name(void);" % T)
            w("QELGEN_API DDS_TypeCode *%sTypeSupport_get_typecode(void);" % T)
            w("QELGEN_API DDS_ReturnCode_t %sTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name);" % T)
            w("QELGEN_API DDS_ReturnCode_t %sTypeSupport_unregister_type(DDS_DomainParticipant *participant, const char *type_name);" % T)
            w("QELGEN_API %s *%sTypeSupport_create_data(void);" % (T, T))
            w("QELGEN_API DDS_ReturnCode_t %sTypeSupport_delete_data(%s *sample);" % (T, T))
            w("QELGEN_API DDS_ReturnCode_t %sTypeSupport_copy_data(%s *dst, const %s *src);" % (T, T, T))
            w("QELGEN_API void %sTypeSupport_print_data(const %s *sample);" % (T, T))
            w("QELGEN_API DDS_ReturnCode_t %sTypeSupport_serialize_data_to_cdr_buffer(char *buffer, DDS_UnsignedLong *length, const %s *sample);" % (T, T))
            w("QELGEN_API DDS_ReturnCode_t %sTypeSupport_deserialize_data_from_cdr_buffer(%s *sample, const char *buffer, DDS_UnsignedLong length);" % (T, T))
            w("QELGEN_API DDS_ReturnCode_t %sTypeSupport_data_to_string(const %s *sample, char *str, DDS_UnsignedLong *str_size, const DDS_PrintFormatProperty *property);" % (T, T))
        w()
        w("VESK_EXTERN_C_END")
        w()
        w("#endif")
        return w.text()

    def support_source(self):
        w = Writer()
        self.banner(w)
        w("#include \"%sSupport.h\"" % self.base)
        w()
        w("#include <stdlib.h>")
        w("#include <string.h>")
        w()
        w("#include \"vesk/dds/type_codec.h\"")
        w("#include \"vesk/types/typeobject.h\"")
        w()
        if self.type_information:
            w("/* Copies a sequence of octets into a buffer handed to the DDS layer. */")
            w("static DDS_Boolean QELGen_to_bytes(const DDS_OctetSeq *seq, VESK_Bytes *out)")
            w("{")
            w("    out->length = seq->_length;")
            w("    out->data = (DDS_Octet *)malloc(seq->_length ? seq->_length : 1);")
            w("    if (!out->data) return DDS_BOOLEAN_FALSE;")
            w("    if (seq->_length) memcpy(out->data, seq->_contiguous_buffer, seq->_length);")
            w("    return DDS_BOOLEAN_TRUE;")
            w("}")
        for d in self.top_level_decls():
            self.support_type(w, d)
        return w.text()

    def support_type(self, w, d):
        T = d.c_name
        keyed = d.keyed
        w()
        w("/* ==== %s ==== */" % d.scoped_name)
        w()
        w("/* One pass into the layer's buffer; false (unreported) sends the layer to the sized path. */")
        w("static DDS_Boolean %s_codec_serialize_into(void *codec_data, const void *sample, DDS_Long representation," % T)
        w("                                      DDS_Octet *buffer, DDS_UnsignedLong *length, DDS_Octet *key_hash)")
        w("{")
        w.indent()
        w("QELXCdrInterpreterPrograms *programs = %sPlugin_get_programs();" % T)
        w("DDS_KeyHash_t h;")
        w("(void)codec_data;")
        w("if (!programs || !buffer || !length ||")
        w("    !QELXCdrInterpreter_to_cdr_buffer_onceI(programs, sample, (DDS_DataRepresentationId_t)representation,")
        w("                                            QELGen_host_is_big_endian(), (char *)buffer, length, key_hash ? &h : NULL))")
        w("    return DDS_BOOLEAN_FALSE;")
        w("if (key_hash) memcpy(key_hash, h.value, 16);")
        w("return DDS_BOOLEAN_TRUE;")
        w.dedent()
        w("}")
        w()
        w("static DDS_Boolean %s_codec_serialize(void *codec_data, const void *sample, DDS_Long representation," % T)
        w("                                      DDS_Boolean key_only, VESK_Bytes *out, DDS_Octet *key_hash)")
        w("{")
        w.indent()
        w("QELXCdrInterpreterPrograms *programs = %sPlugin_get_programs();" % T)
        w("DDS_Boolean (*to_buffer)(const QELXCdrInterpreterPrograms *, const void *, DDS_DataRepresentationId_t, DDS_Boolean,")
        w("                         char *, DDS_UnsignedLong *) =")
        w("    key_only ? QELXCdrInterpreter_key_to_cdr_buffer : QELXCdrInterpreter_to_cdr_buffer;")
        w("DDS_UnsignedLong size = 0;")
        w("(void)codec_data;")
        w("if (!programs || !out) return DDS_BOOLEAN_FALSE;")
        w("if (!to_buffer(programs, sample, (DDS_DataRepresentationId_t)representation, QELGen_host_is_big_endian(), NULL, &size)) {")
        w("    QELGEN_FAIL(\"cannot size a sample of %s in representation %%d\", (int)representation);" % d.scoped_name)
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("out->data = (DDS_Octet *)malloc(size ? size : 1);")
        w("out->length = size;")
        w("if (!out->data) {")
        w("    QELGEN_FAIL(\"out of memory for %lu bytes\", (unsigned long)size);")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("if (!to_buffer(programs, sample, (DDS_DataRepresentationId_t)representation, QELGen_host_is_big_endian(),")
        w("               (char *)out->data, &out->length)) {")
        w("    free(out->data);")
        w("    out->data = NULL;")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        if keyed:
            w("if (key_hash) {")
            w("    DDS_KeyHash_t h;")
            w("    if (!QELXCdrInterpreter_instance_to_keyhash(programs, sample, &h)) {")
            w("        free(out->data);")
            w("        out->data = NULL;")
            w("        return DDS_BOOLEAN_FALSE;")
            w("    }")
            w("    memcpy(key_hash, h.value, 16);")
            w("}")
        else:
            w("(void)key_hash;")
        w("return DDS_BOOLEAN_TRUE;")
        w.dedent()
        w("}")
        w()
        w("static DDS_Boolean %s_codec_deserialize(void *codec_data, void *sample, const DDS_Octet *bytes," % T)
        w("                                        DDS_UnsignedLong length, DDS_Boolean key_only)")
        w("{")
        w.indent()
        w("QELXCdrInterpreterPrograms *programs = %sPlugin_get_programs();" % T)
        w("(void)codec_data;")
        w("if (!programs || !sample || !bytes) return DDS_BOOLEAN_FALSE;")
        w("/* Members absent from the bytes must end up absent, not stale: a full decode releases each")
        w(" * optional member the bytes leave absent and reuses the storage of those present (a reader's")
        w(" * reused samples then cost no allocation); a key-only decode touches the key alone. */")
        w("if (key_only) %s_finalize_optional_members((%s *)sample, DDS_BOOLEAN_TRUE);" % (T, T))
        w("return QELXCdrInterpreter_from_cdr_buffer(programs, sample, (const char *)bytes, length, key_only);")
        w.dedent()
        w("}")
        w()
        if keyed:
            w("static DDS_Boolean %s_codec_key_hash(void *codec_data, const DDS_Octet *bytes, DDS_UnsignedLong length," % T)
            w("                                     DDS_Boolean key_only, DDS_Octet hash[16])")
            w("{")
            w.indent()
            w("QELXCdrInterpreterPrograms *programs = %sPlugin_get_programs();" % T)
            w("DDS_KeyHash_t h;")
            w("(void)codec_data;")
            w("if (!programs || !QELXCdrInterpreter_serialized_sample_to_keyhash(programs, (const char *)bytes, length, key_only, &h))")
            w("    return DDS_BOOLEAN_FALSE;")
            w("memcpy(hash, h.value, 16);")
            w("return DDS_BOOLEAN_TRUE;")
            w.dedent()
            w("}")
            w()
            w("static DDS_Boolean %s_codec_extract_key(void *codec_data, const DDS_Octet *bytes, DDS_UnsignedLong length," % T)
            w("                                        DDS_Long representation, VESK_Bytes *out)")
            w("{")
            w.indent()
            w("%s *tmp = %sPluginSupport_create_data();" % (T, T))
            w("DDS_Boolean ok = tmp != NULL && %s_codec_deserialize(codec_data, tmp, bytes, length, DDS_BOOLEAN_FALSE) &&" % T)
            w("                 %s_codec_serialize(codec_data, tmp, representation, DDS_BOOLEAN_TRUE, out, NULL);" % T)
            w("%sPluginSupport_destroy_data(tmp);" % T)
            w("return ok;")
            w.dedent()
            w("}")
            w()
        w("static void *%s_codec_create_sample(void *codec_data)" % T)
        w("{")
        w("    (void)codec_data;")
        w("    return %sPluginSupport_create_data();" % T)
        w("}")
        w()
        w("static void %s_codec_delete_sample(void *codec_data, void *sample)" % T)
        w("{")
        w("    (void)codec_data;")
        w("    %sPluginSupport_destroy_data((%s *)sample);" % (T, T))
        w("}")
        w()
        w("static DDS_Boolean %s_codec_copy_sample(void *codec_data, void *dst, const void *src)" % T)
        w("{")
        w("    (void)codec_data;")
        w("    return %s_copy((%s *)dst, (const %s *)src);" % (T, T, T))
        w("}")
        w()
        if self.type_information:
            self.support_type_info(w, d)
        self.support_type_rest(w, d)

    def support_type_info(self, w, d):
        T = d.c_name
        w("static DDS_Boolean %s_codec_type_info(void *codec_data, VESK_Bytes *type_information, VESK_Bytes *type_mapping)" % T)
        w("{")
        w.indent()
        w("DDS_OctetSeq info = DDS_SEQUENCE_INITIALIZER, map = DDS_SEQUENCE_INITIALIZER;")
        w("DDS_Boolean ok;")
        w("(void)codec_data;")
        w("type_information->data = type_mapping->data = NULL;")
        w("ok = DDS_TypeCode_to_type_information(%s_get_typecode(), &info) &&" % T)
        w("     DDS_TypeCode_to_type_mapping(%s_get_typecode(), &map) && QELGen_to_bytes(&info, type_information) &&" % T)
        w("     QELGen_to_bytes(&map, type_mapping);")
        w("if (!ok) {")
        w("    free(type_information->data);")
        w("    type_information->data = NULL;")
        w("    QELGEN_FAIL(\"cannot describe %s for discovery\");" % d.scoped_name)
        w("}")
        w("DDS_OctetSeq_finalize(&info);")
        w("DDS_OctetSeq_finalize(&map);")
        w("return ok;")
        w.dedent()
        w("}")
        w()

    def support_type_rest(self, w, d):
        T = d.c_name
        keyed = d.keyed
        w("const char *%sTypeSupport_get_type_name(void) { return %sTYPENAME; }" % (T, T))
        w()
        w("DDS_TypeCode *%sTypeSupport_get_typecode(void) { return %s_get_typecode(); }" % (T, T))
        w()
        w("/* Registers the type with the participant under type_name (null: the registered name). */")
        w("DDS_ReturnCode_t %sTypeSupport_register_type(DDS_DomainParticipant *participant, const char *type_name)" % T)
        w("{")
        w.indent()
        w("VESK_TypeCodec codec;")
        w("DDS_ReturnCode_t rc;")
        w("if (!participant) {")
        w("    QELGEN_FAIL(\"null participant\");")
        w("    return DDS_RETCODE_ERROR;")
        w("}")
        w("if (!%sPlugin_get_programs()) return DDS_RETCODE_ERROR;" % T)
        w("memset(&codec, 0, sizeof codec);")
        w("codec.keyed = %s;" % ("DDS_BOOLEAN_TRUE" if keyed else "DDS_BOOLEAN_FALSE"))
        w("codec.extensibility = %s;" % {m.FINAL: "VESK_CODEC_FINAL", m.APPENDABLE: "VESK_CODEC_APPENDABLE",
                                        m.MUTABLE: "VESK_CODEC_MUTABLE"}[d.extensibility])
        w("codec.serialize = %s_codec_serialize;" % T)
        w("codec.serialize_into = %s_codec_serialize_into;" % T)
        w("codec.deserialize = %s_codec_deserialize;" % T)
        if keyed:
            w("codec.key_hash = %s_codec_key_hash;" % T)
            w("codec.extract_key = %s_codec_extract_key;" % T)
        w("codec.create_sample = %s_codec_create_sample;" % T)
        w("codec.delete_sample = %s_codec_delete_sample;" % T)
        w("codec.copy_sample = %s_codec_copy_sample;" % T)
        if self.type_information:
            w("codec.type_info = %s_codec_type_info;" % T)
        else:
            w("/* Announced without type information: matched by type name. */")
        w("codec.type_code = %s_get_typecode();" % T)
        w("rc = DDS_DomainParticipant_register_type_codecI(participant, type_name ? type_name : %sTYPENAME, &codec);" % T)
        w("if (rc != DDS_RETCODE_OK) QELGEN_FAIL(\"cannot register %s as %%s (%%d)\", type_name ? type_name : %sTYPENAME, (int)rc);" % (d.scoped_name, T))
        w("return rc;")
        w.dedent()
        w("}")
        w()
        w("DDS_ReturnCode_t %sTypeSupport_unregister_type(DDS_DomainParticipant *participant, const char *type_name)" % T)
        w("{")
        w("    if (!participant) return DDS_RETCODE_BAD_PARAMETER;")
        w("    return DDS_DomainParticipant_unregister_type(participant, type_name ? type_name : %sTYPENAME);" % T)
        w("}")
        w()
        w("%s *%sTypeSupport_create_data(void) { return %sPluginSupport_create_data(); }" % (T, T, T))
        w()
        w("DDS_ReturnCode_t %sTypeSupport_delete_data(%s *sample)" % (T, T))
        w("{")
        w("    if (!sample) return DDS_RETCODE_BAD_PARAMETER;")
        w("    %sPluginSupport_destroy_data(sample);" % T)
        w("    return DDS_RETCODE_OK;")
        w("}")
        w()
        w("DDS_ReturnCode_t %sTypeSupport_copy_data(%s *dst, const %s *src)" % (T, T, T))
        w("{")
        w("    if (!dst || !src) return DDS_RETCODE_BAD_PARAMETER;")
        w("    return %s_copy(dst, src) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;" % T)
        w("}")
        w()
        w("void %sTypeSupport_print_data(const %s *sample) { %sPluginSupport_print_data(sample, NULL, 0); }" % (T, T, T))
        w()
        w("DDS_ReturnCode_t %sTypeSupport_serialize_data_to_cdr_buffer(char *buffer, DDS_UnsignedLong *length, const %s *sample)" % (T, T))
        w("{")
        w("    if (!length || !sample) return DDS_RETCODE_BAD_PARAMETER;")
        w("    return %sPlugin_serialize_to_cdr_buffer(buffer, length, sample) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;" % T)
        w("}")
        w()
        w("DDS_ReturnCode_t %sTypeSupport_deserialize_data_from_cdr_buffer(%s *sample, const char *buffer, DDS_UnsignedLong length)" % (T, T))
        w("{")
        w("    if (!sample || !buffer) return DDS_RETCODE_BAD_PARAMETER;")
        w("    return %sPlugin_deserialize_from_cdr_buffer(sample, buffer, length) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;" % T)
        w("}")
        w()
        w("DDS_ReturnCode_t %sTypeSupport_data_to_string(const %s *sample, char *str, DDS_UnsignedLong *str_size," % (T, T))
        w("                                              const DDS_PrintFormatProperty *property)")
        w("{")
        w("    return %sPlugin_data_to_string(sample, str, str_size, property);" % T)
        w("}")

    def included_bases(self):
        return included_bases(self.document)

    def banner(self, w):
        w("/* Generated from %s.idl by the project's IDL generator (C back end). Do not edit. */" % self.base)

    def top_level(self, d):
        return isinstance(d, m.Struct) and not d.nested

    # ---- header ----------------------------------------------------------------------------

    def header(self):
        w = Writer()
        guard = "QELGEN_%s_H" % self.base.upper()
        self.banner(w)
        w("#ifndef " + guard)
        w("#define " + guard)
        w()
        w("#include \"qelgen_support.h\"")
        w("#include \"vesk/core/basic_types.h\"")
        w("#include \"vesk/types/sequence.h\"")
        w("#include \"vesk/types/typecode.h\"")
        for b in self.included_bases():
            w("#include \"%s.h\"" % b)
        w()
        w("VESK_EXTERN_C_BEGIN")
        for d in self.decls:
            w()
            if isinstance(d, m.Constant):
                self.h_constant(w, d)
            elif isinstance(d, m.Enum):
                self.h_enum(w, d)
            elif isinstance(d, m.Alias):
                self.h_alias(w, d)
            elif isinstance(d, m.Struct):
                self.h_struct(w, d)
            elif isinstance(d, m.Union):
                self.h_union(w, d)
            if not isinstance(d, m.Constant):
                self.h_sample_functions(w, d)
        w()
        w("VESK_EXTERN_C_END")
        w()
        w("#endif")
        return w.text()

    def h_constant(self, w, d):
        v = d.value
        r = d.type.resolved()
        if isinstance(r, m.String):
            w("#define %s (%s)" % (d.c_name, c_string_literal(v)))
        elif isinstance(r, m.Primitive) and r.kind == "boolean":
            w("#define %s ((DDS_Boolean)%d)" % (d.c_name, 1 if v else 0))
        elif isinstance(r, m.Primitive) and r.kind == "char":
            w("#define %s ((DDS_Char)%d)" % (d.c_name, ord(v)))
        elif isinstance(r, m.Primitive) and r.kind in ("float", "double"):
            w("#define %s ((%s)%r)" % (d.c_name, _PRIM[r.kind][0], v))
        elif isinstance(r, m.Named) and isinstance(r.decl, m.Enum):
            w("#define %s ((%s)%d)" % (d.c_name, r.decl.c_name, v))
        else:
            suffix = "LL" if r.signed else "ULL"
            w("#define %s ((%s)%d%s)" % (d.c_name, _PRIM[r.kind][0], v, suffix))

    def enumerator_c_name(self, enum, e):
        return "_".join(enum.scope + [e.name])

    def h_enum(self, w, d):
        w("typedef enum %s {" % d.c_name)
        w.indent()
        for i, e in enumerate(d.enumerators):
            w("%s = %d%s" % (self.enumerator_c_name(d, e), e.value, "," if i + 1 < len(d.enumerators) else ""))
        w.dedent()
        w("} %s;" % d.c_name)
        w("typedef char %s_size_check[sizeof(%s) == 4 ? 1 : -1];" % (d.c_name, d.c_name))

    def h_alias(self, w, d):
        t = d.type
        if isinstance(t, m.Array):
            dims = "".join("[%d]" % x for x in t.dimensions)
            w("typedef %s %s%s;" % (self.c_type(t.element), d.c_name, dims))
        else:
            ct = self.c_type(t)
            sep = "" if ct.endswith("*") else " "
            w("typedef %s%s%s;" % (ct, sep, d.c_name))

    def h_struct(self, w, d):
        if d.base is not None and not d.members and not d.base.all_members():
            raise _err(d, "a structure needs at least one member")
        w("typedef struct %s {" % d.c_name)
        w.indent()
        for mem in d.all_members():
            self.h_field(w, mem)
        w.dedent()
        w("} %s;" % d.c_name)
        if d.keyed:
            w("typedef %s %sKeyHolder;" % (d.c_name, d.c_name))
        if self.top_level(d):
            w("#define %sTYPENAME %s" % (d.c_name, c_string_literal(d.scoped_name)))

    @staticmethod
    def c_field_name(mem):
        """Name of a member's field in the generated C sources (compiled as C)."""
        return mem.name

    def h_field(self, w, mem):
        decl = self.field_decl(mem)
        if mem.name in _CXX_KEYWORDS:
            # Same layout; C++ code that includes the header sees the field with a trailing '_'.
            level = w.level
            w.level = 0
            w("#ifdef __cplusplus")
            w.level = level
            w(decl.replace(" " + mem.name, " " + mem.name + "_", 1).replace("*" + mem.name, "*" + mem.name + "_", 1))
            w.level = 0
            w("#else")
            w.level = level
            w(decl)
            w.level = 0
            w("#endif")
            w.level = level
        else:
            w(decl)

    def h_union(self, w, d):
        """A union is the discriminator _d and the structure _u of every branch side by side (not
        a C union): every branch stays initialised whatever _d holds."""
        w("typedef struct %s {" % d.c_name)
        w.indent()
        w("%s _d;" % self.c_type(d.discriminator))
        w("struct %s_u {" % d.c_name)
        w.indent()
        for mem in d.members:
            self.h_field(w, mem)
        w.dedent()
        w("} _u;")
        w.dedent()
        w("} %s;" % d.c_name)

    def h_sample_functions(self, w, d):
        T = d.c_name
        w("QELGEN_API extern const DDS_SeqElementOps %s_g_seq_element_ops;" % T)
        w("DDS_SEQUENCE_DECLARE(%sSeq, %s, &%s_g_seq_element_ops)" % (T, T, T))
        w("QELGEN_API DDS_TypeCode *%s_get_typecode(void);" % T)
        w("QELGEN_API const DDS_TypeCodeSampleAccessInfo *%s_get_sample_access_info(void);" % T)
        w("QELGEN_API const DDS_TypeCodeTypePluginInfo *%s_get_type_plugin_info(void);" % T)
        w("QELGEN_API DDS_Boolean %s_initialize(%s *sample);" % (T, T))
        w("QELGEN_API DDS_Boolean %s_initialize_ex(%s *sample, DDS_Boolean allocatePointers, DDS_Boolean allocateMemory);" % (T, T))
        w("QELGEN_API DDS_Boolean %s_initialize_w_params(%s *sample, const DDS_TypeAllocationParams_t *allocParams);" % (T, T))
        w("QELGEN_API void %s_finalize(%s *sample);" % (T, T))
        w("QELGEN_API void %s_finalize_ex(%s *sample, DDS_Boolean deletePointers);" % (T, T))
        w("QELGEN_API void %s_finalize_w_params(%s *sample, const DDS_TypeDeallocationParams_t *deallocParams);" % (T, T))
        w("QELGEN_API DDS_Boolean %s_finalize_w_return(%s *sample);" % (T, T))
        w("QELGEN_API void %s_finalize_optional_members(%s *sample, DDS_Boolean deletePointers);" % (T, T))
        w("QELGEN_API DDS_Boolean %s_copy(%s *dst, const %s *src);" % (T, T, T))

    # ---- plug-in header --------------------------------------------------------------------

    def plugin_header(self):
        w = Writer()
        guard = "QELGEN_%sPLUGIN_H" % self.base.upper()
        self.banner(w)
        w("#ifndef " + guard)
        w("#define " + guard)
        w()
        w("#include \"%s.h\"" % self.base)
        if self.serialization:
            w("#include \"vesk/types/cdr.h\"")
            w("#include \"vesk/types/typeplugin.h\"")
            w("#include \"vesk/types/print.h\"")
        for b in self.included_bases():
            w("#include \"%sPlugin.h\"" % b)
        w()
        w("VESK_EXTERN_C_BEGIN")
        for d in self.decls:
            if isinstance(d, m.Constant):
                continue
            T = d.c_name
            w()
            w("QELGEN_API %s *%sPluginSupport_create_data(void);" % (T, T))
            w("QELGEN_API %s *%sPluginSupport_create_data_ex(DDS_Boolean allocatePointers);" % (T, T))
            w("QELGEN_API %s *%sPluginSupport_create_data_w_params(const DDS_TypeAllocationParams_t *allocParams);" % (T, T))
            w("QELGEN_API void %sPluginSupport_destroy_data(%s *sample);" % (T, T))
            w("QELGEN_API void %sPluginSupport_destroy_data_ex(%s *sample, DDS_Boolean deletePointers);" % (T, T))
            w("QELGEN_API void %sPluginSupport_destroy_data_w_params(%s *sample, const DDS_TypeDeallocationParams_t *deallocParams);" % (T, T))
            w("QELGEN_API DDS_Boolean %sPluginSupport_copy_data(%s *dst, const %s *src);" % (T, T, T))
            w("QELGEN_API void %sPluginSupport_print_data(const %s *sample, const char *desc, unsigned int indent);" % (T, T))
            if isinstance(d, m.Struct) and self.serialization:
                w("QELGEN_API QELXCdrInterpreterPrograms *%sPlugin_get_programs(void);" % T)
                w("QELGEN_API DDS_Boolean %sPlugin_serialize_to_cdr_buffer(char *buffer, DDS_UnsignedLong *length, const %s *sample);" % (T, T))
                w("QELGEN_API DDS_Boolean %sPlugin_serialize_to_cdr_buffer_ex(char *buffer, DDS_UnsignedLong *length, const %s *sample, DDS_DataRepresentationId_t representation);" % (T, T))
                w("QELGEN_API DDS_Boolean %sPlugin_deserialize_from_cdr_buffer(%s *sample, const char *buffer, DDS_UnsignedLong length);" % (T, T))
                w("QELGEN_API DDS_ReturnCode_t %sPlugin_data_to_string(const %s *sample, char *str, DDS_UnsignedLong *str_size, const DDS_PrintFormatProperty *property);" % (T, T))
                w("QELGEN_API PRESTypePluginKeyKind %sPlugin_get_key_kind(PRESTypePluginEndpointData endpoint_data);" % T)
                w("QELGEN_API DDS_UnsignedLong %sPlugin_get_serialized_sample_max_size(PRESTypePluginEndpointData endpoint_data, DDS_Boolean include_encapsulation, DDS_UnsignedShort encapsulation_id, DDS_UnsignedLong current_alignment);" % T)
                w("QELGEN_API DDS_UnsignedLong %sPlugin_get_serialized_key_max_size(PRESTypePluginEndpointData endpoint_data, DDS_Boolean include_encapsulation, DDS_UnsignedShort encapsulation_id, DDS_UnsignedLong current_alignment);" % T)
                w("QELGEN_API DDS_UnsignedLong %sPlugin_get_serialized_key_max_size_for_keyhash(PRESTypePluginEndpointData endpoint_data, DDS_UnsignedShort encapsulation_id, DDS_UnsignedLong current_alignment);" % T)
                w("QELGEN_API DDS_Boolean %sPlugin_copy_sample(PRESTypePluginEndpointData endpoint_data, %s *dst, const %s *src);" % (T, T, T))
                w("QELGEN_API void %sPlugin_finalize_optional_members(PRESTypePluginEndpointData endpoint_data, %s *sample, DDS_Boolean deletePointers);" % (T, T))
                w("QELGEN_API DDS_Boolean %sPlugin_deserialize_key(PRESTypePluginEndpointData endpoint_data, void **sample, DDS_Boolean *drop_sample, QELCdrStream *stream, DDS_Boolean deserialize_encapsulation, DDS_Boolean deserialize_key, void *endpoint_plugin_qos);" % T)
                if self.top_level(d):
                    w("QELGEN_API PRESTypePlugin *%sPlugin_new(void);" % T)
                    w("QELGEN_API void %sPlugin_delete(PRESTypePlugin *plugin);" % T)
                    w("QELGEN_API PRESTypePluginParticipantData %sPlugin_on_participant_attached(void *registration_data, const PRESTypePluginParticipantInfo *participant_info, DDS_Boolean top_level_registration, void *container_plugin_context, const DDS_TypeCode *type_code);" % T)
                    w("QELGEN_API void %sPlugin_on_participant_detached(PRESTypePluginParticipantData participant_data);" % T)
                    w("QELGEN_API PRESTypePluginEndpointData %sPlugin_on_endpoint_attached(PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo *endpoint_info, DDS_Boolean top_level_registration, void *container_plugin_context);" % T)
                    w("QELGEN_API void %sPlugin_on_endpoint_detached(PRESTypePluginEndpointData endpoint_data);" % T)
                    w("QELGEN_API void %sPlugin_return_sample(PRESTypePluginEndpointData endpoint_data, %s *sample, void *handle);" % (T, T))
                    w("QELGEN_API void *%sPluginSupport_create_dataI(void);" % T)
                    w("QELGEN_API void %sPluginSupport_destroy_dataI(void *sample);" % T)
                    if d.keyed:
                        w("QELGEN_API void *%sPluginSupport_create_keyI(void);" % T)
                        w("QELGEN_API void %sPluginSupport_destroy_keyI(void *key);" % T)
                if d.keyed:
                    w("QELGEN_API DDS_Boolean %sPlugin_instance_to_key(PRESTypePluginEndpointData endpoint_data, %sKeyHolder *dst, const %s *src);" % (T, T, T))
                    w("QELGEN_API DDS_Boolean %sPlugin_key_to_instance(PRESTypePluginEndpointData endpoint_data, %s *dst, const %sKeyHolder *src);" % (T, T, T))
                    w("QELGEN_API DDS_Boolean %sPlugin_serialized_sample_to_keyhash(PRESTypePluginEndpointData endpoint_data, QELCdrStream *stream, DDS_KeyHash_t *keyhash, DDS_Boolean deserialize_encapsulation, void *endpoint_plugin_qos);" % T)
            if isinstance(d, m.Struct) and d.keyed:
                w("QELGEN_API %sKeyHolder *%sPluginSupport_create_key(void);" % (T, T))
                w("QELGEN_API %sKeyHolder *%sPluginSupport_create_key_ex(DDS_Boolean allocatePointers);" % (T, T))
                w("QELGEN_API void %sPluginSupport_destroy_key(%sKeyHolder *key);" % (T, T))
                w("QELGEN_API void %sPluginSupport_destroy_key_ex(%sKeyHolder *key, DDS_Boolean deletePointers);" % (T, T))
        w()
        w("VESK_EXTERN_C_END")
        w()
        w("#endif")
        return w.text()

    # ---- source ----------------------------------------------------------------------------

    def source(self):
        w = Writer()
        self.banner(w)
        w("#include \"%sPlugin.h\"" % self.base)
        w()
        w("#include <pthread.h>")
        w("#include <stddef.h>")
        w("#include <stdlib.h>")
        w("#include <string.h>")
        for d in self.decls:
            if isinstance(d, m.Constant):
                continue
            w()
            w("/* ==== %s ==== */" % d.scoped_name)
            w()
            self.c_typecode(w, d)
            self.c_sample_functions(w, d)
            self.c_plugin_support(w, d)
            if isinstance(d, m.Struct) and self.serialization:
                self.c_serialization(w, d)
                self.c_plugin_operations(w, d)
        return w.text()

    # ---- type descriptions -----------------------------------------------------------------

    def anon_tc(self, w, owner, label, t, fills):
        """Declares static records for an anonymous member type; returns the C expression of its
        type description. Statements that complete the records at first use go into fills."""
        if isinstance(t, m.Primitive):
            return "&" + _PRIM[t.kind][1]
        if isinstance(t, m.Named):
            return "%s_get_typecode()" % t.decl.c_name
        name = "%s_g_tc_%s" % (owner, label)
        if isinstance(t, m.String):
            if t.bound is None:
                return "&DDS_g_tc_wstring" if t.wide else "&DDS_g_tc_string"
            w("static DDS_TypeCode %s = {" % name)
            w("    .kind = %s, .length = %du, .default_index = -1," % ("DDS_TK_WSTRING" if t.wide else "DDS_TK_STRING", t.bound))
            w("    .representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT};")
            return "&" + name
        if isinstance(t, m.Sequence):
            elem = self.anon_tc(w, owner, label + "_e", t.element, fills)
            w("static DDS_TypeCode %s = {" % name)
            w("    .kind = DDS_TK_SEQUENCE, .length = %s, .default_index = -1," % (
                UNBOUNDED_C if t.bound is None else "%du" % t.bound))
            w("    .representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT};")
            fills.append("%s.content_type = %s;" % (name, elem))
            return "&" + name
        if isinstance(t, m.Array):
            elem = self.anon_tc(w, owner, label + "_e", t.element, fills)
            w("static const DDS_UnsignedLong %s_dims[%d] = {%s};" % (
                name, len(t.dimensions), ", ".join("%du" % x for x in t.dimensions)))
            w("static DDS_TypeCode %s = {" % name)
            w("    .kind = DDS_TK_ARRAY, .dimension_count = %d, .dimensions = %s_dims, .default_index = -1," % (
                len(t.dimensions), name))
            w("    .representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT};")
            fills.append("%s.content_type = %s;" % (name, elem))
            return "&" + name
        raise AssertionError(t)

    @staticmethod
    def annotation_values(member):
        return member_annotation_values(member)

    def c_typecode(self, w, d):
        T = d.c_name
        fills = []
        if isinstance(d, m.Enum):
            w("static DDS_TypeCodeMember %s_g_tc_members[%d] = {" % (T, len(d.enumerators)))
            for e in d.enumerators:
                w("    {.name = %s, .flags = DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, .visibility = DDS_PUBLIC_MEMBER, .ordinal = %d}," % (
                    c_string_literal(e.name), e.value))
            w("};")
            w("static DDS_TypeCode %s_g_tc = {" % T)
            w("    .kind = DDS_TK_ENUM | %s," % _EXT_FLAG[d.extensibility])
            w("    .name = %s," % c_string_literal(d.scoped_name))
            w("    .member_count = %d," % len(d.enumerators))
            w("    .members = %s_g_tc_members," % T)
            w("    .default_index = -1,")
            w("    .default_value = {.kind = DDS_TK_ENUM, .u = {.int_value = %d}}};" % d.default.value)
            # Representation mask filled at first use (default: XCDR and XCDR2).
            fills.append("%s_g_tc.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;" % T)
            member_count = 0
        elif isinstance(d, m.Alias):
            target = self.anon_tc(w, T, "target", d.type, fills)
            default = ""
            if self.kind(d.type) == "string":
                default = "\n    .default_value = {.kind = DDS_TK_STRING, .u = {.string_value = \"\"}},"
            w("static DDS_TypeCode %s_g_tc = {" % T)
            w("    .kind = DDS_TK_ALIAS,")
            w("    .name = %s,%s" % (c_string_literal(d.scoped_name), default))
            w("    .default_index = -1};")
            fills.append("%s_g_tc.content_type = %s;" % (T, target))
            fills.append("%s_g_tc.representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT;" % T)
            member_count = 0
        elif isinstance(d, m.Union):
            disc = self.anon_tc(w, T, "_d", d.discriminator, fills)
            member_types = [self.anon_tc(w, T, c.member.name, c.member.type, fills) for c in d.cases]
            for i, c in enumerate(d.cases):
                if c.labels:
                    w("static const DDS_Long %s_g_tc_labels_%d[%d] = {%s};" % (
                        T, i, len(c.labels), ", ".join("%d" % x for x in c.labels)))
            w("static DDS_TypeCodeMember %s_g_tc_members[%d] = {" % (T, len(d.cases)))
            for i, c in enumerate(d.cases):
                labels = ("%s_g_tc_labels_%d" % (T, i)) if c.labels else "NULL"
                w("    {.name = %s, .id = 0x%08X, .flags = DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, .visibility = DDS_PUBLIC_MEMBER," % (
                    c_string_literal(c.member.name), c.member.id))
                w("     .label_count = %d, .labels = %s}," % (len(c.labels), labels))
            w("};")
            default_index = next((i for i, c in enumerate(d.cases) if c.is_default), -1)
            flags = []
            if d.nested:
                flags.append("DDS_TYPECODE_NESTED")
            if d.autoid == m.AUTOID_HASH:
                flags.append("DDS_TYPECODE_AUTOID_HASH")
            w("static DDS_TypeCode %s_g_tc = {" % T)
            w("    .kind = DDS_TK_UNION | %s," % _EXT_FLAG[d.extensibility])
            w("    .name = %s," % c_string_literal(d.scoped_name))
            w("    .member_count = %d," % len(d.cases))
            w("    .members = %s_g_tc_members," % T)
            w("    .default_index = %d};" % default_index)
            fills.append("%s_g_tc.content_type = %s;" % (T, disc))
            for i, (c, expr) in enumerate(zip(d.cases, member_types)):
                fills.append("%s_g_tc_members[%d].type = %s;" % (T, i, expr))
            fills.append("%s_g_tc.representation_mask = 0x%04Xu;" % (T, d.data_representation_mask))
            fills.append("%s_g_tc.flags = %s;" % (T, " | ".join(flags) if flags else "0u"))
            member_count = len(d.cases)
        else:
            own = d.members if d.valuetype else d.all_members()
            member_types = [self.anon_tc(w, T, mem.name, mem.type, fills) for mem in own]
            w("static DDS_TypeCodeMember %s_g_tc_members[%d] = {" % (T, max(1, len(own))))
            for mem in own:
                flag = ("DDS_TYPECODE_KEY_MEMBER" if mem.key else
                        "DDS_TYPECODE_NONKEY_MEMBER" if mem.optional else "DDS_TYPECODE_NONKEY_REQUIRED_MEMBER")
                w("    {.name = %s, .id = 0x%08X, .flags = %s, .visibility = DDS_PUBLIC_MEMBER}," % (
                    c_string_literal(mem.name), mem.id, flag))
            w("};")
            kind = "DDS_TK_VALUE" if d.valuetype else "DDS_TK_STRUCT"
            flags = []
            if d.nested:
                flags.append("DDS_TYPECODE_NESTED")
            if d.autoid == m.AUTOID_HASH:
                flags.append("DDS_TYPECODE_AUTOID_HASH")
            w("static DDS_TypeCode %s_g_tc = {" % T)
            w("    .kind = DDS_TK_%s | %s," % (kind[7:], _EXT_FLAG[d.extensibility]))
            w("    .name = %s," % c_string_literal(d.scoped_name))
            w("    .member_count = %d," % len(own))
            w("    .members = %s_g_tc_members," % T)
            w("    .default_index = -1};")
            for i, (mem, expr) in enumerate(zip(own, member_types)):
                fills.append("%s_g_tc_members[%d].type = %s;" % (T, i, expr))
                dv, lo, hi = self.annotation_values(mem)
                for field, val in (("default_value", dv), ("min_value", lo), ("max_value", hi)):
                    if val:
                        fills.append("%s_g_tc_members[%d].%s = (DDS_AnnotationValue)%s;" % (T, i, field, val))
            if d.valuetype and d.base is not None:
                fills.append("%s_g_tc.content_type = %s_get_typecode();" % (T, d.base.c_name))
            fills.append("%s_g_tc.representation_mask = 0x%04Xu;" % (T, d.data_representation_mask))
            flag_expr = " | ".join(flags) if flags else "0u"
            fills.append("%s_g_tc.flags = %s;" % (T, flag_expr))
            member_count = len(own)
        # Sample access information: member positions and size as the compiler lays them out.
        if member_count:
            if isinstance(d, m.Union):
                # Each branch has its own place in _u: the interpreter reads the one _d selects.
                own = d.members
                path = "_u."
            else:
                own = d.members if d.valuetype else d.all_members()
                path = ""
            w("static const DDS_UnsignedLong %s_g_member_offsets[%d] = {" % (T, member_count))
            for mem in own:
                w("    offsetof(%s, %s%s)," % (T, path, self.c_field_name(mem)))
            w("};")
        w("static const DDS_TypeCodeSampleAccessInfo %s_g_sample_access_info = {" % T)
        w("    DDS_TYPECODE_BINDING_PROCEDURAL, sizeof(%s), %d, %s};" % (
            T, member_count, ("%s_g_member_offsets" % T) if member_count else "NULL"))
        w("static DDS_Boolean %s_initialize_ex_untyped(void *sample, DDS_Boolean allocatePointers, DDS_Boolean allocateMemory)" % T)
        w("{")
        w("    return %s_initialize_ex((%s *)sample, allocatePointers, allocateMemory);" % (T, T))
        w("}")
        w("static DDS_Boolean %s_finalize_w_return_untyped(void *sample)" % T)
        w("{")
        w("    return %s_finalize_w_return((%s *)sample);" % (T, T))
        w("}")
        w("static const DDS_TypeCodeTypePluginInfo %s_g_type_plugin_info = {" % T)
        w("    %s_initialize_ex_untyped, %s_finalize_w_return_untyped};" % (T, T))
        w()
        w("const DDS_TypeCodeSampleAccessInfo *%s_get_sample_access_info(void) { return &%s_g_sample_access_info; }" % (T, T))
        w("const DDS_TypeCodeTypePluginInfo *%s_get_type_plugin_info(void) { return &%s_g_type_plugin_info; }" % (T, T))
        w()
        w("static pthread_once_t %s_g_tc_once = PTHREAD_ONCE_INIT;" % T)
        w()
        w("/* Completes the static description on first use: what needs addresses of other records. */")
        w("static void %s_complete_typecode(void)" % T)
        w("{")
        w.indent()
        for f in fills:
            w(f)
        w("%s_g_tc.sample_access_info = &%s_g_sample_access_info;" % (T, T))
        w("%s_g_tc.type_plugin_info = &%s_g_type_plugin_info;" % (T, T))
        w.dedent()
        w("}")
        w()
        w("DDS_TypeCode *%s_get_typecode(void)" % T)
        w("{")
        w("    pthread_once(&%s_g_tc_once, %s_complete_typecode);" % (T, T))
        w("    return &%s_g_tc;" % T)
        w("}")
        w()

    # ---- sample functions ------------------------------------------------------------------

    def members_of(self, d):
        """(expression prefix, member) pairs of a declaration's sample, for the member operations.
        Enumerations and aliases are treated as one unnamed member: the sample itself."""
        if isinstance(d, m.Struct):
            return [(mem, "sample->%s" % mem.name) for mem in d.all_members()]
        pseudo = m.Member("", d.type if isinstance(d, m.Alias) else m.Named(d), d.loc, [])
        return [(pseudo, "(*sample)")]

    def init_code(self, w, mem, x, what):
        """Statements that initialise lvalue x of member mem (allocParams in scope)."""
        t = mem.type
        k = self.kind(t)
        r = t.resolved()
        if mem.optional:
            if k == "string":
                bound = r.bound or 0
                w("if (allocParams->allocate_memory) {")
                w("    %s = NULL;" % x)
                w("    if (allocParams->allocate_optional_members &&")
                w("        !QELGen_string_initialize(&%s, %d, DDS_BOOLEAN_TRUE, \"%s\")) return DDS_BOOLEAN_FALSE;" % (x, bound, what))
                w("} else if (%s) {" % x)
                w("    %s[0] = '\\0';" % x)
                w("}")
                return
            ct = self.c_type(t)
            w("if (allocParams->allocate_memory) {")
            w("    %s = NULL;" % x)
            w("    if (allocParams->allocate_optional_members) {")
            w("        %s = (%s *)QELGen_alloc(sizeof(%s), \"%s\");" % (x, ct, ct, self.heap_tag(t)))
            w("        if (!%s) return DDS_BOOLEAN_FALSE;" % x)
            w.indent()
            w.indent()
            self.value_init(w, t, "(*%s)" % x, what)
            w.dedent()
            w.dedent()
            w("    }")
            w("} else if (%s) {" % x)
            w.indent()
            self.value_init(w, t, "(*%s)" % x, what)
            w.dedent()
            w("}")
            return
        self.value_init(w, t, x, what)

    def value_init(self, w, t, x, what):
        k = self.kind(t)
        r = t.resolved()
        if k == "prim":
            w("%s = 0;" % x)
        elif k == "enum":
            w("%s = %s;" % (x, self.enumerator_c_name(r.decl, r.decl.default)))
        elif k == "string":
            w("if (!QELGen_string_initialize(&%s, %d, allocParams->allocate_memory, \"%s\")) return DDS_BOOLEAN_FALSE;" % (
                x, r.bound or 0, what))
        elif k == "seq":
            seq = self.seq_type(r) if not isinstance(t, m.Named) else self.c_type(t)
            seq = self.seq_type(r)
            w("if (allocParams->allocate_memory) {")
            w("    %s_initialize(&%s);" % (seq, x))
            w("    %s_set_absolute_maximum(&%s, %s);" % (seq, x, "0x7FFFFFFF" if r.bound is None else str(r.bound)))
            w("    %s._elementAllocParams = *allocParams;" % x)
            w("} else {")
            w("    %s_set_length(&%s, 0);" % (seq, x))
            w("}")
        elif k == "array":
            ek = self.kind(r.element)
            if ek == "prim":
                w("memset(%s, 0, sizeof(%s));" % (x, x))
            else:
                et = self.c_type(r.element)
                w("{")
                w("    %s *e_ = (%s *)%s;" % (et, et, x))
                w("    size_t i_;")
                w("    if (allocParams->allocate_memory) memset(%s, 0, sizeof(%s));" % (x, x))
                w("    for (i_ = 0; i_ < %d; i_++) {" % r.count)
                w.indent()
                w.indent()
                self.value_init(w, r.element, "e_[i_]", what)
                w.dedent()
                w.dedent()
                w("    }")
                w("}")
        elif k == "aggregate":
            w("if (!%s_initialize_w_params(&%s, allocParams)) return DDS_BOOLEAN_FALSE;" % (r.decl.c_name, x))

    def fini_code(self, w, mem, x):
        t = mem.type
        k = self.kind(t)
        if mem.optional:
            if k == "string":
                w("if (deallocParams->delete_optional_members) QELGen_string_finalize(&%s);" % x)
                return
            w("if (deallocParams->delete_optional_members && %s) {" % x)
            w.indent()
            self.value_fini(w, t, "(*%s)" % x)
            w("QELGen_free(%s);" % x)
            w("%s = NULL;" % x)
            w.dedent()
            w("}")
            return
        self.value_fini(w, t, x)

    def value_fini(self, w, t, x):
        k = self.kind(t)
        r = t.resolved()
        if k == "string":
            w("QELGen_string_finalize(&%s);" % x)
        elif k == "seq":
            w("%s_finalize(&%s);" % (self.seq_type(r), x))
        elif k == "array":
            ek = self.kind(r.element)
            if ek in ("string", "seq", "aggregate", "array"):
                et = self.c_type(r.element)
                w("{")
                w("    %s *e_ = (%s *)%s;" % (et, et, x))
                w("    size_t i_;")
                w("    for (i_ = 0; i_ < %d; i_++) {" % r.count)
                w.indent()
                w.indent()
                self.value_fini(w, r.element, "e_[i_]")
                w.dedent()
                w.dedent()
                w("    }")
                w("}")
        elif k == "aggregate":
            w("%s_finalize_w_params(&%s, deallocParams);" % (r.decl.c_name, x))

    def needs_fini(self, t):
        k = self.kind(t)
        if k in ("string", "seq", "aggregate"):
            return True
        if k == "array":
            return self.needs_fini(t.resolved().element)
        return False

    def copy_code(self, w, mem, dst, src, what):
        t = mem.type
        k = self.kind(t)
        r = t.resolved()
        if mem.optional:
            if k == "string":
                w("if (!%s) {" % src)
                w("    QELGen_string_finalize(&%s);" % dst)
                w("} else {")
                w.indent()
                self.value_copy(w, t, dst, src, what)
                w.dedent()
                w("}")
                return
            ct = self.c_type(t)
            w("if (!%s) {" % src)
            w.indent()
            w("if (%s) {" % dst)
            w.indent()
            w("const DDS_TypeDeallocationParams_t *deallocParams = &DDS_g_type_deallocation_params_default;")
            w("(void)deallocParams;")
            self.value_fini(w, t, "(*%s)" % dst)
            w("QELGen_free(%s);" % dst)
            w("%s = NULL;" % dst)
            w.dedent()
            w("}")
            w.dedent()
            w("} else {")
            w.indent()
            w("if (!%s) {" % dst)
            w.indent()
            w("const DDS_TypeAllocationParams_t *allocParams = &DDS_g_type_allocation_params_default;")
            w("(void)allocParams;")
            w("%s = (%s *)QELGen_alloc(sizeof(%s), \"%s\");" % (dst, ct, ct, self.heap_tag(t)))
            w("if (!%s) return DDS_BOOLEAN_FALSE;" % dst)
            self.value_init(w, t, "(*%s)" % dst, what)
            w.dedent()
            w("}")
            self.value_copy(w, t, "(*%s)" % dst, "(*%s)" % src, what)
            w.dedent()
            w("}")
            return
        self.value_copy(w, t, dst, src, what)

    def value_copy(self, w, t, dst, src, what):
        k = self.kind(t)
        r = t.resolved()
        if k == "prim":
            w("%s = %s;" % (dst, src))
        elif k == "enum":
            # Copied as bytes: a received value outside the enumeration is never loaded as it.
            w("memcpy(&%s, &%s, sizeof(%s));" % (dst, src, dst))
        elif k == "string":
            if r.bound is None:
                w("if (!QELGen_string_copy(&%s, %s, \"%s\")) return DDS_BOOLEAN_FALSE;" % (dst, src, what))
            else:
                w("if (!QELGen_bounded_string_copy(&%s, %s, %d, \"%s\")) return DDS_BOOLEAN_FALSE;" % (dst, src, r.bound, what))
        elif k == "seq":
            w("if (!%s_copy(&%s, &%s)) {" % (self.seq_type(r), dst, src))
            w("    QELGEN_FAIL(\"cannot copy sequence %s\");" % what)
            w("    return DDS_BOOLEAN_FALSE;")
            w("}")
        elif k == "array":
            ek = self.kind(r.element)
            if ek in ("prim", "enum"):
                w("memcpy(%s, %s, sizeof(%s));" % (dst, src, dst))
            else:
                et = self.c_type(r.element)
                w("{")
                w("    %s *d_ = (%s *)%s;" % (et, et, dst))
                w("    const %s *s_ = (const %s *)%s;" % (et, et, src))
                w("    size_t i_;")
                w("    for (i_ = 0; i_ < %d; i_++) {" % r.count)
                w.indent()
                w.indent()
                self.value_copy(w, r.element, "d_[i_]", "s_[i_]", what)
                w.dedent()
                w.dedent()
                w("    }")
                w("}")
        elif k == "aggregate":
            w("if (!%s_copy(&%s, &%s)) return DDS_BOOLEAN_FALSE;" % (r.decl.c_name, dst, src))

    def c_sample_functions(self, w, d):
        T = d.c_name
        if isinstance(d, m.Union):
            self.c_union_functions(w, d)
            self.c_seq_element_ops(w, d)
            return
        pairs = self.members_of(d)
        # initialize
        w("DDS_Boolean %s_initialize(%s *sample)" % (T, T))
        w("{")
        w("    return %s_initialize_ex(sample, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE);" % T)
        w("}")
        w()
        w("DDS_Boolean %s_initialize_ex(%s *sample, DDS_Boolean allocatePointers, DDS_Boolean allocateMemory)" % (T, T))
        w("{")
        w("    DDS_TypeAllocationParams_t allocParams = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;")
        w("    allocParams.allocate_pointers = allocatePointers;")
        w("    allocParams.allocate_optional_members = DDS_g_type_allocation_params_default.allocate_optional_members;")
        w("    allocParams.allocate_memory = allocateMemory;")
        w("    return %s_initialize_w_params(sample, &allocParams);" % T)
        w("}")
        w()
        w("DDS_Boolean %s_initialize_w_params(%s *sample, const DDS_TypeAllocationParams_t *allocParams)" % (T, T))
        w("{")
        w.indent()
        w("if (!sample || !allocParams) {")
        w("    QELGEN_FAIL(\"null %s\", sample ? \"allocation parameters\" : \"sample\");")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        if isinstance(d, m.Struct):
            # Start from null pointers so that a failure half-way leaves a sample that finalises.
            w("if (allocParams->allocate_memory) memset(sample, 0, sizeof(*sample));")
        for mem, x in pairs:
            self.init_code(w, mem, x, "%s.%s" % (d.scoped_name, mem.name) if mem.name else d.scoped_name)
        w("return DDS_BOOLEAN_TRUE;")
        w.dedent()
        w("}")
        w()
        # finalize
        w("void %s_finalize(%s *sample)" % (T, T))
        w("{")
        w("    %s_finalize_w_params(sample, &DDS_g_type_deallocation_params_default);" % T)
        w("}")
        w()
        w("void %s_finalize_ex(%s *sample, DDS_Boolean deletePointers)" % (T, T))
        w("{")
        w("    DDS_TypeDeallocationParams_t deallocParams = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;")
        w("    deallocParams.delete_pointers = deletePointers;")
        w("    deallocParams.delete_optional_members = DDS_g_type_deallocation_params_default.delete_optional_members;")
        w("    %s_finalize_w_params(sample, &deallocParams);" % T)
        w("}")
        w()
        w("void %s_finalize_w_params(%s *sample, const DDS_TypeDeallocationParams_t *deallocParams)" % (T, T))
        w("{")
        w.indent()
        w("if (!sample || !deallocParams) return;")
        body = [(mem, x) for mem, x in pairs if mem.optional or self.needs_fini(mem.type)]
        for mem, x in body:
            self.fini_code(w, mem, x)
        w.dedent()
        w("}")
        w()
        w("DDS_Boolean %s_finalize_w_return(%s *sample)" % (T, T))
        w("{")
        w("    %s_finalize(sample);" % T)
        w("    return DDS_BOOLEAN_TRUE;")
        w("}")
        w()
        w("void %s_finalize_optional_members(%s *sample, DDS_Boolean deletePointers)" % (T, T))
        w("{")
        w.indent()
        opt = [(mem, x) for mem, x in pairs if mem.optional or
               (self.kind(mem.type) == "aggregate" and self.deep_optional(mem.type.resolved().decl))]
        if not opt:
            w("(void)sample;")
            w("(void)deletePointers;")
        else:
            w("DDS_TypeDeallocationParams_t deallocParamsTmp = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;")
            w("DDS_TypeDeallocationParams_t *deallocParams = &deallocParamsTmp;")
            w("if (!sample) return;")
            w("deallocParamsTmp.delete_pointers = deletePointers;")
            w("deallocParamsTmp.delete_optional_members = DDS_BOOLEAN_TRUE;")
            w("(void)deallocParams;")
            for mem, x in opt:
                if mem.optional:
                    self.fini_code(w, mem, x)
                else:
                    w("%s_finalize_optional_members(&%s, deletePointers);" % (mem.type.resolved().decl.c_name, x))
        w.dedent()
        w("}")
        w()
        # copy
        w("DDS_Boolean %s_copy(%s *dst, const %s *src)" % (T, T, T))
        w("{")
        w.indent()
        w("if (!dst || !src) {")
        w("    QELGEN_FAIL(\"null %s\", dst ? \"source\" : \"destination\");")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("if (dst == src) return DDS_BOOLEAN_TRUE;")
        for mem, x in pairs:
            what = "%s.%s" % (d.scoped_name, mem.name) if mem.name else d.scoped_name
            src = x.replace("sample->", "src->") if mem.name else "(*src)"
            dst = x.replace("sample->", "dst->") if mem.name else "(*dst)"
            self.copy_code(w, mem, dst, src, what)
        w("return DDS_BOOLEAN_TRUE;")
        w.dedent()
        w("}")
        w()
        self.c_seq_element_ops(w, d)

    def c_seq_element_ops(self, w, d):
        T = d.c_name
        w("static DDS_Boolean %s_seq_element_init(void *element, const DDS_TypeAllocationParams_t *params)" % T)
        w("{")
        w("    return %s_initialize_w_params((%s *)element, params ? params : &DDS_g_type_allocation_params_default);" % (T, T))
        w("}")
        w("static void %s_seq_element_fini(void *element, const DDS_TypeDeallocationParams_t *params)" % T)
        w("{")
        w("    %s_finalize_w_params((%s *)element, params ? params : &DDS_g_type_deallocation_params_default);" % (T, T))
        w("}")
        w("static DDS_Boolean %s_seq_element_copy(void *dst, const void *src)" % T)
        w("{")
        w("    return %s_copy((%s *)dst, (const %s *)src);" % (T, T, T))
        w("}")
        w("const DDS_SeqElementOps %s_g_seq_element_ops = {" % T)
        w("    sizeof(%s), %s_seq_element_init, %s_seq_element_fini, %s_seq_element_copy};" % (T, T, T, T))
        w()

    def c_union_functions(self, w, d):
        """Sample functions of a union: every branch is initialised and finalised whatever _d
        holds; copy, printing and the release of optional members follow _d."""
        T = d.c_name
        w("DDS_Boolean %s_initialize(%s *sample)" % (T, T))
        w("{")
        w("    return %s_initialize_ex(sample, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE);" % T)
        w("}")
        w()
        w("DDS_Boolean %s_initialize_ex(%s *sample, DDS_Boolean allocatePointers, DDS_Boolean allocateMemory)" % (T, T))
        w("{")
        w("    DDS_TypeAllocationParams_t allocParams = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;")
        w("    allocParams.allocate_pointers = allocatePointers;")
        w("    allocParams.allocate_optional_members = DDS_g_type_allocation_params_default.allocate_optional_members;")
        w("    allocParams.allocate_memory = allocateMemory;")
        w("    return %s_initialize_w_params(sample, &allocParams);" % T)
        w("}")
        w()
        w("/* _d selects no branch; every branch is initialised in label order, the first failure ends it. */")
        w("DDS_Boolean %s_initialize_w_params(%s *sample, const DDS_TypeAllocationParams_t *allocParams)" % (T, T))
        w("{")
        w.indent()
        w("if (!sample || !allocParams) {")
        w("    QELGEN_FAIL(\"null %s\", sample ? \"allocation parameters\" : \"sample\");")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("if (allocParams->allocate_memory) memset(sample, 0, sizeof(*sample));")
        w("sample->_d = %s;" % self.disc_default(d))
        for mem in d.members:
            self.init_code(w, mem, "sample->_u.%s" % mem.name, "%s.%s" % (d.scoped_name, mem.name))
        w("return DDS_BOOLEAN_TRUE;")
        w.dedent()
        w("}")
        w()
        w("void %s_finalize(%s *sample)" % (T, T))
        w("{")
        w("    %s_finalize_w_params(sample, &DDS_g_type_deallocation_params_default);" % T)
        w("}")
        w()
        w("void %s_finalize_ex(%s *sample, DDS_Boolean deletePointers)" % (T, T))
        w("{")
        w("    DDS_TypeDeallocationParams_t deallocParams = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;")
        w("    deallocParams.delete_pointers = deletePointers;")
        w("    deallocParams.delete_optional_members = DDS_g_type_deallocation_params_default.delete_optional_members;")
        w("    %s_finalize_w_params(sample, &deallocParams);" % T)
        w("}")
        w()
        w("/* Every branch is released, whatever _d holds. */")
        w("void %s_finalize_w_params(%s *sample, const DDS_TypeDeallocationParams_t *deallocParams)" % (T, T))
        w("{")
        w.indent()
        w("if (!sample || !deallocParams) return;")
        for mem in d.members:
            if mem.optional or self.needs_fini(mem.type):
                self.fini_code(w, mem, "sample->_u.%s" % mem.name)
        w.dedent()
        w("}")
        w()
        w("DDS_Boolean %s_finalize_w_return(%s *sample)" % (T, T))
        w("{")
        w("    %s_finalize(sample);" % T)
        w("    return DDS_BOOLEAN_TRUE;")
        w("}")
        w()
        w("/* Releases the optional members of the branch that _d selects (absent afterwards). */")
        w("void %s_finalize_optional_members(%s *sample, DDS_Boolean deletePointers)" % (T, T))
        w("{")
        w.indent()
        opt = [c for c in d.cases if c.member.optional or
               (self.kind(c.member.type) == "aggregate" and self.deep_optional(c.member.type.resolved().decl))]
        if not opt:
            w("(void)sample;")
            w("(void)deletePointers;")
        else:
            w("DDS_TypeDeallocationParams_t deallocParamsTmp = DDS_TYPE_DEALLOCATION_PARAMS_DEFAULT;")
            w("DDS_TypeDeallocationParams_t *deallocParams = &deallocParamsTmp;")
            w("if (!sample) return;")
            w("deallocParamsTmp.delete_pointers = deletePointers;")
            w("deallocParamsTmp.delete_optional_members = DDS_BOOLEAN_TRUE;")
            w("(void)deallocParams;")
            w("switch ((DDS_Long)sample->_d) {")
            for c in opt:
                self.case_labels(w, c)
                w.indent()
                x = "sample->_u.%s" % c.member.name
                if c.member.optional:
                    self.fini_code(w, c.member, x)
                else:
                    w("%s_finalize_optional_members(&%s, deletePointers);" % (c.member.type.resolved().decl.c_name, x))
                w("break;")
                w.dedent()
            if not any(c.is_default for c in opt):
                w("default:")
                w("    break;")
            w("}")
        w.dedent()
        w("}")
        w()
        w("/* Copies _d, then the branch it selects; a _d outside the labels copies no branch. */")
        w("DDS_Boolean %s_copy(%s *dst, const %s *src)" % (T, T, T))
        w("{")
        w.indent()
        w("if (!dst || !src) {")
        w("    QELGEN_FAIL(\"null %s\", dst ? \"source\" : \"destination\");")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("if (dst == src) return DDS_BOOLEAN_TRUE;")
        w("dst->_d = src->_d;")
        w("switch ((DDS_Long)src->_d) {")
        for c in d.cases:
            self.case_labels(w, c)
            w.indent()
            self.copy_code(w, c.member, "dst->_u.%s" % c.member.name, "src->_u.%s" % c.member.name,
                           "%s.%s" % (d.scoped_name, c.member.name))
            w("break;")
            w.dedent()
        if not any(c.is_default for c in d.cases):
            w("default:")
            w("    break;")
        w("}")
        w("return DDS_BOOLEAN_TRUE;")
        w.dedent()
        w("}")
        w()

    # ---- heap sample functions and printing ------------------------------------------------

    def c_plugin_support(self, w, d):
        T = d.c_name
        w("%s *%sPluginSupport_create_data_w_params(const DDS_TypeAllocationParams_t *allocParams)" % (T, T))
        w("{")
        w.indent()
        w("%s *sample;" % T)
        w("if (!allocParams) return NULL;")
        w("if (!allocParams->allocate_memory) {")
        w("    QELGEN_FAIL(\"not assignable: %s to %s\", \"alloc_params->allocate_memory\", \"false\");")
        w("    return NULL;")
        w("}")
        w("sample = (%s *)QELGen_alloc(sizeof(%s), \"%s\");" % (T, T, T))
        w("if (!sample) return NULL;")
        w("if (!%s_initialize_w_params(sample, allocParams)) {" % T)
        w("    %s_finalize(sample);" % T)
        w("    QELGen_free(sample);")
        w("    return NULL;")
        w("}")
        w("return sample;")
        w.dedent()
        w("}")
        w()
        w("%s *%sPluginSupport_create_data_ex(DDS_Boolean allocatePointers)" % (T, T))
        w("{")
        w("    DDS_TypeAllocationParams_t allocParams = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;")
        w("    allocParams.allocate_pointers = allocatePointers;")
        w("    allocParams.allocate_optional_members = DDS_g_type_allocation_params_default.allocate_optional_members;")
        w("    allocParams.allocate_memory = DDS_BOOLEAN_TRUE;")
        w("    return %sPluginSupport_create_data_w_params(&allocParams);" % T)
        w("}")
        w()
        w("%s *%sPluginSupport_create_data(void)" % (T, T))
        w("{")
        w("    return %sPluginSupport_create_data_ex(DDS_BOOLEAN_TRUE);" % T)
        w("}")
        w()
        w("void %sPluginSupport_destroy_data_w_params(%s *sample, const DDS_TypeDeallocationParams_t *deallocParams)" % (T, T))
        w("{")
        w("    if (!sample) return;")
        w("    %s_finalize_w_params(sample, deallocParams ? deallocParams : &DDS_g_type_deallocation_params_default);" % T)
        w("    QELGen_free(sample);")
        w("}")
        w()
        w("void %sPluginSupport_destroy_data_ex(%s *sample, DDS_Boolean deletePointers)" % (T, T))
        w("{")
        w("    if (!sample) return;")
        w("    %s_finalize_ex(sample, deletePointers);" % T)
        w("    QELGen_free(sample);")
        w("}")
        w()
        w("void %sPluginSupport_destroy_data(%s *sample)" % (T, T))
        w("{")
        w("    %sPluginSupport_destroy_data_ex(sample, DDS_BOOLEAN_TRUE);" % T)
        w("}")
        w()
        w("DDS_Boolean %sPluginSupport_copy_data(%s *dst, const %s *src)" % (T, T, T))
        w("{")
        w("    return %s_copy(dst, src);" % T)
        w("}")
        w()
        if isinstance(d, m.Struct) and d.keyed:
            w("%sKeyHolder *%sPluginSupport_create_key_ex(DDS_Boolean allocatePointers)" % (T, T))
            w("{")
            w("    return %sPluginSupport_create_data_ex(allocatePointers);" % T)
            w("}")
            w()
            w("%sKeyHolder *%sPluginSupport_create_key(void)" % (T, T))
            w("{")
            w("    return %sPluginSupport_create_data_ex(DDS_BOOLEAN_TRUE);" % T)
            w("}")
            w()
            w("void %sPluginSupport_destroy_key_ex(%sKeyHolder *key, DDS_Boolean deletePointers)" % (T, T))
            w("{")
            w("    %sPluginSupport_destroy_data_ex(key, deletePointers);" % T)
            w("}")
            w()
            w("void %sPluginSupport_destroy_key(%sKeyHolder *key)" % (T, T))
            w("{")
            w("    %sPluginSupport_destroy_data_ex(key, DDS_BOOLEAN_TRUE);" % T)
            w("}")
            w()
        # printing
        w("void %sPluginSupport_print_data(const %s *sample, const char *desc, unsigned int indent)" % (T, T))
        w("{")
        w.indent()
        w("if (!sample) {")
        w("    QELGen_print_null(desc, indent);")
        w("    return;")
        w("}")
        if isinstance(d, m.Struct):
            w("QELGen_print_header(desc, indent);")
            for mem in d.all_members():
                self.print_code(w, mem.type, "sample->%s" % mem.name, c_string_literal(mem.name), "indent + 1",
                                mem.optional)
        elif isinstance(d, m.Union):
            # _d, then only the branch it selects, labelled "_u.<branch>".
            w("QELGen_print_header(desc, indent);")
            self.print_code(w, d.discriminator, "sample->_d", "\"_d\"", "indent + 1", False)
            w("switch ((DDS_Long)sample->_d) {")
            for c in d.cases:
                self.case_labels(w, c)
                w.indent()
                self.print_code(w, c.member.type, "sample->_u.%s" % c.member.name,
                                c_string_literal("_u." + c.member.name), "indent + 1", c.member.optional)
                w("break;")
                w.dedent()
            if not any(c.is_default for c in d.cases):
                w("default:")
                w("    break;")
            w("}")
        else:
            self.print_code(w, d.type if isinstance(d, m.Alias) else m.Named(d), "(*sample)",
                            "desc ? desc : \"\"", "indent", False)
        w.dedent()
        w("}")
        w()

    # ---- stand-alone serialisation ---------------------------------------------------------

    def c_serialization(self, w, d):
        T = d.c_name
        w("static QELXCdrInterpreterPrograms *%s_g_programs = NULL;" % T)
        w("static pthread_once_t %s_g_programs_once = PTHREAD_ONCE_INIT;" % T)
        w()
        w("static void %s_assert_programs(void)" % T)
        w("{")
        w("    %s_g_programs = DDS_TypeCodeFactory_assert_programs_in_global_list(" % T)
        w("        DDS_TypeCodeFactory_get_instance(), %s_get_typecode(), QEL_XCDR_PROGRAM_MASK_STANDALONE);" % T)
        w("}")
        w()
        w("/* The interpreter programs of the type, asserted once in the process-wide list and kept. */")
        w("QELXCdrInterpreterPrograms *%sPlugin_get_programs(void)" % T)
        w("{")
        w("    pthread_once(&%s_g_programs_once, %s_assert_programs);" % (T, T))
        w("    if (!%s_g_programs) QELGEN_FAIL(\"no interpreter programs for %s\");" % (T, d.scoped_name))
        w("    return %s_g_programs;" % T)
        w("}")
        w()
        w("DDS_Boolean %sPlugin_serialize_to_cdr_buffer_ex(char *buffer, DDS_UnsignedLong *length, const %s *sample," % (T, T))
        w("                                                DDS_DataRepresentationId_t representation)")
        w("{")
        w.indent()
        w("QELXCdrInterpreterPrograms *programs;")
        w("if (!length || !sample) {")
        w("    QELGEN_FAIL(\"null %s\", length ? \"sample\" : \"length\");")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("programs = %sPlugin_get_programs();" % T)
        w("if (!programs) return DDS_BOOLEAN_FALSE;")
        w("if (DDS_TypeCode_get_native_encapsulation(%s_get_typecode(), representation) == QEL_CDR_ENCAPSULATION_ID_INVALID) {" % T)
        w("    QELGEN_FAIL(\"%s has no encapsulation for data representation %%d\", (int)representation);" % d.scoped_name)
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("if (!buffer) {")
        w("    /* Size of the encapsulated sample only. */")
        w("    DDS_UnsignedLong size = 0;")
        w("    if (!QELXCdrInterpreter_to_cdr_buffer(programs, sample, representation, QELGen_host_is_big_endian(), NULL, &size) ||")
        w("        size == 0) {")
        w("        QELGEN_FAIL(\"cannot size a sample of %s\");" % d.scoped_name)
        w("        return DDS_BOOLEAN_FALSE;")
        w("    }")
        w("    *length = size;")
        w("    return DDS_BOOLEAN_TRUE;")
        w("}")
        w("if (!QELXCdrInterpreter_to_cdr_buffer(programs, sample, representation, QELGen_host_is_big_endian(), buffer, length)) {")
        w("    QELGEN_FAIL(\"cannot serialize a sample of %s into %%lu bytes\", (unsigned long)*length);" % d.scoped_name)
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("return DDS_BOOLEAN_TRUE;")
        w.dedent()
        w("}")
        w()
        w("DDS_Boolean %sPlugin_serialize_to_cdr_buffer(char *buffer, DDS_UnsignedLong *length, const %s *sample)" % (T, T))
        w("{")
        w("    return %sPlugin_serialize_to_cdr_buffer_ex(buffer, length, sample, DDS_AUTO_DATA_REPRESENTATION);" % T)
        w("}")
        w()
        w("DDS_Boolean %sPlugin_deserialize_from_cdr_buffer(%s *sample, const char *buffer, DDS_UnsignedLong length)" % (T, T))
        w("{")
        w.indent()
        w("QELXCdrInterpreterPrograms *programs;")
        w("if (!sample || !buffer) {")
        w("    QELGEN_FAIL(\"null %s\", sample ? \"buffer\" : \"sample\");")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("programs = %sPlugin_get_programs();" % T)
        w("if (!programs) return DDS_BOOLEAN_FALSE;")
        w("/* Members absent from the buffer must end up absent, not stale. */")
        w("%s_finalize_optional_members(sample, DDS_BOOLEAN_TRUE);" % T)
        w("if (!QELXCdrInterpreter_from_cdr_buffer(programs, sample, buffer, length, DDS_BOOLEAN_FALSE)) {")
        w("    QELGEN_FAIL(\"cannot deserialize a sample of %s from %%lu bytes\", (unsigned long)length);" % d.scoped_name)
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("return DDS_BOOLEAN_TRUE;")
        w.dedent()
        w("}")
        w()

    def c_plugin_operations(self, w, d):
        """Per-type plug-in operations: text form, key kind, sizes, key copies, key hash of a
        serialized sample."""
        T = d.c_name
        keyed = d.keyed
        w("/* The sample as text in the print format of the property: serialized, loaded into dynamic")
        w(" * data on the type description, formatted. A null str asks for the size in *str_size. */")
        w("DDS_ReturnCode_t %sPlugin_data_to_string(const %s *sample, char *str, DDS_UnsignedLong *str_size," % (T, T))
        w("                                         const DDS_PrintFormatProperty *property)")
        w("{")
        w.indent()
        w("DDS_UnsignedLong size = 0;")
        w("char *buffer = NULL;")
        w("DDS_DynamicData *data = NULL;")
        w("DDS_PrintFormat format;")
        w("DDS_ReturnCode_t rc;")
        w("if (!sample || !str_size || !property) {")
        w("    QELGEN_FAIL(\"null %s\", !sample ? \"sample\" : !str_size ? \"size\" : \"print format property\");")
        w("    return DDS_RETCODE_BAD_PARAMETER;")
        w("}")
        w("if (!%sPlugin_serialize_to_cdr_buffer(NULL, &size, sample)) return DDS_RETCODE_ERROR;" % T)
        w("buffer = (char *)QELGen_alloc(size, \"serialized sample\");")
        w("if (!buffer) return DDS_RETCODE_ERROR;")
        w("if (!%sPlugin_serialize_to_cdr_buffer(buffer, &size, sample)) {" % T)
        w("    QELGen_free(buffer);")
        w("    return DDS_RETCODE_ERROR;")
        w("}")
        w("data = DDS_DynamicData_new(%s_get_typecode(), &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);" % T)
        w("if (!data) {")
        w("    QELGen_free(buffer);")
        w("    QELGEN_FAIL(\"cannot make dynamic data of %s\");" % d.scoped_name)
        w("    return DDS_RETCODE_ERROR;")
        w("}")
        w("rc = DDS_DynamicData_from_cdr_buffer(data, buffer, size);")
        w("if (rc == DDS_RETCODE_OK) rc = DDS_PrintFormatProperty_to_print_format(property, &format);")
        w("if (rc == DDS_RETCODE_OK) rc = DDS_DynamicDataFormatter_to_string_w_format(data, str, str_size, &format);")
        w("DDS_DynamicData_delete(data);")
        w("QELGen_free(buffer);")
        w("return rc;")
        w.dedent()
        w("}")
        w()
        w("PRESTypePluginKeyKind %sPlugin_get_key_kind(PRESTypePluginEndpointData endpoint_data)" % T)
        w("{")
        w("    (void)endpoint_data;")
        w("    return %s;" % ("PRES_TYPEPLUGIN_USER_KEY" if keyed else "PRES_TYPEPLUGIN_NO_KEY"))
        w("}")
        w()
        for fn, key_only in (("get_serialized_sample_max_size", "DDS_BOOLEAN_FALSE"),
                             ("get_serialized_key_max_size", "DDS_BOOLEAN_TRUE")):
            w("/* The interpreter's bound, %s when the type holds an unbounded string or sequence. */" % "0x7FFFFBFF")
            w("DDS_UnsignedLong %sPlugin_%s(PRESTypePluginEndpointData endpoint_data, DDS_Boolean include_encapsulation," % (T, fn))
            w("                                  DDS_UnsignedShort encapsulation_id, DDS_UnsignedLong current_alignment)")
            w("{")
            w.indent()
            w("QELXCdrInterpreterPrograms *programs = %sPlugin_get_programs();" % T)
            w("(void)endpoint_data;")
            w("(void)current_alignment;")
            w("if (!programs) return QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED;")
            w("return QELXCdrInterpreter_get_max_serialized_size(programs, include_encapsulation, encapsulation_id, %s);" % key_only)
            w.dedent()
            w("}")
            w()
        w("DDS_UnsignedLong %sPlugin_get_serialized_key_max_size_for_keyhash(PRESTypePluginEndpointData endpoint_data," % T)
        w("                                  DDS_UnsignedShort encapsulation_id, DDS_UnsignedLong current_alignment)")
        w("{")
        w.indent()
        w("QELXCdrInterpreterPrograms *programs = %sPlugin_get_programs();" % T)
        w("(void)endpoint_data;")
        w("(void)encapsulation_id;")
        w("(void)current_alignment;")
        w("if (!programs) return QEL_CDR_MAX_SERIALIZED_SIZE_UNBOUNDED;")
        w("return QELXCdrInterpreter_get_max_key_size_for_keyhash(programs);")
        w.dedent()
        w("}")
        w()
        w("DDS_Boolean %sPlugin_copy_sample(PRESTypePluginEndpointData endpoint_data, %s *dst, const %s *src)" % (T, T, T))
        w("{")
        w("    (void)endpoint_data;")
        w("    return %s_copy(dst, src);" % T)
        w("}")
        w()
        w("void %sPlugin_finalize_optional_members(PRESTypePluginEndpointData endpoint_data, %s *sample, DDS_Boolean deletePointers)" % (T, T))
        w("{")
        w("    (void)endpoint_data;")
        w("    %s_finalize_optional_members(sample, deletePointers);" % T)
        w("}")
        w()
        w("/* Reads a key-only payload (or the key of a full one) into a sample; the interpreter's. */")
        w("DDS_Boolean %sPlugin_deserialize_key(PRESTypePluginEndpointData endpoint_data, void **sample, DDS_Boolean *drop_sample," % T)
        w("                                     QELCdrStream *stream, DDS_Boolean deserialize_encapsulation,")
        w("                                     DDS_Boolean deserialize_key, void *endpoint_plugin_qos)")
        w("{")
        w("    return PRESTypePlugin_interpretedDeserializeKey(endpoint_data, sample, drop_sample, stream,")
        w("                                                    deserialize_encapsulation, deserialize_key, endpoint_plugin_qos);")
        w("}")
        w()
        if keyed:
            self.c_key_operations(w, d)
        if self.top_level(d):
            self.c_plugin_record(w, d)

    def c_key_operations(self, w, d):
        T = d.c_name
        for fn, dst_t, src_t in (("instance_to_key", T + "KeyHolder", T), ("key_to_instance", T, T + "KeyHolder")):
            w("DDS_Boolean %sPlugin_%s(PRESTypePluginEndpointData endpoint_data, %s *dst, const %s *src)" % (T, fn, dst_t, src_t))
            w("{")
            w.indent()
            w("(void)endpoint_data;")
            w("if (!dst || !src) {")
            w("    QELGEN_FAIL(\"null %s\", dst ? \"source\" : \"destination\");")
            w("    return DDS_BOOLEAN_FALSE;")
            w("}")
            for mem in d.key_members:
                self.value_copy(w, mem.type, "dst->%s" % mem.name, "src->%s" % mem.name,
                                "%s.%s" % (d.scoped_name, mem.name))
            w("return DDS_BOOLEAN_TRUE;")
            w.dedent()
            w("}")
            w()
        w("/* Key hash of the serialized sample in the stream, from its current position (at its")
        w(" * encapsulation header when deserialize_encapsulation, else at its body, read in the stream's")
        w(" * encapsulation). */")
        w("DDS_Boolean %sPlugin_serialized_sample_to_keyhash(PRESTypePluginEndpointData endpoint_data, QELCdrStream *stream," % T)
        w("                                                  DDS_KeyHash_t *keyhash, DDS_Boolean deserialize_encapsulation,")
        w("                                                  void *endpoint_plugin_qos)")
        w("{")
        w.indent()
        w("QELXCdrInterpreterPrograms *programs = %sPlugin_get_programs();" % T)
        w("DDS_Boolean ok;")
        w("(void)endpoint_data;")
        w("(void)endpoint_plugin_qos;")
        w("if (!programs || !stream || !keyhash || !stream->buffer || stream->position > stream->buffer_length) {")
        w("    QELGEN_FAIL(\"bad arguments\");")
        w("    return DDS_BOOLEAN_FALSE;")
        w("}")
        w("if (deserialize_encapsulation) {")
        w("    ok = QELXCdrInterpreter_serialized_sample_to_keyhash(programs, stream->buffer + stream->position,")
        w("                                                         stream->buffer_length - stream->position,")
        w("                                                         DDS_BOOLEAN_FALSE, keyhash);")
        w("} else {")
        w.indent()
        w("/* Put the stream's encapsulation in front of the body. */")
        w("DDS_UnsignedLong body = stream->buffer_length - stream->position;")
        w("char *framed = (char *)QELGen_alloc((size_t)body + 4, \"serialized sample\");")
        w("if (!framed) return DDS_BOOLEAN_FALSE;")
        w("framed[0] = (char)(stream->encapsulation_id >> 8);")
        w("framed[1] = (char)(stream->encapsulation_id & 0xFF);")
        w("framed[2] = 0;")
        w("framed[3] = 0;")
        w("memcpy(framed + 4, stream->buffer + stream->position, body);")
        w("ok = QELXCdrInterpreter_serialized_sample_to_keyhash(programs, framed, body + 4, DDS_BOOLEAN_FALSE, keyhash);")
        w("QELGen_free(framed);")
        w.dedent()
        w("}")
        w("if (!ok) QELGEN_FAIL(\"cannot compute the key hash of a serialized %s\");" % d.scoped_name)
        w("return ok;")
        w.dedent()
        w("}")
        w()

    def c_plugin_record(self, w, d):
        """The type plug-in of a top-level type: sample allocators, participant and endpoint
        callbacks, pooled samples and the record itself."""
        T = d.c_name
        keyed = d.keyed
        w("void *%sPluginSupport_create_dataI(void) { return %sPluginSupport_create_data(); }" % (T, T))
        w("void %sPluginSupport_destroy_dataI(void *sample) { %sPluginSupport_destroy_data((%s *)sample); }" % (T, T, T))
        if keyed:
            w("void *%sPluginSupport_create_keyI(void) { return %sPluginSupport_create_key(); }" % (T, T))
            w("void %sPluginSupport_destroy_keyI(void *key) { %sPluginSupport_destroy_key((%sKeyHolder *)key); }" % (T, T, T))
        w()
        w("/* Participant data holding the type's interpreter programs (program mask 127). */")
        w("PRESTypePluginParticipantData %sPlugin_on_participant_attached(void *registration_data," % T)
        w("        const PRESTypePluginParticipantInfo *participant_info, DDS_Boolean top_level_registration,")
        w("        void *container_plugin_context, const DDS_TypeCode *type_code)")
        w("{")
        w.indent()
        w("PRESTypePluginParticipantData pd;")
        w("(void)registration_data;")
        w("(void)top_level_registration;")
        w("(void)container_plugin_context;")
        w("(void)type_code;")
        w("pd = PRESTypePluginDefaultParticipantData_new(participant_info, %s_get_typecode());" % T)
        w("if (!pd) QELGEN_FAIL(\"cannot attach %s to a participant\");" % d.scoped_name)
        w("return pd;")
        w.dedent()
        w("}")
        w()
        w("void %sPlugin_on_participant_detached(PRESTypePluginParticipantData participant_data)" % T)
        w("{")
        w("    PRESTypePluginDefaultParticipantData_delete(participant_data);")
        w("}")
        w()
        w("/* Endpoint data with the type's sample (and key-holder) allocators; key hashing sized by the")
        w(" * key's big-endian XCDR2 bound; a writer's buffers sized by the maximum serialized size. */")
        w("PRESTypePluginEndpointData %sPlugin_on_endpoint_attached(PRESTypePluginParticipantData participant_data," % T)
        w("        const PRESTypePluginEndpointInfo *endpoint_info, DDS_Boolean top_level_registration,")
        w("        void *container_plugin_context)")
        w("{")
        w.indent()
        w("PRESTypePluginEndpointData ep;")
        w("(void)top_level_registration;")
        w("(void)container_plugin_context;")
        w("ep = PRESTypePluginDefaultEndpointData_new(participant_data, endpoint_info, %sPluginSupport_create_dataI," % T)
        if keyed:
            w("                                             %sPluginSupport_destroy_dataI, %sPluginSupport_create_keyI," % (T, T))
            w("                                             %sPluginSupport_destroy_keyI);" % T)
        else:
            w("                                             %sPluginSupport_destroy_dataI, NULL, NULL);" % T)
        w("if (!ep) {")
        w("    QELGEN_FAIL(\"cannot attach %s to an endpoint\");" % d.scoped_name)
        w("    return NULL;")
        w("}")
        if keyed:
            w("if (!PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(")
            w("        ep, endpoint_info,")
            w("        %sPlugin_get_serialized_key_max_size_for_keyhash(ep, QEL_CDR_ENCAPSULATION_ID_CDR2_BE, 0))) {" % T)
            w("    PRESTypePluginDefaultEndpointData_delete(ep);")
            w("    QELGEN_FAIL(\"cannot prepare key hashing for %s\");" % d.scoped_name)
            w("    return NULL;")
            w("}")
        w("if (endpoint_info && endpoint_info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER &&")
        w("    !PRESTypePluginDefaultEndpointData_createWriterPool(")
        w("        ep, endpoint_info,")
        w("        %sPlugin_get_serialized_sample_max_size(ep, DDS_BOOLEAN_TRUE, QEL_CDR_ENCAPSULATION_ID_CDR2_LE, 0))) {" % T)
        w("    PRESTypePluginDefaultEndpointData_delete(ep);")
        w("    QELGEN_FAIL(\"cannot create the writer buffers of %s\");" % d.scoped_name)
        w("    return NULL;")
        w("}")
        w("return ep;")
        w.dedent()
        w("}")
        w()
        w("void %sPlugin_on_endpoint_detached(PRESTypePluginEndpointData endpoint_data)" % T)
        w("{")
        w("    PRESTypePluginDefaultEndpointData_delete(endpoint_data);")
        w("}")
        w()
        w("/* A pooled sample goes back with every optional member absent. */")
        w("void %sPlugin_return_sample(PRESTypePluginEndpointData endpoint_data, %s *sample, void *handle)" % (T, T))
        w("{")
        w("    %s_finalize_optional_members(sample, DDS_BOOLEAN_TRUE);" % T)
        w("    PRESTypePluginDefaultEndpointData_returnSample(endpoint_data, sample, handle);")
        w("}")
        w()
        # untyped adapters for the record's slots
        w("static DDS_Boolean %s_plugin_copy_sample(PRESTypePluginEndpointData ep, void *dst, const void *src)" % T)
        w("{")
        w("    return %sPlugin_copy_sample(ep, (%s *)dst, (const %s *)src);" % (T, T, T))
        w("}")
        w("static void %s_plugin_finalize_optional_members(PRESTypePluginEndpointData ep, void *sample, DDS_Boolean deletePointers)" % T)
        w("{")
        w("    %sPlugin_finalize_optional_members(ep, (%s *)sample, deletePointers);" % (T, T))
        w("}")
        w("static void %s_plugin_return_sample(PRESTypePluginEndpointData ep, void *sample, void *handle)" % T)
        w("{")
        w("    %sPlugin_return_sample(ep, (%s *)sample, handle);" % (T, T))
        w("}")
        if keyed:
            w("static DDS_Boolean %s_plugin_instance_to_key(PRESTypePluginEndpointData ep, void *key, const void *instance)" % T)
            w("{")
            w("    return %sPlugin_instance_to_key(ep, (%sKeyHolder *)key, (const %s *)instance);" % (T, T, T))
            w("}")
            w("static DDS_Boolean %s_plugin_key_to_instance(PRESTypePluginEndpointData ep, void *instance, const void *key)" % T)
            w("{")
            w("    return %sPlugin_key_to_instance(ep, (%s *)instance, (const %sKeyHolder *)key);" % (T, T, T))
            w("}")
        w()
        w("/* A new type plug-in record for the type (delete with %sPlugin_delete). */" % T)
        w("PRESTypePlugin *%sPlugin_new(void)" % T)
        w("{")
        w.indent()
        w("PRESTypePlugin *plugin = (PRESTypePlugin *)QELGen_alloc(sizeof(PRESTypePlugin), \"struct PRESTypePlugin\");")
        w("if (!plugin) return NULL;")
        w("plugin->reservedWord1 = 0x561234u;")
        w("plugin->reservedWord2 = 2u;")
        w("plugin->onParticipantAttached = %sPlugin_on_participant_attached;" % T)
        w("plugin->onParticipantDetached = %sPlugin_on_participant_detached;" % T)
        w("plugin->onEndpointAttached = %sPlugin_on_endpoint_attached;" % T)
        w("plugin->onEndpointDetached = %sPlugin_on_endpoint_detached;" % T)
        w("plugin->copySampleFnc = %s_plugin_copy_sample;" % T)
        w("plugin->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;")
        w("plugin->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;")
        w("plugin->finalizeOptionalMembersFnc = %s_plugin_finalize_optional_members;" % T)
        if keyed:
            w("plugin->instanceToKeyHashFnc = PRESTypePlugin_interpretedInstanceToKeyHash;")
            w("plugin->serializedSampleToKeyHashFnc = %sPlugin_serialized_sample_to_keyhash;" % T)
        w("plugin->serializeFnc = PRESTypePlugin_interpretedSerialize;")
        w("plugin->deserializeFnc = PRESTypePlugin_interpretedDeserializeWithAlloc;")
        w("plugin->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;")
        w("plugin->returnSampleFnc = %s_plugin_return_sample;" % T)
        w("plugin->getSerializedSampleMaxSizeFnc = %sPlugin_get_serialized_sample_max_size;" % T)
        w("plugin->getSerializedSampleMinSizeFnc = PRESTypePlugin_interpretedGetSerializedSampleMinSize;")
        w("plugin->getSerializedSampleSizeFnc = PRESTypePlugin_interpretedGetSerializedSampleSize;")
        w("plugin->getKeyKindFnc = %sPlugin_get_key_kind;" % T)
        if keyed:
            w("plugin->getKeyFnc = PRESTypePluginDefaultEndpointData_getKey;")
            w("plugin->returnKeyFnc = PRESTypePluginDefaultEndpointData_returnKey;")
            w("plugin->getSerializedKeyMaxSizeFnc = %sPlugin_get_serialized_key_max_size;" % T)
            w("plugin->instanceToKeyFnc = %s_plugin_instance_to_key;" % T)
            w("plugin->keyToInstanceFnc = %s_plugin_key_to_instance;" % T)
            w("plugin->serializeKeyFnc = PRESTypePlugin_interpretedSerializeKey;")
            w("plugin->deserializeKeyFnc = %sPlugin_deserialize_key;" % T)
            w("plugin->deserializeKeySampleFnc = PRESTypePlugin_interpretedDeserializeKey;")
        w("plugin->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;")
        w("plugin->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;")
        w("plugin->typeCode = %s_get_typecode();" % T)
        w("plugin->endpointTypeName = %sTYPENAME;" % T)
        w("return plugin;")
        w.dedent()
        w("}")
        w()
        w("void %sPlugin_delete(PRESTypePlugin *plugin) { QELGen_free(plugin); }" % T)
        w()

    def print_code(self, w, t, x, label, level, optional):
        k = self.kind(t)
        r = t.resolved()
        if optional and k != "string":
            w("if (!%s) {" % x)
            w("    QELGen_print_null(%s, %s);" % (label, level))
            w("} else {")
            w.indent()
            self.print_code(w, t, "(*%s)" % x, label, level, False)
            w.dedent()
            w("}")
            return
        if k == "prim":
            if r.kind in ("float", "double"):
                w("QELGen_print_double(%s, (double)%s, %s);" % (label, x, level))
            elif r.signed:
                w("QELGen_print_long_long(%s, (long long)%s, %s);" % (label, x, level))
            else:
                w("QELGen_print_unsigned_long_long(%s, (unsigned long long)%s, %s);" % (label, x, level))
        elif k == "enum":
            w("QELGen_print_enum(%s, \"%s\", &%s, %s);" % (label, r.decl.c_name, x, level))
        elif k == "string":
            if r.wide:
                w("QELGen_print_string(%s, %s ? \"(wide string)\" : NULL, %s);" % (label, x, level))
            else:
                w("QELGen_print_string(%s, %s, %s);" % (label, x, level))
        elif k == "seq":
            ek = self.kind(r.element)
            er = r.element.resolved()
            if ek == "prim" and er.kind == "octet":
                w("QELGen_print_octets(%s, %s._contiguous_buffer, %s._length, %s);" % (label, x, x, level))
            else:
                w("{")
                w("    DDS_UnsignedLong i_;")
                w("    QELGen_print_header(%s, %s);" % (label, level))
                w("    for (i_ = 0; i_ < %s._length; i_++) {" % x)
                w.indent()
                w.indent()
                self.print_code(w, r.element, "%s._contiguous_buffer[i_]" % x, label, "%s + 1" % level, False)
                w.dedent()
                w.dedent()
                w("    }")
                w("}")
        elif k == "array":
            ek = self.kind(r.element)
            er = r.element.resolved()
            if ek == "prim" and er.kind == "octet":
                w("QELGen_print_octets(%s, (const DDS_Octet *)%s, %d, %s);" % (label, x, r.count, level))
            else:
                et = self.c_type(r.element)
                w("{")
                w("    const %s *e_ = (const %s *)%s;" % (et, et, x))
                w("    size_t i_;")
                w("    QELGen_print_header(%s, %s);" % (label, level))
                w("    for (i_ = 0; i_ < %d; i_++) {" % r.count)
                w.indent()
                w.indent()
                self.print_code(w, r.element, "e_[i_]", label, "%s + 1" % level, False)
                w.dedent()
                w.dedent()
                w("    }")
                w("}")
        elif k == "aggregate":
            w("%sPluginSupport_print_data(&%s, %s, %s);" % (r.decl.c_name, x, label, level))


def member_annotation_values(member):
    """(default, minimum, maximum) initialisers of a structure member's type-code record; None
    when not set. Optional members carry no default; an optional number keeps its type's range."""
    k = type_kind(member.type)
    r = member.type.resolved()
    if member.optional:
        if k == "prim" and _PRIM[r.kind][3] is not None:
            _, lo, hi = _required_annotation_values(k, r)
            return None, lo, hi
        return None, None, None
    return _required_annotation_values(k, r)


def _required_annotation_values(k, r):
    if k == "prim":
        ck, lo, hi = _PRIM[r.kind][2], _PRIM[r.kind][3], _PRIM[r.kind][4]
        if lo is None:
            return "{.kind = %s, .u = {.int_value = 0}}" % ck, None, None
        field = {"float": "double_value", "double": "double_value", "ulong": "uint_value",
                 "ulonglong": "uint_value"}.get(r.kind, "int_value")
        zero = "0.0" if field == "double_value" else "0"
        return ("{.kind = %s, .u = {.%s = %s}}" % (ck, field, zero),
                "{.kind = %s, .u = {.%s = %s}}" % (ck, field, lo),
                "{.kind = %s, .u = {.%s = %s}}" % (ck, field, hi))
    if k == "string":
        return "{.kind = %s, .u = {.string_value = \"\"}}" % ("DDS_TK_WSTRING" if r.wide else "DDS_TK_STRING"), None, None
    if k == "enum":
        return "{.kind = DDS_TK_ENUM, .u = {.int_value = %d}}" % r.decl.default.value, None, None
    return None, None, None


def _err_member(member, message):
    loc = member.loc
    return IdlError(message, loc.file if loc else None, loc.line if loc else None, loc.column if loc else None)


def generate(document, out_dir, options=()):
    files = CBackend(document, serialization="no-serialization" not in options, dds="dds" in options,
                     type_information="no-type-information" not in options).generate()
    return write_files(files, out_dir)
