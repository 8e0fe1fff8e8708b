/*
 * Starts and stops the DDS side of the service, and loads, saves and deletes the applications and
 * types defined in XML. Start-up marks the participant factory with the web integration service
 * kind, creates the configured participants and sets up the optional per-worker caches; shut-down
 * uses that mark to tell the service's participants from those of other code. Element text is
 * checked for refused properties and empty names before it is loaded, and participants are then
 * created from the loaded definitions. The static pointers and the listener map are shared by the
 * whole process without a lock here, so start-up and shut-down must not overlap.
 */
#include "dds_wrapper/Dumrak.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "utils/Escape.hpp"
#include "utils/Exception.hpp"
#include "utils/Log.hpp"
#include "vesk/dds/full_name.hpp"
#include "vesk/dds/xml_application.h"

namespace qel::tamsel::wrapper {

namespace {

constexpr const char *WRAPPER = "DDSWrapper";
constexpr const char *SERVICE = "Service";

DDSDomainParticipantFactory *factory() { return DDSDomainParticipantFactory::get_instance(); }

void wrapper_status(const std::string &text)
{
    TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, WRAPPER, text.c_str());
}

// Looks at the service kind in the participant's own QoS. If the QoS cannot be read the answer is
// false, so shut-down leaves that participant alone.
bool participant_kind_is_service(DDSDomainParticipant *participant)
{
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    bool ours = participant->get_qos(qos) == DDS_RETCODE_OK && qos.service.kind == DDS_WEB_INTEGRATION_SERVICE_QOS;
    DDS_DomainParticipantQos_finalize(&qos);
    return ours;
}

// ---- Matching and liveliness log listener -----------------------------------------------------

std::string format_name(const char *prefix, const char *name)
{
    // A prefix of DW with the name Square gives DW{Square}; a null or empty name gives DW alone.
    // The name is escaped because it can come from a remote application.
    std::string label(prefix);
    if (name != nullptr && *name != '\0') {
        label += "{" + log_escape(name) + "}";
    }
    return label;
}

// Joins the 16 bytes into four words, high byte first, so the text does not depend on the byte
// order of the host: bytes 1, 2, 3, 4 give 0x01020304. The part after the colon is the entity id
// of the GUID. The text takes 43 characters, well within the buffer.
std::string guid_text(const DDS_InstanceHandle_t &handle)
{
    unsigned words[4];
    for (int w = 0; w < 4; ++w) {
        const DDS_Octet *b = handle.keyHash.value + 4 * w;
        words[w] = (unsigned(b[0]) << 24) | (unsigned(b[1]) << 16) | (unsigned(b[2]) << 8) | unsigned(b[3]);
    }
    char text[64];
    std::snprintf(text, sizeof text, "0x%08X,0x%08X,0x%08X:0x%08X", words[0], words[1], words[2], words[3]);
    return text;
}

// "{T=..., C=..., D=...}" of a local entity.
std::string topic_context(DDSTopicDescription *topic, DDSDomainParticipant *participant)
{
    // Missing pieces still give a complete line: a null topic leaves both names empty and a null
    // participant shows domain -1. The newline at the end closes the log line, so this text has to
    // come last.
    const char *name = topic != nullptr ? topic->get_name() : nullptr;
    const char *type = topic != nullptr ? topic->get_type_name() : nullptr;
    return "{T=" + log_escape(name != nullptr ? name : "") + ", C=" + log_escape(type != nullptr ? type : "") +
           ", D=" + std::to_string(participant != nullptr ? participant->get_domain_id() : -1) + "}\n";
}

// The line goes out under one fixed function name, whichever callback made it. It must bring its
// own newline, which topic_context supplies.
void detail(const std::string &line)
{
    QELLog_logWithFunction(&TAMSEL_g_logModule, QEL_LOG_BIT_CONTENT, log::SUBMODULE_ALL, "DumrakListener",
                           &log::STATUS_sss, log::MODULE_NAME, SERVICE, line.c_str());
}

// Logs a line for each change in matching or liveliness of a local reader or writer. It holds no
// data members, so one object can serve several participants and be called from several middleware
// threads at once.
class DumrakDomainParticipantListener : public DDSDomainParticipantListener {
public:
    // Failures are logged here: no exception leaves a callback into the middleware's thread.
    void on_publication_matched(DDSDataWriter *writer, const DDS_PublicationMatchedStatus &status) override
    {
        guarded("on_publication_matched", [&] {
            DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
            if (writer->get_qos(qos) != DDS_RETCODE_OK) {
                throw Exception(DDS_ERROR, "Could not retrieve QoS", "on_publication_matched");
            }
            // The name is copied into the label before the QoS, which owns the characters, is
            // finalized.
            const std::string local = format_name("DW", qos.publication_name.name);
            DDS_DataWriterQos_finalize(&qos);
            std::string remote = "DR";
            // Only a gained match asks for the peer's data. After a loss the peer may already be
            // unknown to the writer, so the line then shows plain DR and the GUID taken from the
            // status.
            if (status.current_count_change > 0) {
                DDS_SubscriptionBuiltinTopicData data{};
                DDS_SubscriptionBuiltinTopicData_initialize(&data);
                if (writer->get_matched_subscription_data(data, status.last_subscription_handle) != DDS_RETCODE_OK) {
                    // The throw skips the finalize further down, so the data is released here
                    // first.
                    DDS_SubscriptionBuiltinTopicData_finalize(&data);
                    throw Exception(DDS_ERROR, "Could not retrieve subscription data with the given instance handle",
                                    "on_publication_matched");
                }
                remote = format_name("DR", data.subscription_name.name);
                DDS_SubscriptionBuiltinTopicData_finalize(&data);
            }
            DDSPublisher *publisher = writer->get_publisher();
            matched_line(local, writer->get_instance_handle(), status.current_count_change, remote,
                         status.last_subscription_handle, writer->get_topic(),
                         publisher != nullptr ? publisher->get_participant() : nullptr);
        });
    }

    // The mirror image of on_publication_matched: the local side is a reader, and the peer is a
    // writer found through last_publication_handle.
    void on_subscription_matched(DDSDataReader *reader, const DDS_SubscriptionMatchedStatus &status) override
    {
        guarded("on_subscription_matched", [&] {
            DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
            if (reader->get_qos(qos) != DDS_RETCODE_OK) {
                throw Exception(DDS_ERROR, "Could not retrieve QoS", "on_subscription_matched");
            }
            const std::string local = format_name("DR", qos.subscription_name.name);
            DDS_DataReaderQos_finalize(&qos);
            std::string remote = "DW";
            if (status.current_count_change > 0) {
                DDS_PublicationBuiltinTopicData data{};
                DDS_PublicationBuiltinTopicData_initialize(&data);
                if (reader->get_matched_publication_data(data, status.last_publication_handle) != DDS_RETCODE_OK) {
                    DDS_PublicationBuiltinTopicData_finalize(&data);
                    throw Exception(DDS_ERROR, "Could not retrieve publication data with the given instance handle",
                                    "on_subscription_matched");
                }
                remote = format_name("DW", data.publication_name.name);
                DDS_PublicationBuiltinTopicData_finalize(&data);
            }
            DDSSubscriber *subscriber = reader->get_subscriber();
            matched_line(local, reader->get_instance_handle(), status.current_count_change, remote,
                         status.last_publication_handle, reader->get_topicdescription(),
                         subscriber != nullptr ? subscriber->get_participant() : nullptr);
        });
    }

    // This status carries counts but no handle of a remote reader, so the line names the local
    // writer only.
    void on_liveliness_lost(DDSDataWriter *writer, const DDS_LivelinessLostStatus &status) override
    {
        guarded("on_liveliness_lost", [&] {
            DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
            if (writer->get_qos(qos) != DDS_RETCODE_OK) {
                throw Exception(DDS_ERROR, "Could not retrieve QoS", "on_liveliness_lost");
            }
            const std::string local = format_name("DW", qos.publication_name.name);
            DDS_DataWriterQos_finalize(&qos);
            DDSPublisher *publisher = writer->get_publisher();
            detail("Local " + local + " with GUID " + guid_text(writer->get_instance_handle()) +
                   " lost liveliness with " + std::to_string(status.total_count_change) + " DRs. " +
                   topic_context(writer->get_topic(), publisher != nullptr ? publisher->get_participant() : nullptr));
        });
    }

    void on_liveliness_changed(DDSDataReader *reader, const DDS_LivelinessChangedStatus &status) override
    {
        guarded("on_liveliness_changed", [&] {
            DDS_DataReaderQos qos = DDS_DataReaderQos_INITIALIZER;
            if (reader->get_qos(qos) != DDS_RETCODE_OK) {
                throw Exception(DDS_ERROR, "Could not retrieve QoS", "on_liveliness_changed");
            }
            const std::string local = format_name("DR", qos.subscription_name.name);
            DDS_DataReaderQos_finalize(&qos);
            std::string remote = "DW";
            DDS_PublicationBuiltinTopicData data{};
            DDS_PublicationBuiltinTopicData_initialize(&data);
            // The result is kept instead of tested at once, so that data is finalized on each path
            // before the decision to throw.
            DDS_ReturnCode_t rc = reader->get_matched_publication_data(data, status.last_publication_handle);
            if (rc == DDS_RETCODE_OK) {
                remote = format_name("DW", data.publication_name.name);
            }
            DDS_PublicationBuiltinTopicData_finalize(&data);
            // DDS_RETCODE_BAD_PARAMETER is what a handle gives when it no longer names a matched
            // publication, which is normal when the writer has just gone. The line is then logged
            // with plain DW; other failures throw.
            if (rc != DDS_RETCODE_OK && rc != DDS_RETCODE_BAD_PARAMETER) {
                throw Exception(DDS_ERROR, "Could not retrieve publication data with the given instance handle",
                                "on_liveliness_changed");
            }
            // Turns a signed count into words: -2 gives "2 removed", 1 gives "1 added" and 0 gives
            // "0 added".
            auto change = [](DDS_Long n) {
                return std::to_string(n < 0 ? -n : n) + " " + (n < 0 ? "removed" : "added");
            };
            const std::string alive = change(status.alive_count_change);
            const std::string not_alive = change(status.not_alive_count_change);
            // Cutting at the space lets the noun go between number and verb: "2 removed" is logged
            // as "2 alive DWs removed". The part from the cut on keeps its leading space.
            const std::size_t cut_a = alive.find(' ');
            const std::size_t cut_n = not_alive.find(' ');
            DDSSubscriber *subscriber = reader->get_subscriber();
            detail("Local " + local + " with GUID " + guid_text(reader->get_instance_handle()) +
                   " changed liveliness with remote " + remote + " with GUID " +
                   guid_text(status.last_publication_handle) + ". " + alive.substr(0, cut_a) + " alive DWs" +
                   alive.substr(cut_a) + " and " + not_alive.substr(0, cut_n) + " not alive DWs" +
                   not_alive.substr(cut_n) + ". " +
                   topic_context(reader->get_topicdescription(),
                                 subscriber != nullptr ? subscriber->get_participant() : nullptr));
        });
    }

private:
    // An exception that left this noexcept function would end the process, so the last handler
    // catches whatever the first two do not. The callback name is passed in to label the log
    // entry.
    template <typename F>
    static void guarded(const char *callback, F &&body) noexcept
    {
        try {
            body();
        } catch (const Exception &) {
            // Logged when it was built.
        } catch (const std::exception &e) {
            TAMSEL_LOG_ERROR_IN(callback, &log::ANY_s, log_escape(e.what()).c_str());
        } catch (...) {
            TAMSEL_LOG_ERROR_IN(callback, &log::ANY_s, "unknown failure\n");
        }
    }

    static void matched_line(const std::string &local, const DDS_InstanceHandle_t &local_handle, DDS_Long change,
                             const std::string &remote, const DDS_InstanceHandle_t &remote_handle,
                             DDSTopicDescription *topic, DDSDomainParticipant *participant)
    {
        // The status counts several changes at once but names only the last peer. A change of 3 is
        // logged as matched with that peer along with 2 more; a change of -1 as ceased match along
        // with 0 more.
        const bool matched = change > 0;
        const DDS_Long more = matched ? change - 1 : -change - 1;
        detail("Local " + local + " with GUID " + guid_text(local_handle) + (matched ? " matched" : " ceased match") +
               " with remote " + remote + " with GUID " + guid_text(remote_handle) + ", along with " +
               std::to_string(more) + " more. " + topic_context(topic, participant));
    }
};

// Keyed by configuration name. The map owns the listeners while participants hold plain pointers
// to them, so an entry has to stay until the participants that use it are deleted.
std::unordered_map<std::string, std::unique_ptr<DumrakDomainParticipantListener>> logging_listeners;

} // namespace

// Null until start-up has made it and again after shut-down, so users test it before touching it.
DDSGuardCondition *Dumrak::_unblock_waitsets_condition = nullptr;
// These two stay null when resource caching is off; the getters then return null and callers work
// without a cache.
DDS_ObjectPerWorker *Dumrak::_datawriter_state_per_worker = nullptr;
DDS_ObjectPerWorker *Dumrak::_datareader_state_per_worker = nullptr;

namespace {
// The factory's service kind before start-up, given back at shut-down so that participants
// that other code creates afterwards are not taken for the service's.
DDS_ServiceQosPolicyKind previous_service_kind = DDS_NO_SERVICE_QOS;
// True while the factory carries the kind set here. It keeps a repeated start-up from recording
// the service's own kind as the previous one, and shut-down from restoring a kind that was not
// changed.
bool service_kind_set = false;
} // namespace

// ---- Dumrak ----------------------------------------------------------------------------------

void Dumrak::initialize_dds_system(const std::list<EntityName> &participants, bool enable_resource_caching)
{
    try {
        DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
        bool ok = factory() != nullptr && factory()->get_qos(qos) == DDS_RETCODE_OK;
        // This has to precede the creation of participants, since they take their service kind
        // from the factory and shut-down recognises them by it.
        if (ok && !service_kind_set) {
            previous_service_kind = qos.service.kind;
            qos.service.kind = DDS_WEB_INTEGRATION_SERVICE_QOS;
            ok = factory()->set_qos(qos) == DDS_RETCODE_OK;
            service_kind_set = ok;
        }
        // Finalized before the result is tested, so the strings and sequences in the QoS are
        // released on failure as well.
        DDS_DomainParticipantFactoryQos_finalize(&qos);
        if (!ok) {
            throw Exception(GENERIC_SERVICE_ERROR, "Could not set participant_qos", "initialize_dds_system");
        }
        for (const EntityName &participant : participants) {
            Application::create_participant_from_config(participant);
        }
        if (enable_resource_caching) {
            _datawriter_state_per_worker = DDS_DomainParticipantFactory_create_object_per_workerI(
                DDS_DomainParticipantFactory_get_instance(), "TamselDataWriterState",
                &DataWriterStatePerWorker::create_object, nullptr, &DataWriterStatePerWorker::destroy_object, nullptr);
            if (_datawriter_state_per_worker == nullptr) {
                throw Exception(GENERIC_SERVICE_ERROR, " Error creating DataWriterStatePerWorker",
                                "initialize_dds_system");
            }
            _datareader_state_per_worker = DDS_DomainParticipantFactory_create_object_per_workerI(
                DDS_DomainParticipantFactory_get_instance(), "TamselDataReaderState",
                &DataReaderStatePerWorker::create_object, nullptr, &DataReaderStatePerWorker::destroy_object, nullptr);
            if (_datareader_state_per_worker == nullptr) {
                throw Exception(GENERIC_SERVICE_ERROR, " Error creating DataReaderStatePerWorker",
                                "initialize_dds_system");
            }
        }
        // The reader state attaches this condition when it is created and fails without it, so no
        // reader state can be obtained before this line has run.
        _unblock_waitsets_condition = new DDSGuardCondition();
        // The C++ object can exist although the C condition inside it could not be made, so the
        // inner pointer is what gets tested.
        if (_unblock_waitsets_condition->get_c_conditionI() == nullptr) {
            throw Exception(GENERIC_SERVICE_ERROR, " Error creating DDSGuardCondition", "initialize_dds_system");
        }
    } catch (const Exception &) {
        // Shut-down checks each piece before releasing it, so it can also clear away a start-up
        // that stopped halfway. The bare throw then passes on the first failure.
        finalize_dds_system();
        throw;
    }
}

// The order matters: the per-worker states go first because destroying a reader state detaches the
// guard condition, which is deleted further down. The pointers are set to null and the flag is
// cleared once the kind is restored, so a second call finds nothing left to release twice.
void Dumrak::finalize_dds_system() noexcept
{
    DDS_DomainParticipantFactory *c_factory = DDS_DomainParticipantFactory_get_instance();
    // The loop runs over the addresses of the two static pointers, so that setting a slot to null
    // changes the member itself and not a copy.
    for (DDS_ObjectPerWorker **states : {&_datawriter_state_per_worker, &_datareader_state_per_worker}) {
        if (*states != nullptr) {
            DDS_DomainParticipantFactory_destroy_object_per_workerI(
                c_factory, *states, DDS_DomainParticipantFactory_get_worker_per_threadI(c_factory));
            *states = nullptr;
        }
    }
    DDSDomainParticipantFactory *f = factory();
    DDSDomainParticipantSeq participants;
    if (f != nullptr && f->get_participants(participants) == DDS_RETCODE_OK) {
        for (DDSDomainParticipant *participant : participants) {
            // Participants of other code in the process keep running.
            if (participant == nullptr || !participant_kind_is_service(participant)) {
                continue;
            }
            // DDS refuses to delete a participant that still contains entities, so they go first.
            // A failure is logged and costs only this participant; the rest of the shut-down
            // continues.
            if (participant->delete_contained_entities() != DDS_RETCODE_OK) {
                TAMSEL_LOG_ERROR(&log::ANY_s, "Could not delete participant contained entities\n");
                continue;
            }
            if (f->delete_participant(participant) != DDS_RETCODE_OK) {
                TAMSEL_LOG_ERROR(&log::ANY_s, "Could not delete participant\n");
            }
        }
    }
    delete _unblock_waitsets_condition;
    _unblock_waitsets_condition = nullptr;
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    if (service_kind_set && f != nullptr && f->get_qos(qos) == DDS_RETCODE_OK) {
        qos.service.kind = previous_service_kind;
        // The flag is cleared only when the factory took the old kind back, so a later shut-down
        // tries again after a failure.
        if (f->set_qos(qos) == DDS_RETCODE_OK) {
            service_kind_set = false;
        }
    }
    DDS_DomainParticipantFactoryQos_finalize(&qos);
}

void Dumrak::unblock_waitsets() noexcept
{
    if (_unblock_waitsets_condition == nullptr) {
        return; // nothing waits on a condition that was never made
    }
    // Nothing here sets the trigger back to false, so waits that begin after this call also return
    // at once. The call must not run alongside finalize_dds_system, which deletes the condition.
    if (_unblock_waitsets_condition->set_trigger_value(DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
        TAMSEL_LOG_ERROR(&log::ANY_s, " Error setting trigger value of DDSGuardCondition\n");
    }
}

// The map owns its samples; requests hold them through pointers that do not delete. No request of
// this worker may still be using one when the state goes.
DataWriterStatePerWorker::~DataWriterStatePerWorker()
{
    for (auto &entry : samples) {
        DDS_DynamicData_delete(entry.second);
    }
}

namespace {

void log_state(const char *what, REDAWorker *worker)
{
    // A worker without a name is logged with empty quotes.
    const char *name = worker != nullptr ? REDAWorker_getName(worker) : nullptr;
    const std::string line = std::string("[") + log::MODULE_NAME + "|" + WRAPPER + "]: " + what + " '" +
                             log_escape(name != nullptr ? name : "") + "'.\n";
    QELLog_logWithFunction(&TAMSEL_g_logModule, QEL_LOG_BIT_CONTENT, log::SUBMODULE_ALL, "Dumrak", &log::ANY_s,
                           line.c_str());
}

} // namespace

void *DataWriterStatePerWorker::create_object(void *, REDAWorker *worker) noexcept
{
    log_state("Created DataWriterStatePerWorker", worker);
    // An exception cannot leave a noexcept callback, so running out of memory has to come back as
    // null.
    return new (std::nothrow) DataWriterStatePerWorker();
}

void DataWriterStatePerWorker::destroy_object(void *object, void *, REDAWorker *worker) noexcept
{
    log_state("Deleted DataWriterStatePerWorker", worker);
    // The cast must name the same type that create_object returned as a void pointer, or the wrong
    // destructor would run.
    delete static_cast<DataWriterStatePerWorker *>(object);
}

void *DataReaderStatePerWorker::create_object(void *, REDAWorker *worker) noexcept
{
    log_state("Created DataReaderStatePerWorker", worker);
    auto *state = new (std::nothrow) DataReaderStatePerWorker();
    if (state == nullptr) {
        return nullptr;
    }
    DDSGuardCondition *unblock = Dumrak::unblock_waitsets_condition();
    // Attached once for the life of the state, so each wait on this wait-set also ends at
    // shut-down. If that fails the state is not handed out, since waits on it could not be ended
    // early.
    if (unblock == nullptr || state->waitset.attach_condition(unblock) != DDS_RETCODE_OK) {
        delete state;
        TAMSEL_LOG_ERROR(&log::ANY_s, "Error attaching read condition to waitset\n");
        return nullptr;
    }
    return state;
}

void DataReaderStatePerWorker::destroy_object(void *object, void *, REDAWorker *worker) noexcept
{
    log_state("Deleted DataReaderStatePerWorker", worker);
    auto *state = static_cast<DataReaderStatePerWorker *>(object);
    // Both objects must still exist to be detached, which is why finalize_dds_system destroys the
    // states before it deletes the condition.
    if (state != nullptr && Dumrak::unblock_waitsets_condition() != nullptr) {
        state->waitset.detach_condition(Dumrak::unblock_waitsets_condition());
    }
    delete state;
}

// Null is a normal answer when caching is off, so callers must be able to work without the state.
DataReaderStatePerWorker *Dumrak::get_datareader_state_per_worker()
{
    return _datareader_state_per_worker != nullptr
               ? static_cast<DataReaderStatePerWorker *>(DDS_ObjectPerWorker_get_objectI(_datareader_state_per_worker))
               : nullptr;
}

// As for the reader state: on null, lookup_write_resources makes a sample that belongs to the
// request.
DataWriterStatePerWorker *Dumrak::get_datawriter_state_per_worker()
{
    return _datawriter_state_per_worker != nullptr
               ? static_cast<DataWriterStatePerWorker *>(DDS_ObjectPerWorker_get_objectI(_datawriter_state_per_worker))
               : nullptr;
}

// ---- Applications and types ----------------------------------------------------------------

std::string Dumrak::load_xml_element(const std::string &parent, const char *text, DDS_ReturnCode_t &result,
                                     const char *failure, const char *function)
{
    // Runs before the load, so text that is refused leaves nothing behind in the factory.
    Application::check_element_text(text, failure, function);
    char *loaded = nullptr;
    result = DDS_DomainParticipantFactory_load_xml_element(DDS_DomainParticipantFactory_get_instance(), &loaded,
                                                          parent.c_str(), text);
    // The name is copied before the C string is freed. It is empty when the load failed, but
    // callers should judge success by result.
    std::string name = result == DDS_RETCODE_OK && loaded != nullptr ? loaded : "";
    DDS_String_free(loaded);
    return name;
}

void Dumrak::create_application(const StringBuffer &xml, const EntityName &parent)
{
    // Whatever precedes the tag, such as an XML declaration, is skipped, and loading starts at the
    // element itself.
    const char *start = std::strstr(xml.c_str(), "<application");
    if (start == nullptr) {
        throw Exception(INVALID_INPUT, "Could not create application from XML definition",
                        "Error parsing Application XML definition, could not find &lt;application&gt; tag.",
                        "create_application");
    }
    DDS_ReturnCode_t result = DDS_RETCODE_OK;
    const std::string loaded = load_xml_element(parent.get_name(0), start, result,
                                                "Could not create application from XML definition",
                                                "create_application");
    if (result != DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, "Could not create application from XML definition", "create_application");
    }
    // From here on the definition is loaded, so a failure inside the try has to unload it again
    // along with any participants made so far.
    const EntityName application(loaded);
    try {
        DDS_XMLObject *root = DDS_DomainParticipantFactory_get_xml_rootI(DDS_DomainParticipantFactory_get_instance());
        if (root == nullptr) {
            throw Exception(GENERIC_SERVICE_ERROR, "Could not get reference to DDS's internal XML Root",
                            "create_application");
        }
        const QELXMLUTILSObject *element = DDS_DomainParticipantFactory_lookup_definitionI(
            DDS_DomainParticipantFactory_get_instance(), loaded.c_str());
        if (element == nullptr) {
            throw Exception(GENERIC_SERVICE_ERROR, "Could not get reference to the parent XML object",
                            "create_application");
        }
        std::list<EntityName> participants;
        for (QELXMLUTILSObject *p = QELXMLUTILSObject_getFirstChildWithTag(element, "domain_participant");
             p != nullptr; p = QELXMLUTILSObject_getNextSiblingWithTag(p, "domain_participant")) {
            const char *name = QELXMLUTILSObject_getAttribute(p, "name");
            // The loaded application name extended by the participant's own name is the full name
            // under which create_participant_from_config looks up the definition.
            std::string full_name = loaded;
            vesk::dds::append_full_name_level(full_name, name);
            participants.emplace_back(full_name);
        }
        // Creation begins only after the walk over the elements has ended. If the third
        // participant fails, the first two already exist, and delete_application finds them by the
        // application's name.
        for (const EntityName &participant : participants) {
            Application::create_participant_from_config(participant);
        }
    } catch (const Exception &) {
        // The first failure is the answer; a failing clean-up is only logged.
        try {
            delete_application(application);
        } catch (const Exception &) {
            TAMSEL_LOG_ERROR(&log::ANY_s, "Could not clean up the application after its creation failed\n");
        }
        // The inner handler has ended by now, so this rethrows the failure of the creation and not
        // one of the clean-up.
        throw;
    }
    wrapper_status(": Created Application '" + log_escape(application.get_name(1)) + "'.\n");
}

void Dumrak::delete_application(const EntityName &application)
{
    DDS_DomainParticipantFactory *c_factory = DDS_DomainParticipantFactory_get_instance();
    // Only an application element: the participants go by the application's name.
    const QELXMLUTILSObject *element =
        DDS_DomainParticipantFactory_lookup_definitionI(c_factory, application.full_name().c_str());
    const char *tag = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
    // The unload is the last operand, so it runs only for an element that exists and is an
    // application; the full name of a type or participant is refused with nothing unloaded.
    if (tag == nullptr || std::strcmp(tag, "application") != 0 ||
        DDS_DomainParticipantFactory_unload_xml_element(c_factory, application.full_name().c_str()) !=
            DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, "Could not delete application", "delete_application");
    }
    DDSDomainParticipantSeq participants;
    if (factory()->get_participants(participants) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not get the participants", "delete_application");
    }
    const std::string name = application.get_name(1);
    // The definition is already unloaded at this point. A participant that cannot be deleted ends
    // the loop with an exception, and those after it are not reached.
    for (DDSDomainParticipant *participant : participants) {
        if (Application::check_participant_belongs_to_application(participant, name)) {
            Application::delete_participant(participant);
        }
    }
    wrapper_status(log_escape(name) + ": Deleted contained entities.\n");
    wrapper_status(": Deleted Application '" + log_escape(name) + "'.\n");
}

void Dumrak::delete_type(const EntityName &type)
{
    DDS_DomainParticipantFactory *c_factory = DDS_DomainParticipantFactory_get_instance();
    DDS_XMLObject *root = DDS_DomainParticipantFactory_get_xml_rootI(c_factory);
    // Only the first types element directly under the root is considered.
    DDS_XMLObject *types = root != nullptr ? DDS_XMLObject_get_first_child_with_tag(root, "types") : nullptr;
    const std::string name = type.get_name(0);
    if (types == nullptr || name.empty()) {
        throw Exception(INVALID_INPUT, "Could not delete type", "delete_type");
    }
    // The root's types are unnamed: they go by their tag.
    const char *qualified = DDS_XMLObject_get_fully_qualified_name(types);
    // Skips the first two characters of the qualified name, so "::types" becomes "types". A name
    // of two characters or fewer falls back to the tag.
    std::string types_name = qualified != nullptr && std::strlen(qualified) > 2 ? qualified + 2 : "types";
    char full_name[2054];
    // snprintf returns the length it needed, so a result of at least the buffer size means the
    // name was cut. That is tested before the unload, because a cut name could match a different
    // element.
    if (std::snprintf(full_name, sizeof full_name, "%s%s%s", types_name.c_str(), "::", name.c_str()) >=
            static_cast<int>(sizeof full_name) ||
        DDS_DomainParticipantFactory_unload_xml_element(c_factory, full_name) != DDS_RETCODE_OK) {
        throw Exception(INVALID_INPUT, "Could not delete type", "delete_type");
    }
    wrapper_status(": Deleted type '" + log_escape(name) + "'.\n");
}

// ---- Saving groups of elements -------------------------------------------------------------

namespace {

void save_child(QELXMLSaveContext *context, int kind, const char *tag, const QELXMLUTILSObject *element,
                const char *name)
{
    // Kind 2 writes only a reference, an empty tag with the name attribute. Kind 1 writes what is
    // inside the element, and any other kind the whole element.
    if (kind == 2) {
        QELXMLSaveContext_freeform(context, "<%s name=\"", tag);
        // The name goes through the escaping call because a quote or an ampersand in it would
        // break the attribute.
        QELXMLSaveContext_writeEscaped(context, name != nullptr ? name : "", DDS_BOOLEAN_TRUE);
        QELXMLSaveContext_freeform(context, "\"/>");
        return;
    }
    if (element != nullptr) {
        QELXMLUTILSObject_save(element, context, kind == 1 ? QELXMLUTILS_SAVE_CHILDREN : QELXMLUTILS_SAVE_ELEMENT);
    }
}

} // namespace

void Dumrak::save_xml_elements_group(QELXMLSaveContext *context, int save_function_kind, const char *group_tag,
                                     const char *child_tag, const char *parent)
{
    // The opening tag is written before the lookups that can throw, so after an exception the
    // context holds an unclosed group and its output has to be dropped.
    QELXMLSaveContext_freeform(context, "<%s>", group_tag);
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_XMLObject *root = DDS_DomainParticipantFactory_get_xml_rootI(f);
    if (root == nullptr) {
        throw Exception(DDS_ERROR, "Error parsing internal XML DOM", "save_xml_elements_group");
    }
    const QELXMLUTILSObject *parent_element = nullptr;
    if (parent != nullptr) {
        DDS_XMLObject *object = DDS_XMLObject_lookup(root, parent);
        // The name is tried in the object tree first and, if that fails, among the factory's
        // definitions. Finding it in neither is an error, unlike a null parent, which selects the
        // root.
        parent_element = object != nullptr ? object->element : DDS_DomainParticipantFactory_lookup_definitionI(f, parent);
        if (parent_element == nullptr) {
            throw Exception(DDS_ERROR, "Error parsing internal XML DOM",
                            " Cannot find element '" + log_escape(parent) + "'", "save_xml_elements_group");
        }
    }
    if (parent_element == nullptr) {
        // The root gathers the elements of every loaded file.
        for (DDS_XMLObject *child = DDS_XMLObject_get_first_child_with_tag(root, child_tag); child != nullptr;
             child = DDS_XMLObject_get_next_sibling_with_tag(child, child_tag)) {
            save_child(context, save_function_kind, child_tag, child->element, DDS_XMLObject_get_name(child));
        }
    } else {
        // Does the same as the loop above on the plain element tree, where the name is read from
        // the attribute. A parent without matching children gives an empty group.
        for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChildWithTag(parent_element, child_tag);
             child != nullptr; child = QELXMLUTILSObject_getNextSiblingWithTag(child, child_tag)) {
            save_child(context, save_function_kind, child_tag, child, QELXMLUTILSObject_getAttribute(child, "name"));
        }
    }
    QELXMLSaveContext_freeform(context, "</%s>", group_tag);
}

void Dumrak::save_xml_elements_group(StringBuffer &buffer, int save_function_kind, const char *group_tag,
                                     const char *child_tag, const char *parent)
{
    save_growing(buffer, "save_xml_elements_group", [&](QELXMLSaveContext *context) {
        save_xml_elements_group(context, save_function_kind, group_tag, child_tag, parent);
    });
}

// ---- Application -----------------------------------------------------------------------------

const std::list<std::string> &Application::denied_properties()
{
    // Prefixes (and, after the '*', suffixes) of property names, compared without case.
    static const std::list<std::string> denied = {
        "dds.transport.",          // transport plug-ins and their libraries
        "dds.data_writer.history.", // writer-history plug-ins (e.g. odbc_plugin.builtin.dsn)
        "dds.data_reader.state.",   // reader-state plug-ins and their databases
        "*.library",               // any plug-in library
        "*.create_function",       // any plug-in entry point
        "*.dsn",                   // any database source
        "*.driver",                // any database driver
    };
    // The list is built once and shared. New rules have to be in lower case, because only the
    // property name is lowered before the comparison, and must not be empty, because an empty rule
    // matches any name.
    return denied;
}

namespace {

std::string lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A rule that starts with an asterisk is compared with the end of the name, any other with its
// beginning. So "my.plugin.DSN" is refused by the suffix .dsn, while "dds.transports" passes the
// prefix rule because the final dot is missing.
bool is_denied(const std::string &property)
{
    const std::string name = lower(property);
    for (const std::string &rule : Application::denied_properties()) {
        if (rule[0] == '*') {
            const std::string suffix = rule.substr(1);
            // The sizes are compared first because the subtraction would wrap around for a name
            // shorter than the suffix.
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return true;
            }
        } else if (name.compare(0, rule.size(), rule) == 0) {
            return true;
        }
    }
    return false;
}

// The first denied property name under the element (QoS properties are <name> elements).
const char *find_denied(const QELXMLUTILSObject *element)
{
    // Searches depth-first in document order, whatever element the name tag sits in. The given
    // element itself is not tested, only what is below it. The returned text belongs to the tree
    // and must be used before the tree is freed.
    for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(element); c != nullptr;
         c = QELXMLUTILSObject_getNextSibling(c)) {
        const char *tag = QELXMLUTILSObject_getTagName(c);
        if (tag != nullptr && std::strcmp(tag, "name") == 0) {
            const char *text = QELXMLUTILSObject_getText(c);
            std::string trimmed = text != nullptr ? text : "";
            // Blanks around the name would otherwise hide it from the prefix and suffix rules.
            // Text made only of blanks works too: the first erase empties it, and in the second
            // npos + 1 is 0, which erases from the start of an empty string.
            trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
            trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
            if (is_denied(trimmed)) {
                return text;
            }
        }
        if (const char *found = find_denied(c)) {
            return found;
        }
    }
    return nullptr;
}

// The first element under the element, the element included, whose name attribute is empty: an
// empty name is the one that no resource path can address (an empty path segment means the
// collection), so the element could never be read or deleted again.
const QELXMLUTILSObject *find_empty_name(const QELXMLUTILSObject *element)
{
    // An absent attribute gives null and is accepted, as many elements carry no name; only one
    // that is present and empty counts.
    const char *name = QELXMLUTILSObject_getAttribute(element, "name");
    if (name != nullptr && name[0] == '\0') {
        return element;
    }
    for (QELXMLUTILSObject *c = QELXMLUTILSObject_getFirstChild(element); c != nullptr;
         c = QELXMLUTILSObject_getNextSibling(c)) {
        if (const QELXMLUTILSObject *found = find_empty_name(c)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

void Application::check_element_text(const char *text, const char *failure, const char *function)
{
    // This parse serves the checks alone: the tree is separate from what the factory loads and is
    // freed on each way out, the throwing ones included.
    std::unique_ptr<QELXMLUTILSObject, void (*)(QELXMLUTILSObject *)> document(
        QELXMLUTILSParser_parseString(text != nullptr ? text : "", "load_xml_element"), &QELXMLUTILSParser_freeDom);
    if (document == nullptr) {
        return; // the load reports text that does not parse
    }
    if (const char *denied = find_denied(document.get())) {
        throw Exception(INVALID_INPUT, failure,
                        " The element sets a property that the service does not accept: ", log_escape(denied),
                        function);
    }
    if (const QELXMLUTILSObject *unnamed = find_empty_name(document.get())) {
        const char *tag = QELXMLUTILSObject_getTagName(unnamed);
        throw Exception(INVALID_INPUT, failure,
                        " Invalid name '' of <" + log_escape(tag != nullptr ? tag : "") +
                            ">: an empty name cannot be addressed by a resource path",
                        function);
    }
}

// Applies the property rules to the definition as the factory holds it. That also covers
// participants whose definitions did not pass through load_xml_element, such as those named at
// start-up.
void Application::check_definition(const EntityName &participant)
{
    const QELXMLUTILSObject *element = DDS_DomainParticipantFactory_lookup_definitionI(
        DDS_DomainParticipantFactory_get_instance(), participant.full_name().c_str());
    if (element == nullptr) {
        return; // reported by the creation
    }
    if (const char *denied = find_denied(element)) {
        throw Exception(INVALID_INPUT, "Could not create participant from XML definition",
                        " The definition sets a property that the service does not accept: ",
                        log_escape(denied), "create_participant_from_config");
    }
}

// Used both at start-up and for new applications, so the definition check cannot be bypassed by
// either. Returns a participant that has its logging listener, if one is registered for the
// configuration, or throws.
DDSDomainParticipant *Application::create_participant_from_config(const EntityName &participant)
{
    check_definition(participant);
    DDS_DomainParticipantConfigParams_t params = DDS_DomainParticipantConfigParams_t_INITIALIZER;
    params.participant_name = participant.full_name().c_str();
    DDS_DomainParticipant *created = DDS_DomainParticipantFactory_create_participant_from_config_w_params(
        DDS_DomainParticipantFactory_get_instance(), participant.full_name().c_str(), &params);
    if (created == nullptr) {
        throw Exception(INVALID_INPUT, "Could not create participant from XML definition",
                        "create_participant_from_config");
    }
    DDSDomainParticipant *object = DDSDomainParticipant::from_c(created);
    wrapper_status(log_escape(participant.get_name(1)) + ": Created DomainParticipant '" +
                   log_escape(participant.get_name(2)) + "'.\n");
    try {
        // The first level of the name is used as the configuration name, the key under which the
        // listener was registered.
        install_logging_listener(object, participant.get_name(0));
    } catch (...) {
        // The participant exists already but the caller will not receive it, so it is deleted here
        // before the exception goes on.
        delete_participant(object);
        throw;
    }
    return object;
}

// Unlike the shut-down loop, which logs and goes on, this throws at the first failure. If the
// second step fails, the participant remains without its contained entities.
void Application::delete_participant(DDSDomainParticipant *participant)
{
    if (participant->delete_contained_entities() != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete participant contained entities", "delete_participant");
    }
    if (factory()->delete_participant(participant) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not delete participant", "delete_participant");
    }
}

bool Application::check_participant_belongs_to_application(DDSDomainParticipant *participant,
                                                          const std::string &application) noexcept
{
    DDS_DomainParticipantQos qos = DDS_DomainParticipantQos_INITIALIZER;
    bool belongs = false;
    try {
        if (participant != nullptr && participant->get_qos(qos) == DDS_RETCODE_OK &&
            qos.participant_name.name != nullptr) {
            // Level 1 of a participant's full name is its application. The name is read from the
            // QoS, so participants made by other code are judged as well; one without a name gives
            // false.
            belongs = EntityName(qos.participant_name.name).get_name(1) == application;
        }
    } catch (...) {
        belongs = false; // a name that does not parse belongs to no application
    }
    // Placed after the handlers so that the QoS is released whether the name parsed or not.
    DDS_DomainParticipantQos_finalize(&qos);
    return belongs;
}

void Application::initialize_logging_listener(const std::string &configuration, int verbosity)
{
    // At other verbosities no listener is registered, and install_logging_listener then does
    // nothing. A listener reaches only participants created after this call.
    if (verbosity != 5 && verbosity != 6) {
        return;
    }
    // emplace would silently keep the first listener, and finalizing either configuration would
    // then remove the one that both rely on.
    if (logging_listeners.count(configuration) > 0) {
        throw Exception(NOT_IMPLEMENTED, "Configurations with the same name running simultaneously are not supported",
                        "initialize_logging_listener");
    }
    logging_listeners.emplace(configuration, std::make_unique<DumrakDomainParticipantListener>());
}

void Application::finalize_logging_listener(const std::string &configuration) noexcept
{
    // This destroys the listener, so participants still pointing to it must be gone by now. An
    // unknown name is ignored.
    logging_listeners.erase(configuration);
}

void Application::install_logging_listener(DDSDomainParticipant *participant, const std::string &configuration)
{
    auto found = logging_listeners.find(configuration);
    // No entry is the normal case when the verbosity did not ask for this logging.
    if (found == logging_listeners.end()) {
        return;
    }
    // The mask limits which events the middleware reports to the listener.
    if (participant->set_listener(found->second.get(), LOGGING_LISTENER_MASK) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not set participant listener", "install_logging_listener");
    }
}

DDSDomainParticipant *Dumrak::endpoint_participant(const EntityName &name, const char *&relative,
                                                  const char *function)
{
    // A name with too few levels is looked up as an empty string, so EntityName is not asked for a
    // level it does not have.
    DDSDomainParticipant *participant = DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name(
        name.count() > ENTITY_LEVEL_2 ? name.to_entity_full_name(ENTITY_LEVEL_2).c_str() : "");
    if (participant == nullptr) {
        throw Exception(INVALID_INPUT, "Could not find participant with the input name", function);
    }
    // What follows the participant in the name is what the caller uses to look up the endpoint
    // inside it. The pointer is borrowed, so the caller does not free it, and it is not null on
    // return.
    relative = name.count() > ENTITY_LEVEL_3 ? name.to_entity_relative_full_name(ENTITY_LEVEL_2) : nullptr;
    if (relative == nullptr) {
        relative = "";
    }
    return participant;
}

} // namespace qel::tamsel::wrapper
