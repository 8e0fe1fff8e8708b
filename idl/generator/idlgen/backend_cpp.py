"""Back end of the class mapping (C++).

For an IDL file <Name>.idl it writes:
  <Name>.hpp        constants, scoped enumerations, aliases and their alias tags, value classes
                    (accessors, constructors, swap, equality, text form), and the declarations of
                    the type-code entry points (qel::topic::native_type_code<T>) and of the
                    per-type sample operations of dds::topic::topic_type_support<T>
  <Name>Plugin.hpp  the sample support functions (<T>PluginSupport_*, <T>Plugin_copy_sample)
  <Name>Plugin.cpp  all the code: class members, printers, sample support functions, and the
                    type codes completed once on first use

Every structure also gets its CDR buffer, key-kind and size functions; a top-level structure (a
topic type) gets its type plug-in (<T>Plugin_new / _delete and the record's callbacks) and
dds::topic::topic_type_support<T>::register_type. The plug-in pieces shared by all types are in
the runtime's qelgen_class_plugin.hpp.

Only declarations of the main file are generated; declarations of included files are referred
to through their own generated headers (<Included>.hpp, <Included>Plugin.hpp). A union is a class
of the discriminator and an inner Union_ holding every branch side by side; its branch getters
refuse a branch that the discriminator does not select.
"""

import os

from . import model as m
from .backend_c import Writer, c_string_literal, member_annotation_values
from .common import included_bases, type_kind, write_files
from .errors import IdlError

# Primitive IDL kind -> (C++ type, predefined type code)
_PRIM = {
    "boolean": ("bool", "DDS_g_tc_boolean"),
    "char": ("char", "DDS_g_tc_char"),
    "octet": ("uint8_t", "DDS_g_tc_octet"),
    "int8": ("int8_t", "DDS_g_tc_int8"),
    "uint8": ("uint8_t", "DDS_g_tc_uint8"),
    "short": ("int16_t", "DDS_g_tc_short"),
    "ushort": ("uint16_t", "DDS_g_tc_ushort"),
    "long": ("int32_t", "DDS_g_tc_long"),
    "ulong": ("uint32_t", "DDS_g_tc_ulong"),
    "longlong": ("int64_t", "DDS_g_tc_longlong"),
    "ulonglong": ("uint64_t", "DDS_g_tc_ulonglong"),
    "float": ("float", "DDS_g_tc_float"),
    "double": ("double", "DDS_g_tc_double"),
}

_EXT_FLAG = {m.FINAL: "0u", m.APPENDABLE: "DDS_TYPECODE_APPENDABLE_FLAG", m.MUTABLE: "DDS_TYPECODE_MUTABLE_FLAG"}

_UNBOUNDED = "DDS_TYPECODE_BOUND_UNLIMITED"

# Member names that C++ reserves: the accessor takes a trailing underscore.
_CXX_KEYWORDS = {"alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
                 "const", "constexpr", "continue", "decltype", "default", "delete", "do", "double", "else", "enum",
                 "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
                 "long", "mutable", "namespace", "new", "noexcept", "not", "nullptr", "operator", "or", "private",
                 "protected", "public", "register", "return", "short", "signed", "sizeof", "static", "struct",
                 "switch", "template", "this", "throw", "true", "try", "typedef", "typeid", "typename", "union",
                 "unsigned", "using", "virtual", "void", "volatile", "while", "swap"}


def _err(decl, message):
    loc = decl.loc
    return IdlError(message, loc.file if loc else None, loc.line if loc else None, loc.column if loc else None)


def accessor_name(member):
    return member.name + "_" if member.name in _CXX_KEYWORDS else member.name


def field_name(member):
    return "m_%s_" % member.name


def qualified(decl):
    return "::" + "::".join(decl.scope + [decl.name])


class CppBackend:
    def __init__(self, document):
        self.document = document
        self.base = os.path.splitext(os.path.basename(document.main_file))[0]
        self.decls = list(document.main_declarations())
        for d in self.decls:
            if isinstance(d, m.Union):
                self.check_union(d)
            if isinstance(d, m.Struct):
                for mem in d.members:
                    self.check_member(d, mem)
            if isinstance(d, m.Alias):
                self.check_type(d, d.type)

    # ---- checks ----------------------------------------------------------------------------

    def check_type(self, decl, t):
        if isinstance(t, m.Sequence):
            e = t.element
            if isinstance(e, (m.Sequence, m.Array)):
                raise _err(decl, "sequences of anonymous sequences or arrays need a typedef for their element")
            if isinstance(e, m.Primitive) and e.kind == "boolean":
                raise _err(decl, "sequences of boolean are not supported by the class back end")
            self.check_type(decl, e)
        elif isinstance(t, m.Array):
            self.check_type(decl, t.element)

    def check_union(self, d):
        disc = d.discriminator.resolved()
        if not (isinstance(disc, m.Primitive) and disc.kind not in ("float", "double", "boolean", "char")) and \
                not (isinstance(disc, m.Named) and isinstance(disc.decl, m.Enum)):
            raise _err(d, "the class back end takes unions over an enumeration or an integer only")
        for c in d.cases:
            if c.is_default or not c.labels:
                raise _err(d, "default branches are not supported by the class back end yet")
            if c.member.optional:
                raise _err(d, "optional branches are not supported by the class back end")
            self.check_member(d, c.member)

    def check_member(self, decl, mem):
        self.check_type(decl, mem.type)
        if mem.optional and isinstance(mem.type, m.Array):
            raise IdlError("optional arrays are not supported", mem.loc.file if mem.loc else None,
                           mem.loc.line if mem.loc else None, mem.loc.column if mem.loc else None)

    # ---- type helpers ----------------------------------------------------------------------

    @staticmethod
    def kind(t):
        """Kind of a member type after resolving aliases."""
        return type_kind(t)

    def cxx_type(self, t):
        """The mapped C++ type of a value of type t."""
        if isinstance(t, m.Primitive):
            return _PRIM[t.kind][0]
        if isinstance(t, m.String):
            return "std::u16string" if t.wide else "std::string"
        if isinstance(t, m.Sequence):
            return "std::vector<%s>" % self.cxx_type(t.element)
        if isinstance(t, m.Array):
            inner = self.cxx_type(t.element)
            for dim in reversed(t.dimensions):
                inner = "std::array<%s, %d>" % (inner, dim)
            return inner
        if isinstance(t, m.Named):
            return qualified(t.decl)
        raise AssertionError(t)

    def member_type(self, mem):
        t = self.cxx_type(mem.type)
        return "::qel::core::optional<%s>" % t if mem.optional else t

    def by_value(self, mem):
        """Integers and floats are passed by value; everything else by constant reference."""
        return not mem.optional and isinstance(mem.type.resolved(), m.Primitive) and self.kind(mem.type) == "prim"

    def default_init(self, mem):
        """Default member initialiser: zero, or the enumeration's first enumerator."""
        if mem.optional:
            return ""
        r = mem.type.resolved()
        if self.kind(mem.type) == "enum":
            return " = %s::%s" % (qualified(r.decl), r.decl.default.name)
        if self.kind(mem.type) == "array":
            e = r.element.resolved()
            if isinstance(e, m.Named) and isinstance(e.decl, m.Enum) and e.decl.default.value != 0:
                return " = ::qelgen::filled<%s>(%s::%s)" % (self.cxx_type(mem.type), qualified(e.decl),
                                                             e.decl.default.name)
            return "{}"
        if self.kind(mem.type) == "prim":
            return "{}"
        return ""

    def own_members(self, d):
        return list(d.members)

    def tc_members(self, d):
        """Members listed in the type code: the own members of a value type, all of a structure."""
        return list(d.members) if d.valuetype else d.all_members()

    def top_level(self, d):
        return isinstance(d, m.Struct) and not d.nested

    def included_bases(self):
        return included_bases(self.document)

    def banner(self, w):
        w("// Generated from %s.idl by the project's IDL generator (class back end). Do not edit." % self.base)

    def open_ns(self, w, d, current):
        """Switches the namespace to d's scope; returns the new scope."""
        if current == d.scope:
            return current
        if current:
            w("} // namespace %s" % "::".join(current))
            w()
        if d.scope:
            w("namespace %s {" % "::".join(d.scope))
            w()
        return list(d.scope)

    def close_ns(self, w, current):
        if current:
            w()
            w("} // namespace %s" % "::".join(current))

    # ---- files -----------------------------------------------------------------------------

    def generate(self):
        return {
            self.base + ".hpp": self.header(),
            self.base + "Plugin.hpp": self.plugin_header(),
            self.base + "Plugin.cpp": self.source(),
        }

    # ---- <Name>.hpp ------------------------------------------------------------------------

    def header(self):
        w = Writer()
        self.banner(w)
        w("#pragma once")
        w()
        for inc in ("array", "cstdint", "iosfwd", "string", "utility", "vector"):
            w("#include <%s>" % inc)
        w()
        w("#include \"qelgen_class_support.hpp\"")
        for b in self.included_bases():
            w("#include \"%s.hpp\"" % b)
        w()
        scope = []
        for d in self.decls:
            scope = self.open_ns(w, d, scope)
            if isinstance(d, m.Constant):
                self.h_constant(w, d)
            elif isinstance(d, m.Enum):
                self.h_enum(w, d)
            elif isinstance(d, m.Alias):
                self.h_alias(w, d)
            elif isinstance(d, m.Struct):
                self.h_class(w, d)
            elif isinstance(d, m.Union):
                self.h_union(w, d)
        self.close_ns(w, scope)
        types = [d for d in self.decls if not isinstance(d, m.Constant)]
        if types:
            w()
            w("namespace qel::topic {")
            w()
            for d in types:
                w("// The type code of %s: complete from the first call on." % d.scoped_name)
                w("template <>")
                w("struct QELGEN_CPP_API native_type_code<%s> {" % self.tc_key(d))
                w("    static const DDS_TypeCode *get();")
                w("    static const DDS_TypeCodeSampleAccessInfo *sample_access_info();")
                w("    static const DDS_TypeCodeTypePluginInfo *type_plugin_info();")
                w("};")
                w()
            w("} // namespace qel::topic")
        structs = [d for d in self.decls if isinstance(d, (m.Struct, m.Union))]
        if structs:
            w()
            w("namespace dds::topic {")
            w()
            for d in structs:
                Q = qualified(d)
                w("template <>")
                w("QELGEN_CPP_API void topic_type_support<%s>::reset_sample(%s &sample);" % (Q, Q))
                w("template <>")
                w("QELGEN_CPP_API void topic_type_support<%s>::allocate_sample(%s &sample, int, int);" % (Q, Q))
                if self.top_level(d):
                    w("template <>")
                    w("QELGEN_CPP_API void topic_type_support<%s>::register_type("
                      "const ::dds::domain::DomainParticipant &participant, const std::string &type_name);" % Q)
            w()
            w("} // namespace dds::topic")
        return w.text()

    def tc_key(self, d):
        """The type that selects d's type-code entry point: the alias tag of a typedef."""
        if isinstance(d, m.Alias):
            return qualified(d) + "_AliasTag_t"
        return qualified(d)

    def h_constant(self, w, d):
        v = d.value
        r = d.type.resolved()
        if isinstance(r, m.String):
            w("inline constexpr const char *%s = %s;" % (d.name, c_string_literal(v)))
        elif isinstance(r, m.Primitive) and r.kind == "boolean":
            w("inline constexpr bool %s = %s;" % (d.name, "true" if v else "false"))
        elif isinstance(r, m.Primitive) and r.kind == "char":
            w("inline constexpr char %s = static_cast<char>(%d);" % (d.name, ord(v)))
        elif isinstance(r, m.Primitive) and r.kind in ("float", "double"):
            w("inline constexpr %s %s = %r;" % (_PRIM[r.kind][0], d.name, v))
        elif isinstance(r, m.Named) and isinstance(r.decl, m.Enum):
            e = next((x for x in r.decl.enumerators if x.value == v), None)
            w("inline constexpr %s %s = %s;" % (qualified(r.decl), d.name,
                                                ("%s::%s" % (qualified(r.decl), e.name)) if e else
                                                "static_cast<%s>(%d)" % (qualified(r.decl), v)))
        else:
            suffix = "LL" if r.signed else "ULL"
            w("inline constexpr %s %s = static_cast<%s>(%d%s);" % (_PRIM[r.kind][0], d.name, _PRIM[r.kind][0], v,
                                                                    suffix))
        w()

    def h_enum(self, w, d):
        w("enum class %s : int32_t {" % d.name)
        for e in d.enumerators:
            w("    %s = %d," % (e.name, e.value))
        w("};")
        w("QELGEN_CPP_API std::ostream &operator<<(std::ostream &o, const %s &value);" % d.name)
        w()

    def h_alias(self, w, d):
        w("using %s = %s;" % (d.name, self.cxx_type(d.type)))
        w("// Selects the type code of the typedef %s (never instantiated)." % d.name)
        w("struct %s_AliasTag_t {" % d.name)
        w("    %s_AliasTag_t() = delete;" % d.name)
        w("};")
        w()

    def h_class(self, w, d):
        N = d.name
        own = self.own_members(d)
        all_members = d.all_members()
        base = (" : public %s" % qualified(d.base)) if d.base else ""
        w("class QELGEN_CPP_API %s%s {" % (N, base))
        w("public:")
        w.indent()
        w("%s() = default;" % N)
        if all_members:
            params = []
            for mem in all_members:
                t = self.member_type(mem)
                params.append(("%s %s" % (t, accessor_name(mem))) if self.by_value(mem) else
                              ("const %s &%s" % (t, accessor_name(mem))))
            w("%s%s(%s);" % ("explicit " if len(params) == 1 else "", N, ", ".join(params)))
        w()
        for mem in own:
            t = self.member_type(mem)
            a = accessor_name(mem)
            f = field_name(mem)
            w("const %s &%s() const noexcept { return %s; }" % (t, a, f))
            w("%s &%s() noexcept { return %s; }" % (t, a, f))
            if self.by_value(mem) or (not mem.optional and self.kind(mem.type) == "enum"):
                w("void %s(%s value) noexcept { %s = value; }" % (a, t, f))
            else:
                w("void %s(const %s &value) { %s = value; }" % (a, t, f))
                w("void %s(%s &&value) { %s = std::move(value); }" % (a, t, f))
        if own:
            w()
        w("bool operator==(const %s &other) const;" % N)
        w("bool operator!=(const %s &other) const;" % N)
        w("// Exchanges every member with other's, in member order (optionals exchange their blocks).")
        w("void swap(%s &other) noexcept;" % N)
        w.dedent()
        if own:
            w()
            w("private:")
            w.indent()
            w("friend struct ::qel::topic::native_type_code<%s>;" % N)
            for mem in own:
                w("%s %s%s;" % (self.member_type(mem), field_name(mem), self.default_init(mem)))
            w.dedent()
        w("};")
        w()
        w("inline void swap(%s &a, %s &b) noexcept { a.swap(b); }" % (N, N))
        w("QELGEN_CPP_API std::ostream &operator<<(std::ostream &o, const %s &sample);" % N)
        w()

    # ---- unions ----------------------------------------------------------------------------

    def disc_type(self, d):
        return self.cxx_type(d.discriminator)

    def label_expr(self, d, label):
        """The C++ constant of a label value of union d."""
        r = d.discriminator.resolved()
        if isinstance(r, m.Named) and isinstance(r.decl, m.Enum):
            e = next((x for x in r.decl.enumerators if x.value == label), None)
            if e is not None:
                return "%s::%s" % (qualified(r.decl), e.name)
        return "static_cast<%s>(%d)" % (self.disc_type(d), label)

    def default_disc(self, d):
        """The default discriminator: the enumeration's default, or 0."""
        r = d.discriminator.resolved()
        if isinstance(r, m.Named) and isinstance(r.decl, m.Enum):
            return "%s::%s" % (qualified(r.decl), r.decl.default.name)
        return "static_cast<%s>(0)" % self.disc_type(d)

    def h_union(self, w, d):
        N = d.name
        D = self.disc_type(d)
        w("// The branches are kept side by side in Union_: every branch holds a value at all times and")
        w("// keeps it while another is selected. A branch getter throws dds::core::PreconditionNotMetError")
        w("// when the discriminator does not select the branch; a branch setter selects it.")
        w("class QELGEN_CPP_API %s {" % N)
        w("public:")
        w.indent()
        w("struct QELGEN_CPP_API Union_ {")
        w.indent()
        w("Union_() = default;")
        params = []
        for c in d.cases:
            mem = c.member
            t = self.member_type(mem)
            params.append(("%s %s_" % (t, mem.name)) if self.by_value(mem) else ("const %s &%s_" % (t, mem.name)))
        w("%sUnion_(%s);" % ("explicit " if len(params) == 1 else "", ", ".join(params)))
        for c in d.cases:
            w("%s %s%s;" % (self.member_type(c.member), field_name(c.member), self.default_init(c.member)))
        w.dedent()
        w("};")
        w()
        w("%s() = default;" % N)
        w()
        w("%s _d() const noexcept { return m_d_; }" % D)
        w("void _d(%s value) noexcept { m_d_ = value; }" % D)
        w("static %s default_discriminator() noexcept { return %s; }" % (D, self.default_disc(d)))
        w()
        for c in d.cases:
            mem = c.member
            t = self.member_type(mem)
            a = accessor_name(mem)
            f = field_name(mem)
            sel = self.label_expr(d, c.labels[0])
            w("const %s &%s() const;" % (t, a))
            w("%s &%s();" % (t, a))
            if self.by_value(mem) or self.kind(mem.type) == "enum":
                w("void %s(%s value) noexcept" % (a, t))
                w("{")
                w("    m_u_.%s = value;" % f)
                w("    m_d_ = %s;" % sel)
                w("}")
            else:
                w("void %s(const %s &value)" % (a, t))
                w("{")
                w("    m_u_.%s = value;" % f)
                w("    m_d_ = %s;" % sel)
                w("}")
                w("void %s(%s &&value)" % (a, t))
                w("{")
                w("    m_u_.%s = std::move(value);" % f)
                w("    m_d_ = %s;" % sel)
                w("}")
        w()
        w("// Equal discriminators and equal selected branches; unselected branches take no part.")
        w("bool operator==(const %s &other) const;" % N)
        w("bool operator!=(const %s &other) const;" % N)
        w("// Exchanges the discriminators, then the branch this object's new discriminator selects and,")
        w("// when it is another one, the branch the other object's selects; other branches stay.")
        w("void swap(%s &other) noexcept;" % N)
        w.dedent()
        w()
        w("private:")
        w.indent()
        w("friend struct ::qel::topic::native_type_code<%s>;" % N)
        w("// The discriminator comes first: the interpreter reads it at the object's start.")
        w("%s m_d_ = %s;" % (D, self.default_disc(d)))
        w("Union_ m_u_;")
        w.dedent()
        w("};")
        w()
        w("inline void swap(%s &a, %s &b) noexcept { a.swap(b); }" % (N, N))
        w("QELGEN_CPP_API std::ostream &operator<<(std::ostream &o, const %s &sample);" % N)
        w()

    # ---- <Name>Plugin.hpp ------------------------------------------------------------------

    def plugin_header(self):
        w = Writer()
        self.banner(w)
        w("#pragma once")
        w()
        w("#include \"%s.hpp\"" % self.base)
        w("#include \"qelgen_class_plugin.hpp\"")
        for b in self.included_bases():
            w("#include \"%sPlugin.hpp\"" % b)
        w()
        scope = []
        for d in self.decls:
            if isinstance(d, m.Constant):
                continue
            scope = self.open_ns(w, d, scope)
            N = d.name
            if isinstance(d, m.Enum):
                w("QELGEN_CPP_API void %sPluginSupport_print_data(const %s *sample, const char *description,"
                  " unsigned int indent);" % (N, N))
                self.h_plugin(w, d)
                w()
                continue
            w("QELGEN_CPP_API %s *%sPluginSupport_create_data();" % (N, N))
            w("QELGEN_CPP_API void %sPluginSupport_destroy_data(%s *sample);" % (N, N))
            w("QELGEN_CPP_API DDS_Boolean %sPluginSupport_copy_data(%s *dst, const %s *src);" % (N, N, N))
            w("QELGEN_CPP_API DDS_Boolean %sPlugin_copy_sample(void *endpoint_data, %s *dst, const %s *src);" % (
                N, N, N))
            if isinstance(d, m.Struct) and self.top_level(d):
                if d.keyed:
                    w("QELGEN_CPP_API %s *%sPluginSupport_create_key();" % (N, N))
                    w("QELGEN_CPP_API void %sPluginSupport_destroy_key(%s *key);" % (N, N))
                w("void *%sPluginSupport_create_dataI();" % N)
                w("void %sPluginSupport_destroy_dataI(void *sample);" % N)
                if d.keyed:
                    w("void *%sPluginSupport_create_keyI();" % N)
                    w("void %sPluginSupport_destroy_keyI(void *key);" % N)
            self.h_plugin(w, d)
            w()
        self.close_ns(w, scope)
        return w.text()

    def plugin_signatures(self, d):
        """(result, name, arguments) of the plug-in, size and conversion functions of d: the size
        function of an enumeration; key kind and sizes of a typedef; those and the CDR buffer
        functions of a structure; the plug-in itself of a topic type."""
        N = d.name
        max_size = ("DDS_UnsignedLong", "Plugin_get_serialized_sample_max_size",
                    "PRESTypePluginEndpointData endpoint_data, DDS_Boolean include_encapsulation, "
                    "DDS_UnsignedShort encapsulation_id, DDS_UnsignedLong current_alignment")
        if isinstance(d, m.Enum):
            return [max_size]
        sigs = []
        if isinstance(d, (m.Struct, m.Union)):
            sigs += [
                ("DDS_Boolean", "Plugin_serialize_to_cdr_buffer",
                 "char *buffer, DDS_UnsignedLong *length, const %s *sample, "
                 "DDS_DataRepresentationId_t representation" % N),
                ("DDS_Boolean", "Plugin_deserialize_from_cdr_buffer",
                 "%s *sample, const char *buffer, DDS_UnsignedLong length" % N),
            ]
        sigs += [
            ("PRESTypePluginKeyKind", "Plugin_get_key_kind", ""),
            max_size,
            ("DDS_UnsignedLong", "Plugin_get_serialized_key_max_size",
             "PRESTypePluginEndpointData endpoint_data, DDS_Boolean include_encapsulation, "
             "DDS_UnsignedShort encapsulation_id, DDS_UnsignedLong current_alignment"),
            ("DDS_UnsignedLong", "Plugin_get_serialized_key_max_size_for_keyhash",
             "PRESTypePluginEndpointData endpoint_data, DDS_UnsignedShort encapsulation_id, "
             "DDS_UnsignedLong current_alignment"),
        ]
        if self.top_level(d):
            sigs += [
                ("PRESTypePlugin *", "Plugin_new", ""),
                ("void", "Plugin_delete", "PRESTypePlugin *plugin"),
                ("PRESTypePluginParticipantData", "Plugin_on_participant_attached",
                 "void *registration_data, const PRESTypePluginParticipantInfo *participant_info, "
                 "DDS_Boolean top_level_registration, void *container_plugin_context, const DDS_TypeCode *type_code"),
                ("void", "Plugin_on_participant_detached", "PRESTypePluginParticipantData participant_data"),
                ("PRESTypePluginEndpointData", "Plugin_on_endpoint_attached",
                 "PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo *endpoint_info, "
                 "DDS_Boolean top_level_registration, void *container_plugin_context"),
                ("void", "Plugin_on_endpoint_detached", "PRESTypePluginEndpointData endpoint_data"),
                ("void", "Plugin_return_sample", "PRESTypePluginEndpointData endpoint_data, void *sample, void *handle"),
            ]
            if d.keyed:
                sigs += [
                    ("DDS_Boolean", "Plugin_instance_to_key",
                     "PRESTypePluginEndpointData endpoint_data, void *key, const void *instance"),
                    ("DDS_Boolean", "Plugin_key_to_instance",
                     "PRESTypePluginEndpointData endpoint_data, void *instance, const void *key"),
                    ("DDS_Boolean", "Plugin_serialized_sample_to_keyhash",
                     "PRESTypePluginEndpointData endpoint_data, QELCdrStream *stream, DDS_KeyHash_t *key_hash, "
                     "DDS_Boolean deserialize_encapsulation, void *endpoint_plugin_qos"),
                    ("DDS_Boolean", "Plugin_deserialize_key",
                     "PRESTypePluginEndpointData endpoint_data, void **sample, DDS_Boolean *drop_sample, "
                     "QELCdrStream *stream, DDS_Boolean deserialize_encapsulation, DDS_Boolean deserialize_key, "
                     "void *endpoint_plugin_qos"),
                ]
        return sigs

    def h_plugin(self, w, d):
        N = d.name
        for result, fn, args in self.plugin_signatures(d):
            if fn == "Plugin_serialize_to_cdr_buffer":
                args += " = DDS_AUTO_DATA_REPRESENTATION"
            w("QELGEN_CPP_API %s%s%s%s(%s);" % (result, "" if result.endswith("*") else " ", N, fn, args))

    def plugin_head(self, w, d, fn):
        """The first line of the definition of d's function <d>fn."""
        for result, name, args in self.plugin_signatures(d):
            if name == fn:
                w("%s%s%s%s(%s)" % (result, "" if result.endswith("*") else " ", d.name, fn, args))
                return
        raise KeyError(fn)

    def cpp_plugin(self, w, d):
        def head(fn):
            self.plugin_head(w, d, fn)

        w("// ---- type plug-in, size and CDR buffer functions of %s ----" % d.scoped_name)
        w()
        if isinstance(d, m.Enum):
            head("Plugin_get_serialized_sample_max_size")
            w("{")
            w("    (void)endpoint_data;")
            w("    (void)encapsulation_id;")
            w("    return ::qelgen::plugin::enum_max_serialized_size(include_encapsulation, current_alignment);")
            w("}")
            w()
            return
        T = self.tc_key(d)
        if isinstance(d, (m.Struct, m.Union)):
            self.cpp_buffer_functions(w, d)
        head("Plugin_get_key_kind")
        w("{")
        w("    return %s;" % ("::qelgen::plugin::kUserKey" if isinstance(d, m.Struct) and d.keyed
                             else "::qelgen::plugin::kNoKey"))
        w("}")
        w()
        head("Plugin_get_serialized_sample_max_size")
        w("{")
        w("    (void)endpoint_data;")
        w("    (void)current_alignment;")
        w("    return ::qelgen::plugin::max_serialized_size<%s>(include_encapsulation, encapsulation_id, DDS_BOOLEAN_FALSE);"
          % T)
        w("}")
        w()
        head("Plugin_get_serialized_key_max_size")
        w("{")
        w("    (void)endpoint_data;")
        w("    (void)current_alignment;")
        w("    return ::qelgen::plugin::max_serialized_size<%s>(include_encapsulation, encapsulation_id, DDS_BOOLEAN_TRUE);"
          % T)
        w("}")
        w()
        head("Plugin_get_serialized_key_max_size_for_keyhash")
        w("{")
        w("    (void)endpoint_data;")
        w("    (void)encapsulation_id;")
        w("    (void)current_alignment;")
        w("    return ::qelgen::plugin::max_key_size_for_keyhash<%s>();" % T)
        w("}")
        w()
        if self.top_level(d):
            self.cpp_topic_plugin(w, d)

    def cpp_buffer_functions(self, w, d):
        N = d.name
        def head(fn):
            self.plugin_head(w, d, fn)

        head("Plugin_serialize_to_cdr_buffer")
        w("{")
        w("    return ::qel::topic::interpreter::serialize_to_cdr_buffer<%s>(buffer, length, sample, representation);" % N)
        w("}")
        w()
        head("Plugin_deserialize_from_cdr_buffer")
        w("{")
        w("    return ::qel::topic::interpreter::deserialize_from_cdr_buffer<%s>(sample, buffer, length);" % N)
        w("}")
        w()

    def cpp_topic_plugin(self, w, d):
        N = d.name

        def head(fn):
            self.plugin_head(w, d, fn)

        w("PRESTypePluginParticipantData %sPlugin_on_participant_attached(void *, const PRESTypePluginParticipantInfo "
          "*participant_info, DDS_Boolean, void *, const DDS_TypeCode *)" % N)
        w("{")
        w("    return ::qelgen::plugin::on_participant_attached<%s>(participant_info);" % N)
        w("}")
        w()
        head("Plugin_on_participant_detached")
        w("{")
        w("    ::qelgen::plugin::on_participant_detached(participant_data);")
        w("}")
        w()
        w("PRESTypePluginEndpointData %sPlugin_on_endpoint_attached(PRESTypePluginParticipantData participant_data, "
          "const PRESTypePluginEndpointInfo *endpoint_info, DDS_Boolean, void *)" % N)
        w("{")
        keys = ("%sPluginSupport_create_keyI, %sPluginSupport_destroy_keyI" % (N, N)) if d.keyed else "nullptr, nullptr"
        # A value type whose own content is a union (the monitoring samples) writes one branch per
        # sample, far below the type's maximum: its writers size each sample on its own.
        if d.base is not None and any(mem in self.union_members(d) for mem in self.own_members(d)):
            keys += ", ::qelgen::plugin::WriterPool::unsized"
        w("    return ::qelgen::plugin::on_endpoint_attached<%s>(participant_data, endpoint_info, "
          "%sPluginSupport_create_dataI, %sPluginSupport_destroy_dataI, %s);" % (N, N, N, keys))
        w("}")
        w()
        head("Plugin_on_endpoint_detached")
        w("{")
        w("    PRESTypePluginDefaultEndpointData_delete(endpoint_data);")
        w("}")
        w()
        head("Plugin_return_sample")
        w("{")
        w("    ::qelgen::plugin::return_sample<%s>(endpoint_data, sample, handle, \"%sPlugin_return_sample\");" % (N, N))
        w("}")
        w()
        if d.keyed:
            for fn, dst, src in (("Plugin_instance_to_key", "key", "instance"), ("Plugin_key_to_instance", "instance", "key")):
                head(fn)
                w("{")
                w("    (void)endpoint_data;")
                w("    if (%s == nullptr || %s == nullptr) return DDS_BOOLEAN_FALSE;" % (dst, src))
                w("    try {")
                w("        auto &to = *static_cast<%s *>(%s);" % (N, dst))
                w("        const auto &from = *static_cast<const %s *>(%s);" % (N, src))
                for km in d.key_members:
                    w("        to.%s(from.%s());" % (accessor_name(km), accessor_name(km)))
                w("        return DDS_BOOLEAN_TRUE;")
                w("    } catch (...) {")
                w("        return DDS_BOOLEAN_FALSE;")
                w("    }")
                w("}")
                w()
            head("Plugin_serialized_sample_to_keyhash")
            w("{")
            w("    return ::qelgen::plugin::serialized_sample_to_keyhash(endpoint_data, stream, key_hash, "
              "deserialize_encapsulation, endpoint_plugin_qos);")
            w("}")
            w()
            head("Plugin_deserialize_key")
            w("{")
            w("    return PRESTypePlugin_interpretedDeserializeKey(endpoint_data, sample, drop_sample, stream, "
              "deserialize_encapsulation, deserialize_key, endpoint_plugin_qos);")
            w("}")
            w()
        w("PRESTypePlugin *%sPlugin_new()" % N)
        w("{")
        w("    static const char TYPE_NAME[] = \"%s\";" % "::".join(d.scope + [d.name]))
        w("    PRESTypePlugin *plugin = ::qelgen::plugin::new_record<%s>(TYPE_NAME, %s);" % (N, "true" if d.keyed else "false"))
        w("    if (plugin == nullptr) return nullptr;")
        w("    plugin->onParticipantAttached = %sPlugin_on_participant_attached;" % N)
        w("    plugin->onParticipantDetached = %sPlugin_on_participant_detached;" % N)
        w("    plugin->onEndpointAttached = %sPlugin_on_endpoint_attached;" % N)
        w("    plugin->onEndpointDetached = %sPlugin_on_endpoint_detached;" % N)
        w("    plugin->copySampleFnc = [](PRESTypePluginEndpointData ep, void *dst, const void *src) {")
        w("        return %sPlugin_copy_sample(ep, static_cast<%s *>(dst), static_cast<const %s *>(src));" % (N, N, N))
        w("    };")
        w("    plugin->returnSampleFnc = %sPlugin_return_sample;" % N)
        w("    plugin->getSerializedSampleMaxSizeFnc = %sPlugin_get_serialized_sample_max_size;" % N)
        w("    plugin->getKeyKindFnc = [](PRESTypePluginEndpointData) { return %sPlugin_get_key_kind(); };" % N)
        if d.keyed:
            w("    plugin->serializedSampleToKeyHashFnc = %sPlugin_serialized_sample_to_keyhash;" % N)
            w("    plugin->getSerializedKeyMaxSizeFnc = %sPlugin_get_serialized_key_max_size;" % N)
            w("    plugin->instanceToKeyFnc = %sPlugin_instance_to_key;" % N)
            w("    plugin->keyToInstanceFnc = %sPlugin_key_to_instance;" % N)
            w("    plugin->deserializeKeyFnc = %sPlugin_deserialize_key;" % N)
        w("    return plugin;")
        w("}")
        w()
        head("Plugin_delete")
        w("{")
        w("    ::qelgen::plugin::delete_record(plugin);")
        w("}")
        w()

    # ---- <Name>Plugin.cpp ------------------------------------------------------------------

    def source(self):
        w = Writer()
        self.banner(w)
        w("#include \"%sPlugin.hpp\"" % self.base)
        w()
        w("#include <memory>")
        w("#include <ostream>")
        w()
        w("// The static type-code records name only the fields they set; the others are zero.")
        w("#pragma GCC diagnostic ignored \"-Wmissing-field-initializers\"")
        scope = []
        for d in self.decls:
            if isinstance(d, m.Constant):
                continue
            scope = self.open_ns(w, d, scope)
            w("// ==== %s ====" % d.scoped_name)
            w()
            if isinstance(d, m.Enum):
                self.cpp_enum(w, d)
            elif isinstance(d, m.Struct):
                self.cpp_class(w, d)
            elif isinstance(d, m.Union):
                self.cpp_union(w, d)
            self.cpp_support(w, d)
            self.cpp_plugin(w, d)
        self.close_ns(w, scope)
        types = [d for d in self.decls if not isinstance(d, m.Constant)]
        if types:
            w()
            w("namespace dds::topic {")
            w()
            for d in types:
                if isinstance(d, m.Struct):
                    self.cpp_type_support(w, d)
                    if self.top_level(d):
                        self.cpp_register_type(w, d)
                elif isinstance(d, m.Union):
                    self.cpp_union_type_support(w, d)
            w("} // namespace dds::topic")
            w()
            w("namespace qel::topic {")
            w()
            for d in types:
                self.cpp_typecode(w, d)
            w("// The dynamic types are the type codes themselves (exported for every type).")
            for d in types:
                w("template struct QELGEN_CPP_API dynamic_type<%s>;" % self.tc_key(d))
            w()
            w("} // namespace qel::topic")
        return w.text()

    def cpp_enum(self, w, d):
        N = d.name
        w("std::ostream &operator<<(std::ostream &o, const %s &value)" % N)
        w("{")
        w("    ::qelgen::FormatFlagsGuard guard(o);")
        w("    switch (value) {")
        for e in d.enumerators:
            w("    case %s::%s: o << \"%s::%s \"; break;" % (N, e.name, N, e.name))
        w("    default: break;  // not an enumerator: nothing is written")
        w("    }")
        w("    return o;")
        w("}")
        w()
        w("void %sPluginSupport_print_data(const %s *sample, const char *description, unsigned int indent)" % (N, N))
        w("{")
        w("    ::qelgen::print_enum_data(sample, \"%s\", description, indent);" % N)
        w("}")
        w()

    def cpp_class(self, w, d):
        N = d.name
        own = self.own_members(d)
        all_members = d.all_members()
        if all_members:
            params = []
            for mem in all_members:
                t = self.member_type(mem)
                a = "%s_" % mem.name
                params.append(("%s %s" % (t, a)) if self.by_value(mem) else ("const %s &%s" % (t, a)))
            inits = []
            if d.base is not None and d.base.all_members():
                inits.append("%s(%s)" % (qualified(d.base), ", ".join("%s_" % x.name for x in d.base.all_members())))
            for mem in own:
                inits.append("%s(%s_)" % (field_name(mem), mem.name))
            w("%s::%s(%s)" % (N, N, ", ".join(params)))
            if inits:
                w("    : %s" % ", ".join(inits))
            w("{")
            w("}")
            w()
        # equality
        w("bool %s::operator==(const %s &other) const" % (N, N))
        w("{")
        w.indent()
        if d.base is not None:
            w("if (!%s::operator==(other)) return false;" % qualified(d.base))
        for mem in own:
            w("if (!::qelgen::equal_value(%s, other.%s)) return false;" % (field_name(mem), field_name(mem)))
        if d.base is None and not own:
            w("(void)other;")
        w("return true;")
        w.dedent()
        w("}")
        w()
        w("bool %s::operator!=(const %s &other) const { return !(*this == other); }" % (N, N))
        w()
        # swap
        w("void %s::swap(%s &other) noexcept" % (N, N))
        w("{")
        w.indent()
        if d.base is not None:
            w("%s::swap(other);" % qualified(d.base))
        if own:
            w("using std::swap;")
        for mem in own:
            w("swap(%s, other.%s);" % (field_name(mem), field_name(mem)))
        if d.base is None and not own:
            w("(void)other;")
        w.dedent()
        w("}")
        w()
        # text form
        w("std::ostream &operator<<(std::ostream &o, const %s &sample)" % N)
        w("{")
        w.indent()
        w("::qelgen::FormatFlagsGuard guard(o);")
        w("o << \"[\";")
        if d.base is not None:
            w("o << static_cast<const %s &>(sample);" % qualified(d.base))
        for i, mem in enumerate(own):
            sep = ", " if i else ""
            w("o << \"%s%s: \";" % (sep, mem.name))
            w("::qelgen::print_value(o, sample.%s());" % accessor_name(mem))
        if not own and d.base is None:
            w("(void)sample;")
        w("o << \"]\";")
        w("return o;")
        w.dedent()
        w("}")
        w()

    def cpp_union(self, w, d):
        N = d.name
        D = self.disc_type(d)
        params, inits = [], []
        for c in d.cases:
            mem = c.member
            t = self.member_type(mem)
            params.append(("%s %s_" % (t, mem.name)) if self.by_value(mem) else ("const %s &%s_" % (t, mem.name)))
            inits.append("%s(%s_)" % (field_name(mem), mem.name))
        w("%s::Union_::Union_(%s)" % (N, ", ".join(params)))
        w("    : %s" % ", ".join(inits))
        w("{")
        w("}")
        w()
        w("// The index of the branch that discriminator value d selects, -1 for none.")
        w("static int %s_branch(%s d) noexcept" % (N, D))
        w("{")
        w("    switch (d) {")
        for i, c in enumerate(d.cases):
            for label in c.labels:
                w("    case %s:" % self.label_expr(d, label))
            w("        return %d;" % i)
        w("    default: return -1;")
        w("    }")
        w("}")
        w()
        for i, c in enumerate(d.cases):
            mem = c.member
            t = self.member_type(mem)
            a = accessor_name(mem)
            text = "%s::%s not selected by the discriminator" % (qualified(d), mem.name)
            for const in ("const ", ""):
                w("%s%s &%s::%s()%s" % (const, t, N, a, " const" if const else ""))
                w("{")
                w("    if (%s_branch(m_d_) != %d)" % (N, i))
                w("        throw ::dds::core::PreconditionNotMetError(%s);" % c_string_literal(text))
                w("    return m_u_.%s;" % field_name(mem))
                w("}")
                w()
        w("bool %s::operator==(const %s &other) const" % (N, N))
        w("{")
        w("    if (m_d_ != other.m_d_) return false;")
        w("    switch (%s_branch(m_d_)) {" % N)
        for i, c in enumerate(d.cases):
            f = field_name(c.member)
            w("    case %d: return ::qelgen::equal_value(m_u_.%s, other.m_u_.%s);" % (i, f, f))
        w("    default: return true;")
        w("    }")
        w("}")
        w()
        w("bool %s::operator!=(const %s &other) const { return !(*this == other); }" % (N, N))
        w()
        w("void %s::swap(%s &other) noexcept" % (N, N))
        w("{")
        w.indent()
        w("using std::swap;")
        w("swap(m_d_, other.m_d_);")
        w("auto exchange = [&](int branch) {")
        w("    switch (branch) {")
        for i, c in enumerate(d.cases):
            f = field_name(c.member)
            w("    case %d: swap(m_u_.%s, other.m_u_.%s); break;" % (i, f, f))
        w("    default: break;")
        w("    }")
        w("};")
        w("const int mine = %s_branch(m_d_), theirs = %s_branch(other.m_d_);" % (N, N))
        w("exchange(mine);")
        w("if (theirs != mine) exchange(theirs);")
        w.dedent()
        w("}")
        w()
        last = len(d.cases) - 1
        w("std::ostream &operator<<(std::ostream &o, const %s &sample)" % N)
        w("{")
        w.indent()
        w("::qelgen::FormatFlagsGuard guard(o);")
        w("o << \"[_d: \";")
        w("::qelgen::print_value(o, sample._d());")
        w("o << \", \";")
        w("switch (%s_branch(sample._d())) {" % N)
        for i, c in enumerate(d.cases):
            w("case %d:" % i)
            w("    o << \"%s: \";" % c.member.name)
            w("    ::qelgen::print_value(o, sample.%s());" % accessor_name(c.member))
            if i != last:
                w("    o << \", \";")
            w("    break;")
        w("default: break;")
        w("}")
        w("o << \"]\";")
        w("return o;")
        w.dedent()
        w("}")
        w()

    def cpp_union_type_support(self, w, d):
        Q = qualified(d)
        w("// Every branch back to its default in declaration order (strings keep their capacity), then")
        w("// the default discriminator.")
        w("template <>")
        w("void topic_type_support<%s>::reset_sample(%s &sample)" % (Q, Q))
        w("{")
        w.indent()
        for c in d.cases:
            w("sample._d(%s);" % self.label_expr(d, c.labels[0]))
            self.reset_code(w, c.member.type, "sample.%s()" % accessor_name(c.member))
        w("sample._d(%s::default_discriminator());" % Q)
        w.dedent()
        w("}")
        w()
        w("// Bounded string branches get their bound as capacity, structure branches their own")
        w("// reservations (each branch selected in turn); then the default discriminator, whatever")
        w("// the discriminator was before.")
        w("template <>")
        w("void topic_type_support<%s>::allocate_sample(%s &sample, int, int)" % (Q, Q))
        w("{")
        w.indent()
        for c in d.cases:
            r = c.member.type.resolved()
            if isinstance(r, m.String) and r.bound is not None:
                w("sample._d(%s);" % self.label_expr(d, c.labels[0]))
                w("sample.%s().reserve(%d);" % (accessor_name(c.member), r.bound))
            elif isinstance(r, m.Named) and self.allocates(r.decl):
                w("sample._d(%s);" % self.label_expr(d, c.labels[0]))
                w("topic_type_support<%s>::allocate_sample(sample.%s(), 0, 0);" % (qualified(r.decl),
                                                                                 accessor_name(c.member)))
        w("sample._d(%s::default_discriminator());" % Q)
        w.dedent()
        w("}")
        w()

    def allocates(self, decl):
        """Whether allocate_sample of decl reserves anything (or prepares a union that does)."""
        if isinstance(decl, m.Struct):
            return bool(self.reservations(decl)) or any(self.allocates(mem.type.resolved().decl)
                                                        for mem in self.union_members(decl))
        if isinstance(decl, m.Union):
            for c in decl.cases:
                r = c.member.type.resolved()
                if isinstance(r, m.String) and r.bound is not None:
                    return True
                if isinstance(r, m.Named) and self.allocates(r.decl):
                    return True
        return False

    def union_members(self, d):
        """The direct, non-optional members of union type."""
        return [mem for mem in d.all_members() if not mem.optional and isinstance(mem.type.resolved(), m.Named)
                and isinstance(mem.type.resolved().decl, m.Union)]

    def reservations(self, d):
        """(member, bound) of the bounded strings that are direct, non-optional members."""
        out = []
        for mem in d.all_members():
            r = mem.type.resolved()
            if not mem.optional and isinstance(r, m.String) and r.bound is not None:
                out.append((mem, r.bound))
        return out

    def reset_code(self, w, t, x, depth=0):
        """Statements that bring lvalue x of type t back to its default, keeping capacities."""
        k = self.kind(t)
        r = t.resolved()
        if k in ("string", "seq"):
            w("%s.clear();" % x)
        elif k == "prim":
            w("%s = %s{};" % (x, _PRIM[r.kind][0]))
        elif k == "enum":
            w("%s = %s::%s;" % (x, qualified(r.decl), r.decl.default.name))
        elif k == "aggregate":
            w("::dds::topic::topic_type_support<%s>::reset_sample(%s);" % (qualified(r.decl), x))
        elif k == "array":
            e = "e%d_" % depth
            w("for (auto &%s : %s) {" % (e, x))
            w.indent()
            inner = m.Array(r.element, r.dimensions[1:]) if len(r.dimensions) > 1 else r.element
            self.reset_code(w, inner, e, depth + 1)
            w.dedent()
            w("}")

    def cpp_type_support(self, w, d):
        Q = qualified(d)
        w("template <>")
        w("void topic_type_support<%s>::reset_sample(%s &sample)" % (Q, Q))
        w("{")
        w.indent()
        if d.base is not None:
            w("topic_type_support<%s>::reset_sample(sample);" % qualified(d.base))
        for mem in self.own_members(d):
            x = "sample.%s()" % accessor_name(mem)
            if mem.optional:
                w("%s.reset();" % x)
            else:
                self.reset_code(w, mem.type, x)
        if d.base is None and not d.members:
            w("(void)sample;")
        w.dedent()
        w("}")
        w()
        w("template <>")
        w("void topic_type_support<%s>::allocate_sample(%s &sample, int, int)" % (Q, Q))
        w("{")
        w.indent()
        res = self.reservations(d)
        for mem, bound in res:
            w("sample.%s().reserve(%d);" % (accessor_name(mem), bound))
        unions = self.union_members(d)
        for mem in unions:
            w("topic_type_support<%s>::allocate_sample(sample.%s(), 0, 0);" % (qualified(mem.type.resolved().decl),
                                                                             accessor_name(mem)))
        if not res and not unions:
            w("(void)sample;")
        w.dedent()
        w("}")
        w()

    def cpp_register_type(self, w, d):
        Q = qualified(d)
        ns = "::".join(d.scope)
        w("template <>")
        w("void topic_type_support<%s>::register_type(const ::dds::domain::DomainParticipant &participant, "
          "const std::string &type_name)" % Q)
        w("{")
        w("    ::qel::domain::register_type_plugin(participant, type_name, ::%s::%sPlugin_new, ::%s::%sPlugin_delete);"
          % (ns, d.name, ns, d.name))
        w("}")
        w()

    def cpp_support(self, w, d):
        N = d.name
        if isinstance(d, m.Enum):
            return
        is_struct = isinstance(d, (m.Struct, m.Union))
        w("%s *%sPluginSupport_create_data()" % (N, N))
        w("{")
        w("    try {")
        w("        auto sample = std::make_unique<%s>();" % N)
        if is_struct:
            w("        ::dds::topic::topic_type_support<%s>::allocate_sample(*sample, 0, 0);" % N)
        w("        return sample.release();")
        w("    } catch (...) {")
        w("        return nullptr;")
        w("    }")
        w("}")
        w()
        w("void %sPluginSupport_destroy_data(%s *sample) { delete sample; }" % (N, N))
        w()
        w("DDS_Boolean %sPluginSupport_copy_data(%s *dst, const %s *src)" % (N, N, N))
        w("{")
        w("    if (dst == nullptr || src == nullptr) return DDS_BOOLEAN_FALSE;")
        w("    try {")
        w("        *dst = *src;")
        w("        return DDS_BOOLEAN_TRUE;")
        w("    } catch (...) {")
        w("        return DDS_BOOLEAN_FALSE;")
        w("    }")
        w("}")
        w()
        w("DDS_Boolean %sPlugin_copy_sample(void *, %s *dst, const %s *src)" % (N, N, N))
        w("{")
        w("    return %sPluginSupport_copy_data(dst, src);" % N)
        w("}")
        w()
        if is_struct and self.top_level(d):
            if d.keyed:
                w("// The key holder is a whole sample.")
                w("%s *%sPluginSupport_create_key() { return %sPluginSupport_create_data(); }" % (N, N, N))
                w("void %sPluginSupport_destroy_key(%s *key) { %sPluginSupport_destroy_data(key); }" % (N, N, N))
                w()
            w("void *%sPluginSupport_create_dataI() { return %sPluginSupport_create_data(); }" % (N, N))
            w("void %sPluginSupport_destroy_dataI(void *sample) { %sPluginSupport_destroy_data(static_cast<%s *>(sample)); }"
              % (N, N, N))
            if d.keyed:
                w("void *%sPluginSupport_create_keyI() { return %sPluginSupport_create_key(); }" % (N, N))
                w("void %sPluginSupport_destroy_keyI(void *key) { %sPluginSupport_destroy_key(static_cast<%s *>(key)); }"
                  % (N, N, N))
            w()

    # ---- type codes ------------------------------------------------------------------------

    def access_record_type(self, t):
        """C++ container type and element type of a string or sequence type code's access record."""
        if isinstance(t, m.String):
            return ("std::u16string", "char16_t") if t.wide else ("std::string", "char")
        e = self.cxx_type(t.element)
        return "std::vector<%s>" % e, e

    def anon_tc(self, w, name, t, fills):
        """Declares the static record of an anonymous type (or names a predefined or generated
        one); returns the C++ expression of its type code. What needs other type codes or access
        records is appended to fills (run once, at completion)."""
        if isinstance(t, m.Primitive):
            return "&" + _PRIM[t.kind][1]
        if isinstance(t, m.Named):
            return "const_cast<DDS_TypeCode *>(native_type_code<%s>::get())" % self.tc_key(t.decl)
        if isinstance(t, m.String):
            name += "_string"
            w("static DDS_TypeCode %s = {" % name)
            w("    .kind = %s, .length = %s, .default_index = -1, .representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT};"
              % ("DDS_TK_WSTRING" if t.wide else "DDS_TK_STRING", _UNBOUNDED if t.bound is None else "%du" % t.bound))
            fills.append("%s.sample_access_info = interpreter::detail::sequence_helper<%s, %s>::sample_access_info();"
                          % ((name,) + self.access_record_type(t)))
            return "&" + name
        if isinstance(t, m.Sequence):
            name += "_sequence"
            elem = self.anon_tc(w, name, t.element, fills)
            w("static DDS_TypeCode %s = {" % name)
            w("    .kind = DDS_TK_SEQUENCE, .length = %s, .default_index = -1, .representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT};"
              % (_UNBOUNDED if t.bound is None else "%du" % t.bound))
            fills.append("%s.content_type = %s;" % (name, elem))
            fills.append("%s.sample_access_info = interpreter::detail::sequence_helper<%s, %s>::sample_access_info();"
                         % ((name,) + self.access_record_type(t)))
            return "&" + name
        if isinstance(t, m.Array):
            name += "_array"
            elem = self.anon_tc(w, name, t.element, fills)
            w("static const DDS_UnsignedLong %s_dimensions[%d] = {%s};" % (
                name, len(t.dimensions), ", ".join("%du" % x for x in t.dimensions)))
            w("static DDS_TypeCode %s = {" % name)
            w("    .kind = DDS_TK_ARRAY, .dimension_count = %d, .dimensions = %s_dimensions, .default_index = -1,"
              % (len(t.dimensions), name))
            w("    .representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT};")
            fills.append("%s.content_type = %s;" % (name, elem))
            return "&" + name
        raise AssertionError(t)

    def mapped_type(self, d):
        """The C++ type whose objects a sample of d is."""
        if isinstance(d, m.Alias):
            return self.cxx_type(d.type)
        return qualified(d)

    def aggregate_tc_record(self, w, d, kind, member_count):
        """The static type-code record of a structure, value type or union (no default branch)."""
        N = d.name
        flags = []
        if d.nested:
            flags.append("DDS_TYPECODE_NESTED")
        if d.autoid == m.AUTOID_HASH:
            flags.append("DDS_TYPECODE_AUTOID_HASH")
        w("static DDS_TypeCode %s_g_tc = {" % N)
        w("    .kind = %s | %s," % (kind, _EXT_FLAG[d.extensibility]))
        w("    .name = %s," % c_string_literal(d.scoped_name))
        w("    .member_count = %d," % member_count)
        w("    .members = %s_g_tc_members," % N)
        w("    .default_index = -1,")
        w("    .flags = %s," % (" | ".join(flags) if flags else "0u"))
        w("    .representation_mask = 0x%04Xu};" % d.data_representation_mask)

    def cpp_typecode(self, w, d):
        N = d.name
        K = self.tc_key(d)
        mapped = self.mapped_type(d)
        w("// ---- %s ----" % d.scoped_name)
        w()
        # sample-access information
        w("const DDS_TypeCodeSampleAccessInfo *native_type_code<%s>::sample_access_info()" % K)
        w("{")
        w.indent()
        if isinstance(d, m.Struct) and self.tc_members(d):
            members = self.tc_members(d)
            count = len(members)
            w("static DDS_UnsignedLong %s_g_memberAccessInfos[%d];" % (N, count))
            w("static DDS_TypeCodeClassAccessInfo %s_g_sampleAccessInfo;" % N)
            w("// Positions are taken from a default object on the stack (no heap storage).")
            w("static const bool is_initialized = [] {")
            w.indent()
            w("const %s probe;" % mapped)
            w("const char *const start = reinterpret_cast<const char *>(&probe);")
            i = 0
            if not d.valuetype and d.base is not None and d.base.all_members():
                n_base = len(d.base.all_members())
                w("const DDS_UnsignedLong base = static_cast<DDS_UnsignedLong>(")
                w("    reinterpret_cast<const char *>(static_cast<const %s *>(&probe)) - start);" % qualified(d.base))
                w("const DDS_TypeCodeSampleAccessInfo *base_info = native_type_code<%s>::sample_access_info();"
                  % qualified(d.base))
                w("for (DDS_Long i = 0; i < %d; i++) %s_g_memberAccessInfos[i] = base + base_info->member_offsets[i];"
                  % (n_base, N))
                i = n_base
            for mem in d.members:
                w("%s_g_memberAccessInfos[%d] = static_cast<DDS_UnsignedLong>(" % (N, i))
                w("    reinterpret_cast<const char *>(&(probe.*(&%s::%s))) - start);" % (mapped, field_name(mem)))
                i += 1
            if d.valuetype and d.base is not None:
                # The interpreter reaches the inherited members through the base's own record: the
                # base sub-object must start the object (a type size of 0 makes the programs refuse).
                w("const bool base_first = reinterpret_cast<const char *>(static_cast<const %s *>(&probe)) == start;"
                  % qualified(d.base))
                w("%s_g_sampleAccessInfo.base = {DDS_TYPECODE_BINDING_CLASS, base_first ? "
                  "static_cast<DDS_UnsignedLong>(sizeof(%s)) : 0u, %d, %s_g_memberAccessInfos};" % (N, mapped, count, N))
            else:
                w("%s_g_sampleAccessInfo.base = {DDS_TYPECODE_BINDING_CLASS, sizeof(%s), %d, %s_g_memberAccessInfos};"
                  % (N, mapped, count, N))
            w.dedent()
        elif isinstance(d, m.Union):
            count = len(d.cases)
            w("static DDS_UnsignedLong %s_g_memberAccessInfos[%d];" % (N, count))
            w("static DDS_TypeCodeClassAccessInfo %s_g_sampleAccessInfo;" % N)
            w("// Branch positions are taken from a default object on the stack; the interpreter reads the")
            w("// discriminator at the object's start (a type size of 0 makes the programs refuse the type).")
            w("static const bool is_initialized = [] {")
            w.indent()
            w("const %s probe;" % mapped)
            w("const char *const start = reinterpret_cast<const char *>(&probe);")
            for i, c in enumerate(d.cases):
                w("%s_g_memberAccessInfos[%d] = static_cast<DDS_UnsignedLong>(" % (N, i))
                w("    reinterpret_cast<const char *>(&probe.m_u_.%s) - start);" % field_name(c.member))
            w("const bool discriminator_first = reinterpret_cast<const char *>(&probe.m_d_) == start;")
            w("%s_g_sampleAccessInfo.base = {DDS_TYPECODE_BINDING_CLASS, discriminator_first ? "
              "static_cast<DDS_UnsignedLong>(sizeof(%s)) : 0u, %d, %s_g_memberAccessInfos};" % (N, mapped, count, N))
            w.dedent()
        elif isinstance(d, m.Struct):
            w("static DDS_TypeCodeClassAccessInfo %s_g_sampleAccessInfo;" % N)
            w("static const bool is_initialized = [] {")
            w.indent()
            w("%s_g_sampleAccessInfo.base = {DDS_TYPECODE_BINDING_CLASS, sizeof(%s), 0, nullptr};" % (N, mapped))
            w.dedent()
        else:
            w("// Enumerations and alias tags: one entry, the value itself.")
            w("static const DDS_UnsignedLong %s_g_memberAccessInfos[1] = {0};" % N)
            w("static DDS_TypeCodeClassAccessInfo %s_g_sampleAccessInfo;" % N)
            w("static const bool is_initialized = [] {")
            w.indent()
            w("%s_g_sampleAccessInfo.base = {DDS_TYPECODE_BINDING_CLASS, sizeof(%s), 1, %s_g_memberAccessInfos};"
              % (N, mapped, N))
            w.dedent()
        w.indent()
        w("%s_g_sampleAccessInfo.access_option = DDS_BOOLEAN_TRUE;" % N)
        w("%s_g_sampleAccessInfo.member_accessor = &interpreter::get_aggregation_value_pointer<%s>;" % (N, mapped))
        w("return true;")
        w.dedent()
        w("}();")
        w("(void)is_initialized;")
        w("return &%s_g_sampleAccessInfo.base;" % N)
        w.dedent()
        w("}")
        w()
        w("const DDS_TypeCodeTypePluginInfo *native_type_code<%s>::type_plugin_info()" % K)
        w("{")
        w("    // The interpreter does all the work from its programs: no hooks.")
        w("    static const DDS_TypeCodeTypePluginInfo %s_g_typePlugin = {nullptr, nullptr};" % N)
        w("    return &%s_g_typePlugin;" % N)
        w("}")
        w()
        w("const DDS_TypeCode *native_type_code<%s>::get()" % K)
        w("{")
        w.indent()
        fills = []
        if isinstance(d, m.Enum):
            w("static DDS_TypeCodeMember %s_g_tc_members[%d] = {" % (N, len(d.enumerators)))
            for e in d.enumerators:
                w("    {.name = %s, .flags = DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, .visibility = DDS_PRIVATE_MEMBER,"
                  " .ordinal = %d}," % (c_string_literal(e.name), e.value))
            w("};")
            w("static DDS_TypeCode %s_g_tc = {" % N)
            w("    .kind = DDS_TK_ENUM | %s," % _EXT_FLAG[d.extensibility])
            w("    .name = %s," % c_string_literal(d.scoped_name))
            w("    .member_count = %d," % len(d.enumerators))
            w("    .members = %s_g_tc_members," % N)
            w("    .default_index = -1,")
            w("    .representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT,")
            w("    .default_value = {.kind = DDS_TK_ENUM, .u = {.int_value = %d}}};" % d.default.value)
        elif isinstance(d, m.Alias):
            target = self.anon_tc(w, "%s_g_tc" % N, d.type, fills)
            default = ""
            if self.kind(d.type) == "string":
                default = ", .default_value = {.kind = %s, .u = {.string_value = \"\"}}" % (
                    "DDS_TK_WSTRING" if d.type.resolved().wide else "DDS_TK_STRING")
            w("static DDS_TypeCode %s_g_tc = {" % N)
            w("    .kind = DDS_TK_ALIAS, .name = %s, .default_index = -1," % c_string_literal(d.scoped_name))
            w("    .representation_mask = DDS_DATA_REPRESENTATION_MASK_DEFAULT%s};" % default)
            fills.append("%s_g_tc.content_type = %s;" % (N, target))
        elif isinstance(d, m.Union):
            disc = self.anon_tc(w, "%s_g_tc__d" % N, d.discriminator, fills)
            types = [self.anon_tc(w, "%s_g_tc_%s" % (N, c.member.name), c.member.type, fills) for c in d.cases]
            for i, c in enumerate(d.cases):
                w("static const DDS_Long %s_g_tc_labels_%d[%d] = {%s};" % (
                    N, i, len(c.labels), ", ".join("%d" % x for x in c.labels)))
            w("static DDS_TypeCodeMember %s_g_tc_members[%d] = {" % (N, len(d.cases)))
            for i, c in enumerate(d.cases):
                w("    {.name = %s, .id = 0x%08X, .flags = DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, .visibility = "
                  "DDS_PUBLIC_MEMBER, .label_count = %d, .labels = %s_g_tc_labels_%d}," % (
                      c_string_literal(c.member.name), c.member.id, len(c.labels), N, i))
            w("};")
            self.aggregate_tc_record(w, d, "DDS_TK_UNION", len(d.cases))
            fills.append("%s_g_tc.content_type = %s;" % (N, disc))
            for i, expr in enumerate(types):
                fills.append("%s_g_tc_members[%d].type = %s;" % (N, i, expr))
        else:
            members = self.tc_members(d)
            types = [self.anon_tc(w, "%s_g_tc_%s" % (N, mem.name), mem.type, fills) for mem in members]
            w("static DDS_TypeCodeMember %s_g_tc_members[%d] = {" % (N, max(1, len(members))))
            for mem in members:
                flag = ("DDS_TYPECODE_KEY_MEMBER" if mem.key else
                        "DDS_TYPECODE_NONKEY_MEMBER" if mem.optional else "DDS_TYPECODE_NONKEY_REQUIRED_MEMBER")
                dv, lo, hi = member_annotation_values(mem)
                ann = "".join(", .%s = %s" % (f, v) for f, v in (("default_value", dv), ("min_value", lo),
                                                                   ("max_value", hi)) if v)
                w("    {.name = %s, .id = 0x%08X, .flags = %s, .visibility = DDS_PUBLIC_MEMBER%s}," % (
                    c_string_literal(mem.name), mem.id, flag, ann))
            w("};")
            self.aggregate_tc_record(w, d, "DDS_TK_VALUE" if d.valuetype else "DDS_TK_STRUCT", len(members))
            for i, expr in enumerate(types):
                fills.append("%s_g_tc_members[%d].type = %s;" % (N, i, expr))
            if d.valuetype and d.base is not None:
                fills.append("%s_g_tc.content_type = const_cast<DDS_TypeCode *>(native_type_code<%s>::get());"
                             % (N, qualified(d.base)))
        w("// Completed once, by the first caller; the others wait for it (thread-safe static).")
        w("static const bool is_initialized = [] {")
        w.indent()
        for f in fills:
            w(f)
        w("%s_g_tc.sample_access_info = sample_access_info();" % N)
        w("%s_g_tc.type_plugin_info = type_plugin_info();" % N)
        w("return true;")
        w.dedent()
        w("}();")
        w("(void)is_initialized;")
        w("return &%s_g_tc;" % N)
        w.dedent()
        w("}")
        w()


def generate(document, out_dir, options=()):
    files = CppBackend(document).generate()
    return write_files(files, out_dir)
