// Participants created from their XML definition in the participant factory's profile tree.
#include <cstring>
#include <string>
#include <vector>

#include "internal.hpp"
#include "vesk/dds/content_filter.h"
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

std::vector<std::string> split(const char *full_name)
{
    std::vector<std::string> parts;
    std::string text(full_name);
    if (text.compare(0, 2, "::") == 0) {
        text.erase(0, 2);
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("::", start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 2;
    }
}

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
    Qos *qos = object != nullptr ? get(object) : nullptr;
    if (qos == nullptr) {
        VESKC_FAIL("%s: <%s> of <%s name=\"%s\"> does not resolve", where(q).c_str(), tag_of(q), tag_of(e),
                   attribute(e, "name") ? attribute(e, "name") : "");
        failed = true;
    }
    return qos;
}

bool refuse_multiplicity(const Element *e)
{
    const char *m = attribute(e, "multiplicity");
    if (m != nullptr && std::strcmp(m, "1") != 0) {
        VESKC_FAIL("%s: multiplicity \"%s\" is not supported (only 1)", where(e).c_str(), m);
        return true;
    }
    return false;
}

class Builder {
public:
    Builder(const Definition &d, DDS_DomainParticipant *p) : d_(d), participant_(p) {}

    bool build()
    {
        for (Element *c = QELXMLUTILSObject_getFirstChild(d_.element); c != nullptr;
             c = QELXMLUTILSObject_getNextSibling(c)) {
            bool ok = true;
            if (has_tag(c, "register_type")) {
                ok = register_type(c);
            } else if (has_tag(c, "topic")) {
                ok = create_topic(c) != nullptr;
            } else if (has_tag(c, "publisher")) {
                ok = create_publisher(c);
            } else if (has_tag(c, "subscriber")) {
                ok = create_subscriber(c);
            } else if (has_tag(c, "data_writer")) {
                ok = create_writer(DDS_DomainParticipant_get_implicit_publisher(participant_), c);
            } else if (has_tag(c, "data_reader")) {
                ok = create_reader(DDS_DomainParticipant_get_implicit_subscriber(participant_), c);
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

private:
    // The registered name of a register_type element of the participant, or null.
    std::string registered_type_name(const char *ref)
    {
        const Element *rt = named_child(d_.element, ref, "register_type");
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
        if (kind != nullptr && std::strcmp(kind, "dynamicData") != 0) {
            VESKC_FAIL("%s: register_type kind \"%s\" is not supported (only dynamicData with type_ref)",
                       where(e).c_str(), kind);
            return false;
        }
        if (name == nullptr || type_ref == nullptr) {
            VESKC_FAIL("%s: register_type needs name and type_ref", where(e).c_str());
            return false;
        }
        DDS_TypeCode *tc = DDS_XMLParser_lookup_type_code(d_.root, type_ref);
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
        const Element *t = named_child(d_.element, ref, "topic");
        const std::string name = t != nullptr ? topic_name(t) : ref;
        DDS_Topic *topic = DDS_DomainParticipant_find_topicI(participant_, name.c_str());
        if (topic == nullptr) {
            VESKC_FAIL("%s: topic \"%s\" not found", where(e).c_str(), ref);
        }
        return topic;
    }

    // A publisher or subscriber: its QoS element, its name, then its writers or readers.
    template <typename Qos, typename Group, typename Kind>
    bool create_group(const Element *e, const Kind &kind)
    {
        if (refuse_multiplicity(e)) return false;
        bool failed = false;
        Qos qos{};
        kind.get_default(participant_, &qos);
        if (Qos *given = qos_of(d_, e, kind.qos_tag, nullptr, kind.get_xml_qos, failed)) {
            kind.copy(&qos, given);
        }
        Group *group = nullptr;
        if (!failed && DDS_EntityNameQosPolicy_set_name(kind.name_of(qos), attribute(e, "name")) == DDS_RETCODE_OK) {
            group = kind.create(participant_, &qos);
        }
        kind.finalize(&qos);
        if (group == nullptr) {
            VESKC_FAIL("%s: <%s> could not be created", where(e).c_str(), tag_of(e));
            return false;
        }
        for (Element *c = QELXMLUTILSObject_getFirstChildWithTag(e, kind.child_tag); c != nullptr;
             c = QELXMLUTILSObject_getNextSiblingWithTag(c, kind.child_tag)) {
            if (!kind.create_child(*this, group, c)) return false;
        }
        return true;
    }

    bool create_publisher(const Element *e)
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
            bool create_child(Builder &b, DDS_Publisher *g, const Element *c) const { return b.create_writer(g, c); }
        } kind;
        return create_group<DDS_PublisherQos, DDS_Publisher>(e, kind);
    }

    bool create_subscriber(const Element *e)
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
            bool create_child(Builder &b, DDS_Subscriber *g, const Element *c) const { return b.create_reader(g, c); }
        } kind;
        return create_group<DDS_SubscriberQos, DDS_Subscriber>(e, kind);
    }

    bool create_writer(DDS_Publisher *publisher, const Element *e)
    {
        if (publisher == nullptr || refuse_multiplicity(e)) return false;
        DDS_Topic *topic = topic_for(e);
        if (topic == nullptr) return false;
        bool failed = false;
        DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
        DDS_Publisher_get_default_datawriter_qos(publisher, &qos);
        if (DDS_DataWriterQos *given =
                qos_of(d_, e, "datawriter_qos", "writer_qos", &DDS_XMLDataWriterQos_get_dds_qos, failed)) {
            DDS_DataWriterQos_copy(&qos, given);
        }
        DDS_DataWriter *writer = nullptr;
        if (!failed && DDS_EntityNameQosPolicy_set_name(&qos.publication_name, attribute(e, "name")) == DDS_RETCODE_OK) {
            writer = DDS_Publisher_create_datawriter(publisher, topic, &qos, nullptr, 0);
        }
        DDS_DataWriterQos_finalize(&qos);
        if (writer == nullptr) {
            VESKC_FAIL("%s: data writer could not be created", where(e).c_str());
        }
        return writer != nullptr;
    }

    DDS_TopicDescription *reader_topic(DDS_Topic *topic, const Element *e)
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
        // One filtered topic per reader, named after the reader's place in the definition.
        const std::string name = std::string(attribute(e, "name") ? attribute(e, "name") : "") + "@line" +
                                 std::to_string(QELXMLUTILSObject_getLineNumber(e));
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

    bool create_reader(DDS_Subscriber *subscriber, const Element *e)
    {
        if (subscriber == nullptr || refuse_multiplicity(e)) return false;
        DDS_Topic *topic = topic_for(e);
        if (topic == nullptr) return false;
        DDS_TopicDescription *description = reader_topic(topic, e);
        if (description == nullptr) return false;
        bool failed = false;
        DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
        DDS_Subscriber_get_default_datareader_qos(subscriber, &qos);
        if (DDS_DataReaderQos *given =
                qos_of(d_, e, "datareader_qos", "reader_qos", &DDS_XMLDataReaderQos_get_dds_qos, failed)) {
            DDS_DataReaderQos_copy(&qos, given);
        }
        DDS_DataReader *reader = nullptr;
        if (!failed &&
            DDS_EntityNameQosPolicy_set_name(&qos.subscription_name, attribute(e, "name")) == DDS_RETCODE_OK) {
            reader = DDS_Subscriber_create_datareader(subscriber, description, &qos, nullptr, 0);
        }
        DDS_DataReaderQos_finalize(&qos);
        if (reader == nullptr) {
            VESKC_FAIL("%s: data reader could not be created", where(e).c_str());
        }
        return reader != nullptr;
    }

    const Definition &d_;
    DDS_DomainParticipant *participant_;
};

} // namespace

extern "C" {

QELXMLUTILSObject *DDS_DomainParticipantFactory_lookup_definitionI(DDS_DomainParticipantFactory *self,
                                                                 const char *full_name)
{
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
    const Definition d = resolve(DDS_DomainParticipantFactory_get_xml_rootI(self), configuration_name);
    if (d.element == nullptr || !has_tag(d.element, "domain_participant")) {
        VESKC_FAIL("no domain_participant definition named \"%s\"", configuration_name);
        return nullptr;
    }
    const Element *e = d.element;
    for (const char *refused : {"domain_ref", "base_name"}) {
        if (attribute(e, refused) != nullptr) {
            VESKC_FAIL("%s: the participant attribute %s is not supported", where(e).c_str(), refused);
            return nullptr;
        }
    }
    DDS_DomainId_t domain_id = 0;
    if (const char *id = attribute(e, "domain_id")) {
        DDS_XMLContext context = DDS_XMLContext_INITIALIZER;
        domain_id = DDS_XMLHelper_str_to_int_with_interval(id, 0, 232, &context);
        if (context.error) {
            VESKC_FAIL("%s: domain_id \"%s\" is not a domain id", where(e).c_str(), id);
            return nullptr;
        }
    }
    bool failed = false;
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    DDS_DomainParticipantFactory_get_default_participant_qos(self, &qos);
    if (DDS_DomainParticipantQos *given = qos_of(d, e, "domain_participant_qos", "participant_qos",
                                                 &DDS_XMLParticipantQos_get_dds_qos, failed)) {
        DDS_DomainParticipantQos_copy(&qos, given);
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
    if (!builder.build()) {
        DDS_DomainParticipant_delete_contained_entities(participant);
        DDS_DomainParticipantFactory_delete_participant(self, participant);
        return nullptr;
    }
    return participant;
}

} // extern "C"
