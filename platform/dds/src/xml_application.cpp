// Participants created from their XML definition in the participant factory's profile tree.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vesk/dds/async_waitset.h"

#include "internal.hpp"
#include "vesk/dds/content_filter.h"
#include "vesk/dds/full_name.hpp"
#include "vesk/dds/xml_application.h"
#include "vesk/xml/xml_types.h"

namespace {

using Element = QELXMLUTILSObject;

const char *attribute(const Element *e, const char *name)
{
    return QELXMLUTILSObject_getAttribute(e, name);
}

const char *tag_of(const Element *e) { return QELXMLUTILSObject_getTagName(e); }

bool has_tag(const Element *e, const char *tag)
{
    const char *t = tag_of(e);
    return t != nullptr && std::strcmp(t, tag) == 0;
}

std::string where(const Element *e)
{
    const char *file = QELXMLUTILSObject_getFilePath(e);
    return std::string(file != nullptr ? file : "<string>") + ":" + std::to_string(QELXMLUTILSObject_getLineNumber(e));
}

// The text of the first child element with the tag, or null.
const char *child_text(const Element *e, const char *tag)
{
    const Element *c = QELXMLUTILSObject_getFirstChildWithTag(e, tag);
    return c != nullptr ? QELXMLUTILSObject_getText(c) : nullptr;
}

// The last child element whose name attribute is `name` (later definitions win).
Element *named_child(const Element *e, const char *name, const char *tag = nullptr)
{
    Element *found = nullptr;
    for (Element *c = QELXMLUTILSObject_getFirstChild(e); c != nullptr; c = QELXMLUTILSObject_getNextSibling(c)) {
        const char *n = attribute(c, "name");
        if (n != nullptr && std::strcmp(n, name) == 0 && (tag == nullptr || has_tag(c, tag))) {
            found = c;
        }
    }
    return found;
}

std::vector<std::string> split(const char *full_name) { return vesk::dds::split_full_name(full_name); }

// The object of the tree made from `element` (QoS elements inside a definition), or null.
DDS_XMLObject *object_of(DDS_XMLObject *from, const Element *element)
{
    for (DDS_XMLObject *c = from != nullptr ? from->firstChild : nullptr; c != nullptr; c = c->nextSibling) {
        if (c->element == element) {
            return c;
        }
        if (DDS_XMLObject *found = object_of(c, element)) {
            return found;
        }
    }
    return nullptr;
}

struct Definition {
    DDS_XMLObject *root = nullptr;
    DDS_XMLObject *owner = nullptr; // the innermost object above the element
    Element *element = nullptr;
};

Definition resolve(DDS_XMLObject *root, const char *full_name)
{
    Definition d;
    d.root = root;
    if (root == nullptr || full_name == nullptr || *full_name == '\0') {
        return d;
    }
    DDS_XMLObject *object = root;
    Element *element = nullptr;
    for (const std::string &part : split(full_name)) {
        if (element == nullptr) {
            if (DDS_XMLObject *child = DDS_XMLObject_get_child(object, part.c_str())) {
                object = child;
                continue;
            }
            if (object == root || object->element == nullptr) {
                return d;
            }
            element = object->element;
        }
        element = named_child(element, part.c_str());
        if (element == nullptr) {
            return d;
        }
    }
    d.owner = object;
    d.element = element;
    return d;
}

// The resolved QoS element of one of the tags below `e`, or null (none given); `failed` when
// one is given but does not resolve.
template <typename Qos>
Qos *qos_of(const Definition &d, const Element *e, const char *tag1, const char *tag2, Qos *(*get)(DDS_XMLObject *),
            bool &failed)
{
    const Element *q = QELXMLUTILSObject_getFirstChildWithTag(e, tag1);
    if (q == nullptr && tag2 != nullptr) {
        q = QELXMLUTILSObject_getFirstChildWithTag(e, tag2);
    }
    if (q == nullptr) {
        return nullptr;
    }
    DDS_XMLObject *object = object_of(d.owner, q);
    if (object == nullptr) {
        object = object_of(d.root, q); // a QoS element of a base participant or of a domain
    }
    Qos *qos = object != nullptr ? get(object) : nullptr;
    if (qos == nullptr) {
        VESKC_FAIL("%s: <%s> of <%s name=\"%s\"> does not resolve", where(q).c_str(), tag_of(q), tag_of(e),
                   attribute(e, "name") ? attribute(e, "name") : "");
        failed = true;
    }
    return qos;
}

void release_type(DDS_TypeCode *tc) { DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr); }

// The built-in types of register_type: a string or a sequence of octets ("value"), the keyed
// kinds behind a string key ("key"); unbounded, final. Null for another kind.
DDS_TypeCode *builtin_type(const char *kind)
{
    static const struct {
        const char *kind;
        const char *name;
        bool keyed;
        bool octets;
    } kinds[] = {
        {"builtin.string", "BuiltinString", false, false},
        {"builtin.keyedString", "BuiltinKeyedString", true, false},
        {"builtin.octets", "BuiltinOctets", false, true},
        {"builtin.keyedOctets", "BuiltinKeyedOctets", true, true},
    };
    for (const auto &k : kinds) {
        if (std::strcmp(kind, k.kind) != 0) {
            continue;
        }
        DDS_TypeCodeFactory *f = DDS_TypeCodeFactory_get_instance();
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        DDS_TypeCode *type = DDS_TypeCodeFactory_create_struct_tc(f, k.name, DDS_FINAL_EXTENSIBILITY, &ex);
        DDS_TypeCode *string = DDS_TypeCodeFactory_create_string_tc(f, 0, &ex);
        DDS_TypeCode *value = k.octets ? DDS_TypeCodeFactory_create_sequence_tc(
                                             f, 0, DDS_TypeCodeFactory_get_primitive_tc(f, DDS_TK_OCTET), &ex)
                                       : DDS_TypeCode_retain(string);
        bool ok = type != nullptr && string != nullptr && value != nullptr &&
                  (!k.keyed || DDS_TypeCode_add_member(type, "key", DDS_TYPECODE_MEMBER_ID_INVALID, string,
                                                       DDS_TYPECODE_KEY_MEMBER, &ex) >= 0) &&
                  DDS_TypeCode_add_member(type, "value", DDS_TYPECODE_MEMBER_ID_INVALID, value,
                                          DDS_TYPECODE_NONKEY_REQUIRED_MEMBER, &ex) >= 0;
        release_type(string);
        release_type(value);
        if (!ok) {
            release_type(type);
            return nullptr;
        }
        return type;
    }
    return nullptr;
}

constexpr DDS_Long kMaxMultiplicity = 10000;

// The names of the entities an element asks for: `multiplicity` (default 1) of them, the first
// with the element's name, the others with "#1", "#2"... after it. Empty (logged) for a bad count.
std::vector<std::string> copy_names(const Element *e)
{
    std::vector<std::string> names;
    const char *name = attribute(e, "name");
    DDS_Long count = 1;
    if (const char *m = attribute(e, "multiplicity")) {
        DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
        count = DDS_XMLHelper_str_to_int_with_interval(m, 1, kMaxMultiplicity, &context);
        if (context.error) {
            VESKC_FAIL("%s: multiplicity \"%s\" is not a count from 1 to %d", where(e).c_str(), m,
                       static_cast<int>(kMaxMultiplicity));
            return names;
        }
    }
    for (DDS_Long i = 0; i < count; ++i) {
        // Appended piece by piece: GCC 12 in Release warns falsely (-Wrestrict) on "#" + std::to_string(i).
        std::string n = name != nullptr ? name : "";
        if (i != 0) {
            n += '#';
            n += std::to_string(i);
        }
        names.push_back(std::move(n));
    }
    return names;
}

class Builder {
public:
    Builder(const Definition &d, DDS_DomainParticipant *p) : d_(d), participant_(p) { scopes_.push_back(d.element); }

    // A base participant definition or a domain whose elements the participant also has; the
    // participant's own elements are found first, then those of the scopes in the order added.
    void add_scope(Element *scope) { scopes_.push_back(scope); }

    // The entities of the scopes, the last added first, then the participant's own.
    bool build()
    {
        for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
            if (!build_children(*scope)) {
                return false;
            }
        }
        return true;
    }

    const Element *find_in_scopes(const char *name, const char *tag) const
    {
        for (Element *scope : scopes_) {
            if (const Element *found = named_child(scope, name, tag)) {
                return found;
            }
        }
        return nullptr;
    }

    bool build_children(Element *scope)
    {
        for (Element *c = QELXMLUTILSObject_getFirstChild(scope); c != nullptr;
             c = QELXMLUTILSObject_getNextSibling(c)) {
            bool ok = true;
            if (has_tag(c, "register_type")) {
                ok = register_type(c);
            } else if (has_tag(c, "topic")) {
                ok = create_topic(c) != nullptr;
            } else if (has_tag(c, "publisher")) {
                ok = !publishers(c).empty();
            } else if (has_tag(c, "subscriber")) {
                ok = !subscribers(c).empty();
            } else if (has_tag(c, "data_writer")) {
                ok = !writers(DDS_DomainParticipant_get_implicit_publisher(participant_), c).empty();
            } else if (has_tag(c, "data_reader")) {
                ok = !readers(DDS_DomainParticipant_get_implicit_subscriber(participant_), c).empty();
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    // The registered name of a register_type element of the participant, or null.
    std::string registered_type_name(const char *ref)
    {
        const Element *rt = find_in_scopes(ref, "register_type");
        if (rt == nullptr) {
            return ref;
        }
        const char *registered = child_text(rt, "registered_name");
        return registered != nullptr && *registered != '\0' ? registered : ref;
    }

    bool register_type(const Element *e)
    {
        const char *name = attribute(e, "name");
        const char *kind = attribute(e, "kind");
        const char *type_ref = attribute(e, "type_ref");
        std::unique_ptr<DDS_TypeCode, void (*)(DDS_TypeCode *)> builtin(nullptr, &release_type);
        if (kind != nullptr && std::strcmp(kind, "dynamicData") != 0) {
            builtin.reset(builtin_type(kind));
            if (builtin == nullptr) {
                VESKC_FAIL("%s: register_type kind \"%s\" is not supported (dynamicData with type_ref, "
                           "builtin.string, builtin.keyedString, builtin.octets, builtin.keyedOctets)",
                           where(e).c_str(), kind);
                return false;
            }
        }
        if (name == nullptr || (builtin == nullptr && type_ref == nullptr)) {
            VESKC_FAIL("%s: register_type needs name and type_ref", where(e).c_str());
            return false;
        }
        DDS_TypeCode *tc = builtin != nullptr ? builtin.get() : DDS_XMLParser_lookup_type_code(d_.root, type_ref);
        if (tc == nullptr) {
            VESKC_FAIL("%s: type \"%s\" not found", where(e).c_str(), type_ref);
            return false;
        }
        DDS_DynamicDataTypeProperty_t props = DDS_DYNAMIC_DATA_TYPE_PROPERTY_DEFAULT;
        DDS_DynamicDataTypeSupport *support = DDS_DynamicDataTypeSupport_new(tc, &props);
        if (support == nullptr) {
            VESKC_FAIL("%s: no type support for \"%s\"", where(e).c_str(), type_ref);
            return false;
        }
        const std::string registered = registered_type_name(name);
        if (DDS_DynamicDataTypeSupport_register_owned_typeI(support, participant_, registered.c_str()) !=
            DDS_RETCODE_OK) {
            DDS_DynamicDataTypeSupport_delete(support);
            VESKC_FAIL("%s: type \"%s\" could not be registered", where(e).c_str(), registered.c_str());
            return false;
        }
        return true;
    }

    std::string topic_name(const Element *e)
    {
        const char *registered = child_text(e, "registered_name");
        const char *name = attribute(e, "name");
        return registered != nullptr && *registered != '\0' ? registered : (name != nullptr ? name : "");
    }

    DDS_Topic *create_topic(const Element *e)
    {
        const char *type_ref = attribute(e, "register_type_ref");
        if (attribute(e, "name") == nullptr || type_ref == nullptr) {
            VESKC_FAIL("%s: topic needs name and register_type_ref", where(e).c_str());
            return nullptr;
        }
        bool failed = false;
        DDS_TopicQos qos = DDS_TopicQos_INITIALIZER;
        DDS_DomainParticipant_get_default_topic_qos(participant_, &qos);
        if (DDS_TopicQos *given = qos_of(d_, e, "topic_qos", nullptr, &DDS_XMLTopicQos_get_dds_qos, failed)) {
            DDS_TopicQos_copy(&qos, given);
        }
        DDS_Topic *topic = nullptr;
        if (!failed) {
            const std::string name = topic_name(e);
            topic = DDS_DomainParticipant_create_topic(participant_, name.c_str(),
                                                       registered_type_name(type_ref).c_str(), &qos, nullptr, 0);
            if (topic == nullptr) {
                VESKC_FAIL("%s: topic \"%s\" could not be created", where(e).c_str(), name.c_str());
            }
        }
        DDS_TopicQos_finalize(&qos);
        return topic;
    }

    // The topic named by a writer's or reader's topic_ref: a topic element of the participant
    // (by element name), else a topic of that name.
    DDS_Topic *topic_for(const Element *e)
    {
        const char *ref = attribute(e, "topic_ref");
        if (ref == nullptr) {
            VESKC_FAIL("%s: <%s> needs topic_ref", where(e).c_str(), tag_of(e));
            return nullptr;
        }
        const Element *t = find_in_scopes(ref, "topic");
        const std::string name = t != nullptr ? topic_name(t) : ref;
        DDS_Topic *topic = DDS_DomainParticipant_find_topicI(participant_, name.c_str());
        if (topic == nullptr) {
            VESKC_FAIL("%s: topic \"%s\" not found", where(e).c_str(), ref);
        }
        return topic;
    }

    // A publisher or subscriber: its QoS element, its name, then its writers or readers (when
    // one of them fails, the group goes again).
    // The entities of an element, one per name of copy_names; when one fails, the others go again
    // and the result is empty.
    template <typename Entity, typename Make, typename Undo>
    std::vector<Entity *> copies(const Element *e, Make make, Undo undo)
    {
        std::vector<Entity *> made;
        for (const std::string &name : copy_names(e)) {
            Entity *entity = make(name.c_str());
            if (entity == nullptr) {
                for (Entity *m : made) {
                    undo(m);
                }
                return {};
            }
            made.push_back(entity);
        }
        return made;
    }

    std::vector<DDS_Publisher *> publishers(const Element *e)
    {
        return copies<DDS_Publisher>(
            e, [&](const char *name) { return create_publisher(e, name); },
            [&](DDS_Publisher *p) {
                DDS_Publisher_delete_contained_entities(p);
                DDS_DomainParticipant_delete_publisher(participant_, p);
            });
    }

    std::vector<DDS_Subscriber *> subscribers(const Element *e)
    {
        return copies<DDS_Subscriber>(
            e, [&](const char *name) { return create_subscriber(e, name); },
            [&](DDS_Subscriber *s) {
                DDS_Subscriber_delete_contained_entities(s);
                DDS_DomainParticipant_delete_subscriber(participant_, s);
            });
    }

    std::vector<DDS_DataWriter *> writers(DDS_Publisher *publisher, const Element *e)
    {
        return copies<DDS_DataWriter>(
            e, [&](const char *name) { return create_writer(publisher, e, name); },
            [&](DDS_DataWriter *w) { DDS_Publisher_delete_datawriter(publisher, w); });
    }

    std::vector<DDS_DataReader *> readers(DDS_Subscriber *subscriber, const Element *e)
    {
        return copies<DDS_DataReader>(
            e, [&](const char *name) { return create_reader(subscriber, e, name); },
            [&](DDS_DataReader *r) { DDS_Subscriber_delete_datareader(subscriber, r); });
    }

    template <typename Qos, typename Group, typename Kind>
    Group *create_group(const Element *e, const char *name, const Kind &kind)
    {
        bool failed = false;
        Qos qos{};
        kind.get_default(participant_, &qos);
        if (Qos *given = qos_of(d_, e, kind.qos_tag, nullptr, kind.get_xml_qos, failed)) {
            kind.copy(&qos, given);
        }
        Group *group = nullptr;
        if (!failed && DDS_EntityNameQosPolicy_set_name(kind.name_of(qos), name) == DDS_RETCODE_OK) {
            group = kind.create(participant_, &qos);
        }
        kind.finalize(&qos);
        if (group == nullptr) {
            VESKC_FAIL("%s: <%s> could not be created", where(e).c_str(), tag_of(e));
            return nullptr;
        }
        for (Element *c = QELXMLUTILSObject_getFirstChildWithTag(e, kind.child_tag); c != nullptr;
             c = QELXMLUTILSObject_getNextSiblingWithTag(c, kind.child_tag)) {
            if (!kind.create_child(*this, group, c)) {
                kind.destroy(participant_, group);
                return nullptr;
            }
        }
        return group;
    }

    DDS_Publisher *create_publisher(const Element *e, const char *name)
    {
        struct {
            const char *qos_tag = "publisher_qos";
            const char *child_tag = "data_writer";
            DDS_PublisherQos *(*get_xml_qos)(DDS_XMLObject *) = &DDS_XMLPublisherQos_get_dds_qos;
            DDS_ReturnCode_t (*get_default)(DDS_DomainParticipant *, DDS_PublisherQos *) =
                &DDS_DomainParticipant_get_default_publisher_qos;
            DDS_ReturnCode_t (*copy)(DDS_PublisherQos *, const DDS_PublisherQos *) = &DDS_PublisherQos_copy;
            DDS_ReturnCode_t (*finalize)(DDS_PublisherQos *) = &DDS_PublisherQos_finalize;
            DDS_EntityNameQosPolicy *name_of(DDS_PublisherQos &q) const { return &q.publisher_name; }
            DDS_Publisher *create(DDS_DomainParticipant *p, const DDS_PublisherQos *q) const
            {
                return DDS_DomainParticipant_create_publisher(p, q, nullptr, 0);
            }
            bool create_child(Builder &b, DDS_Publisher *g, const Element *c) const
            {
                return !b.writers(g, c).empty();
            }
            void destroy(DDS_DomainParticipant *p, DDS_Publisher *g) const
            {
                DDS_Publisher_delete_contained_entities(g);
                DDS_DomainParticipant_delete_publisher(p, g);
            }
        } kind;
        return create_group<DDS_PublisherQos, DDS_Publisher>(e, name, kind);
    }

    DDS_Subscriber *create_subscriber(const Element *e, const char *name)
    {
        struct {
            const char *qos_tag = "subscriber_qos";
            const char *child_tag = "data_reader";
            DDS_SubscriberQos *(*get_xml_qos)(DDS_XMLObject *) = &DDS_XMLSubscriberQos_get_dds_qos;
            DDS_ReturnCode_t (*get_default)(DDS_DomainParticipant *, DDS_SubscriberQos *) =
                &DDS_DomainParticipant_get_default_subscriber_qos;
            DDS_ReturnCode_t (*copy)(DDS_SubscriberQos *, const DDS_SubscriberQos *) = &DDS_SubscriberQos_copy;
            DDS_ReturnCode_t (*finalize)(DDS_SubscriberQos *) = &DDS_SubscriberQos_finalize;
            DDS_EntityNameQosPolicy *name_of(DDS_SubscriberQos &q) const { return &q.subscriber_name; }
            DDS_Subscriber *create(DDS_DomainParticipant *p, const DDS_SubscriberQos *q) const
            {
                return DDS_DomainParticipant_create_subscriber(p, q, nullptr, 0);
            }
            bool create_child(Builder &b, DDS_Subscriber *g, const Element *c) const
            {
                return !b.readers(g, c).empty();
            }
            void destroy(DDS_DomainParticipant *p, DDS_Subscriber *g) const
            {
                DDS_Subscriber_delete_contained_entities(g);
                DDS_DomainParticipant_delete_subscriber(p, g);
            }
        } kind;
        return create_group<DDS_SubscriberQos, DDS_Subscriber>(e, name, kind);
    }

    DDS_DataWriter *create_writer(DDS_Publisher *publisher, const Element *e, const char *name)
    {
        if (publisher == nullptr) return nullptr;
        DDS_Topic *topic = topic_for(e);
        if (topic == nullptr) return nullptr;
        bool failed = false;
        DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
        DDS_Publisher_get_default_datawriter_qos(publisher, &qos);
        if (DDS_DataWriterQos *given =
                qos_of(d_, e, "datawriter_qos", "writer_qos", &DDS_XMLDataWriterQos_get_dds_qos, failed)) {
            DDS_DataWriterQos_copy(&qos, given);
        }
        DDS_DataWriter *writer = nullptr;
        if (!failed && DDS_EntityNameQosPolicy_set_name(&qos.publication_name, name) == DDS_RETCODE_OK) {
            writer = DDS_Publisher_create_datawriter(publisher, topic, &qos, nullptr, 0);
        }
        DDS_DataWriterQos_finalize(&qos);
        if (writer == nullptr) {
            VESKC_FAIL("%s: data writer could not be created", where(e).c_str());
        }
        return writer;
    }

    DDS_TopicDescription *reader_topic(DDS_Topic *topic, const Element *e, const char *reader_name)
    {
        const Element *f = QELXMLUTILSObject_getFirstChildWithTag(e, "content_filter");
        if (f == nullptr) {
            f = QELXMLUTILSObject_getFirstChildWithTag(e, "filter");
        }
        if (f == nullptr) {
            return DDS_Topic_as_topicdescription(topic);
        }
        const char *expression = child_text(f, "expression");
        DDS_StringSeq parameters = DDS_SEQUENCE_INITIALIZER;
        std::vector<const char *> values;
        if (const Element *p = QELXMLUTILSObject_getFirstChildWithTag(f, "expression_parameters")) {
            for (Element *v = QELXMLUTILSObject_getFirstChildWithTag(p, "element"); v != nullptr;
                 v = QELXMLUTILSObject_getNextSiblingWithTag(v, "element")) {
                values.push_back(QELXMLUTILSObject_getText(v));
            }
        }
        bool ok = DDS_StringSeq_ensure_length(&parameters, static_cast<DDS_Long>(values.size()),
                                              static_cast<DDS_Long>(values.size()));
        for (std::size_t i = 0; ok && i < values.size(); ++i) {
            ok = DDS_String_replace(&parameters._contiguous_buffer[i], values[i] ? values[i] : "") != nullptr;
        }
        // One filtered topic per reader, named after the reader and its place in the definition.
        char *full = QELXMLUTILSObject_getFullyQualifiedName(e);
        const std::string name = std::string(full != nullptr ? full : "") + "@line" +
                                 std::to_string(QELXMLUTILSObject_getLineNumber(e)) + "@" + reader_name;
        DDS_String_free(full);
        DDS_ContentFilteredTopic *cft =
            ok ? DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
                     participant_, name.c_str(), topic, expression != nullptr ? expression : "", &parameters,
                     attribute(f, "kind"))
               : nullptr;
        DDS_StringSeq_finalize(&parameters);
        if (cft == nullptr) {
            VESKC_FAIL("%s: content filter could not be created", where(f).c_str());
            return nullptr;
        }
        return DDS_ContentFilteredTopic_as_topicdescription(cft);
    }

    DDS_DataReader *create_reader(DDS_Subscriber *subscriber, const Element *e, const char *name)
    {
        if (subscriber == nullptr) return nullptr;
        DDS_Topic *topic = topic_for(e);
        if (topic == nullptr) return nullptr;
        DDS_TopicDescription *description = reader_topic(topic, e, name);
        if (description == nullptr) return nullptr;
        bool failed = false;
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        DDS_Subscriber_get_default_datareader_qos(subscriber, &qos);
        if (DDS_DataReaderQos *given =
                qos_of(d_, e, "datareader_qos", "reader_qos", &DDS_XMLDataReaderQos_get_dds_qos, failed)) {
            DDS_DataReaderQos_copy(&qos, given);
        }
        DDS_DataReader *reader = nullptr;
        if (!failed &&
            DDS_EntityNameQosPolicy_set_name(&qos.subscription_name, name) == DDS_RETCODE_OK) {
            reader = DDS_Subscriber_create_datareader(subscriber, description, &qos, nullptr, 0);
        }
        DDS_DataReaderQos_finalize(&qos);
        if (reader == nullptr) {
            VESKC_FAIL("%s: data reader could not be created", where(e).c_str());
        }
        return reader;
    }

private:
    std::vector<Element *> scopes_;
    const Definition &d_;
    DDS_DomainParticipant *participant_;
};


// A participant definition with its bases (base_name, nearest first) and the domain of the first
// of them with a domain_ref.
struct Chain {
    std::vector<Element *> participants;
    Element *domain = nullptr;

    const Element *with_attribute(const char *name) const
    {
        for (const Element *x : participants) {
            if (attribute(x, name) != nullptr) {
                return x;
            }
        }
        return nullptr;
    }
};

constexpr std::size_t kMaxBaseDepth = 16;

bool chain_of(DDS_XMLObject *root, Element *definition, Chain &chain)
{
    chain.participants.push_back(definition);
    for (Element *x = definition; const char *base = attribute(x, "base_name");) {
        Element *b = resolve(root, base).element;
        if (b == nullptr || !has_tag(b, "domain_participant")) {
            VESKC_FAIL("%s: base_name \"%s\" names no domain_participant definition", where(x).c_str(), base);
            return false;
        }
        if (std::find(chain.participants.begin(), chain.participants.end(), b) != chain.participants.end() ||
            chain.participants.size() >= kMaxBaseDepth) {
            VESKC_FAIL("%s: base_name \"%s\" makes a cycle or a chain deeper than %zu", where(x).c_str(), base,
                       kMaxBaseDepth);
            return false;
        }
        chain.participants.push_back(b);
        x = b;
    }
    if (const Element *with_ref = chain.with_attribute("domain_ref")) {
        const char *ref = attribute(with_ref, "domain_ref");
        chain.domain = resolve(root, ref).element;
        if (chain.domain == nullptr || !has_tag(chain.domain, "domain")) {
            VESKC_FAIL("%s: domain_ref \"%s\" names no domain", where(with_ref).c_str(), ref);
            return false;
        }
        if (attribute(chain.domain, "base_name") != nullptr) {
            VESKC_FAIL("%s: the domain attribute base_name is not supported", where(chain.domain).c_str());
            return false;
        }
    }
    return true;
}

// Loads, unloads, saves and creations from the tree take this lock, so that a definition does
// not change while entities are made from it.
std::recursive_mutex &tree_mutex()
{
    static std::recursive_mutex *m = new std::recursive_mutex();
    return *m;
}

// The factory's parser and the root of its tree (logged when either is missing).
bool tree_of(DDS_DomainParticipantFactory *f, const char *what, DDS_XMLParser *&parser, DDS_XMLObject *&root)
{
    parser = DDS_DomainParticipantFactory_get_xml_parserI(f);
    root = DDS_DomainParticipantFactory_get_xml_rootI(f);
    if (parser == nullptr || root == nullptr) {
        VESKC_FAIL("%s: the factory's XML tree is not available", what);
        return false;
    }
    return true;
}

std::string without_separator(const char *name)
{
    std::string text(name != nullptr ? name : "");
    if (text.compare(0, 2, "::") == 0) {
        text.erase(0, 2);
    }
    return text;
}

// Where a full name points: an object of the tree (`object`, with its element) or an element
// below the object `owner`. Nothing (element null) for the root or an unknown name.
struct Place {
    DDS_XMLObject *owner = nullptr;
    DDS_XMLObject *object = nullptr;
    Element *element = nullptr;
};

Place place_of(DDS_XMLObject *root, const char *name)
{
    Place p;
    const Definition d = resolve(root, name);
    if (d.owner == nullptr || d.owner == root) {
        return p;
    }
    p.owner = d.owner;
    if (d.element != nullptr) {
        p.element = d.element;
    } else {
        p.object = d.owner;
        p.element = d.owner->element;
    }
    return p;
}

bool within(const Element *e, const Element *top)
{
    for (const Element *x = e; x != nullptr; x = QELXMLUTILSObject_getParent(x)) {
        if (x == top) {
            return true;
        }
    }
    return false;
}

// Frees the objects below `owner` that were made from the element or an element inside it.
void free_objects_within(DDS_XMLParser *parser, DDS_XMLObject *owner, const Element *element)
{
    std::vector<DDS_XMLObject *> found;
    for (DDS_XMLObject *c = owner->firstChild; c != nullptr; c = c->nextSibling) {
        if (c->element != nullptr && within(c->element, element)) {
            found.push_back(c);
        }
    }
    for (DDS_XMLObject *c : found) {
        DDS_XMLParser_free_dom(parser, c);
    }
}

bool valid_for_factory(DDS_DomainParticipantFactory *f, const Element *element)
{
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    bool ok = DDS_DomainParticipantFactory_get_qos(f, &qos) == DDS_RETCODE_OK;
    if (ok && qos.profile.string_profile_dtd._length > 0) {
        QELXMLUTILSValidator *v = QELXMLUTILSValidator_newDtdFromStringArray(
            qos.profile.string_profile_dtd._contiguous_buffer, qos.profile.string_profile_dtd._length);
        ok = v != nullptr && QELXMLUTILSValidator_validate(v, element);
        QELXMLUTILSValidator_delete(v);
    }
    DDS_DomainParticipantFactoryQos_finalize(&qos);
    return ok;
}

struct DomFree {
    void operator()(QELXMLUTILSObject *o) const { QELXMLUTILSParser_freeDom(o); }
};

// The `types` object of the root that defines the type, or null.
DDS_XMLObject *types_defining(DDS_XMLObject *root, const std::string &type)
{
    for (DDS_XMLObject *t = root->lastChild; t != nullptr; t = t->prevSibling) {
        if (t->tagName == nullptr || std::strcmp(t->tagName, "types") != 0) {
            continue;
        }
        for (DDS_Long i = 0; i < DDS_XMLTypes_get_type_count(t); ++i) {
            DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
            const char *name = DDS_TypeCode_name(DDS_XMLTypes_get_type_code(t, i), &ex);
            if (name != nullptr && without_separator(name) == type) {
                return t;
            }
        }
    }
    return nullptr;
}

// An element and the participant definition around it (for its topic and type references).
struct Target {
    Definition d;
    Element *element = nullptr;
};

bool target_of(DDS_DomainParticipantFactory *f, const char *full_name, Target &t)
{
    const Definition d = resolve(DDS_DomainParticipantFactory_get_xml_rootI(f), full_name);
    if (d.element == nullptr) {
        VESKC_FAIL("no element named \"%s\"", full_name != nullptr ? full_name : "");
        return false;
    }
    t.d = d;
    t.element = d.element;
    Element *participant = d.element;
    while (participant != nullptr && !has_tag(participant, "domain_participant")) {
        participant = QELXMLUTILSObject_getParent(participant);
    }
    t.d.element = participant != nullptr ? participant : QELXMLUTILSObject_getParent(d.element);
    return true;
}

// The elements with `tag` that a creation call names: the element itself, or its children
// with that tag when it is of `parent_tag`.
std::vector<Element *> elements_to_create(const Target &t, const char *tag, const char *parent_tag)
{
    std::vector<Element *> list;
    if (has_tag(t.element, tag)) {
        list.push_back(t.element);
    } else if (has_tag(t.element, parent_tag)) {
        for (Element *c = QELXMLUTILSObject_getFirstChildWithTag(t.element, tag); c != nullptr;
             c = QELXMLUTILSObject_getNextSiblingWithTag(c, tag)) {
            list.push_back(c);
        }
    } else if (*parent_tag == '\0') {
        VESKC_FAIL("%s: <%s> is not <%s>", where(t.element).c_str(), tag_of(t.element), tag);
    } else {
        VESKC_FAIL("%s: <%s> is neither <%s> nor <%s>", where(t.element).c_str(), tag_of(t.element), tag, parent_tag);
    }
    return list;
}

// Makes the entities of the elements; when one fails, those made by this call go again.
template <typename Entity, typename Make, typename Undo>
DDS_ReturnCode_t create_all(DDS_DomainParticipantFactory *f, const char *full_name, const char *tag,
                            const char *parent_tag, DDS_DomainParticipant *participant, Make make, Undo undo)
{
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    Target t;
    if (participant == nullptr || !target_of(f, full_name, t)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    const std::vector<Element *> list = elements_to_create(t, tag, parent_tag);
    if (list.empty() && !has_tag(t.element, parent_tag)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    Builder builder(t.d, participant);
    std::vector<Entity *> made;
    for (Element *e : list) {
        const std::vector<Entity *> entities = make(builder, e);
        if (entities.empty()) {
            for (Entity *m : made) {
                undo(m);
            }
            return DDS_RETCODE_ERROR;
        }
        made.insert(made.end(), entities.begin(), entities.end());
    }
    return DDS_RETCODE_OK;
}

// ---- Objects per worker ----

// The objects of the calling thread, destroyed when it ends.
struct ThreadObjects {
    std::map<DDS_ObjectPerWorker *, void *> objects;
    ~ThreadObjects();
};

struct ObjectPerWorkerRegistry {
    std::mutex mutex;
    std::set<DDS_ObjectPerWorker *> live;
    REDAWorkerPerThread *workers = nullptr;
};

ObjectPerWorkerRegistry &opw_registry()
{
    static ObjectPerWorkerRegistry *r = new ObjectPerWorkerRegistry(); // outlives every thread
    return *r;
}

thread_local ThreadObjects thread_objects;

} // namespace

struct DDS_ObjectPerWorker {
    std::string name;
    DDS_ObjectPerWorker_CreateFunction create = nullptr;
    void *create_param = nullptr;
    DDS_ObjectPerWorker_DestroyFunction destroy = nullptr;
    void *destroy_param = nullptr;
    // Every thread's object, with the thread's store (to forget it there when destroyed here).
    std::map<ThreadObjects *, void *> objects;
};

namespace {

REDAWorker *thread_worker(DDS_DomainParticipantFactory *f, const char *name)
{
    ObjectPerWorkerRegistry &r = opw_registry();
    {
        std::lock_guard<std::mutex> g(r.mutex);
        if (r.workers == nullptr) {
            r.workers = REDAWorkerPerThread_new(DDS_DomainParticipantFactory_get_worker_factoryI(f, 0));
        }
    }
    if (r.workers == nullptr) {
        return nullptr;
    }
    return name != nullptr ? REDAWorkerPerThread_createWorker(r.workers, name) : REDAWorkerPerThread_getWorker(r.workers);
}

ThreadObjects::~ThreadObjects()
{
    ObjectPerWorkerRegistry &r = opw_registry();
    std::lock_guard<std::mutex> g(r.mutex);
    // The thread's worker may already be gone at its end: the functions get none.
    for (auto &[opw, object] : objects) {
        if (r.live.count(opw) == 0) {
            continue;
        }
        opw->objects.erase(this);
        if (opw->destroy != nullptr && object != nullptr) {
            opw->destroy(object, opw->destroy_param, nullptr);
        }
    }
    objects.clear();
}
} // namespace

extern "C" {

QELXMLUTILSObject *DDS_DomainParticipantFactory_lookup_definitionI(DDS_DomainParticipantFactory *self,
                                                                 const char *full_name)
{
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    return resolve(DDS_DomainParticipantFactory_get_xml_rootI(self), full_name).element;
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_from_config(DDS_DomainParticipantFactory *self,
                                                                                   const char *configuration_name)
{
    return DDS_DomainParticipantFactory_create_participant_from_config_w_params(self, configuration_name, nullptr);
}

DDS_DomainParticipant *DDS_DomainParticipantFactory_create_participant_from_config_w_params(
    DDS_DomainParticipantFactory *self, const char *configuration_name, const DDS_DomainParticipantConfigParams_t *params)
{
    if (self == nullptr || configuration_name == nullptr) {
        VESKC_FAIL("bad parameter: create participant from config");
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    const Definition d = resolve(DDS_DomainParticipantFactory_get_xml_rootI(self), configuration_name);
    if (d.element == nullptr || !has_tag(d.element, "domain_participant")) {
        VESKC_FAIL("no domain_participant definition named \"%s\"", configuration_name);
        return nullptr;
    }
    const Element *e = d.element;
    Chain chain;
    if (!chain_of(d.root, d.element, chain)) {
        return nullptr;
    }
    DDS_DomainId_t domain_id = 0;
    const Element *id_from = chain.with_attribute("domain_id");
    if (id_from == nullptr && chain.domain != nullptr && attribute(chain.domain, "domain_id") != nullptr) {
        id_from = chain.domain;
    }
    if (id_from != nullptr) {
        const char *id = attribute(id_from, "domain_id");
        DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
        domain_id = DDS_XMLHelper_str_to_int_with_interval(id, 0, 232, &context);
        if (context.error) {
            VESKC_FAIL("%s: domain_id \"%s\" is not a domain id", where(id_from).c_str(), id);
            return nullptr;
        }
    }
    bool failed = false;
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(self, &qos);
    for (const Element *x : chain.participants) {
        const char *tags[] = {"domain_participant_qos", "participant_qos"};
        if (QELXMLUTILSObject_getFirstChildWithTag(x, tags[0]) == nullptr &&
            QELXMLUTILSObject_getFirstChildWithTag(x, tags[1]) == nullptr) {
            continue; // the nearest definition with a QoS element gives it
        }
        if (DDS_DomainParticipantQos *given =
                qos_of(d, x, tags[0], tags[1], &DDS_XMLParticipantQos_get_dds_qos, failed)) {
            DDS_DomainParticipantQos_copy(&qos, given);
        }
        break;
    }
    std::string full_name(configuration_name);
    if (full_name.compare(0, 2, "::") == 0) {
        full_name.erase(0, 2);
    }
    const char *name = params != nullptr && params->participant_name != nullptr ? params->participant_name
                                                                                 : full_name.c_str();
    DDS_DomainParticipant *participant = nullptr;
    if (!failed && DDS_EntityNameQosPolicy_set_name(&qos.participant_name, name) == DDS_RETCODE_OK) {
        participant = DDS_DomainParticipantFactory_create_participant(self, domain_id, &qos, nullptr, 0);
    }
    DDS_DomainParticipantQos_finalize(&qos);
    if (participant == nullptr) {
        VESKC_FAIL("%s: participant \"%s\" could not be created", where(e).c_str(), name);
        return nullptr;
    }
    Builder builder(d, participant);
    for (std::size_t i = 1; i < chain.participants.size(); ++i) {
        builder.add_scope(chain.participants[i]);
    }
    if (chain.domain != nullptr) {
        builder.add_scope(chain.domain);
    }
    if (!builder.build()) {
        DDS_DomainParticipant_delete_contained_entities(participant);
        DDS_DomainParticipantFactory_delete_participant(self, participant);
        return nullptr;
    }
    return participant;
}


DDS_ReturnCode_t DDS_DomainParticipantFactory_load_xml_element(DDS_DomainParticipantFactory *self, char **loaded_name,
                                                               const char *parent_name, const char *xml_text)
{
    if (self == nullptr || loaded_name == nullptr || xml_text == nullptr) {
        VESKC_FAIL("bad parameter: load XML element");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *loaded_name = nullptr;
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    DDS_XMLParser *parser = nullptr;
    DDS_XMLObject *root = nullptr;
    if (!tree_of(self, "load XML element", parser, root)) {
        return DDS_RETCODE_ERROR;
    }
    std::unique_ptr<QELXMLUTILSObject, DomFree> document(QELXMLUTILSParser_parseString(xml_text, "load_xml_element"));
    Element *element = document != nullptr ? QELXMLUTILSObject_getFirstChild(document.get()) : nullptr;
    if (element == nullptr) {
        VESKC_FAIL("load XML element: the text is not an XML element");
        return DDS_RETCODE_ERROR;
    }
    if (!valid_for_factory(self, element)) {
        VESKC_FAIL("load XML element: <%s> does not follow the configuration's DTD", tag_of(element));
        return DDS_RETCODE_ERROR;
    }
    const std::string parent = without_separator(parent_name);
    const char *name = attribute(element, "name");
    std::string loaded;
    if (parent.empty() ||
        (parent == "types" && has_tag(element, "types") && DDS_XMLObject_get_child(root, "types") == nullptr)) {
        // Names at the root are what look-ups, unloads and loads below go by, whatever the kind:
        // a second element of a taken name would hide the first one from all of them.
        if (name != nullptr && *name != '\0') {
            if (const DDS_XMLObject *taken = DDS_XMLObject_get_child(root, name)) {
                const char *taken_tag = DDS_XMLObject_get_tag_name(taken);
                if (taken_tag != nullptr && std::strcmp(taken_tag, tag_of(element)) == 0) {
                    VESKC_FAIL("load XML element: <%s name=\"%s\"> already exists at the root", tag_of(element), name);
                } else {
                    VESKC_FAIL("load XML element: <%s name=\"%s\">: the name is taken at the root by <%s name=\"%s\">",
                               tag_of(element), name, taken_tag != nullptr ? taken_tag : "?", name);
                }
                return DDS_RETCODE_ERROR;
            }
        }
        DDS_XMLObject *last = root->lastChild;
        if (DDS_XMLParser_parse_dom(parser, root, element, nullptr) == nullptr) {
            return DDS_RETCODE_ERROR;
        }
        if (root->lastChild == last) {
            VESKC_FAIL("load XML element: <%s> makes nothing that the root keeps", tag_of(element));
            return DDS_RETCODE_ERROR;
        }
        // One level: the object's name, written as a level of a full name.
        vesk::dds::append_full_name_level(loaded, DDS_XMLObject_get_name(root->lastChild));
        if (loaded.empty()) {
            loaded = tag_of(element); // an unnamed element at the root ("types") goes by its tag
        }
    } else {
        const Place place = place_of(root, parent.c_str());
        if (place.element == nullptr) {
            VESKC_FAIL("load XML element: no element named \"%s\"", parent.c_str());
            return DDS_RETCODE_BAD_PARAMETER;
        }
        if (name == nullptr || *name == '\0') {
            VESKC_FAIL("load XML element: <%s> needs a name", tag_of(element));
            return DDS_RETCODE_ERROR;
        }
        if (named_child(place.element, name, tag_of(element)) != nullptr) {
            VESKC_FAIL("load XML element: <%s name=\"%s\"> already exists in \"%s\"", tag_of(element), name,
                       parent.c_str());
            return DDS_RETCODE_ERROR;
        }
        Element *copy = QELXMLUTILSObject_copyAsChild(place.element, element);
        if (copy == nullptr || !DDS_XMLParser_build_objects_in_place(parser, place.owner, copy, nullptr)) {
            QELXMLUTILSParser_freeDom(copy);
            return DDS_RETCODE_ERROR;
        }
        if (has_tag(copy, "register_type") && has_tag(place.element, "domain_participant")) {
            DDS_DomainParticipant *participant = DDS_DomainParticipantFactory_lookup_participant_by_name(self, parent.c_str());
            const Definition d{root, place.owner, place.element};
            Builder builder(d, participant);
            if (participant != nullptr && !builder.register_type(copy)) {
                free_objects_within(parser, place.owner, copy);
                QELXMLUTILSParser_freeDom(copy);
                return DDS_RETCODE_ERROR;
            }
        }
        loaded = parent;
        vesk::dds::append_full_name_level(loaded, name);
    }
    *loaded_name = DDS_String_dup(loaded.c_str());
    return *loaded_name != nullptr ? DDS_RETCODE_OK : DDS_RETCODE_OUT_OF_RESOURCES;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_unload_xml_element(DDS_DomainParticipantFactory *self,
                                                                 const char *full_name)
{
    if (self == nullptr || full_name == nullptr) {
        VESKC_FAIL("bad parameter: unload XML element");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    DDS_XMLParser *parser = nullptr;
    DDS_XMLObject *root = nullptr;
    if (!tree_of(self, "unload XML element", parser, root)) {
        return DDS_RETCODE_ERROR;
    }
    const std::string name = without_separator(full_name);
    if (name.compare(0, 7, "types::") == 0 && DDS_XMLObject_get_child(root, "types") == nullptr) {
        const std::string type = name.substr(7);
        DDS_XMLObject *types = types_defining(root, type);
        if (types == nullptr) {
            VESKC_FAIL("unload XML element: no type \"%s\"", type.c_str());
            return DDS_RETCODE_BAD_PARAMETER;
        }
        return DDS_XMLTypes_remove_type(types, type.c_str()) ? DDS_RETCODE_OK : DDS_RETCODE_ERROR;
    }
    const Place place = place_of(root, name.c_str());
    if (place.element == nullptr) {
        VESKC_FAIL("unload XML element: no element named \"%s\"", name.c_str());
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (place.object != nullptr) {
        // An object at the root may be the last holder of its document: its element goes with
        // the document. Below another object, the document stays and the element leaves it.
        const bool remove_element = place.object->parent != root;
        DDS_XMLParser_free_dom(parser, place.object);
        if (remove_element) {
            QELXMLUTILSParser_freeDom(place.element);
        }
        return DDS_RETCODE_OK;
    }
    free_objects_within(parser, place.owner, place.element);
    QELXMLUTILSParser_freeDom(place.element);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipantFactory_save_xml_element(DDS_DomainParticipantFactory *self,
                                                               QELXMLSaveContext *context, const char *name)
{
    if (self == nullptr || context == nullptr) {
        VESKC_FAIL("bad parameter: save XML element");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    DDS_XMLParser *parser = nullptr;
    DDS_XMLObject *root = nullptr;
    if (!tree_of(self, "save XML element", parser, root)) {
        return DDS_RETCODE_ERROR;
    }
    if (name == nullptr || *name == '\0') {
        QELXMLSaveContext_freeform(context, "<dds>\n");
        ++context->depth;
        for (DDS_XMLObject *c = root->firstChild; c != nullptr; c = c->nextSibling) {
            if (c->element != nullptr) {
                QELXMLUTILSObject_save(c->element, context, QELXMLUTILS_SAVE_ELEMENT);
            }
        }
        --context->depth;
        QELXMLSaveContext_freeform(context, "</dds>\n");
    } else {
        const Place place = place_of(root, name);
        if (place.element == nullptr) {
            VESKC_FAIL("save XML element: no element named \"%s\"", name);
            return DDS_RETCODE_BAD_PARAMETER;
        }
        QELXMLUTILSObject_save(place.element, context, QELXMLUTILS_SAVE_ELEMENT);
    }
    return context->error ? DDS_RETCODE_ERROR : DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DomainParticipant_create_publishers_from_config(DDS_DomainParticipant *self,
                                                                     const char *full_name)
{
    return create_all<DDS_Publisher>(
        DDS_DomainParticipantFactory_get_instance(), full_name, "publisher", "domain_participant", self,
        [](Builder &b, Element *e) { return b.publishers(e); },
        [self](DDS_Publisher *p) {
            DDS_Publisher_delete_contained_entities(p);
            DDS_DomainParticipant_delete_publisher(self, p);
        });
}

DDS_ReturnCode_t DDS_DomainParticipant_create_subscribers_from_config(DDS_DomainParticipant *self,
                                                                      const char *full_name)
{
    return create_all<DDS_Subscriber>(
        DDS_DomainParticipantFactory_get_instance(), full_name, "subscriber", "domain_participant", self,
        [](Builder &b, Element *e) { return b.subscribers(e); },
        [self](DDS_Subscriber *s) {
            DDS_Subscriber_delete_contained_entities(s);
            DDS_DomainParticipant_delete_subscriber(self, s);
        });
}

DDS_Topic *DDS_DomainParticipant_create_topic_from_config(DDS_DomainParticipant *self, const char *full_name)
{
    DDS_Topic *topic = nullptr;
    DDS_ReturnCode_t rc = create_all<DDS_Topic>(
        DDS_DomainParticipantFactory_get_instance(), full_name, "topic", "", self,
        [&topic](Builder &b, Element *e) {
            topic = b.create_topic(e);
            return topic != nullptr ? std::vector<DDS_Topic *>{topic} : std::vector<DDS_Topic *>{};
        },
        [](DDS_Topic *) {});
    return rc == DDS_RETCODE_OK ? topic : nullptr;
}

DDS_ReturnCode_t DDS_Publisher_create_datawriters_from_config(DDS_Publisher *self, const char *full_name)
{
    return create_all<DDS_DataWriter>(
        DDS_DomainParticipantFactory_get_instance(), full_name, "data_writer", "publisher",
        self != nullptr ? DDS_Publisher_get_participant(self) : nullptr,
        [self](Builder &b, Element *e) { return b.writers(self, e); },
        [self](DDS_DataWriter *w) { DDS_Publisher_delete_datawriter(self, w); });
}

DDS_ReturnCode_t DDS_Subscriber_create_datareaders_from_config(DDS_Subscriber *self, const char *full_name)
{
    return create_all<DDS_DataReader>(
        DDS_DomainParticipantFactory_get_instance(), full_name, "data_reader", "subscriber",
        self != nullptr ? DDS_Subscriber_get_participant(self) : nullptr,
        [self](Builder &b, Element *e) { return b.readers(self, e); },
        [self](DDS_DataReader *r) { DDS_Subscriber_delete_datareader(self, r); });
}

REDAWorker *DDS_DomainParticipantFactory_create_worker_per_threadI(DDS_DomainParticipantFactory *self, const char *name)
{
    if (self == nullptr || name == nullptr) {
        VESKC_FAIL("bad parameter: create worker per thread");
        return nullptr;
    }
    return thread_worker(self, name);
}

REDAWorker *DDS_DomainParticipantFactory_get_worker_per_threadI(DDS_DomainParticipantFactory *self)
{
    if (self == nullptr) {
        VESKC_FAIL("bad parameter: get worker per thread");
        return nullptr;
    }
    return thread_worker(self, nullptr);
}

DDS_ObjectPerWorker *DDS_DomainParticipantFactory_create_object_per_workerI(
    DDS_DomainParticipantFactory *self, const char *name, DDS_ObjectPerWorker_CreateFunction create_function,
    void *create_param, DDS_ObjectPerWorker_DestroyFunction destroy_function, void *destroy_param)
{
    if (self == nullptr || name == nullptr || create_function == nullptr) {
        VESKC_FAIL("bad parameter: create object per worker");
        return nullptr;
    }
    auto *opw = new (std::nothrow) DDS_ObjectPerWorker();
    if (opw == nullptr) {
        VESKC_FAIL("out of memory: object per worker \"%s\"", name);
        return nullptr;
    }
    opw->name = name;
    opw->create = create_function;
    opw->create_param = create_param;
    opw->destroy = destroy_function;
    opw->destroy_param = destroy_param;
    ObjectPerWorkerRegistry &r = opw_registry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.live.insert(opw);
    return opw;
}

void DDS_DomainParticipantFactory_destroy_object_per_workerI(DDS_DomainParticipantFactory *,
                                                             DDS_ObjectPerWorker *object_per_worker,
                                                             REDAWorker *worker)
{
    if (object_per_worker == nullptr) {
        return;
    }
    ObjectPerWorkerRegistry &r = opw_registry();
    std::map<ThreadObjects *, void *> objects;
    {
        std::lock_guard<std::mutex> g(r.mutex);
        if (r.live.erase(object_per_worker) == 0) {
            return;
        }
        objects.swap(object_per_worker->objects);
        for (auto &entry : objects) {
            entry.first->objects.erase(object_per_worker);
        }
    }
    for (auto &entry : objects) {
        if (object_per_worker->destroy != nullptr && entry.second != nullptr) {
            object_per_worker->destroy(entry.second, object_per_worker->destroy_param, worker);
        }
    }
    delete object_per_worker;
}

const char *DDS_ObjectPerWorker_get_nameI(const DDS_ObjectPerWorker *self)
{
    return self != nullptr ? self->name.c_str() : nullptr;
}

void *DDS_ObjectPerWorker_get_objectI(DDS_ObjectPerWorker *self)
{
    if (self == nullptr) {
        return nullptr;
    }
    ObjectPerWorkerRegistry &r = opw_registry();
    DDS_ObjectPerWorker_CreateFunction create = nullptr;
    void *create_param = nullptr;
    DDS_ObjectPerWorker_DestroyFunction destroy = nullptr;
    void *destroy_param = nullptr;
    {
        std::lock_guard<std::mutex> g(r.mutex);
        auto found = thread_objects.objects.find(self);
        if (found != thread_objects.objects.end()) {
            return found->second;
        }
        if (r.live.count(self) == 0) {
            return nullptr;
        }
        create = self->create;
        create_param = self->create_param;
        destroy = self->destroy;
        destroy_param = self->destroy_param;
    }
    // Made outside the lock (the function may use other objects per worker).
    REDAWorker *worker = DDS_DomainParticipantFactory_get_worker_per_threadI(DDS_DomainParticipantFactory_get_instance());
    void *object = create(create_param, worker);
    if (object == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> g(r.mutex);
    if (r.live.count(self) == 0) {
        // Destroyed meanwhile (at shut-down).
        if (destroy != nullptr) {
            destroy(object, destroy_param, worker);
        }
        return nullptr;
    }
    thread_objects.objects[self] = object;
    self->objects[&thread_objects] = object;
    return object;
}

} // extern "C"
