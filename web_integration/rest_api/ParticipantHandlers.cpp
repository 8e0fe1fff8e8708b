// The resources inside an application: domain participants and, inside each participant,
// publishers, subscribers, topics and registered types. Each is an XML element of the
// configuration: a create loads it under its parent and builds the entity, a delete unloads the
// element and then deletes the entity.
#include <cstring>
#include <initializer_list>
#include <string>

#include "dds_wrapper/Dumrak.hpp"
#include "rest_api/RequestHandler.hpp"
#include "rest_api/Resources.hpp"
#include "utils/Log.hpp"
#include "vesk/cpp/dds.hpp"
#include "vesk/dds/builtin.h"
#include "vesk/dds/full_name.hpp"
#include "vesk/dds/xml_application.h"

namespace qel::tamsel::rest {

namespace {

// Used both by the failed lookup below and by the participant delete when the unload finds no
// element, so a client gets the same text whichever of the two misses.
constexpr const char *NO_PARTICIPANT = "Could not find participant with the input name";

// Names are indexed from zero: parse_uri puts the configuration name at level 0, the application
// at 1 and the participant at 2. Publishers, subscribers, topics and types follow at 3, data
// writers and readers at 4. The full name stops at the participant, so a longer name, such as that
// of a topic, can be passed in as well.
std::string participant_name(const EntityName &name) { return name.to_entity_full_name(ENTITY_LEVEL_2); }

// Never returns null: a miss is thrown, so callers use the pointer unchecked. The caller picks the
// error code and passes the name of its own operation for the exception to carry.
DDSDomainParticipant *lookup_participant(const EntityName &name, ReturnCode_t code, const char *function)
{
    DDSDomainParticipant *participant =
        DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name(participant_name(name).c_str());
    if (participant == nullptr) {
        throw Exception(code, NO_PARTICIPANT, function);
    }
    return participant;
}

// Returns null when the name is unknown and also when it belongs to something other than a plain
// topic, such as a content-filtered topic, because narrow then yields null. Callers must check the
// result.
DDSTopic *lookup_topic(DDSDomainParticipant *participant, const EntityName &name)
{
    DDSTopicDescription *description = participant->lookup_topicdescription(name.get_name(ENTITY_LEVEL_3).c_str());
    return description != nullptr ? DDSTopic::narrow(description) : nullptr;
}

// Removes the configuration element only; the caller still has to delete the entity built from it.
// The raw code is returned because callers read it differently: the participant and type deletes
// take BAD_PARAMETER as an unknown name, the others treat every code but OK alike.
DDS_ReturnCode_t unload(const std::string &full_name)
{
    return DDS_DomainParticipantFactory_unload_xml_element(DDS_DomainParticipantFactory_get_instance(),
                                                           full_name.c_str());
}

// Logs and answers a successful create. The entity's name is taken from the loaded element,
// because a create addresses a collection and the request has no entry for the entity itself. Only
// the last part of the full name is quoted in the log, since the parent already stands in front.
void created(Connection &connection, const std::string &parent, const char *kind, const std::string &loaded,
             const char *reason)
{
    log_wrapper_status(parent + ": Created " + kind + " '" + vesk::dds::split_full_name(loaded.c_str()).back() + "'.");
    // 204 is the HTTP status for success without content, so no body is passed.
    send_success(connection, 204, reason);
}

// Here the request does name the entity, so both parts of the log line come from it. For a
// publisher, level is 3: the prefix runs up to the participant at level 2 and the quoted name is
// entry 3. Level must be at least 1, since one is subtracted from an unsigned value.
void deleted(Connection &connection, const EntityName &name, std::size_t level, const char *kind, const char *reason)
{
    log_wrapper_status(name.to_entity_full_name(level - 1) + ": Deleted " + kind + " '" + name.get_name(level) + "'.");
    send_success(connection, 204, reason);
}

// Logs no parent prefix, so the caller decides how much of the name shows: participants pass the
// full name, publishers and topics their short name, data writers and readers the name relative to
// the participant.
void enabled(Connection &connection, const char *kind, const std::string &name, const char *reason)
{
    log_wrapper_status(std::string("Enabled ") + kind + " '" + name + "'.");
    send_success(connection, 204, reason);
}

// Loads the element under the parent (a full name) and builds it with `build` (false: not
// built); a failed build unloads the element again and fails with DDS_ERROR.
template <typename Build>
std::string create_in(const std::string &parent, const StringBuffer &body, const char *tag, const char *failure,
                      const char *missing_tag, const char *function, Build build)
{
    // The braces fill a single argument, in the order tag, parent, failure text, missing-tag text
    // and function. The result is the full name of the new element, which both build and unload
    // need to find it again.
    const std::string loaded = load_element_from_body(body, {tag, parent, failure, missing_tag, function});
    if (!build(loaded)) {
        // Keeps the configuration from holding an element that has no entity. The return code is
        // dropped, as the failed build is what the client has to hear about.
        unload(loaded);
        throw Exception(DDS_ERROR, failure, function);
    }
    return loaded;
}

} // namespace

// ---- Domain participants ----

void DomainParticipantHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                                const StringBuffer &body)
{
    // A participant is loaded below an application, so the parent name ends at level 1. No
    // application object is looked up here.
    const std::string application = name.to_entity_full_name(ENTITY_LEVEL_1);
    const std::string loaded = load_element_from_body(
        body, {"<domain_participant", application, "Could not create participant from XML definition",
               "Error parsing Domain Participant XML definition, could not find &lt;domain_participant&qt;",
               "create_participant"});
    // Creating a participant reports failure by throwing, not through a result as create_in
    // expects. Catching everything lets the element be unloaded for each kind of exception, and
    // the bare throw passes the original on with its own code and text.
    try {
        wrapper::Application::create_participant_from_config(EntityName(loaded));
    } catch (...) {
        unload(loaded);
        throw;
    }
    created(connection, application, "DomainParticipant", loaded, "Created DomainParticipant");
}

void DomainParticipantHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // The pointer is fetched before the unload because the last step deletes by pointer, not by
    // name.
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "delete_participant");
    const DDS_ReturnCode_t result = unload(participant_name(name));
    // An element unknown to the configuration is answered just like an unknown participant, while
    // other unload failures get their own text. In both cases the entity has not been touched yet.
    if (result == DDS_RETCODE_BAD_PARAMETER) {
        throw Exception(INVALID_INPUT, NO_PARTICIPANT, "delete_participant");
    }
    if (result != DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, "Could not delete participant", "delete_participant");
    }
    // No result is checked here, so a failure of this step can reach the client only as an
    // exception.
    wrapper::Application::delete_participant(participant);
    deleted(connection, name, ENTITY_LEVEL_2, "DomainParticipant", "Deleted DomainParticipant");
}

void DomainParticipantHandler::enable_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // DDS lets an enabled entity be enabled again without error, so a repeated request gets the
    // same 204.
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "enable");
    if (participant->enable() != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not enable domain participants", "enable");
    }
    enabled(connection, "DomainParticipant", participant_name(name), "Enabled DomainParticipant");
}

void DomainParticipantHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // The parent is the application, one level above the participants being listed. The string is
    // kept in a variable because only its character pointer is handed over.
    const std::string parent = name.to_entity_full_name(ENTITY_LEVEL_1);
    list_elements(connection, 2, "domain_participant_list", "domain_participant", parent.c_str(),
                  "Retrieved DomainParticipant list", "domain participants");
}

// ---- Publishers ----

void PublisherHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                        const StringBuffer &body)
{
    // An unknown participant is reported as DDS_ERROR here and in the topic create, but as
    // INVALID_INPUT in the subscriber create.
    DDSDomainParticipant *participant = lookup_participant(name, DDS_ERROR, "create_publisher");
    // The lambda may capture the participant by reference because create_in runs it before
    // returning. It receives the element's full name and reduces the DDS return code to the yes or
    // no that create_in acts on.
    const std::string loaded = create_in(
        participant_name(name), body, "<publisher", "Could not create publisher from XML definition",
        "Error parsing Publisher XML definition, could not find &lt;publisher&qt; tag.", "create_publisher",
        [&](const std::string &element) {
            return DDS_DomainParticipant_create_publishers_from_config(participant->get_c_participantI(),
                                                                       element.c_str()) == DDS_RETCODE_OK;
        });
    created(connection, participant_name(name), "Publisher", loaded, "Created Publisher");
}

// Each step throws on failure, so a later one runs only after the earlier ones have succeeded. A
// missing publisher or a refused unload gives INVALID_INPUT, a failed DDS deletion gives
// DDS_ERROR.
void PublisherHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "delete_publisher");
    // The participant looks publishers up by their own short name, while unload below needs the
    // full name starting at the configuration.
    DDSPublisher *publisher = participant->lookup_publisher_by_name(name.get_name(ENTITY_LEVEL_3).c_str());
    if (publisher == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve publisher", "delete_publisher");
    }
    if (unload(name.to_entity_full_name(ENTITY_LEVEL_3)) != DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, "Could not delete publisher", "delete_publisher");
    }
    // DDS refuses to delete a publisher that still has data writers, so they have to go first.
    if (publisher->delete_contained_entities() != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete publisher's contained entities", "delete_publisher");
    }
    if (participant->delete_publisher(publisher) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete publisher", "delete_publisher");
    }
    deleted(connection, name, ENTITY_LEVEL_3, "Publisher", "Deleted Publisher");
}

void PublisherHandler::enable_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "enable");
    DDSPublisher *publisher = participant->lookup_publisher_by_name(name.get_name(ENTITY_LEVEL_3).c_str());
    if (publisher == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve publisher", "enable");
    }
    // DDS does not enable a publisher whose participant is still disabled; that case ends here as
    // DDS_ERROR.
    if (publisher->enable() != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not enable publisher", "enable");
    }
    enabled(connection, "Publisher", name.get_name(ENTITY_LEVEL_3), "Enabled Publisher");
}

void PublisherHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // The full name is a temporary that lives until the call ends, which keeps its pointer valid
    // for list_elements.
    list_elements(connection, 2, "publisher_list", "publisher", participant_name(name).c_str(),
                  "Retrieved Publisher list", "publishers");
}

// ---- Subscribers ----

void SubscriberHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                         const StringBuffer &body)
{
    // Looked up before the body is loaded, so an unknown participant fails with the configuration
    // unchanged.
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "create_subscriber");
    const std::string loaded = create_in(
        participant_name(name), body, "<subscriber", "Could not create subscriber from XML definition",
        "Error parsing Subscriber XML definition, could not find &lt;subscriber&qt; tag.", "create_subscriber",
        [&](const std::string &element) {
            return DDS_DomainParticipant_create_subscribers_from_config(participant->get_c_participantI(),
                                                                        element.c_str()) == DDS_RETCODE_OK;
        });
    created(connection, participant_name(name), "Subscriber", loaded, "Created Subscriber");
}

void SubscriberHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "delete_subscriber");
    DDSSubscriber *subscriber = participant->lookup_subscriber_by_name(name.get_name(ENTITY_LEVEL_3).c_str());
    if (subscriber == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve subscriber", "delete_subscriber");
    }
    // A failed unload is DDS_ERROR here, where the publisher delete answers INVALID_INPUT.
    if (unload(name.to_entity_full_name(ENTITY_LEVEL_3)) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete subscriber", "delete_subscriber");
    }
    // As with publishers, DDS wants the contained data readers gone before it deletes the
    // subscriber.
    if (subscriber->delete_contained_entities() != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete subscriber's contained entities", "delete_subscriber");
    }
    if (participant->delete_subscriber(subscriber) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete subscriber", "delete_subscriber");
    }
    deleted(connection, name, ENTITY_LEVEL_3, "Subscriber", "Deleted Subscriber");
}

// An unknown participant and an unknown subscriber share the code INVALID_INPUT and differ only in
// their text; a failed enable is DDS_ERROR.
void SubscriberHandler::enable_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "enable");
    DDSSubscriber *subscriber = participant->lookup_subscriber_by_name(name.get_name(ENTITY_LEVEL_3).c_str());
    if (subscriber == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve subscriber", "enable");
    }
    if (subscriber->enable() != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not enable subscriber", "enable");
    }
    enabled(connection, "Subscriber", name.get_name(ENTITY_LEVEL_3), "Enabled Subscriber");
}

void SubscriberHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    list_elements(connection, 2, "subscriber_list", "subscriber", participant_name(name).c_str(),
                  "Retrieved Subscriber list", "subscribers");
}

// ---- Topics ----

void TopicHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                    const StringBuffer &body)
{
    DDSDomainParticipant *participant = lookup_participant(name, DDS_ERROR, "create_topic");
    const std::string loaded = create_in(
        participant_name(name), body, "<topic", "Could not create topic from XML definition",
        "Error parsing Topic XML definition, could not find &lt;topic&qt; tag.", "create_topic",
        [&](const std::string &element) {
            // This call returns the topic itself instead of a return code, so success is a
            // non-null pointer.
            return DDS_DomainParticipant_create_topic_from_config(participant->get_c_participantI(),
                                                                  element.c_str()) != nullptr;
        });
    created(connection, participant_name(name), "Topic", loaded, "Created Topic");
}

void TopicHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "delete_topic");
    // Fetched before the unload, while a failure can still be answered without having changed
    // anything.
    DDSTopic *topic = lookup_topic(participant, name);
    if (topic == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve topic", "delete_topic");
    }
    if (unload(name.to_entity_full_name(ENTITY_LEVEL_3)) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete topic", "delete_topic");
    }
    // A topic contains no other entities, so nothing is emptied first. DDS refuses the deletion
    // while a data writer or reader still uses the topic, and the client then gets the same code
    // and text as for a failed unload.
    if (participant->delete_topic(topic) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete topic", "delete_topic");
    }
    deleted(connection, name, ENTITY_LEVEL_3, "Topic", "Deleted Topic");
}

void TopicHandler::enable_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "enable");
    // A content-filtered topic is answered like an unknown name, since lookup_topic gives null for
    // both.
    DDSTopic *topic = lookup_topic(participant, name);
    if (topic == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve topic", "enable");
    }
    if (topic->enable() != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not enable topic", "enable");
    }
    enabled(connection, "Topic", name.get_name(ENTITY_LEVEL_3), "Enabled Topic");
}

void TopicHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    list_elements(connection, 2, "topic_list", "topic", participant_name(name).c_str(), "Retrieved Topic list",
                  "topics");
}

// ---- Registered types ----

void RegisteredTypeHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                             const StringBuffer &body)
{
    // Called only for its check: the pointer is not needed, but an unknown participant has to
    // throw before anything is loaded.
    lookup_participant(name, INVALID_INPUT, "register_type");
    // Loading the element under an existing participant registers the type with it.
    const std::string loaded = load_element_from_body(
        body, {"<register_type", participant_name(name), "Could not create register type from XML definition",
               "Error parsing Registered type XML definition, could not find &lt;register_type&gt; tag.",
               "register_type"});
    // With no separate build step there is nothing to undo, which is why create_in is not used:
    // once the load has returned, the create is complete.
    created(connection, participant_name(name), "Registered Type", loaded, "Registered Type");
}

void RegisteredTypeHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "unregister_type");
    // No lookup of the type comes first. The unload itself finds out whether the element exists,
    // and BAD_PARAMETER is answered as an unknown type.
    const DDS_ReturnCode_t result = unload(name.to_entity_full_name(ENTITY_LEVEL_3));
    if (result == DDS_RETCODE_BAD_PARAMETER) {
        throw Exception(INVALID_INPUT, "Could not get registered type", "unregister_type");
    }
    // The order of the two tests matters: the "or" stops at the first failure, so the type is
    // unregistered only after its element has been unloaded. Both failures share one message.
    if (result != DDS_RETCODE_OK || participant->unregister_type(name.get_name(ENTITY_LEVEL_3).c_str()) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not unregister type", "unregister_type");
    }
    deleted(connection, name, ENTITY_LEVEL_3, "Registered Type", "Unregistered Type");
}

void RegisteredTypeHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    list_elements(connection, 2, "register_type_list", "register_type", participant_name(name).c_str(),
                  "Retrieved Registered Type list", "registered types");
}

// ---- Data writers and data readers ----

namespace {

// What differs between the writer and the reader resources.
struct WriterSide {
    using Group = DDSPublisher;
    using Endpoint = DDSDataWriter;
    // Appears in the log line and, after Created, Deleted or Enabled, in the reason, as in
    // "Created DataWriter".
    static constexpr const char *KIND = "DataWriter";
    // The tag is left without its closing bracket, which leaves room for attributes such as a
    // name.
    static constexpr const char *TAG = "<data_writer";
    static constexpr const char *NO_GROUP = "Could not retrieve publisher";
    static constexpr const char *NO_ENDPOINT = "Could not retrieve datawriter";
    static constexpr const char *CREATE_FAILURE = "Could not create datawriter from XML definition";
    static constexpr const char *MISSING_TAG =
        "Error parsing DataWriter type XML definition, could not find &lt;data_writer&gt; tag.";
    static constexpr const char *DELETE_FAILURE = "Could not delete datawriter";
    // The code is part of this struct because the two sides differ: a failed enable is DDS_ERROR
    // for writers and INVALID_INPUT for readers.
    static constexpr ReturnCode_t ENABLE_CODE = DDS_ERROR;
    static constexpr const char *ENABLE_FAILURE = "Could not enable datawriter";
    // Null when the participant has no such publisher; lookup_group turns that into an exception
    // before the group is used.
    static Group *group(DDSDomainParticipant *p, const std::string &n) { return p->lookup_publisher_by_name(n.c_str()); }
    // Finds a writer inside one publisher by its short name. delete_endpoint uses this form
    // because it needs the publisher for the removal anyway.
    static Endpoint *endpoint(Group *g, const std::string &n) { return g->lookup_datawriter_by_name(n.c_str()); }
    // Overload that searches from the participant, so the name has to include the publisher's
    // part. enable_endpoint uses it to do without a publisher lookup.
    static Endpoint *endpoint(DDSDomainParticipant *p, const char *n) { return p->lookup_datawriter_by_name(n); }
    // A false result makes create_in unload the element again.
    static bool build(Group *g, const std::string &element)
    {
        return DDS_Publisher_create_datawriters_from_config(g->get_c_publisherI(), element.c_str()) == DDS_RETCODE_OK;
    }
    // DDS lets a data writer be deleted only through the publisher it belongs to, hence the group
    // argument.
    static DDS_ReturnCode_t remove(Group *g, Endpoint *e) { return g->delete_datawriter(e); }
};

// The templates below reach both structs through the same member names, so a member they use has
// to exist in each, or the code for the other side does not compile.
struct ReaderSide {
    using Group = DDSSubscriber;
    using Endpoint = DDSDataReader;
    static constexpr const char *KIND = "DataReader";
    static constexpr const char *TAG = "<data_reader";
    static constexpr const char *NO_GROUP = "Could not retrieve subscriber";
    static constexpr const char *NO_ENDPOINT = "Could not retrieve datareader";
    static constexpr const char *CREATE_FAILURE = "Could not create datareader from XML definition";
    static constexpr const char *MISSING_TAG =
        "Error parsing DataReader type XML definition, could not find &lt;data_reader&gt; tag.";
    static constexpr const char *DELETE_FAILURE = "Could not delete datareader";
    static constexpr ReturnCode_t ENABLE_CODE = INVALID_INPUT;
    static constexpr const char *ENABLE_FAILURE = "Could not enable datareader";
    static Group *group(DDSDomainParticipant *p, const std::string &n) { return p->lookup_subscriber_by_name(n.c_str()); }
    static Endpoint *endpoint(Group *g, const std::string &n) { return g->lookup_datareader_by_name(n.c_str()); }
    // As on the writer side, this name is relative to the participant and includes the
    // subscriber's part.
    static Endpoint *endpoint(DDSDomainParticipant *p, const char *n) { return p->lookup_datareader_by_name(n); }
    static bool build(Group *g, const std::string &element)
    {
        return DDS_Subscriber_create_datareaders_from_config(g->get_c_subscriberI(), element.c_str()) ==
               DDS_RETCODE_OK;
    }
    static DDS_ReturnCode_t remove(Group *g, Endpoint *e) { return g->delete_datareader(e); }
};

// Resolves the participant and then its publisher or subscriber, and never returns null. The
// function name is passed through so that either failure names the operation that asked, such as
// delete_datareader.
template <typename Side>
typename Side::Group *lookup_group(const EntityName &name, const char *function)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, function);
    typename Side::Group *group = Side::group(participant, name.get_name(ENTITY_LEVEL_3));
    if (group == nullptr) {
        throw Exception(INVALID_INPUT, Side::NO_GROUP, function);
    }
    return group;
}

// Side appears in no parameter, so it cannot be deduced and callers have to name it.
template <typename Side>
void create_endpoint(Connection &connection, const EntityName &name, const StringBuffer &body, const char *function)
{
    // Resolved before the load, so a missing group throws with the configuration unchanged. The
    // lambda then builds into this same group.
    typename Side::Group *group = lookup_group<Side>(name, function);
    const std::string parent = name.to_entity_full_name(ENTITY_LEVEL_3);
    const std::string loaded =
        create_in(parent, body, Side::TAG, Side::CREATE_FAILURE, Side::MISSING_TAG, function,
                  [&](const std::string &element) { return Side::build(group, element); });
    // The joined string is a temporary that lives until the call returns, so created may read the
    // pointer but must not keep it.
    created(connection, parent, Side::KIND, loaded, (std::string("Created ") + Side::KIND).c_str());
}

template <typename Side>
void delete_endpoint(Connection &connection, const EntityName &name, const char *function)
{
    typename Side::Group *group = lookup_group<Side>(name, function);
    // Level 3 has selected the group; level 4 is the writer or reader inside it.
    typename Side::Endpoint *endpoint = Side::endpoint(group, name.get_name(ENTITY_LEVEL_4));
    if (endpoint == nullptr) {
        throw Exception(INVALID_INPUT, Side::NO_ENDPOINT, function);
    }
    // The "or" stops at the first failure, so the endpoint is removed only once its element has
    // been unloaded. Swapping the two would delete the entity even when the unload is then
    // refused.
    if (unload(name.to_entity_full_name(ENTITY_LEVEL_4)) != DDS_RETCODE_OK ||
        Side::remove(group, endpoint) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, Side::DELETE_FAILURE, function);
    }
    deleted(connection, name, ENTITY_LEVEL_4, Side::KIND, (std::string("Deleted ") + Side::KIND).c_str());
}

// Goes from the participant to the endpoint in a single lookup, so a wrong group name and a wrong
// endpoint name get the same message, unlike in delete_endpoint.
template <typename Side>
void enable_endpoint(Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, "enable");
    // A name parsed from a writer or reader path has at least four entries, configuration,
    // application, participant and group, because parse_groups fills missing middle ones with
    // empty names. The test is then at least 4 > 3 and holds; it guards against shorter names.
    const char *relative = name.count() > ENTITY_LEVEL_3 ? name.to_entity_relative_full_name(ENTITY_LEVEL_2) : nullptr;
    typename Side::Endpoint *endpoint = Side::endpoint(participant, relative != nullptr ? relative : "");
    if (endpoint == nullptr) {
        throw Exception(INVALID_INPUT, Side::NO_ENDPOINT, "enable");
    }
    if (endpoint->enable() != DDS_RETCODE_OK) {
        throw Exception(Side::ENABLE_CODE, Side::ENABLE_FAILURE, "enable");
    }
    enabled(connection, Side::KIND, relative, (std::string("Enabled ") + Side::KIND).c_str());
}

} // namespace

// The create, delete and enable operations of writers and readers only pick the side and the
// operation name for exceptions; the templates above do the work.
void DataWriterHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                         const StringBuffer &body)
{
    create_endpoint<WriterSide>(connection, name, body, "create_datawriter");
}

void DataWriterHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    delete_endpoint<WriterSide>(connection, name, "delete_datawriter");
}

void DataWriterHandler::enable_operation(WebServer &, Connection &connection, const EntityName &name)
{
    enable_endpoint<WriterSide>(connection, name);
}

void DataWriterHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // The parent is the publisher at level 3, not the participant, so the list is limited to one
    // publisher.
    list_elements(connection, 2, "data_writer_list", "data_writer", name.to_entity_full_name(ENTITY_LEVEL_3).c_str(),
                  "Retrieved DataWriter list", "data writers");
}

void DataReaderHandler::create_operation(WebServer &, Connection &connection, const EntityName &name,
                                         const StringBuffer &body)
{
    create_endpoint<ReaderSide>(connection, name, body, "create_datareader");
}

void DataReaderHandler::delete_operation(WebServer &, Connection &connection, const EntityName &name)
{
    delete_endpoint<ReaderSide>(connection, name, "delete_datareader");
}

void DataReaderHandler::enable_operation(WebServer &, Connection &connection, const EntityName &name)
{
    enable_endpoint<ReaderSide>(connection, name);
}

void DataReaderHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // For readers, level 3 holds the subscriber.
    list_elements(connection, 2, "data_reader_list", "data_reader", name.to_entity_full_name(ENTITY_LEVEL_3).c_str(),
                  "Retrieved DataReader list", "data readers");
}

// ---- Builtin subscriber and builtin data readers ----

namespace {

constexpr const char *NO_BUILTIN_SUBSCRIBER = "Could not find the built-in subscriber";

// The participant of a builtin resource, after checking that the subscriber is "Default".
DDSDomainParticipant *lookup_builtin_participant(const EntityName &name, const char *function)
{
    // Checked first, so an unknown participant is reported as such even if the subscriber's name
    // is wrong too.
    DDSDomainParticipant *participant = lookup_participant(name, INVALID_INPUT, function);
    // The comparison is exact: an empty name or a lower-case "default" is refused.
    if (name.get_name(ENTITY_LEVEL_3) != "Default") {
        throw Exception(INVALID_INPUT, NO_BUILTIN_SUBSCRIBER, function);
    }
    return participant;
}

// "<group>" with one "<item name=\"...\"/>" per name (fixed names: no escaping needed).
void send_builtin_list(Connection &connection, const char *group, const char *item,
                       std::initializer_list<const char *> names, const char *reason)
{
    // Plain joining: the opening tag, one self-closing element per name in the given order, then
    // the closing tag. An empty list would leave just the two tags.
    std::string xml = std::string("<") + group + ">";
    for (const char *n : names) {
        xml += std::string("<") + item + " name=\"" + n + "\"/>";
    }
    xml += std::string("</") + group + ">";
    // Status 200 instead of the 204 used elsewhere in these handlers, because this answer has a
    // body.
    send_success(connection, 200, reason, xml.c_str(), xml.size());
}

} // namespace

void BuiltinSubscriberHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    // Only the check matters. The answer is the same single name for every existing participant,
    // but an unknown one must fail.
    lookup_participant(name, INVALID_INPUT, "get_builtin_subscribers");
    log_wrapper_status(participant_name(name) + ": Generated list of contained built-in subscribers.");
    send_builtin_list(connection, "builtin_subscriber_list", "builtin_subscriber", {"Default"},
                      "Retrieved built-in Subscribers list");
}

void BuiltinSubscriberHandler::enable_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_builtin_participant(name, "enable");
    // Fetching the built-in subscriber is all that happens: enable is not called on it, and a
    // non-null pointer counts as success.
    if (participant->get_builtin_subscriber() == nullptr) {
        throw Exception(INVALID_INPUT, "Could not enable built-in subscriber", "enable");
    }
    enabled(connection, "built-in Subscriber", "Default", "Enabled built-in Subscriber");
}

void BuiltinDataReaderHandler::list_operation(WebServer &, Connection &connection, const EntityName &name)
{
    lookup_builtin_participant(name, "get_datareaders");
    // These are the names that enable_operation below accepts, so a change here has to be made
    // there too.
    send_builtin_list(connection, "builtin_data_reader_list", "builtin_data_reader",
                      {"ParticipantReader", "PublicationReader", "SubscriptionReader"},
                      "Retrieved built-in DataReaders list");
}

void BuiltinDataReaderHandler::enable_operation(WebServer &, Connection &connection, const EntityName &name)
{
    DDSDomainParticipant *participant = lookup_builtin_participant(name, "enable");
    DDSSubscriber *subscriber = participant->get_builtin_subscriber();
    if (subscriber == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve the built-in subscriber", "enable");
    }
    const std::string &reader = name.get_name(ENTITY_LEVEL_4);
    // Translates the reader names of the REST interface into the DDS built-in topics they read:
    // PublicationReader, for example, selects DDS_PUBLICATION_TOPIC_NAME. Names outside the three
    // leave null.
    const char *topic = reader == "ParticipantReader"    ? DDS_PARTICIPANT_TOPIC_NAME
                        : reader == "PublicationReader"  ? DDS_PUBLICATION_TOPIC_NAME
                        : reader == "SubscriptionReader" ? DDS_SUBSCRIPTION_TOPIC_NAME
                                                         : nullptr;
    // The null test has to come first, so that no lookup is made without a topic name. As with the
    // built-in subscriber, finding the reader counts as enabling it.
    if (topic == nullptr || subscriber->lookup_datareader(topic) == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve the built-in data reader", "enable");
    }
    enabled(connection, "built-in DataReader", reader, "Enabled built-in DataReader");
}

} // namespace qel::tamsel::rest
