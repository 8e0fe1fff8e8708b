// The DDS XML parser: object tree, extension classes, QoS libraries and profiles, QoS resolution,
// built-in profiles and the standard profile sources.
#include "vesk/xml/qos_profile.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "dom_internal.h"
#include "log.h"
#include "qos_fields.h"
#include "qos_internal.h"
#include "vesk/xml/xml_types.h"
#include "xml_types_internal.h"

// Turns XML documents into a tree of DDS_XMLObject and answers name, QoS and type look-ups on it.
// parse_document takes over a parsed document, validates it, lets build_element make objects below
// a given parent, and removes what it added if an element fails. Registered extension classes see
// their elements through callbacks; built-in objects keep a BuiltinState behind _impl. QoS values
// are checked at load, but base names are followed on demand by resolve and resolve_into. A table
// at the root keeps documents alive while their objects exist, and the default participant-factory
// QoS last noted is shared process-wide.
struct DDS_XMLExtensionClass {
    std::string tag;
    void *user_data = nullptr;
    DDS_XMLExtensionClass_OnStartTagFunction on_start_tag = nullptr;
    DDS_XMLExtensionClass_OnEndTagFunction on_end_tag = nullptr;
    DDS_XMLExtensionClass_OnNewFunction on_new = nullptr;
    DDS_XMLExtensionClass_OnDeleteFunction on_delete = nullptr;
};

// Holds the registered classes, which stay the caller's property, and a schema validator that the
// parser owns. Objects keep no pointer back to the parser; what they do keep is a pointer to their
// extension class.
struct DDS_XMLParser {
    std::vector<DDS_XMLExtensionClass *> classes;
    QELXMLUTILSValidator *qos_validator = nullptr;
    // Set before the first attempt to make the validator, so a failed attempt is not repeated for
    // the next document. True here with a null qos_validator means that libraries load without the
    // schema check.
    bool qos_validator_tried = false;
};

namespace qelxml {

// entity_library: a `domain_library`, `participant_library` or `domain_participant_library`, whose
// domains and participant definitions are elements below it (found by name from the object).
enum class ObjectKind { root, library, profile, qos, types, entity_library };

// Owns one libxml2 document. The root's table shares it through shared_ptr, so free_document runs
// when the last entry for that document goes.
struct DocumentHolder {
    xmlDocPtr doc;
    explicit DocumentHolder(xmlDocPtr d) : doc(d) {}
    ~DocumentHolder() { free_document(doc); }
    // A copy would free the same document a second time; sharing goes through the shared_ptr
    // instead.
    DocumentHolder(const DocumentHolder &) = delete;
    DocumentHolder &operator=(const DocumentHolder &) = delete;
};

// Private part of a built-in object, reached through _impl by state_of. The kind decides which
// fields count: qos_kind, record and resolving for a QoS object, types for a types object,
// documents for the root.
struct BuiltinState {
    ObjectKind kind = ObjectKind::root;
    QosKind qos_kind = QosKind::none;
    // Null until resolve first succeeds for this object. It comes from calloc, belongs to the
    // object and is finalized and freed in release_builtin; typed_qos hands out this very pointer.
    void *record = nullptr; // resolved QoS
    // True while resolve works on this object. Meeting it again in that state means that the base
    // names lead back to where they started.
    bool resolving = false;
    // root: for every object, the document its element belongs to; a document is freed with the
    // last object made from it.
    std::unordered_map<const DDS_XMLObject *, std::shared_ptr<DocumentHolder>> documents;
    TypesState *types = nullptr;      // types: the type codes made from the element
};

namespace {

// Null for a null object and for an object of an extension class, because only built-in objects
// are known to have a BuiltinState behind _impl. The cast relies on new_builtin having set _impl
// in objects without a class.
BuiltinState *state_of(const DDS_XMLObject *o) {
    return o != nullptr && o->extensionClass == nullptr ? static_cast<BuiltinState *>(o->_impl) : nullptr;
}

bool is_kind(const DDS_XMLObject *o, ObjectKind kind) {
    BuiltinState *s = state_of(o);
    return s != nullptr && s->kind == kind;
}

// Null when the object is null, has no element (the root made by parse_document has none) or lacks
// the attribute, so callers test just the result.
const char *attribute(const DDS_XMLObject *o, const char *name) {
    return o != nullptr && o->element != nullptr ? QELXMLUTILSObject_getAttribute(o->element, name) : nullptr;
}

// Climbs the parent links; an object without a parent is its own root, and null stays null. Takes
// const but returns a mutable object, since look-ups on const trees give out mutable objects.
DDS_XMLObject *root_of(const DDS_XMLObject *o) {
    DDS_XMLObject *r = const_cast<DDS_XMLObject *>(o);
    while (r != nullptr && r->parent != nullptr) {
        r = r->parent;
    }
    return r;
}

// Makes a built-in object and appends it to the children of `parent`. The link is the last step of
// DDS_XMLObject_initialize, so after a failure no parent points to the object and it can simply be
// deleted.
DDS_XMLObject *new_builtin(DDS_XMLObject *parent, const char *tag, const char *name, ObjectKind kind) {
    auto *o = new (std::nothrow) DDS_XMLObject();
    auto *s = new (std::nothrow) BuiltinState();
    if (o == nullptr || s == nullptr) {
        delete o;
        delete s;
        QELXML_LOG_ERROR("out of memory for <%s>", tag);
        return nullptr;
    }
    std::memset(static_cast<void *>(o), 0, sizeof *o);
    s->kind = kind;
    // Set before DDS_XMLObject_initialize, which clears the structure but saves and restores
    // _impl.
    o->_impl = s;
    if (!DDS_XMLObject_initialize(o, parent, tag, name)) {
        delete s;
        delete o;
        return nullptr;
    }
    return o;
}

// Frees one built-in object that has no children left. The state goes first, because qos_kind is
// needed to finalize the record; DDS_XMLObject_finalize then unlinks the object from its parent
// and frees its strings before the memory goes.
void release_builtin(DDS_XMLObject *o) {
    BuiltinState *s = state_of(o);
    if (s != nullptr) {
        if (s->record != nullptr) {
            qos_record_finalize(s->qos_kind, s->record);
            std::free(s->record);
        }
        delete_types_state(s->types);
        delete s; // drops the root's documents after every object went

    }
    o->_impl = nullptr;
    DDS_XMLObject_finalize(o);
    delete o;
}

// Frees an object and all below it, children first. The child loop ends only because freeing a
// child unlinks it and so moves lastChild; an extension class's on_delete therefore has to unlink
// its object too, normally through DDS_XMLObject_finalize.
void free_object(DDS_XMLObject *o) {
    if (o == nullptr) {
        return;
    }
    while (o->lastChild != nullptr) {
        free_object(o->lastChild);
    }
    // The root is looked up while the parent link still exists. For the root itself there is
    // nothing to look up: its children have already taken their entries out of the table.
    DDS_XMLObject *root = o->parent != nullptr ? root_of(o) : nullptr;
    std::shared_ptr<DocumentHolder> holder; // keeps the element alive until the object went
    BuiltinState *rs = root != nullptr ? state_of(root) : nullptr;
    if (rs != nullptr && rs->kind == ObjectKind::root) {
        auto it = rs->documents.find(o);
        if (it != rs->documents.end()) {
            // Moving the holder out and erasing the entry keeps a stale address from matching a
            // later object at the same place. If this was the last user, the document is freed
            // when `holder` goes out of scope, after the object's own release.
            holder = std::move(it->second);
            rs->documents.erase(it);
        }
    }
    // The class is read through the object, not through the parser, so a class must outlive the
    // objects made with it, even after it was unregistered.
    if (o->extensionClass != nullptr) {
        const DDS_XMLExtensionClass *cls = o->extensionClass;
        if (cls->on_delete != nullptr) {
            cls->on_delete(o); // unlinks and releases the record
        } else {
            DDS_XMLObject_finalize(o);
        }
        return;
    }
    release_builtin(o);
}

// Records, for the objects below `o` made from `doc`, that they need it.
void hold_document(BuiltinState *rs, DDS_XMLObject *o, const std::shared_ptr<DocumentHolder> &holder) {
    // Visits the whole subtree. Entries that exist already are left as they are, so an object
    // stays tied to the document it was first recorded with.
    for (DDS_XMLObject *c = o->firstChild; c != nullptr; c = c->nextSibling) {
        if (rs->documents.find(c) == rs->documents.end()) {
            rs->documents.emplace(c, holder);
        }
        hold_document(rs, c, holder);
    }
}

// ---- building ----

struct Build {
    // State of one build run, passed by reference through the recursion: the parser supplies the
    // classes, and the context is the one that all callbacks of the run see.
    DDS_XMLParser *parser;
    DDS_XMLContext context;
};

// Compares whole tags, case included. At most one class can match, since registration refuses a
// second class for a tag.
DDS_XMLExtensionClass *class_for(DDS_XMLParser *p, const char *tag) {
    for (DDS_XMLExtensionClass *c : p->classes) {
        if (c->tag == tag) {
            return c;
        }
    }
    return nullptr;
}

// Gives the attributes as name, value, name, value and a closing null: id="3" kind="x" becomes id,
// 3, kind, x, null. The pointers lead into `storage`, so they hold only until it is changed or
// destroyed.
std::vector<const char *> attribute_array(const xmlNode *e, std::vector<std::string> &storage) {
    storage.clear();
    for (xmlAttrPtr a = e->properties; a != nullptr; a = a->next) {
        storage.push_back(reinterpret_cast<const char *>(a->name));
        std::string v;
        // libxml2 may keep one value as several text nodes, so the pieces are joined. An attribute
        // with no content gives an empty string, not a missing entry, which keeps the pairs
        // aligned.
        for (xmlNodePtr t = a->children; t != nullptr; t = t->next) {
            if (t->content != nullptr) {
                v += reinterpret_cast<const char *>(t->content);
            }
        }
        storage.push_back(v);
    }
    // The pointers are taken only after `storage` is complete. A push_back can move the strings,
    // and the text of a short string moves along with it.
    std::vector<const char *> out;
    for (const std::string &s : storage) {
        out.push_back(s.c_str());
    }
    out.push_back(nullptr);
    return out;
}

// The tags that make built-in objects even inside an extension object. The entity libraries are
// not among them, so there they go to the class's tag handlers unless a class is registered for
// them.
bool is_builtin_tag(const char *tag) {
    return std::strcmp(tag, "qos_library") == 0 || std::strcmp(tag, "qos_profile") == 0 ||
           std::strcmp(tag, "types") == 0 || qos_kind_of_tag(tag) != QosKind::none;
}

// Ties an object to its source. The element is borrowed from the document, which is why the root's
// table has to keep that document alive as long as the object.
void set_origin(DDS_XMLObject *o, xmlNodePtr e) {
    o->element = to_object(e);
    o->lineNumber = static_cast<DDS_Long>(line_of(e));
    o->filePath = intern(file_of(e));
}

bool build_element(Build &b, xmlNodePtr e, DDS_XMLObject *parent);

// Builds the element children in document order below `parent` and stops at the first failure.
// Objects made up to then stay linked; the function that started the run removes them.
bool build_children(Build &b, xmlNodePtr e, DDS_XMLObject *parent) {
    for (xmlNodePtr c = e->children; c != nullptr; c = c->next) {
        if (is_element(c) && !build_element(b, c, parent)) {
            return false;
        }
    }
    return true;
}

// Inside an extension object: class elements make objects, other elements go to its handlers.
bool dispatch_children(Build &b, xmlNodePtr e, DDS_XMLObject *object) {
    // Calls itself for plain elements with the same object, so the handlers see start tags and end
    // tags nested as in the document, at whatever depth.
    const DDS_XMLExtensionClass *cls = object->extensionClass;
    std::vector<std::string> storage;
    for (xmlNodePtr c = e->children; c != nullptr; c = c->next) {
        if (!is_element(c)) {
            continue;
        }
        const char *tag = reinterpret_cast<const char *>(c->name);
        // Such an element becomes a child object and the enclosing class's handlers are not called
        // for it, neither for its tag nor for what is below it.
        if (class_for(b.parser, tag) != nullptr || is_builtin_tag(tag)) {
            if (!build_element(b, c, object)) {
                return false;
            }
            continue;
        }
        // The line is set before each callback, here and after the children, because nested
        // elements overwrite it in the shared context.
        b.context.currentLine = static_cast<DDS_Long>(line_of(c));
        if (cls->on_start_tag != nullptr) {
            std::vector<const char *> attrs = attribute_array(c, storage);
            cls->on_start_tag(object, tag, attrs.data(), &b.context);
            // A handler reports failure through context.error. It is checked right after the call
            // and ends the whole run, so it never has to be cleared.
            if (b.context.error) {
                QELXML_LOG_ERROR("%s:%ld: <%s> rejected by <%s>", file_of(c), line_of(c), tag, cls->tag.c_str());
                return false;
            }
        }
        if (!dispatch_children(b, c, object)) {
            return false;
        }
        b.context.currentLine = static_cast<DDS_Long>(line_of(c));
        if (cls->on_end_tag != nullptr) {
            // The text is passed only with the end tag, after the children were dispatched. The
            // pointer is good for the duration of the call.
            std::string text = element_text(c);
            cls->on_end_tag(object, tag, text.c_str(), &b.context);
            if (b.context.error) {
                QELXML_LOG_ERROR("%s:%ld: <%s> rejected by <%s>", file_of(c), line_of(c), tag, cls->tag.c_str());
                return false;
            }
        }
    }
    return true;
}

// Makes the object of a registered class: on_new gets the attributes, the handlers get what is
// inside, and on_end_tag is called last for the element itself. on_start_tag is not called for
// that element, since on_new takes its place.
bool build_extension(Build &b, DDS_XMLExtensionClass *cls, xmlNodePtr e, DDS_XMLObject *parent) {
    std::vector<std::string> storage;
    std::vector<const char *> attrs = attribute_array(e, storage);
    b.context.currentLine = static_cast<DDS_Long>(line_of(e));
    if (cls->on_new == nullptr) {
        QELXML_LOG_ERROR("extension class <%s> has no create function", cls->tag.c_str());
        return false;
    }
    DDS_XMLObject *o = cls->on_new(cls, parent, attrs.data(), &b.context);
    if (o == nullptr || b.context.error) {
        QELXML_LOG_ERROR("%s:%ld: <%s> could not be created", file_of(e), line_of(e), cls->tag.c_str());
        if (o != nullptr) {
            // free_object picks the way to free by this field. Without it the object would be
            // taken for a built-in one and its _impl read as a BuiltinState.
            o->extensionClass = cls;
            free_object(o);
        }
        return false;
    }
    // Needed before dispatch_children, which finds the handlers through the object.
    o->extensionClass = cls;
    // on_new may link the object itself by passing `parent` to DDS_XMLObject_initialize. Linking a
    // second time would corrupt the sibling list and the child count, hence the test.
    if (o->parent == nullptr && parent != nullptr) {
        // The class did not link the object: link it here.
        o->parent = parent;
        o->prevSibling = parent->lastChild;
        if (parent->lastChild != nullptr) {
            parent->lastChild->nextSibling = o;
        } else {
            parent->firstChild = o;
        }
        parent->lastChild = o;
        ++parent->childCount;
    }
    set_origin(o, e);
    // From here on a failure just returns: the object is linked, so the removal of the new objects
    // by the caller of the run also reaches it.
    if (!dispatch_children(b, e, o)) {
        return false;
    }
    if (cls->on_end_tag != nullptr) {
        std::string text = element_text(e);
        b.context.currentLine = static_cast<DDS_Long>(line_of(e));
        cls->on_end_tag(o, cls->tag.c_str(), text.c_str(), &b.context);
        if (b.context.error) {
            QELXML_LOG_ERROR("%s:%ld: <%s> rejected", file_of(e), line_of(e), cls->tag.c_str());
            return false;
        }
    }
    return true;
}

// Makes a QoS object and checks its values, but does not follow its base names. A base can thus
// come from a document that is loaded later; a name that leads nowhere is reported when the QoS is
// resolved.
bool build_qos(xmlNodePtr e, DDS_XMLObject *parent, QosKind kind) {
    const char *name = QELXMLUTILSObject_getAttribute(to_object(e), "name");
    DDS_XMLObject *o = new_builtin(parent, reinterpret_cast<const char *>(e->name), name, ObjectKind::qos);
    if (o == nullptr) {
        return false;
    }
    state_of(o)->qos_kind = kind;
    set_origin(o, e);
    // Values are checked now, on a scratch record, so that a bad document fails to load.
    std::vector<char> scratch(qos_record_size(kind), 0);
    if (!qos_record_initialize(kind, scratch.data())) {
        return false;
    }
    bool ok = apply_qos_element(kind, scratch.data(), e);
    qos_record_finalize(kind, scratch.data());
    return ok;
}

// Decides what an element becomes. Registered classes are asked first, so a class can take over a
// built-in tag; then come the QoS tags, libraries and profiles, types and entity libraries.
// Objects are linked before their content is built, and a false result leaves them to the caller
// of the run to remove.
bool build_element(Build &b, xmlNodePtr e, DDS_XMLObject *parent) {
    const char *tag = reinterpret_cast<const char *>(e->name);
    DDS_XMLExtensionClass *cls = class_for(b.parser, tag);
    if (cls != nullptr) {
        return build_extension(b, cls, e, parent);
    }
    QosKind qk = qos_kind_of_tag(tag);
    if (qk != QosKind::none) {
        return build_qos(e, parent, qk);
    }
    const char *name = QELXMLUTILSObject_getAttribute(to_object(e), "name");
    if (std::strcmp(tag, "qos_library") == 0 || std::strcmp(tag, "qos_profile") == 0) {
        if (name == nullptr || *name == '\0') {
            QELXML_LOG_ERROR("%s:%ld: <%s> needs a name", file_of(e), line_of(e), tag);
            return false;
        }
        // `parent` is the nearest object, not the parent element. A profile inside an element of
        // no class therefore still counts as being in the library around that element.
        if (std::strcmp(tag, "qos_profile") == 0 && !is_kind(parent, ObjectKind::library)) {
            QELXML_LOG_ERROR("%s:%ld: <qos_profile> \"%s\" outside a <qos_library>", file_of(e), line_of(e), name);
            return false;
        }
        DDS_XMLObject *o = new_builtin(parent, tag, name,
                                       tag[4] == 'l' ? ObjectKind::library : ObjectKind::profile);
        if (o == nullptr) {
            return false;
        }
        set_origin(o, e);
        for (xmlNodePtr c = e->children; c != nullptr; c = c->next) {
            if (!is_element(c)) {
                continue;
            }
            const char *ctag = reinterpret_cast<const char *>(c->name);
            // Skipped in profiles only, where profile_bases reads the element later through the
            // profile's own element.
            if (std::strcmp(ctag, "base_name") == 0 && is_kind(o, ObjectKind::profile)) {
                continue; // read at resolution
            }
            if (!build_element(b, c, o)) {
                return false;
            }
        }
        return true;
    }
    if (std::strcmp(tag, "types") == 0) {
        DDS_XMLObject *o = new_builtin(parent, tag, name, ObjectKind::types);
        if (o == nullptr) {
            return false;
        }
        set_origin(o, e);
        // The type codes are made while loading, so a types element that does not build makes the
        // whole document fail.
        state_of(o)->types = build_types_state(e);
        return state_of(o)->types != nullptr;
    }
    if (std::strcmp(tag, "domain_library") == 0 || std::strcmp(tag, "participant_library") == 0 ||
        std::strcmp(tag, "domain_participant_library") == 0) {
        if (name == nullptr || *name == '\0') {
            QELXML_LOG_ERROR("%s:%ld: <%s> needs a name", file_of(e), line_of(e), tag);
            return false;
        }
        // Without a name the entity library could not be reached by a qualified look-up, as
        // unnamed objects are passed over by lookup_from.
        DDS_XMLObject *o = new_builtin(parent, tag, name, ObjectKind::entity_library);
        if (o == nullptr) {
            return false;
        }
        set_origin(o, e);
        return build_children(b, e, o); // QoS elements of its definitions become its objects
    }
    // Elements of no class are looked through.
    return build_children(b, e, parent);
}

// ---- look-up ----

bool split_name(const char *name, std::vector<std::string> &parts) {
    // Splits at double colons, with quotes around parts that contain them: Lib::"a::b"::c gives
    // Lib, a::b and c, and one leading :: is dropped. Dots and single colons are ordinary
    // characters. An empty name or part, an unclosed quote, a trailing :: or text right after a
    // closing quote gives false, and `parts` may then hold the pieces read before.
    std::string s(name);
    if (s.compare(0, 2, "::") == 0) {
        s.erase(0, 2);
    }
    size_t i = 0;
    while (i < s.size()) {
        std::string part;
        if (s[i] == '"') {
            size_t close = s.find('"', i + 1);
            if (close == std::string::npos) {
                return false;
            }
            part = s.substr(i + 1, close - i - 1);
            // The position is now just behind the closing quote, where only the end of the name or
            // another separator is accepted.
            i = close + 1;
        } else {
            size_t sep = s.find("::", i);
            if (sep == std::string::npos) {
                sep = s.size();
            }
            part = s.substr(i, sep - i);
            i = sep;
        }
        if (part.empty()) {
            return false;
        }
        parts.push_back(part);
        if (i < s.size()) {
            if (s.compare(i, 2, "::") != 0) {
                return false;
            }
            i += 2;
            if (i == s.size()) {
                return false;
            }
        }
    }
    return !parts.empty();
}

// Later objects first, so that a later definition of a name wins; unnamed objects are looked
// through.
DDS_XMLObject *lookup_from(const DDS_XMLObject *o, const std::vector<std::string> &parts, size_t i) {
    // Requires i to be below parts.size(), which split_name ensures by refusing names without
    // parts. The search goes backwards over the children at each level.
    for (DDS_XMLObject *c = o->lastChild; c != nullptr; c = c->prevSibling) {
        if (c->name == nullptr) {
            if (is_kind(c, ObjectKind::qos)) {
                continue;
            }
            // The index stays the same, because an object without a name uses up no part of the
            // path.
            DDS_XMLObject *r = lookup_from(c, parts, i);
            if (r != nullptr) {
                return r;
            }
            continue;
        }
        if (parts[i] != c->name) {
            continue;
        }
        if (i + 1 == parts.size()) {
            return c;
        }
        // A failure below one match does not end the search. If two libraries are named L and only
        // the earlier one has B, L::B first fails in the later library and is then found in the
        // earlier one.
        DDS_XMLObject *r = lookup_from(c, parts, i + 1);
        if (r != nullptr) {
            return r;
        }
    }
    return nullptr;
}

// ---- QoS resolution ----

const int kMaxInheritanceDepth = 64;

bool resolve_into(DDS_XMLObject *target, QosKind kind, const char *topic, void *out, int depth);
bool apply_chain(DDS_XMLObject *target, QosKind kind, const char *topic, void *out, int depth);

// The nearest QoS library at or above `o`, or null. An object in an entity library outside any QoS
// library has none, so its simple base names are searched from the root only.
DDS_XMLObject *library_of(DDS_XMLObject *o) {
    for (DDS_XMLObject *p = o; p != nullptr; p = p->parent) {
        if (is_kind(p, ObjectKind::library)) {
            return p;
        }
    }
    return nullptr;
}

// A base name: "library::profile", or a name in the library of `from`.
DDS_XMLObject *find_base(DDS_XMLObject *from, const char *name) {
    // Runs at resolution time, so it sees the documents loaded up to then. Null means that the
    // name is malformed, unknown or leads back to `from` itself.
    std::vector<std::string> parts;
    if (!split_name(name, parts)) {
        return nullptr;
    }
    if (parts.size() == 1) {
        DDS_XMLObject *lib = library_of(from);
        if (lib != nullptr) {
            // Every library of that name, the later ones first.
            for (DDS_XMLObject *l = root_of(from)->lastChild; l != nullptr; l = l->prevSibling) {
                if (is_kind(l, ObjectKind::library) && l->name != nullptr && std::strcmp(l->name, lib->name) == 0) {
                    DDS_XMLObject *r = lookup_from(l, parts, 0);
                    // Passing over `from` lets a profile extend an earlier one of its own name. If
                    // P in the later library L has the base name P, the later L yields P itself
                    // and is skipped, and the earlier L supplies the base.
                    if (r != nullptr && r != from) {
                        return r;
                    }
                }
            }
        }
    }
    // Qualified names, and simple names not found in the libraries above, are searched in the
    // whole tree.
    DDS_XMLObject *r = lookup_from(root_of(from), parts, 0);
    return r == from ? nullptr : r;
}

// Lists the base names in the order in which they apply: the attribute first, then the entries of
// the base_name element. The attribute A with entries B and C gives A, B, C, so a setting in C
// wins over one in B.
std::vector<std::string> profile_bases(const DDS_XMLObject *profile) {
    std::vector<std::string> bases;
    const char *attr = attribute(profile, "base_name");
    if (attr != nullptr && *attr != '\0') {
        bases.push_back(attr);
    }
    QELXMLUTILSObject *list = QELXMLUTILSObject_getFirstChildWithTag(profile->element, "base_name");
    for (QELXMLUTILSObject *e = QELXMLUTILSObject_getFirstChildWithTag(list, "element"); e != nullptr;
         e = QELXMLUTILSObject_getNextSiblingWithTag(e, "element")) {
        std::string t = element_text(to_node(e));
        // White space around an entry is dropped, so names may stand on lines of their own; an
        // entry of blanks alone is ignored.
        size_t b = t.find_first_not_of(" \t\r\n");
        size_t en = t.find_last_not_of(" \t\r\n");
        if (b != std::string::npos) {
            bases.push_back(t.substr(b, en - b + 1));
        }
    }
    return bases;
}

// Logs and returns false in every case, so that callers can use it directly as the failed result
// of an expression.
bool unknown_base(const DDS_XMLObject *from, const std::string &name) {
    QELXML_LOG_ERROR("%s:%d: <%s>%s%s: unknown base name \"%s\"", from->filePath != nullptr ? from->filePath : "",
                     from->lineNumber, from->tagName, from->name != nullptr ? " " : "",
                     from->name != nullptr ? from->name : "", name.c_str());
    return false;
}

// The QoS element of `kind` in a profile for a topic: the first whose topic_filter matches,
// else the first without filter.
DDS_XMLObject *select_qos(const DDS_XMLObject *profile, QosKind kind, const char *topic) {
    // The filter is a shell pattern matched against the topic name. With a null topic, filtered
    // elements never match and only an unfiltered one can be chosen. For the filters A*, none and
    // *, topic Ab takes the first, topic Xy takes the third, and a null topic takes the second.
    DDS_XMLObject *unfiltered = nullptr;
    for (DDS_XMLObject *c = profile->firstChild; c != nullptr; c = c->nextSibling) {
        BuiltinState *s = state_of(c);
        if (s == nullptr || s->kind != ObjectKind::qos || s->qos_kind != kind) {
            continue;
        }
        const char *filter = attribute(c, "topic_filter");
        if (filter == nullptr || *filter == '\0') {
            if (unfiltered == nullptr) {
                unfiltered = c;
            }
            continue;
        }
        if (topic != nullptr && fnmatch(filter, topic, 0) == 0) {
            return c;
        }
    }
    return unfiltered;
}

// Applies the bases of a profile onto `out`: the first resolved, the others' settings on top.
bool apply_profile_bases(DDS_XMLObject *profile, QosKind kind, const char *topic, void *out, int depth, bool first_resolved) {
    // For bases A and B, the full result of A including defaults goes into `out`, then only what B
    // and its own bases set. Fields that B leaves alone keep the values of A; resolving B as well
    // would overwrite them with defaults. With first_resolved false, A too adds only its settings,
    // so that values already in `out` survive.
    std::vector<std::string> bases = profile_bases(profile);
    for (size_t i = 0; i < bases.size(); ++i) {
        DDS_XMLObject *base = find_base(profile, bases[i].c_str());
        if (base == nullptr) {
            // One missing base fails the whole resolution rather than giving a QoS without its
            // settings.
            return unknown_base(profile, bases[i]);
        }
        bool ok = (i == 0 && first_resolved) ? resolve_into(base, kind, topic, out, depth + 1)
                                             : apply_chain(base, kind, topic, out, depth + 1);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The resolved QoS of a QoS object, kept in the object.
void *resolve(DDS_XMLObject *q, int depth) {
    // Computes the result once and keeps it: defaults first, then the bases, then the element's
    // own settings on top. Later calls return the same record, which lives as long as the object.
    // A failure is not remembered, so a later call tries again, perhaps after the missing base was
    // loaded.
    BuiltinState *s = state_of(q);
    if (s == nullptr || s->kind != ObjectKind::qos) {
        return nullptr;
    }
    if (s->record != nullptr) {
        return s->record;
    }
    if (s->resolving || depth > kMaxInheritanceDepth) {
        QELXML_LOG_ERROR("%s:%d: <%s>: base_name inheritance loops", q->filePath, q->lineNumber, q->tagName);
        return nullptr;
    }
    s->resolving = true;
    void *record = std::calloc(1, qos_record_size(s->qos_kind));
    bool ok = record != nullptr && qos_record_initialize(s->qos_kind, record);
    // The filter pattern itself stands in for a topic name when elements of the bases are chosen.
    // A filter of Ab* here matches a base element with the filter A* or Ab*, but not one with the
    // filter Abc.
    const char *topic = attribute(q, "topic_filter");
    const char *base = attribute(q, "base_name");
    // A base name on the element replaces the bases of the enclosing profile; the two are not
    // combined. With neither, the element's settings go straight onto the defaults.
    if (ok && base != nullptr && *base != '\0') {
        DDS_XMLObject *target = find_base(q, base);
        ok = target != nullptr ? resolve_into(target, s->qos_kind, topic, record, depth + 1) : unknown_base(q, base);
    } else if (ok && is_kind(q->parent, ObjectKind::profile)) {
        ok = apply_profile_bases(q->parent, s->qos_kind, topic, record, depth, true);
    }
    ok = ok && apply_qos_element(s->qos_kind, record, to_node(q->element));
    // Cleared on success and on failure alike; left set, it would make the next call report a
    // loop.
    s->resolving = false;
    // The record is stored only when complete, so a half-filled one is never handed out.
    if (!ok) {
        if (record != nullptr) {
            qos_record_finalize(s->qos_kind, record);
            std::free(record);
        }
        return nullptr;
    }
    s->record = record;
    return record;
}

// Replaces the content of `out` by the full QoS of a profile or QoS element for a topic. `out`
// must be an initialized record: it may be copied over or finalized here, and where a profile has
// neither an element of the kind nor a base, it stays as the caller set it up.
bool resolve_into(DDS_XMLObject *target, QosKind kind, const char *topic, void *out, int depth) {
    if (depth > kMaxInheritanceDepth) {
        QELXML_LOG_ERROR("%s:%d: base_name inheritance loops", target->filePath, target->lineNumber);
        return false;
    }
    if (is_kind(target, ObjectKind::qos)) {
        // The record types differ by kind, so applying or copying across kinds is refused before
        // `out` is touched.
        if (state_of(target)->qos_kind != kind) {
            QELXML_LOG_ERROR("%s:%d: <%s> cannot be the base of a %s", target->filePath, target->lineNumber,
                             target->tagName, qos_kind_name(kind));
            return false;
        }
        const char *filter = attribute(target, "topic_filter");
        // In these two cases the answer does not depend on the topic asked for: there is none, or
        // the element's own filter is what resolve uses. The record kept in the object can be
        // copied.
        if (topic == nullptr || (filter != nullptr && *filter != '\0')) {
            void *src = resolve(target, depth + 1);
            return src != nullptr && qos_record_copy(kind, out, src);
        }
        // An element without filter asked for one topic: its bases are chosen for that topic, so
        // the result is computed here rather than taken from the object.
        qos_record_finalize(kind, out);
        if (!qos_record_initialize(kind, out)) {
            return false;
        }
        const char *base = attribute(target, "base_name");
        bool ok;
        if (base != nullptr && *base != '\0') {
            DDS_XMLObject *b = find_base(target, base);
            ok = b != nullptr ? resolve_into(b, kind, topic, out, depth + 1) : unknown_base(target, base);
        } else {
            // An element directly below a library or another object has no profile bases, which
            // counts as success.
            ok = !is_kind(target->parent, ObjectKind::profile) ||
                 apply_profile_bases(target->parent, kind, topic, out, depth, true);
        }
        return ok && apply_qos_element(kind, out, to_node(target->element));
    }
    if (is_kind(target, ObjectKind::profile)) {
        // Without an element of this kind, the profile passes on what its own bases give.
        DDS_XMLObject *q = select_qos(target, kind, topic);
        if (q != nullptr) {
            return resolve_into(q, kind, topic, out, depth + 1);
        }
        return apply_profile_bases(target, kind, topic, out, depth, true);
    }
    QELXML_LOG_ERROR("%s:%d: <%s> is not a QoS profile or QoS element", target->filePath, target->lineNumber,
                     target->tagName);
    return false;
}

// Applies, onto `out`, the settings that `target` and its bases make (without defaults).
bool apply_chain(DDS_XMLObject *target, QosKind kind, const char *topic, void *out, int depth) {
    // Counterpart of resolve_into for the second and later bases: it never finalizes, initializes
    // or copies over `out`, so values set before remain unless an element on this chain sets them.
    // The bases go first and the element last, which lets the nearer setting win.
    if (depth > kMaxInheritanceDepth) {
        QELXML_LOG_ERROR("%s:%d: base_name inheritance loops", target->filePath, target->lineNumber);
        return false;
    }
    if (is_kind(target, ObjectKind::qos)) {
        if (state_of(target)->qos_kind != kind) {
            QELXML_LOG_ERROR("%s:%d: <%s> cannot be the base of a %s", target->filePath, target->lineNumber,
                             target->tagName, qos_kind_name(kind));
            return false;
        }
        const char *base = attribute(target, "base_name");
        if (base != nullptr && *base != '\0') {
            DDS_XMLObject *b = find_base(target, base);
            if (b == nullptr) {
                return unknown_base(target, base);
            }
            if (!apply_chain(b, kind, topic, out, depth + 1)) {
                return false;
            }
        } else if (is_kind(target->parent, ObjectKind::profile) &&
                   !apply_profile_bases(target->parent, kind, topic, out, depth, false)) {
            return false;
        }
        return apply_qos_element(kind, out, to_node(target->element));
    }
    if (is_kind(target, ObjectKind::profile)) {
        DDS_XMLObject *q = select_qos(target, kind, topic);
        if (q != nullptr) {
            return apply_chain(q, kind, topic, out, depth + 1);
        }
        // The last argument is false all the way down this chain, so no base deeper in it can
        // bring defaults back into `out`.
        return apply_profile_bases(target, kind, topic, out, depth, false);
    }
    QELXML_LOG_ERROR("%s:%d: <%s> is not a QoS profile or QoS element", target->filePath, target->lineNumber,
                     target->tagName);
    return false;
}

// The kind test is what makes the cast valid: Q has to be the record type that belongs to `kind`,
// as in the get_dds_qos functions. Resolves at first use and gives null on a wrong object or a
// failed resolution.
template <class Q> Q *typed_qos(DDS_XMLObject *o, QosKind kind) {
    BuiltinState *s = state_of(o);
    if (s == nullptr || s->kind != ObjectKind::qos || s->qos_kind != kind) {
        QELXML_LOG_ERROR("<%s> is not a %s", o != nullptr && o->tagName != nullptr ? o->tagName : "null",
                         qos_kind_name(kind));
        return nullptr;
    }
    return static_cast<Q *>(resolve(o, 0));
}

// Resolves a profile or QoS element, found by name, for a topic into the caller's structure. The
// names may be qualified as in DDS_XMLObject_lookup.
DDS_ReturnCode_t profile_qos(const DDS_XMLObject *root, const char *profile, const char *topic, QosKind kind,
                             void *out) {
    if (root == nullptr || profile == nullptr || out == nullptr) {
        QELXML_LOG_ERROR("null root, profile name or QoS");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_XMLObject *target = DDS_XMLObject_lookup(root, profile);
    if (target == nullptr || !(is_kind(target, ObjectKind::profile) || is_kind(target, ObjectKind::qos))) {
        QELXML_LOG_ERROR("QoS profile \"%s\" not found", profile);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // Resolution runs on a temporary record, so a failure there leaves the caller's QoS as it was.
    // The temporary is finalized on both paths, because it can own memory of its own.
    std::vector<char> tmp(qos_record_size(kind), 0);
    if (!qos_record_initialize(kind, tmp.data())) {
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    bool ok = resolve_into(target, kind, topic, tmp.data(), 0) && qos_record_copy(kind, out, tmp.data());
    qos_record_finalize(kind, tmp.data());
    if (!ok) {
        QELXML_LOG_ERROR("%s of QoS profile \"%s\" does not resolve", qos_kind_name(kind), profile);
        return DDS_RETCODE_ERROR;
    }
    return DDS_RETCODE_OK;
}

// ---- parsing a document into a tree ----

QELXMLUTILSValidator *qos_validator(DDS_XMLParser *p) {
    // Made at the first document and kept by the parser. A missing definitions file or a schema
    // that cannot be used leaves it null, which validate_libraries takes as no check.
    if (!p->qos_validator_tried) {
        p->qos_validator_tried = true;
        if (find_resource("definitions/qel_dds_qos_profiles_definitions.xsd") != nullptr) {
            const char *pieces[] = {
                "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" elementFormDefault=\"qualified\">"
                "<xs:include schemaLocation=\"definitions/qel_dds_qos_profiles_definitions.xsd\"/></xs:schema>"};
            p->qos_validator = QELXMLUTILSValidator_newFromStringArray(pieces, 1);
            if (p->qos_validator != nullptr &&
                !QELXMLUTILSValidator_addValidationRoot(p->qos_validator, "qos_library", "qosLibrary")) {
                QELXMLUTILSValidator_delete(p->qos_validator);
                p->qos_validator = nullptr;
            }
        }
    }
    return p->qos_validator;
}

// Validates each qos_library on its own, wherever it stands, so that the elements around it need
// not be known to the schema. It does not look inside a library for another one, as the library is
// validated as a whole.
bool validate_libraries(DDS_XMLParser *p, xmlNodePtr top) {
    QELXMLUTILSValidator *v = qos_validator(p);
    if (v == nullptr) {
        return true;
    }
    if (is_element(top) && std::strcmp(reinterpret_cast<const char *>(top->name), "qos_library") == 0) {
        return QELXMLUTILSValidator_validate(v, to_object(top));
    }
    for (xmlNodePtr c = top->children; c != nullptr; c = c->next) {
        if (is_element(c) && !validate_libraries(p, c)) {
            return false;
        }
    }
    return true;
}

// ---- the default participant-factory profile of the process ----

bool marked_factory_default(const DDS_XMLObject *profile) {
    // An absent attribute, or a value that does not convert to 1, leaves the profile unmarked.
    const char *v = attribute(profile, "is_default_participant_factory_profile");
    return v != nullptr && DDS_XMLHelper_str_to_boolean(v, nullptr) == 1;
}

// The last marked profile at or below `o`, in document order (QoS elements hold no profiles).
DDS_XMLObject *last_factory_profile_at(DDS_XMLObject *o) {
    // Goes backwards over the children, so the first hit is the last in document order. A profile
    // is not searched further, marked or not.
    if (is_kind(o, ObjectKind::profile)) {
        return marked_factory_default(o) ? o : nullptr;
    }
    if (is_kind(o, ObjectKind::qos)) {
        return nullptr;
    }
    for (DDS_XMLObject *c = o->lastChild; c != nullptr; c = c->prevSibling) {
        if (DDS_XMLObject *found = last_factory_profile_at(c)) {
            return found;
        }
    }
    return nullptr;
}

// Process-wide record of the default participant-factory QoS, independent of trees and parsers.
// `serial` is 0 until a profile was noted and grows when the settings change; the mutex guards
// both fields together.
struct NotedFactoryProfile {
    std::mutex mutex;
    DDS_UnsignedLong serial = 0;
    DDS_DomainParticipantFactoryQos qos{};
};

// Never destroyed: participants may be created (and read it) until the process ends.
NotedFactoryProfile &noted_factory_profile() {
    // The initialization of a function-local static is thread-safe in C++, so concurrent first
    // calls get the same object.
    static NotedFactoryProfile *noted = new NotedFactoryProfile();
    return *noted;
}

// Notes the participant-factory QoS of the last marked profile among the objects a source just
// added (`first` and its next siblings).
void note_factory_profile(DDS_XMLObject *first) {
    // The loop runs forward and overwrites `found`, so the last marked profile among the new
    // objects counts. If there is none, what an earlier source noted stays in force.
    DDS_XMLObject *found = nullptr;
    for (DDS_XMLObject *c = first; c != nullptr; c = c->nextSibling) {
        if (DDS_XMLObject *marked = last_factory_profile_at(c)) {
            found = marked;
        }
    }
    if (found == nullptr) {
        return;
    }
    DDS_DomainParticipantFactoryQos qos{};
    DDS_DomainParticipantFactoryQos_initialize(&qos);
    // Resolved into a copy of its own, so the noted QoS does not depend on the tree, which may be
    // freed. A failure is logged but does not make the source fail to load.
    if (!resolve_into(found, QosKind::participant_factory, nullptr, &qos, 0)) {
        QELXML_LOG_ERROR("%s:%d: the participant-factory QoS of default profile \"%s\" does not resolve: not applied",
                         found->filePath != nullptr ? found->filePath : "", found->lineNumber,
                         found->name != nullptr ? found->name : "");
        DDS_DomainParticipantFactoryQos_finalize(&qos);
        return;
    }
    NotedFactoryProfile &noted = noted_factory_profile();
    {
        std::lock_guard<std::mutex> lock(noted.mutex);
        // Equal settings leave the serial alone, so loading the same profile twice does not look
        // like a change to those who compare serials.
        if (noted.serial == 0 || !DDS_DomainParticipantFactoryQos_equals(&noted.qos, &qos)) {
            std::swap(noted.qos, qos); // the previous settings go with `qos` below
            ++noted.serial;
        }
    }
    DDS_DomainParticipantFactoryQos_finalize(&qos);
}

// Common end of the parse functions. It owns `doc` from the call on: freed on failure, otherwise
// held by the root's table. Returns the object given as `root`, or a new root if that was null;
// null means failure, and a given tree then has the same objects as before.
DDS_XMLObject *parse_document(DDS_XMLParser *p, DDS_XMLObject *root, xmlDocPtr doc, const char *const *dtd,
                              DDS_UnsignedLong dtd_count, void *user_data) {
    if (doc == nullptr) {
        return nullptr;
    }
    xmlNodePtr top = xmlDocGetRootElement(doc);
    // The DTD check covers the whole document and comes before any object is made, so a rejected
    // document needs no clean-up in the tree. A DTD that cannot be built counts as a failed check.
    if (dtd != nullptr && dtd_count > 0) {
        QELXMLUTILSValidator *v = QELXMLUTILSValidator_newDtdFromStringArray(dtd, dtd_count);
        bool valid = v != nullptr && QELXMLUTILSValidator_validate(v, to_object(doc));
        QELXMLUTILSValidator_delete(v);
        if (!valid) {
            free_document(doc);
            return nullptr;
        }
    }
    if (!validate_libraries(p, top)) {
        free_document(doc);
        return nullptr;
    }
    // `root` is where the objects go: a root, or any object of a tree (an element loaded under a
    // parent).
    bool created = root == nullptr;
    if (created) {
        root = new_builtin(nullptr, "dds", nullptr, ObjectKind::root);
        if (root == nullptr) {
            free_document(doc);
            return nullptr;
        }
    }
    DDS_XMLObject *parent = root;
    // The table of documents is in the topmost object, which must be a built-in root; an object
    // outside such a tree could not keep the document alive.
    BuiltinState *rs = state_of(root_of(parent));
    if (rs == nullptr || rs->kind != ObjectKind::root) {
        QELXML_LOG_ERROR("parse into an object that does not belong to a tree of this parser");
        free_document(doc);
        return nullptr;
    }
    // Marks the border between old and new children. Objects are appended at the end, so what
    // follows this one was added by the current document.
    DDS_XMLObject *last_before = parent->lastChild;
    Build b{p, DDS_XMLContext_INITIALIZER};
    b.context.userData = user_data;
    b.context.filePath = file_of(top);
    // A dds element only wraps its content and makes no object. Another top element, such as a
    // single qos_library, is built itself.
    bool ok = std::strcmp(reinterpret_cast<const char *>(top->name), "dds") == 0 ? build_children(b, top, parent)
                                                                                  : build_element(b, top, parent);
    if (!ok) {
        QELXML_LOG_ERROR("%s: the document could not be loaded", file_of(top));
        // Everything this document added goes again.
        while (parent->lastChild != last_before) {
            free_object(parent->lastChild);
        }
        free_document(doc);
        if (created) {
            // The new root has lost its children in the loop above, as release_builtin requires.
            release_builtin(root);
        }
        return nullptr;
    }
    auto holder = std::make_shared<DocumentHolder>(doc);
    // Each new object, at every depth, gets a reference to the one holder. The document therefore
    // lasts until the last of them is freed, even if the others are removed one by one.
    DDS_XMLObject *first_new = last_before != nullptr ? last_before->nextSibling : parent->firstChild;
    for (DDS_XMLObject *c = first_new; c != nullptr; c = c->nextSibling) {
        rs->documents.emplace(c, holder);
        hold_document(rs, c, holder);
    }
    note_factory_profile(first_new);
    return root;
}

// Accepts regular files only; stat follows symbolic links, so a link to a regular file counts too.
bool file_exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Builds, from a parsed document, a parse of a detached copy (the caller keeps its document).
xmlDocPtr copy_document(const QELXMLUTILSObject *object) {
    // Takes a document or a single element. parse_document frees or keeps what it is given, so it
    // needs a document that is not the caller's.
    xmlNodePtr n = to_node(object);
    xmlNodePtr top = is_doc(n) ? root_element_of(n) : n;
    if (top == nullptr || !is_element(top)) {
        QELXML_LOG_ERROR("nothing to parse");
        return nullptr;
    }
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    xmlNodePtr copy = doc != nullptr ? xmlDocCopyNode(top, doc, 1) : nullptr;
    if (copy == nullptr) {
        if (doc != nullptr) {
            xmlFreeDoc(doc);
        }
        QELXML_LOG_ERROR("out of memory copying a document");
        return nullptr;
    }
    xmlDocSetRootElement(doc, copy);
    // The element's recorded details and its file name are carried over to the copy, because the
    // objects built from it take their line and path from there.
    copy_infos(top, copy);
    annotate_tree(reinterpret_cast<xmlNodePtr>(doc), file_of(top));
    return doc;
}

} // namespace
} // namespace qelxml

using namespace qelxml;

// ---- extension classes ----

extern "C" DDS_XMLExtensionClass *DDS_XMLExtensionClass_new(const char *tag_name, void *user_data,
                                                            DDS_XMLExtensionClass_OnStartTagFunction on_start_tag,
                                                            DDS_XMLExtensionClass_OnEndTagFunction on_end_tag,
                                                            DDS_XMLExtensionClass_OnNewFunction on_new,
                                                            DDS_XMLExtensionClass_OnDeleteFunction on_delete) {
    // The create function is required because build_extension cannot make an object without it.
    // The other callbacks may be null: the tag handlers are then left out, and free_object falls
    // back to DDS_XMLObject_finalize.
    if (tag_name == nullptr || *tag_name == '\0' || on_new == nullptr) {
        QELXML_LOG_ERROR("an extension class needs a tag and a create function");
        return nullptr;
    }
    auto *c = new (std::nothrow) DDS_XMLExtensionClass();
    if (c == nullptr) {
        QELXML_LOG_ERROR("out of memory for extension class <%s>", tag_name);
        return nullptr;
    }
    c->tag = tag_name;
    c->user_data = user_data;
    c->on_start_tag = on_start_tag;
    c->on_end_tag = on_end_tag;
    c->on_new = on_new;
    c->on_delete = on_delete;
    return c;
}

// Parsers keep plain pointers to their classes, and objects do too. Unregister the class and free
// its objects before calling this.
extern "C" void DDS_XMLExtensionClass_delete(DDS_XMLExtensionClass *self) { delete self; }

extern "C" const char *DDS_XMLExtensionClass_get_tag_name(const DDS_XMLExtensionClass *self) {
    return self != nullptr ? self->tag.c_str() : nullptr;
}

extern "C" void *DDS_XMLExtensionClass_get_user_data(const DDS_XMLExtensionClass *self) {
    return self != nullptr ? self->user_data : nullptr;
}

extern "C" DDS_Boolean DDS_XMLObject_initialize(DDS_XMLObject *self, DDS_XMLObject *parent, const char *tag_name,
                                                const char *name) {
    if (self == nullptr || tag_name == nullptr) {
        QELXML_LOG_ERROR("null object or tag");
        return DDS_BOOLEAN_FALSE;
    }
    // The structure is cleared except for _impl, which new_builtin sets beforehand. Extension
    // classes that call this can also set _impl first, but must give it a definite value, since it
    // is read here.
    void *impl = self->_impl;
    std::memset(static_cast<void *>(self), 0, sizeof *self);
    self->_impl = impl;
    if (!dup_string(&self->tagName, tag_name) || !dup_string(&self->name, name)) {
        free_string(&self->tagName);
        return DDS_BOOLEAN_FALSE;
    }
    // Linked only once the strings are in place, so a failed call leaves the parent unchanged. The
    // object goes to the end, and the look-ups rely on that: later children hide earlier ones of
    // the same name.
    if (parent != nullptr) {
        self->parent = parent;
        self->prevSibling = parent->lastChild;
        if (parent->lastChild != nullptr) {
            parent->lastChild->nextSibling = self;
        } else {
            parent->firstChild = self;
        }
        parent->lastChild = self;
        ++parent->childCount;
    }
    return DDS_BOOLEAN_TRUE;
}

// Takes the object out of its parent's list and frees its strings, but not the object itself or
// its children. The links are cleared and free_string is given the fields' addresses; children
// must be gone before, as they would still point here.
extern "C" void DDS_XMLObject_finalize(DDS_XMLObject *self) {
    if (self == nullptr) {
        return;
    }
    DDS_XMLObject *p = self->parent;
    if (p != nullptr) {
        if (self->prevSibling != nullptr) {
            self->prevSibling->nextSibling = self->nextSibling;
        } else {
            p->firstChild = self->nextSibling;
        }
        if (self->nextSibling != nullptr) {
            self->nextSibling->prevSibling = self->prevSibling;
        } else {
            p->lastChild = self->prevSibling;
        }
        --p->childCount;
    }
    self->parent = self->nextSibling = self->prevSibling = nullptr;
    free_string(&self->name);
    free_string(&self->tagName);
    free_string(&self->_fullName);
}

// ---- parser ----

extern "C" DDS_XMLParser *DDS_XMLParser_new(void) {
    // Comes before the parser is made, so the set-up of the XML library has been requested before
    // the first document is read.
    ensure_library_initialized();
    auto *p = new (std::nothrow) DDS_XMLParser();
    if (p == nullptr) {
        QELXML_LOG_ERROR("out of memory for an XML parser");
    }
    return p;
}

// Deletes the validator, which the parser owns, but not the registered classes. Trees are not
// freed either and can still be released afterwards, because free_object does not use the parser.
extern "C" void DDS_XMLParser_delete(DDS_XMLParser *self) {
    if (self == nullptr) {
        return;
    }
    QELXMLUTILSValidator_delete(self->qos_validator);
    delete self;
}

extern "C" DDS_Boolean DDS_XMLParser_register_extension_class(DDS_XMLParser *self, DDS_XMLExtensionClass *extension_class) {
    if (self == nullptr || extension_class == nullptr) {
        QELXML_LOG_ERROR("null parser or extension class");
        return DDS_BOOLEAN_FALSE;
    }
    // A second class for a tag would never be reached, since class_for returns the first match, so
    // it is refused here.
    if (class_for(self, extension_class->tag.c_str()) != nullptr) {
        QELXML_LOG_ERROR("an extension class for <%s> is already registered", extension_class->tag.c_str());
        return DDS_BOOLEAN_FALSE;
    }
    // Only the pointer is kept; the class has to stay valid while it is registered.
    self->classes.push_back(extension_class);
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean DDS_XMLParser_unregister_extension_class(DDS_XMLParser *self,
                                                               DDS_XMLExtensionClass *extension_class) {
    if (self == nullptr || extension_class == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    for (auto it = self->classes.begin(); it != self->classes.end(); ++it) {
        if (*it == extension_class) {
            // Stops the class from being used for further elements. Objects it made before keep
            // their pointer to it, and free_object will still call its on_delete.
            self->classes.erase(it);
            return DDS_BOOLEAN_TRUE;
        }
    }
    QELXML_LOG_ERROR("extension class <%s> is not registered", extension_class->tag.c_str());
    return DDS_BOOLEAN_FALSE;
}

extern "C" DDS_XMLObject *DDS_XMLParser_parse_file(DDS_XMLParser *self, DDS_XMLObject *root, const char *path,
                                                  const char *const *dtd, DDS_UnsignedLong dtd_count, void *user_data) {
    if (self == nullptr) {
        QELXML_LOG_ERROR("null parser");
        return nullptr;
    }
    // The result is passed on unchecked, because parse_document returns null for a null document.
    // A null `dtd` or a zero dtd_count means no DTD check.
    QELXMLUTILSObject *doc = QELXMLUTILSParser_parseFile(path);
    return parse_document(self, root, reinterpret_cast<xmlDocPtr>(doc), dtd, dtd_count, user_data);
}

extern "C" DDS_XMLObject *DDS_XMLParser_parse_url_group(DDS_XMLParser *self, DDS_XMLObject *root, const char *url_group,
                                                       const char *const *dtd, DDS_UnsignedLong dtd_count,
                                                       void *user_data) {
    if (self == nullptr) {
        QELXML_LOG_ERROR("null parser");
        return nullptr;
    }
    QELXMLUTILSObject *doc = QELXMLUTILSParser_parseUrlGroupList(url_group);
    return parse_document(self, root, reinterpret_cast<xmlDocPtr>(doc), dtd, dtd_count, user_data);
}

extern "C" DDS_XMLObject *DDS_XMLParser_parse_string_array(DDS_XMLParser *self, DDS_XMLObject *root,
                                                          const char *const *strings, DDS_UnsignedLong count,
                                                          const char *const *dtd, DDS_UnsignedLong dtd_count,
                                                          void *user_data) {
    if (self == nullptr) {
        QELXML_LOG_ERROR("null parser");
        return nullptr;
    }
    QELXMLUTILSObject *doc = QELXMLUTILSParser_parseStringArray(strings, count);
    return parse_document(self, root, reinterpret_cast<xmlDocPtr>(doc), dtd, dtd_count, user_data);
}

extern "C" DDS_XMLObject *DDS_XMLParser_parse_dom(DDS_XMLParser *self, DDS_XMLObject *root,
                                                 const QELXMLUTILSObject *document, void *user_data) {
    if (self == nullptr || document == nullptr) {
        QELXML_LOG_ERROR("null parser or document");
        return nullptr;
    }
    // Works on a copy, so `document` stays with the caller and can be changed or freed at once. No
    // DTD check is made on this way.
    return parse_document(self, root, copy_document(document), nullptr, 0, user_data);
}

// The pieces are fragments that form a document only when joined in order. Simple base names are
// found in the same library, and the dots are part of the names. Resolved for a data writer,
// Generic.Monitoring2 takes reliability from Generic.KeepLastReliable, durability from the
// TransientLocal profile, and replaces the history kind of its bases by keep-all.
static const char *const kBuiltinProfiles[] = {
    "<dds>\n"
    "  <qos_library name=\"BuiltinQosLib\">\n"
    "    <qos_profile name=\"Generic.KeepLastReliable\">\n"
    "      <datawriter_qos>\n"
    "        <reliability><kind>RELIABLE_RELIABILITY_QOS</kind>\n"
    "          <max_blocking_time><sec>5</sec><nanosec>0</nanosec></max_blocking_time></reliability>\n"
    "        <history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>1</depth></history>\n"
    "      </datawriter_qos>\n"
    "      <datareader_qos>\n"
    "        <reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability>\n"
    "        <history><kind>KEEP_LAST_HISTORY_QOS</kind><depth>1</depth></history>\n"
    "      </datareader_qos>\n"
    "    </qos_profile>\n",
    "    <qos_profile name=\"Generic.KeepLastReliable.TransientLocal\" base_name=\"Generic.KeepLastReliable\">\n"
    "      <datawriter_qos><durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability></datawriter_qos>\n"
    "      <datareader_qos><durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS</kind></durability></datareader_qos>\n"
    "    </qos_profile>\n",
    "    <qos_profile name=\"Generic.Monitoring2\" base_name=\"Generic.KeepLastReliable.TransientLocal\">\n"
    "      <domain_participant_qos>\n"
    "        <participant_name><name>Monitoring</name></participant_name>\n"
    "      </domain_participant_qos>\n"
    // Monitoring streams: no event of a burst is lost to a matched reader (keep-all, reliable)
    // and a writer's memory stays bounded (a full history makes it wait for acknowledgments).
    "      <datawriter_qos>\n"
    "        <history><kind>KEEP_ALL_HISTORY_QOS</kind></history>\n"
    "        <resource_limits><max_samples>10000</max_samples></resource_limits>\n"
    "        <writer_data_lifecycle><autodispose_unregistered_instances>true</autodispose_unregistered_instances>"
    "</writer_data_lifecycle>\n"
    "      </datawriter_qos>\n"
    "      <datareader_qos>\n"
    "        <history><kind>KEEP_ALL_HISTORY_QOS</kind></history>\n"
    "      </datareader_qos>\n"
    "    </qos_profile>\n"
    "  </qos_library>\n"
    "</dds>\n",
};

extern "C" DDS_XMLObject *DDS_XMLParser_load_builtin_profiles(DDS_XMLParser *self, DDS_XMLObject *root) {
    if (self == nullptr) {
        QELXML_LOG_ERROR("null parser");
        return nullptr;
    }
    std::string text;
    for (const char *piece : kBuiltinProfiles) {
        text += piece;
    }
    // The last argument serves as the file name of the text, so messages about these profiles show
    // it in place of a path.
    xmlDocPtr doc = parse_memory(text.data(), text.size(), "builtin://BuiltinQosLib");
    return parse_document(self, root, doc, nullptr, 0, nullptr);
}

// Loads the sources in a fixed order: built-in profiles, resource file, environment list, user
// file, then the policy's URLs and strings. Look-ups go from the last object to the first, so a
// later source overrides an earlier one for the same name. A null policy leaves out just the last
// two.
extern "C" DDS_XMLObject *DDS_XMLParser_load_standard_qos_profiles(DDS_XMLParser *self, DDS_XMLObject *root,
                                                                  const struct DDS_ProfileQosPolicy *policy,
                                                                  DDS_Boolean skip_broken_sources) {
    if (self == nullptr) {
        QELXML_LOG_ERROR("null parser");
        return nullptr;
    }
    bool created = root == nullptr;
    DDS_XMLObject *r = DDS_XMLParser_load_builtin_profiles(self, root);
    if (r == nullptr) {
        return nullptr;
    }
    // Tells whether loading may go on. With skip_broken_sources a failed source is only warned
    // about; parse_document has already removed its objects. Otherwise a root made by this call is
    // freed, while a root given by the caller stays with the sources loaded before the failure.
    auto step = [&](DDS_XMLObject *result, const std::string &what) -> bool {
        if (result != nullptr) {
            return true;
        }
        if (skip_broken_sources) {
            QELXML_LOG_WARN("skipping QoS profiles of %s", what.c_str());
            return true;
        }
        QELXML_LOG_ERROR("QoS profiles of %s could not be loaded", what.c_str());
        if (created) {
            DDS_XMLParser_free_dom(self, r);
        }
        return false;
    };
    // Files and strings (not the environment's list) are validated with the policy's DTD, when
    // it gives one.
    const char *const *dtd = nullptr;
    DDS_UnsignedLong dtd_count = 0;
    if (policy != nullptr && policy->string_profile_dtd._length > 0) {
        dtd = policy->string_profile_dtd._contiguous_buffer;
        dtd_count = policy->string_profile_dtd._length;
    }
    const char *home = std::getenv("VESKHOME");
    // An ignore flag in the policy, an unset or empty variable, or a missing file means that the
    // source is passed over silently. Only a source that exists and cannot be loaded goes through
    // the failure handling in `step`.
    if ((policy == nullptr || !policy->ignore_resource_profile) && home != nullptr && *home != '\0') {
        std::string path = std::string(home) + "/resource/xml/VESK_QOS_PROFILES.xml";
        if (file_exists(path) && !step(DDS_XMLParser_parse_file(self, r, path.c_str(), dtd, dtd_count, nullptr), path)) {
            return nullptr;
        }
    }
    const char *env = std::getenv("VESK_QOS_PROFILES");
    if ((policy == nullptr || !policy->ignore_environment_profile) && env != nullptr && *env != '\0' &&
        !step(DDS_XMLParser_parse_url_group(self, r, env, nullptr, 0, nullptr), "VESK_QOS_PROFILES")) {
        return nullptr;
    }
    // A relative path, so the file is looked for in the working directory of the process.
    if ((policy == nullptr || !policy->ignore_user_profile) && file_exists("USER_QOS_PROFILES.xml") &&
        !step(DDS_XMLParser_parse_file(self, r, "USER_QOS_PROFILES.xml", dtd, dtd_count, nullptr),
              "USER_QOS_PROFILES.xml")) {
        return nullptr;
    }
    if (policy != nullptr) {
        for (DDS_UnsignedLong i = 0; i < policy->url_profile._length; ++i) {
            const char *url = policy->url_profile._contiguous_buffer[i];
            // Null and empty entries are passed over. Each remaining entry is a source of its own,
            // so with skip_broken_sources one bad entry does not keep out the next.
            if (url != nullptr && *url != '\0' &&
                !step(DDS_XMLParser_parse_url_group(self, r, url, dtd, dtd_count, nullptr), url)) {
                return nullptr;
            }
        }
        if (policy->string_profile._length > 0 &&
            !step(DDS_XMLParser_parse_string_array(self, r, policy->string_profile._contiguous_buffer,
                                                   policy->string_profile._length, dtd, dtd_count, nullptr),
                  "string_profile")) {
            return nullptr;
        }
    }
    return r;
}

namespace qelxml {
namespace {

// An element placed below the element of `owner`: inside an extension object only class and
// built-in elements make objects (the class's tag handlers saw the rest when it was parsed).
bool build_in_place(Build &b, xmlNodePtr e, DDS_XMLObject *owner) {
    // Under a built-in owner this is plain build_element. Under an extension owner an unknown
    // element is only descended into, with the same owner, so that objects nested in it are still
    // made without calling the owner's handlers again.
    const char *tag = reinterpret_cast<const char *>(e->name);
    if (owner->extensionClass == nullptr || class_for(b.parser, tag) != nullptr || is_builtin_tag(tag)) {
        return build_element(b, e, owner);
    }
    for (xmlNodePtr c = e->children; c != nullptr; c = c->next) {
        if (is_element(c) && !build_in_place(b, c, owner)) {
            return false;
        }
    }
    return true;
}

} // namespace
} // namespace qelxml

// Makes objects for an element that already stands in a document, without copying it. The new
// objects get no entry in the root's table, so the element has to be in a document that outlives
// them, such as the owner's own: it is held until the owner goes, after its children.
extern "C" DDS_Boolean DDS_XMLParser_build_objects_in_place(DDS_XMLParser *self, DDS_XMLObject *owner,
                                                           QELXMLUTILSObject *element, void *user_data) {
    if (self == nullptr || owner == nullptr || element == nullptr || !is_element(to_node(element))) {
        QELXML_LOG_ERROR("null parser, owner or element");
        return DDS_BOOLEAN_FALSE;
    }
    BuiltinState *rs = state_of(root_of(owner));
    if (rs == nullptr || rs->kind != ObjectKind::root) {
        QELXML_LOG_ERROR("build into an object that does not belong to a tree of this parser");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_XMLObject *last_before = owner->lastChild;
    Build b{self, DDS_XMLContext_INITIALIZER};
    b.context.userData = user_data;
    b.context.filePath = file_of(to_node(element));
    if (build_in_place(b, to_node(element), owner)) {
        // As with a parsed document, only the objects just added are searched for a marked
        // profile.
        note_factory_profile(last_before != nullptr ? last_before->nextSibling : owner->firstChild);
        return DDS_BOOLEAN_TRUE;
    }
    QELXML_LOG_ERROR("%s:%ld: <%s> could not be loaded", file_of(to_node(element)), line_of(to_node(element)),
                     reinterpret_cast<const char *>(to_node(element)->name));
    // Only the objects are removed again; the element stays in its document and remains the
    // caller's concern.
    while (owner->lastChild != last_before) {
        free_object(owner->lastChild);
    }
    return DDS_BOOLEAN_FALSE;
}

namespace qelxml {
namespace {

// The definition element of a type ("M::T": T inside module M) below a types element, or null.
xmlNodePtr find_type_element(xmlNodePtr scope, const std::vector<std::string> &parts, size_t i) {
    // Parts before the last must be modules, and the last must not be one. For M::T, a struct
    // named M is passed over at the first level, and a module named T at the second. If M occurs
    // more than once, the search goes on in the next M when the first has no T.
    for (xmlNodePtr c = scope->children; c != nullptr; c = c->next) {
        const char *name = is_element(c) ? QELXMLUTILSObject_getAttribute(to_object(c), "name") : nullptr;
        if (name == nullptr || parts[i] != name) {
            continue;
        }
        bool module = std::strcmp(reinterpret_cast<const char *>(c->name), "module") == 0;
        if (i + 1 == parts.size() && !module) {
            return c;
        }
        if (i + 1 < parts.size() && module) {
            if (xmlNodePtr found = find_type_element(c, parts, i + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace
} // namespace qelxml

// Removes a type's element and rebuilds the type codes of the types object. Nothing is changed
// until a trial without the type has succeeded. The old state is then replaced, so type codes
// obtained from it before cannot be relied on afterwards.
extern "C" DDS_Boolean DDS_XMLTypes_remove_type(DDS_XMLObject *types, const char *name) {
    BuiltinState *s = state_of(types);
    std::vector<std::string> parts;
    if (s == nullptr || s->kind != ObjectKind::types || types->element == nullptr || name == nullptr ||
        !split_name(name, parts)) {
        QELXML_LOG_ERROR("not a types object or not a type name");
        return DDS_BOOLEAN_FALSE;
    }
    xmlNodePtr element = to_node(types->element);
    xmlNodePtr found = find_type_element(element, parts, 0);
    if (found == nullptr) {
        QELXML_LOG_ERROR("no type \"%s\" in <types> of %s:%ld", name, file_of(element), line_of(element));
        return DDS_BOOLEAN_FALSE;
    }
    // The other types must build without it (none of them may use it): tried on a copy first.
    QELXMLUTILSObject *scratch = QELXMLUTILSParser_parseString("<dds/>", file_of(element));
    // The copy is placed under the dds element of a small document of its own, and freeing that
    // document later takes the copy along.
    QELXMLUTILSObject *copy =
        scratch != nullptr ? QELXMLUTILSObject_copyAsChild(QELXMLUTILSObject_getFirstChild(scratch), types->element)
                           : nullptr;
    // The element has to be found again by name in the copy, since `found` points into the real
    // document.
    xmlNodePtr copied = copy != nullptr ? find_type_element(to_node(copy), parts, 0) : nullptr;
    TypesState *trial = nullptr;
    if (copied != nullptr) {
        QELXMLUTILSParser_freeDom(to_object(copied));
        trial = build_types_state(to_node(copy));
    }
    QELXMLUTILSParser_freeDom(scratch);
    if (trial == nullptr) {
        QELXML_LOG_ERROR("type \"%s\" is used by another type and stays", name);
        return DDS_BOOLEAN_FALSE;
    }
    // The trial's type codes belong to the copy, which is already gone, so they serve only as
    // proof and are made anew from the real element below.
    delete_types_state(trial);
    QELXMLUTILSParser_freeDom(to_object(found));
    delete_types_state(s->types);
    s->types = build_types_state(element);
    return s->types != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Works for a whole tree or for one object with its children. The parser argument is not used, and
// a null object is accepted.
extern "C" void DDS_XMLParser_free_dom(DDS_XMLParser *, DDS_XMLObject *object) { free_object(object); }

extern "C" void DDS_XMLParser_delete_object(DDS_XMLParser *, DDS_XMLObject *object) {
    if (object == nullptr) {
        return;
    }
    // Read before the object is freed, as it cannot be reached afterwards.
    DDS_XMLObject *parent = object->parent;
    free_object(object);
    // A QoS library left empty goes too (generated profiles are added and removed one by one,
    // each in a library object of its own).
    if (parent != nullptr && parent->childCount == 0 && is_kind(parent, ObjectKind::library)) {
        free_object(parent);
    }
}

// ---- objects ----

extern "C" const char *DDS_XMLObject_get_name(const DDS_XMLObject *self) { return self ? self->name : nullptr; }
extern "C" const char *DDS_XMLObject_get_tag_name(const DDS_XMLObject *self) { return self ? self->tagName : nullptr; }
extern "C" DDS_XMLObject *DDS_XMLObject_get_parent(const DDS_XMLObject *self) { return self ? self->parent : nullptr; }
extern "C" DDS_XMLObject *DDS_XMLObject_get_first_child(const DDS_XMLObject *self) {
    return self ? self->firstChild : nullptr;
}
extern "C" DDS_XMLObject *DDS_XMLObject_get_next_sibling(const DDS_XMLObject *self) {
    return self ? self->nextSibling : nullptr;
}
extern "C" DDS_Long DDS_XMLObject_get_child_count(const DDS_XMLObject *self) { return self ? self->childCount : 0; }
extern "C" DDS_Long DDS_XMLObject_get_line_number(const DDS_XMLObject *self) { return self ? self->lineNumber : 0; }
// Gives an empty string, never null, so the result can go straight into a message.
extern "C" const char *DDS_XMLObject_get_file_path(const DDS_XMLObject *self) {
    return self && self->filePath ? self->filePath : "";
}

// Searches forward, so with repeated tags the earliest child is found and
// DDS_XMLObject_get_next_sibling_with_tag continues from there. A null tag matches nothing.
extern "C" DDS_XMLObject *DDS_XMLObject_get_first_child_with_tag(const DDS_XMLObject *self, const char *tag) {
    for (DDS_XMLObject *c = self ? self->firstChild : nullptr; c != nullptr; c = c->nextSibling) {
        if (tag != nullptr && c->tagName != nullptr && std::strcmp(c->tagName, tag) == 0) {
            return c;
        }
    }
    return nullptr;
}

extern "C" DDS_XMLObject *DDS_XMLObject_get_next_sibling_with_tag(const DDS_XMLObject *self, const char *tag) {
    for (DDS_XMLObject *c = self ? self->nextSibling : nullptr; c != nullptr; c = c->nextSibling) {
        if (tag != nullptr && c->tagName != nullptr && std::strcmp(c->tagName, tag) == 0) {
            return c;
        }
    }
    return nullptr;
}

// Searches backwards, like lookup_from, so the last child of a name wins. Only direct children are
// compared and `name` is taken literally, without splitting or quotes.
extern "C" DDS_XMLObject *DDS_XMLObject_get_child(const DDS_XMLObject *self, const char *name) {
    for (DDS_XMLObject *c = self ? self->lastChild : nullptr; c != nullptr; c = c->prevSibling) {
        if (name != nullptr && c->name != nullptr && std::strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

// Builds the name at first use and keeps it in the object, which frees it. Profile a::b in library
// L gives ::L::"a::b", a form that split_name accepts again. Unnamed objects add nothing, and the
// root, having no parent, gives an empty string.
extern "C" const char *DDS_XMLObject_get_fully_qualified_name(DDS_XMLObject *self) {
    if (self == nullptr) {
        return nullptr;
    }
    if (self->_fullName == nullptr) {
        std::string fqn;
        for (DDS_XMLObject *o = self; o != nullptr && o->parent != nullptr; o = o->parent) {
            if (o->name != nullptr) {
                std::string part = o->name;
                if (part.find("::") != std::string::npos) {
                    part = "\"" + part + "\"";
                }
                // The walk goes upwards, so each part is put in front of what was collected
                // before.
                fqn = "::" + part + fqn;
            }
        }
        if (!dup_string(&self->_fullName, fqn.c_str())) {
            return nullptr;
        }
    }
    return self->_fullName;
}

extern "C" DDS_XMLObject *DDS_XMLObject_lookup(const DDS_XMLObject *root, const char *name) {
    if (root == nullptr || name == nullptr) {
        return nullptr;
    }
    // A malformed name gives null just like an unknown one, and without a log message; callers
    // such as profile_qos report it themselves.
    std::vector<std::string> parts;
    if (!split_name(name, parts)) {
        return nullptr;
    }
    return lookup_from(root, parts, 0);
}

extern "C" const char *DDS_XMLObject_get_documentation(const DDS_XMLObject *self) {
    return self != nullptr && self->element != nullptr ? QELXMLUTILSObject_getDocumentation(self->element) : "";
}

// ---- QoS ----

extern "C" struct DDS_DomainParticipantFactoryQos *DDS_XMLParticipantFactoryQos_get_dds_qos(DDS_XMLObject *self) {
    // This and the functions below differ only in type and kind. The QoS returned belongs to the
    // object: do not finalize or free it, and do not use it after the object is freed. Bases are
    // chosen by the element's own topic filter; to resolve for a given topic, use the
    // DDS_XMLQosProfile functions.
    return typed_qos<DDS_DomainParticipantFactoryQos>(self, QosKind::participant_factory);
}
extern "C" struct DDS_DomainParticipantQos *DDS_XMLParticipantQos_get_dds_qos(DDS_XMLObject *self) {
    return typed_qos<DDS_DomainParticipantQos>(self, QosKind::participant);
}
extern "C" struct DDS_TopicQos *DDS_XMLTopicQos_get_dds_qos(DDS_XMLObject *self) {
    return typed_qos<DDS_TopicQos>(self, QosKind::topic);
}
extern "C" struct DDS_PublisherQos *DDS_XMLPublisherQos_get_dds_qos(DDS_XMLObject *self) {
    return typed_qos<DDS_PublisherQos>(self, QosKind::publisher);
}
extern "C" struct DDS_SubscriberQos *DDS_XMLSubscriberQos_get_dds_qos(DDS_XMLObject *self) {
    return typed_qos<DDS_SubscriberQos>(self, QosKind::subscriber);
}
extern "C" struct DDS_DataReaderQos *DDS_XMLDataReaderQos_get_dds_qos(DDS_XMLObject *self) {
    return typed_qos<DDS_DataReaderQos>(self, QosKind::datareader);
}
extern "C" struct DDS_DataWriterQos *DDS_XMLDataWriterQos_get_dds_qos(DDS_XMLObject *self) {
    return typed_qos<DDS_DataWriterQos>(self, QosKind::datawriter);
}

extern "C" DDS_XMLObject *DDS_XMLQosProfile_get_qos_object(const DDS_XMLObject *profile, const char *qos_tag,
                                                          const char *topic_name) {
    QosKind kind = qos_kind_of_tag(qos_tag);
    if (profile == nullptr || kind == QosKind::none) {
        QELXML_LOG_ERROR("null profile or unknown QoS tag \"%s\"", qos_tag != nullptr ? qos_tag : "");
        return nullptr;
    }
    // Looks at the profile's own elements only. Null can therefore also mean that the kind is set
    // in a base, which this does not follow.
    return select_qos(profile, kind, topic_name);
}

// The last marked profile in document order, found by walking backwards. Other objects, extension
// objects included, are searched through; QoS objects and the inside of profiles are not.
static DDS_XMLObject *last_default_profile(const DDS_XMLObject *o) {
    for (DDS_XMLObject *c = o->lastChild; c != nullptr; c = c->prevSibling) {
        if (is_kind(c, ObjectKind::profile)) {
            const char *v = attribute(c, "is_default_qos");
            if (v != nullptr && DDS_XMLHelper_str_to_boolean(v, nullptr) == 1) {
                return c;
            }
        } else if (c->firstChild != nullptr && !is_kind(c, ObjectKind::qos)) {
            DDS_XMLObject *r = last_default_profile(c);
            if (r != nullptr) {
                return r;
            }
        }
    }
    return nullptr;
}

extern "C" DDS_XMLObject *DDS_XMLParser_get_default_qos_profile(const DDS_XMLObject *root) {
    return root != nullptr ? last_default_profile(root) : nullptr;
}

extern "C" DDS_XMLObject *DDS_XMLParser_get_default_participant_factory_profile(const DDS_XMLObject *root) {
    // Reads the given tree alone. The process-wide QoS behind the two functions below is separate
    // and can come from another tree.
    return root != nullptr ? last_factory_profile_at(const_cast<DDS_XMLObject *>(root)) : nullptr;
}

// Lets a caller see cheaply whether the noted QoS changed: 0 means that none was noted, and a
// value different from the one seen before means new settings.
extern "C" DDS_UnsignedLong DDS_XMLParser_get_default_participant_factory_serial(void) {
    NotedFactoryProfile &noted = noted_factory_profile();
    std::lock_guard<std::mutex> lock(noted.mutex);
    return noted.serial;
}

extern "C" DDS_UnsignedLong DDS_XMLParser_copy_default_participant_factory_qos(struct DDS_DomainParticipantFactoryQos *qos) {
    if (qos == nullptr) {
        QELXML_LOG_ERROR("null DomainParticipantFactoryQos");
        return 0;
    }
    NotedFactoryProfile &noted = noted_factory_profile();
    // The lock is held over both the copy and the reading of the serial, so the number returned
    // belongs to the settings copied. The result 0 stands for a null argument, no noted profile or
    // a failed copy.
    std::lock_guard<std::mutex> lock(noted.mutex);
    if (noted.serial == 0 || DDS_DomainParticipantFactoryQos_copy(qos, &noted.qos) != DDS_RETCODE_OK) {
        return 0;
    }
    return noted.serial;
}

extern "C" DDS_ReturnCode_t DDS_XMLQosProfile_get_participant_factory_qos(const DDS_XMLObject *root, const char *profile,
                                                                          struct DDS_DomainParticipantFactoryQos *qos) {
    // Participant, publisher and subscriber QoS are likewise asked for with a null topic, so
    // elements with a topic filter are not chosen for them. Topic, reader and writer QoS pass the
    // topic name on.
    return profile_qos(root, profile, nullptr, QosKind::participant_factory, qos);
}
extern "C" DDS_ReturnCode_t DDS_XMLQosProfile_get_participant_qos(const DDS_XMLObject *root, const char *profile,
                                                                  struct DDS_DomainParticipantQos *qos) {
    return profile_qos(root, profile, nullptr, QosKind::participant, qos);
}
extern "C" DDS_ReturnCode_t DDS_XMLQosProfile_get_topic_qos(const DDS_XMLObject *root, const char *profile,
                                                            const char *topic_name, struct DDS_TopicQos *qos) {
    return profile_qos(root, profile, topic_name, QosKind::topic, qos);
}
extern "C" DDS_ReturnCode_t DDS_XMLQosProfile_get_publisher_qos(const DDS_XMLObject *root, const char *profile,
                                                                struct DDS_PublisherQos *qos) {
    return profile_qos(root, profile, nullptr, QosKind::publisher, qos);
}
extern "C" DDS_ReturnCode_t DDS_XMLQosProfile_get_subscriber_qos(const DDS_XMLObject *root, const char *profile,
                                                                 struct DDS_SubscriberQos *qos) {
    return profile_qos(root, profile, nullptr, QosKind::subscriber, qos);
}
extern "C" DDS_ReturnCode_t DDS_XMLQosProfile_get_datareader_qos(const DDS_XMLObject *root, const char *profile,
                                                                 const char *topic_name, struct DDS_DataReaderQos *qos) {
    return profile_qos(root, profile, topic_name, QosKind::datareader, qos);
}
extern "C" DDS_ReturnCode_t DDS_XMLQosProfile_get_datawriter_qos(const DDS_XMLObject *root, const char *profile,
                                                                 const char *topic_name, struct DDS_DataWriterQos *qos) {
    return profile_qos(root, profile, topic_name, QosKind::datawriter, qos);
}

// ---- types ----

static DDS_TypeCode *find_type_below(const DDS_XMLObject *o, const char *name) {
    // Goes forward through the tree, so the first types object that knows the name wins, unlike
    // the name look-up, where the last does. Types objects inside libraries or extension objects
    // are found as well.
    for (DDS_XMLObject *c = o->firstChild; c != nullptr; c = c->nextSibling) {
        if (is_kind(c, ObjectKind::types)) {
            DDS_TypeCode *tc = types_find(state_of(c)->types, name);
            if (tc != nullptr) {
                return tc;
            }
        } else if (c->firstChild != nullptr && !is_kind(c, ObjectKind::qos)) {
            DDS_TypeCode *tc = find_type_below(c, name);
            if (tc != nullptr) {
                return tc;
            }
        }
    }
    return nullptr;
}

extern "C" DDS_TypeCode *DDS_XMLParser_lookup_type_code(const DDS_XMLObject *root, const char *name) {
    if (root == nullptr || name == nullptr) {
        QELXML_LOG_ERROR("null root or type name");
        return nullptr;
    }
    // The starting object may itself be a types object; find_type_below looks only at children and
    // would miss it.
    if (is_kind(root, ObjectKind::types)) {
        return types_find(state_of(root)->types, name);
    }
    return find_type_below(root, name);
}

// An object that is not a types object, null included, counts as having no types, and
// DDS_XMLTypes_get_type_code gives null for it.
extern "C" DDS_Long DDS_XMLTypes_get_type_count(const DDS_XMLObject *types) {
    return is_kind(types, ObjectKind::types) ? types_count(state_of(types)->types) : 0;
}

extern "C" DDS_TypeCode *DDS_XMLTypes_get_type_code(const DDS_XMLObject *types, DDS_Long index) {
    return is_kind(types, ObjectKind::types) ? types_at(state_of(types)->types, index) : nullptr;
}
