// Types defined in XML: `types` elements (modules, structures, value types, unions, enumerations,
// typedefs, constants) built into type codes with the type-code factory.
#include "xml_types_internal.h"

#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <vector>

#include "dom_internal.h"
#include "log.h"
#include "vesk/types/typecode.h"
#include "vesk/xml/qos_profile.h"
#include "vesk/xml/xml_types.h"

namespace qelxml {

// Builds type codes from the definitions inside one `types` element. build_scope walks the
// children in document order and hands each definition to a build function, which makes a type
// code and gives it to add_type to store here under its qualified name. References are resolved
// against what is already stored, so a type or constant must be defined before it is used. This
// state owns the named type codes until it is deleted, while anonymous ones live in Builder for
// the length of the build. The first failure is logged, ends the walk and discards the whole
// state.
struct TypesState {
    std::vector<std::pair<std::string, DDS_TypeCode *>> types; // in definition order, owned references
    std::map<std::string, std::string> constants;               // fully qualified name -> value text
    ~TypesState() {
        // Runs in definition order, so the reference to a base or member type is dropped before
        // those to the types built on it.
        for (auto &t : types) {
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), t.second, nullptr);
        }
    }
};

namespace {

// Lives for one call of build_types_state. Its destructor drops the anonymous types after the
// walk, so a named type built from them has to hold its own reference or copy by then.
struct Builder {
    TypesState *state = nullptr;
    DDS_TypeCodeFactory *factory = DDS_TypeCodeFactory_get_instance();
    std::vector<DDS_TypeCode *> temporaries; // anonymous string/sequence/array types
    ~Builder() {
        for (DDS_TypeCode *t : temporaries) {
            DDS_TypeCodeFactory_delete_tc(factory, t, nullptr);
        }
    }
};

// Gives null when the attribute is absent, which callers use to tell a missing attribute from an
// empty one.
const char *attr(const xmlNode *e, const char *name) {
    return QELXMLUTILSObject_getAttribute(to_object(e), name);
}

// The result is false in every case, so a caller can log and give up in one return statement. The
// element must not be null, since its name and position go into the message.
bool fail(const xmlNode *e, const std::string &message) {
    QELXML_LOG_ERROR("%s:%ld: <%s>: %s", file_of(e), line_of(e), reinterpret_cast<const char *>(e->name),
                     message.c_str());
    return false;
}

bool tag_is(const xmlNode *e, const char *tag) { return std::strcmp(reinterpret_cast<const char *>(e->name), tag) == 0; }

// The outermost scope is the empty string and adds no separator: "" and "A" give A, while A::B and
// "C" give A::B::C.
std::string join(const std::string &scope, const std::string &name) { return scope.empty() ? name : scope + "::" + name; }

// Finds a name from the scope outwards ("A::B" relative, "::A::B" absolute).
template <class Map, class Lookup>
auto resolve_scoped(const std::string &scope, const std::string &name, Lookup lookup) -> decltype(lookup(name)) {
    // An absolute name is looked up once, without its leading colons, and never falls back to an
    // enclosing scope.
    if (name.compare(0, 2, "::") == 0) {
        return lookup(name.substr(2));
    }
    // Drops one scope level per round: T used in A::B is tried as A::B::T, then A::T, then T. The
    // first hit wins, so an inner definition hides an outer one of the same name.
    std::string s = scope;
    while (true) {
        auto r = lookup(join(s, name));
        if (r) {
            return r;
        }
        // Tested after the lookup, so the outermost scope has had its turn before the search gives
        // up with a null result.
        if (s.empty()) {
            return r;
        }
        size_t cut = s.rfind("::");
        s = cut == std::string::npos ? std::string() : s.substr(0, cut);
    }
}

// The returned type code still belongs to the state, so callers must not delete it or pass it to
// keep. A type is stored only once it is complete, so a structure cannot find itself while its own
// members are being built.
DDS_TypeCode *find_type(Builder &b, const std::string &scope, const std::string &name) {
    return resolve_scoped<int>(scope, name, [&](const std::string &fqn) -> DDS_TypeCode * {
        for (auto &t : b.state->types) {
            if (t.first == fqn) {
                return t.second;
            }
        }
        return nullptr;
    });
}

// Yields the constant's text, not a number; integer_value evaluates it at each use.
const std::string *find_constant(Builder &b, const std::string &scope, const std::string &name) {
    return resolve_scoped<int>(scope, name, [&](const std::string &fqn) -> const std::string * {
        auto it = b.state->constants.find(fqn);
        return it == b.state->constants.end() ? nullptr : &it->second;
    });
}

// An integer attribute value: a number, a word of the XML helpers, or a constant's name.
bool integer_value(Builder &b, const std::string &scope, const xmlNode *e, const char *text, long long &out,
                   int depth = 0) {
    // The helper returns 0 both for a parsed zero and for a failure, so a local context is needed
    // for its error flag.
    DDS_XMLContext c = DDS_XMLContext_INITIALIZER;
    std::string t = text != nullptr ? text : "";
    // Only text that starts like a name is looked up as a constant; digits and signs go straight
    // to the helper. The lookup comes before the helper's words, so a constant with the same name
    // as a word takes precedence.
    if (!t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_' || t[0] == ':')) {
        const std::string *value = find_constant(b, scope, t);
        // A constant's value may be the name of another constant. The depth limit ends a cycle
        // such as A = B and B = A: after 16 steps the name itself reaches the helper, which
        // refuses it as no integer.
        if (value != nullptr && depth < 16) {
            return integer_value(b, scope, e, value->c_str(), out, depth + 1);
        }
    }
    DDS_Long v = DDS_XMLHelper_str_to_int(t.c_str(), &c);
    if (c.error) {
        return fail(e, "integer or constant expected, found \"" + t + "\"");
    }
    // Set only on success, and within the range of DDS_Long because the helper checked it, so the
    // later casts back to DDS_Long lose nothing.
    out = v;
    return true;
}

// Takes ownership of an anonymous type until the Builder goes. Null passes through unrecorded, so
// a factory call can be wrapped directly and its result tested afterwards.
DDS_TypeCode *keep(Builder &b, DDS_TypeCode *tc) {
    if (tc != nullptr) {
        b.temporaries.push_back(tc);
    }
    return tc;
}

// Type names are matched exactly, case included, and several spellings lead to one kind: short and
// int16 both give DDS_TK_SHORT. Returns null after logging when the name or its string bound is
// refused.
DDS_TypeCode *basic_type(Builder &b, const std::string &scope, const xmlNode *e, const std::string &type) {
    static const struct {
        const char *name;
        DDS_TCKind kind;
    } kinds[] = {
        {"boolean", DDS_TK_BOOLEAN},  {"char8", DDS_TK_CHAR},        {"char", DDS_TK_CHAR},
        {"wchar", DDS_TK_WCHAR},      {"char16", DDS_TK_WCHAR},      {"octet", DDS_TK_OCTET},
        {"byte", DDS_TK_OCTET},       {"int8", DDS_TK_INT8},         {"uint8", DDS_TK_UINT8},
        {"int16", DDS_TK_SHORT},      {"short", DDS_TK_SHORT},       {"uint16", DDS_TK_USHORT},
        {"unsignedShort", DDS_TK_USHORT}, {"int32", DDS_TK_LONG},    {"long", DDS_TK_LONG},
        {"uint32", DDS_TK_ULONG},     {"unsignedLong", DDS_TK_ULONG}, {"int64", DDS_TK_LONGLONG},
        {"longLong", DDS_TK_LONGLONG}, {"uint64", DDS_TK_ULONGLONG}, {"unsignedLongLong", DDS_TK_ULONGLONG},
        {"float32", DDS_TK_FLOAT},    {"float", DDS_TK_FLOAT},       {"float64", DDS_TK_DOUBLE},
        {"double", DDS_TK_DOUBLE},    {"float128", DDS_TK_LONGDOUBLE}, {"longDouble", DDS_TK_LONGDOUBLE},
    };
    for (const auto &k : kinds) {
        if (type == k.name) {
            // Not passed to keep, so the Builder does not delete the factory's primitive type
            // codes.
            return DDS_TypeCodeFactory_get_primitive_tc(b.factory, k.kind);
        }
    }
    if (type == "string" || type == "wstring") {
        const char *max = attr(e, "stringMaxLength");
        // This default stands when stringMaxLength is absent; an attribute that is present but
        // malformed is an error, not an unlimited string.
        long long bound = DDS_TYPECODE_BOUND_UNLIMITED;
        if (max != nullptr && !integer_value(b, scope, e, max, bound)) {
            return nullptr;
        }
        // A negative bound such as -1 is taken as unlimited; without this, the cast below would
        // turn it into some huge unsigned length.
        if (bound < 0) {
            bound = DDS_TYPECODE_BOUND_UNLIMITED;
        }
        DDS_UnsignedLong ub = static_cast<DDS_UnsignedLong>(bound);
        return keep(b, type == "string" ? DDS_TypeCodeFactory_create_string_tc(b.factory, ub, nullptr)
                                        : DDS_TypeCodeFactory_create_wstring_tc(b.factory, ub, nullptr));
    }
    fail(e, "unknown type \"" + type + "\"");
    return nullptr;
}

// The type of a member, discriminator or typedef: base type, then sequence, then array.
DDS_TypeCode *member_type(Builder &b, const std::string &scope, const xmlNode *e) {
    const char *type = attr(e, "type");
    if (type == nullptr) {
        fail(e, "attribute \"type\" missing");
        return nullptr;
    }
    // Each step below wraps the type made so far. With type int32, sequenceMaxLength 10 and
    // arrayDimensions "2,3", tc is first int32, then a sequence of at most 10 int32, then a 2 by 3
    // array of such sequences.
    DDS_TypeCode *tc = nullptr;
    if (std::strcmp(type, "nonBasic") == 0) {
        const char *name = attr(e, "nonBasicTypeName");
        if (name == nullptr) {
            fail(e, "attribute \"nonBasicTypeName\" missing");
            return nullptr;
        }
        // Searched from the scope of the using element outwards, among the types defined earlier
        // in the document.
        tc = find_type(b, scope, name);
        if (tc == nullptr) {
            fail(e, std::string("unknown type \"") + name + "\"");
            return nullptr;
        }
    } else {
        tc = basic_type(b, scope, e, type);
        if (tc == nullptr) {
            return nullptr;
        }
    }
    const char *seq = attr(e, "sequenceMaxLength");
    if (seq != nullptr) {
        long long bound = 0;
        if (!integer_value(b, scope, e, seq, bound)) {
            return nullptr;
        }
        // As with strings, a negative bound means unlimited; zero is passed on as it is.
        DDS_UnsignedLong ub = bound < 0 ? DDS_TYPECODE_BOUND_UNLIMITED : static_cast<DDS_UnsignedLong>(bound);
        // Overwriting tc loses nothing: the element type belongs to the state, the factory or the
        // temporaries.
        tc = keep(b, DDS_TypeCodeFactory_create_sequence_tc(b.factory, ub, tc, nullptr));
        if (tc == nullptr) {
            fail(e, "sequence type could not be made");
            return nullptr;
        }
    }
    const char *dims = attr(e, "arrayDimensions");
    if (dims != nullptr) {
        std::vector<DDS_UnsignedLong> dimensions;
        std::string s = dims;
        size_t i = 0;
        // The test includes s.size() so that an empty last part is still seen and refused. For "2,
        // 3" the parts start at 0 and 2, then i becomes 5 and the loop ends; for "2," the second
        // round starts at 2, finds an empty part and fails. An empty attribute fails in the same
        // way.
        while (i <= s.size()) {
            size_t comma = s.find(',', i);
            if (comma == std::string::npos) {
                comma = s.size();
            }
            std::string part = s.substr(i, comma - i);
            size_t bgn = part.find_first_not_of(" \t");
            size_t end = part.find_last_not_of(" \t");
            part = bgn == std::string::npos ? std::string() : part.substr(bgn, end - bgn + 1);
            long long d = 0;
            if (!integer_value(b, scope, e, part.c_str(), d)) {
                return nullptr;
            }
            // Unlike the bounds above, a dimension has no unlimited form, so negative values are
            // refused along with zero.
            if (d <= 0) {
                fail(e, "array dimension must be positive");
                return nullptr;
            }
            dimensions.push_back(static_cast<DDS_UnsignedLong>(d));
            i = comma + 1;
        }
        tc = keep(b, DDS_TypeCodeFactory_create_array_tc(b.factory, static_cast<DDS_UnsignedLong>(dimensions.size()),
                                                         dimensions.data(), tc, nullptr));
        if (tc == nullptr) {
            fail(e, "array type could not be made");
            return nullptr;
        }
    }
    return tc;
}

// The fallback applies only when the attribute is absent; an unknown word is an error and leaves
// out unset. Case is ignored, and appendable and extensible mean the same kind.
bool extensibility(const xmlNode *e, DDS_ExtensibilityKind &out, DDS_ExtensibilityKind fallback) {
    const char *ext = attr(e, "extensibility");
    if (ext == nullptr) {
        out = fallback;
        return true;
    }
    if (strcasecmp(ext, "final") == 0) {
        out = DDS_FINAL_EXTENSIBILITY;
    } else if (strcasecmp(ext, "appendable") == 0 || strcasecmp(ext, "extensible") == 0) {
        out = DDS_EXTENSIBLE_EXTENSIBILITY;
    } else if (strcasecmp(ext, "mutable") == 0) {
        out = DDS_MUTABLE_EXTENSIBILITY;
    } else {
        return fail(e, std::string("unknown extensibility \"") + ext + "\"");
    }
    return true;
}

// An absent attribute succeeds without touching out, so the caller's initial value is the default.
// That is how topLevel can default to true while nested, key and optional default to false.
bool boolean_attribute(const xmlNode *e, const char *name, bool &out) {
    const char *v = attr(e, name);
    if (v == nullptr) {
        return true;
    }
    DDS_Long b = DDS_XMLHelper_str_to_boolean(v, nullptr);
    if (b < 0) {
        return fail(e, std::string("attribute \"") + name + "\" must be a boolean");
    }
    out = b == 1;
    return true;
}

// Takes over tc whatever the result: it is either stored or, for a duplicate name, deleted here.
// Callers must therefore not delete or use it after the call, even when it returns false.
bool add_type(Builder &b, const xmlNode *e, const std::string &fqn, DDS_TypeCode *tc) {
    for (auto &t : b.state->types) {
        if (t.first == fqn) {
            DDS_TypeCodeFactory_delete_tc(b.factory, tc, nullptr);
            return fail(e, "type \"" + fqn + "\" defined twice");
        }
    }
    b.state->types.emplace_back(fqn, tc);
    return true;
}

// Never deletes tc, even on failure; that is left to the build function that made it.
bool type_flags(Builder &, const xmlNode *e, DDS_TypeCode *tc) {
    DDS_UnsignedLong flags = 0;
    bool nested = false;
    bool top_level = true;
    if (!boolean_attribute(e, "nested", nested) || !boolean_attribute(e, "topLevel", top_level)) {
        return false;
    }
    // Either spelling will do: nested="true" and topLevel="false" set the same flag, and one is
    // enough even if the other is at its default.
    if (nested || !top_level) {
        flags |= DDS_TYPECODE_NESTED;
    }
    const char *autoid = attr(e, "autoid");
    if (autoid != nullptr && strcasecmp(autoid, "hash") == 0) {
        // Only hash needs a flag; sequential is accepted and treated like an absent attribute.
        flags |= DDS_TYPECODE_AUTOID_HASH;
    } else if (autoid != nullptr && strcasecmp(autoid, "sequential") != 0) {
        return fail(e, std::string("unknown autoid \"") + autoid + "\"");
    }
    // The chain stops at the first true term: no flags means no call, a successful call ends it,
    // and otherwise fail logs and supplies the false.
    return flags == 0 || DDS_TypeCode_set_flags(tc, flags, nullptr) || fail(e, "flags could not be set");
}

// Adds the members in document order and skips other child elements without a message. After a
// failure tc may already hold some members, so the caller has to delete it.
bool add_members(Builder &b, const std::string &scope, const xmlNode *e, DDS_TypeCode *tc) {
    for (const xmlNode *m = e->children; m != nullptr; m = m->next) {
        if (!is_element(m) || !tag_is(m, "member")) {
            continue;
        }
        const char *name = attr(m, "name");
        if (name == nullptr) {
            return fail(m, "attribute \"name\" missing");
        }
        DDS_TypeCode *type = member_type(b, scope, m);
        if (type == nullptr) {
            return false;
        }
        bool key = false;
        bool optional = false;
        if (!boolean_attribute(m, "key", key) || !boolean_attribute(m, "optional", optional)) {
            return false;
        }
        // Without an id attribute this marker reaches the factory's type code in place of a
        // number.
        long long id = DDS_TYPECODE_MEMBER_ID_INVALID;
        const char *ids = attr(m, "id");
        if (ids != nullptr && !integer_value(b, scope, m, ids, id)) {
            return false;
        }
        // key is tested first, so a member marked both key and optional becomes a key member. A
        // member with neither mark is a required one.
        DDS_Octet flags = key ? DDS_TYPECODE_KEY_MEMBER
                              : (optional ? DDS_TYPECODE_NONKEY_MEMBER : DDS_TYPECODE_NONKEY_REQUIRED_MEMBER);
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        if (DDS_TypeCode_add_member(tc, name, static_cast<DDS_Long>(id), type, flags, &ex) < 0) {
            return fail(m, std::string("member \"") + name + "\" could not be added (exception " +
                               std::to_string(static_cast<int>(ex)) + ")");
        }
    }
    return true;
}

// Serves both struct and valuetype elements; the type is complete, with flags and members, before
// add_type makes it visible to later definitions.
bool build_struct(Builder &b, const std::string &scope, const xmlNode *e, bool value_type) {
    const char *name = attr(e, "name");
    if (name == nullptr) {
        return fail(e, "attribute \"name\" missing");
    }
    std::string fqn = join(scope, name);
    DDS_ExtensibilityKind ext;
    if (!extensibility(e, ext, DDS_EXTENSIBLE_EXTENSIBILITY)) {
        return false;
    }
    const char *base_name = attr(e, "baseType");
    DDS_TypeCode *base = nullptr;
    if (base_name != nullptr) {
        // The base is looked up from the enclosing scope, not from inside the new type, and must
        // have been defined already.
        base = find_type(b, scope, base_name);
        if (base == nullptr) {
            return fail(e, std::string("unknown base type \"") + base_name + "\"");
        }
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // Only the value type call takes a base, so a plain struct element with a baseType is built as
    // a value type too.
    DDS_TypeCode *tc = (value_type || base != nullptr)
                           ? DDS_TypeCodeFactory_create_value_tc(b.factory, fqn.c_str(), ext, base, &ex)
                           : DDS_TypeCodeFactory_create_struct_tc(b.factory, fqn.c_str(), ext, &ex);
    if (tc == nullptr) {
        return fail(e, "type \"" + fqn + "\" could not be made");
    }
    // Until add_type is reached nobody else owns tc, so a failure here has to free it.
    if (!type_flags(b, e, tc) || !add_members(b, scope, e, tc)) {
        DDS_TypeCodeFactory_delete_tc(b.factory, tc, nullptr);
        return false;
    }
    return add_type(b, e, fqn, tc);
}

bool build_enum(Builder &b, const std::string &scope, const xmlNode *e) {
    const char *name = attr(e, "name");
    if (name == nullptr) {
        return fail(e, "attribute \"name\" missing");
    }
    std::string fqn = join(scope, name);
    DDS_ExtensibilityKind ext;
    if (!extensibility(e, ext, DDS_EXTENSIBLE_EXTENSIBILITY)) {
        return false;
    }
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_enum_tc(b.factory, fqn.c_str(), ext, nullptr);
    if (tc == nullptr) {
        return fail(e, "type \"" + fqn + "\" could not be made");
    }
    // An enumerator without a value takes one more than its predecessor: for A, B with value 5,
    // and C, the values are 0, 5 and 6.
    long long next = 0;
    for (const xmlNode *m = e->children; m != nullptr; m = m->next) {
        if (!is_element(m) || !tag_is(m, "enumerator")) {
            continue;
        }
        const char *ename = attr(m, "name");
        const char *value = attr(m, "value");
        long long v = next;
        // v already holds the running number and is replaced only when a value is given. The order
        // matters: the name is tested before the type code is given it. Values may name constants,
        // but not earlier enumerators, as those are not stored among the constants.
        if (ename == nullptr || (value != nullptr && !integer_value(b, scope, m, value, v)) ||
            DDS_TypeCode_add_enumerator(tc, ename, static_cast<DDS_Long>(v), nullptr) < 0) {
            DDS_TypeCodeFactory_delete_tc(b.factory, tc, nullptr);
            return fail(m, "enumerator could not be added");
        }
        next = v + 1;
    }
    if (!type_flags(b, e, tc)) {
        DDS_TypeCodeFactory_delete_tc(b.factory, tc, nullptr);
        return false;
    }
    return add_type(b, e, fqn, tc);
}

// A union label: default, a number or constant, an enumerator, a character, a boolean.
bool label_value(Builder &b, const std::string &scope, const xmlNode *e, const DDS_TypeCode *disc,
                 const std::string &text, DDS_Long &out) {
    // The discriminator may be a typedef, so the aliases are resolved first; otherwise an
    // enumeration behind an alias would not take the branch below.
    const DDS_TypeCode *d = DDS_TypeCode_resolve_alias(disc);
    DDS_TCKind kind = DDS_TypeCode_kind(d, nullptr);
    if (kind == DDS_TK_ENUM) {
        // Only the part after the last "::" is looked up, so Color::RED is searched as RED; the
        // qualifier itself is not compared with the enumeration's name.
        std::string n = text;
        size_t cut = n.rfind("::");
        if (cut != std::string::npos) {
            n = n.substr(cut + 2);
        }
        // Failure is read from the exception code, because any number the call returns could be a
        // real enumerator value.
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_Long v = DDS_TypeCode_find_enumerator_ordinal(d, n.c_str(), &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) {
            return fail(e, "\"" + text + "\" is not an enumerator of the discriminator");
        }
        out = v;
        return true;
    }
    // Matches exactly one byte between single quotes, so 'a' gives 97. The cast keeps bytes above
    // 127 from becoming negative. Anything else, such as a plain 97, falls through to the integer
    // reading below.
    if ((kind == DDS_TK_CHAR || kind == DDS_TK_WCHAR) && text.size() == 3 && text[0] == '\'' && text[2] == '\'') {
        out = static_cast<unsigned char>(text[1]);
        return true;
    }
    if (kind == DDS_TK_BOOLEAN) {
        DDS_Long v = DDS_XMLHelper_str_to_boolean(text.c_str(), nullptr);
        if (v < 0) {
            return fail(e, "boolean label expected");
        }
        out = v;
        return true;
    }
    long long v = 0;
    if (!integer_value(b, scope, e, text.c_str(), v)) {
        return false;
    }
    out = static_cast<DDS_Long>(v);
    return true;
}

bool build_union(Builder &b, const std::string &scope, const xmlNode *e) {
    const char *name = attr(e, "name");
    if (name == nullptr) {
        return fail(e, "attribute \"name\" missing");
    }
    std::string fqn = join(scope, name);
    DDS_ExtensibilityKind ext;
    if (!extensibility(e, ext, DDS_EXTENSIBLE_EXTENSIBILITY)) {
        return false;
    }
    // The discriminator is found in a pass of its own, since the union type needs it at creation
    // and the cases need it to read their labels. It may therefore stand after the cases in the
    // document.
    const xmlNode *disc_element = nullptr;
    for (const xmlNode *c = e->children; c != nullptr; c = c->next) {
        if (is_element(c) && tag_is(c, "discriminator")) {
            disc_element = c;
            break;
        }
    }
    if (disc_element == nullptr) {
        return fail(e, "<discriminator> missing");
    }
    DDS_TypeCode *disc = member_type(b, scope, disc_element);
    if (disc == nullptr) {
        return false;
    }
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_union_tc(b.factory, fqn.c_str(), ext, disc, nullptr);
    if (tc == nullptr) {
        return fail(e, "type \"" + fqn + "\" could not be made");
    }
    for (const xmlNode *c = e->children; c != nullptr; c = c->next) {
        if (!is_element(c) || !tag_is(c, "case")) {
            continue;
        }
        // One case can carry several labels and be the default as well: caseDiscriminator values 1
        // and default give labels {1} and is_default true. The default alone leaves the labels
        // empty.
        std::vector<DDS_Long> labels;
        bool is_default = false;
        const xmlNode *member = nullptr;
        bool ok = true;
        for (const xmlNode *k = c->children; k != nullptr && ok; k = k->next) {
            if (!is_element(k)) {
                continue;
            }
            if (tag_is(k, "caseDiscriminator")) {
                const char *v = attr(k, "value");
                if (v == nullptr) {
                    ok = fail(k, "attribute \"value\" missing");
                } else if (std::strcmp(v, "default") == 0) {
                    is_default = true;
                } else {
                    DDS_Long label = 0;
                    ok = label_value(b, scope, k, disc, v, label);
                    labels.push_back(label);
                }
            } else if (tag_is(k, "member")) {
                member = k;
            }
        }
        const char *mname = member != nullptr ? attr(member, "name") : nullptr;
        // Stays null when a label failed, the member is missing or it has no name, so the single
        // null test further down covers all of these.
        DDS_TypeCode *mtype = ok && mname != nullptr ? member_type(b, scope, member) : nullptr;
        long long id = DDS_TYPECODE_MEMBER_ID_INVALID;
        const char *ids = member != nullptr ? attr(member, "id") : nullptr;
        if (ok && ids != nullptr && !integer_value(b, scope, member, ids, id)) {
            ok = false;
        }
        // The test short-circuits, so the member is added only when labels, type and id are all
        // good; otherwise the half-built union is freed here.
        if (!ok || mtype == nullptr ||
            DDS_TypeCode_add_union_member(tc, mname, static_cast<DDS_Long>(id), mtype,
                                          static_cast<DDS_Long>(labels.size()), labels.data(),
                                          is_default ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE, nullptr) < 0) {
            DDS_TypeCodeFactory_delete_tc(b.factory, tc, nullptr);
            return ok && mname == nullptr ? fail(c, "a case needs a <member> with a name") : fail(c, "case could not be added");
        }
    }
    if (!type_flags(b, e, tc)) {
        DDS_TypeCodeFactory_delete_tc(b.factory, tc, nullptr);
        return false;
    }
    return add_type(b, e, fqn, tc);
}

// Takes the same type attributes as a member, so a typedef can name a sequence or an array.
// Extensibility, nesting and autoid are not read for it.
bool build_typedef(Builder &b, const std::string &scope, const xmlNode *e) {
    const char *name = attr(e, "name");
    if (name == nullptr) {
        return fail(e, "attribute \"name\" missing");
    }
    std::string fqn = join(scope, name);
    DDS_TypeCode *target = member_type(b, scope, e);
    if (target == nullptr) {
        return false;
    }
    DDS_TypeCode *tc = DDS_TypeCodeFactory_create_alias_tc(b.factory, fqn.c_str(), target, nullptr);
    if (tc == nullptr) {
        return fail(e, "type \"" + fqn + "\" could not be made");
    }
    return add_type(b, e, fqn, tc);
}

// Modules recurse with a longer scope and leave no entry of their own; two modules of the same
// name simply add to the same prefix. Types stored before a failure stay in the state, which
// build_types_state then deletes.
bool build_scope(Builder &b, const std::string &scope, const xmlNode *e) {
    for (const xmlNode *c = e->children; c != nullptr; c = c->next) {
        if (!is_element(c)) {
            continue;
        }
        bool ok = true;
        if (tag_is(c, "module")) {
            const char *name = attr(c, "name");
            ok = name != nullptr ? build_scope(b, join(scope, name), c) : fail(c, "attribute \"name\" missing");
        } else if (tag_is(c, "struct")) {
            ok = build_struct(b, scope, c, false);
        } else if (tag_is(c, "valuetype")) {
            ok = build_struct(b, scope, c, true);
        } else if (tag_is(c, "union")) {
            ok = build_union(b, scope, c);
        } else if (tag_is(c, "enum")) {
            ok = build_enum(b, scope, c);
        } else if (tag_is(c, "typedef")) {
            ok = build_typedef(b, scope, c);
        } else if (tag_is(c, "const")) {
            const char *name = attr(c, "name");
            const char *value = attr(c, "value");
            if (name == nullptr || value == nullptr) {
                ok = fail(c, "attributes \"name\" and \"value\" needed");
            } else {
                // The text is stored unevaluated, so a malformed value is noticed only where an
                // integer is needed. A repeated name replaces the earlier value, whereas a
                // repeated type name is an error.
                b.state->constants[join(scope, name)] = value;
            }
        } else if (tag_is(c, "directive") || tag_is(c, "forward_dcl")) {
            // No effect on type codes.
        } else {
            ok = fail(c, "not supported inside <types>");
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

// The element must not be null. A non-null result belongs to the caller, who releases it with
// delete_types_state; an element without definitions gives an empty state, not null.
TypesState *build_types_state(xmlNodePtr types_element) {
    auto *state = new (std::nothrow) TypesState();
    if (state == nullptr) {
        QELXML_LOG_ERROR("out of memory for types");
        return nullptr;
    }
    Builder b;
    b.state = state;
    if (!build_scope(b, std::string(), types_element)) {
        // The Builder outlives the state here, which is harmless because its destructor uses only
        // the factory and its own temporaries.
        delete state;
        return nullptr;
    }
    return state;
}

// Also ends the life of every type code obtained through types_at or types_find, unless the holder
// has a reference of its own. Null is allowed.
void delete_types_state(TypesState *state) { delete state; }

DDS_Long types_count(const TypesState *state) {
    return state == nullptr ? 0 : static_cast<DDS_Long>(state->types.size());
}

// Indexes follow the order of definition. The type code stays owned by the state; a null state or
// an index out of range gives null.
DDS_TypeCode *types_at(const TypesState *state, DDS_Long index) {
    if (state == nullptr || index < 0 || static_cast<size_t>(index) >= state->types.size()) {
        return nullptr;
    }
    return state->types[static_cast<size_t>(index)].second;
}

// Needs the full name, since no enclosing scopes are searched here. A leading "::" is dropped,
// because stored names have none: ::A::B and A::B find the same type.
DDS_TypeCode *types_find(const TypesState *state, const char *name) {
    if (state == nullptr || name == nullptr) {
        return nullptr;
    }
    std::string n = name;
    if (n.compare(0, 2, "::") == 0) {
        n.erase(0, 2);
    }
    for (const auto &t : state->types) {
        if (t.first == n) {
            return t.second;
        }
    }
    return nullptr;
}

} // namespace qelxml
