// The DDS side of the web integration service: start-up and shut-down of the configuration's
// participants, the guard condition that unblocks waiting reads at shut-down, and the
// applications (sets of participants defined in the configuration's XML).
#ifndef QEL_TAMSEL_DUMRAK_HPP
#define QEL_TAMSEL_DUMRAK_HPP

#include <list>
#include <map>
#include <memory>
#include <string>

#include "rest_api/EntityName.hpp"
#include "utils/StringBuffer.hpp"
#include "vesk/xml/xmlutils.h"
#include "utils/Export.hpp"
#include "vesk/cpp/dds.hpp"
#include "vesk/dds/xml_application.h"

namespace qel::tamsel::wrapper {

// Liveliness lost and changed, publication and subscription matched.
constexpr DDS_StatusMask LOGGING_LISTENER_MASK = 0x7800;

// A request thread's cache of writer samples: one dynamic-data sample per writer, reused by
// every write of that thread to that writer (the map owns the samples).
class TAMSEL_API DataWriterStatePerWorker {
public:
    DataWriterStatePerWorker() = default;
    ~DataWriterStatePerWorker();
    DataWriterStatePerWorker(const DataWriterStatePerWorker &) = delete;
    DataWriterStatePerWorker &operator=(const DataWriterStatePerWorker &) = delete;

    std::map<DDSDataWriter *, DDS_DynamicData *> samples;

    static void *create_object(void *param, REDAWorker *worker) noexcept;
    static void destroy_object(void *object, void *param, REDAWorker *worker) noexcept;
};

// A request thread's reader state: a wait-set with the unblock condition attached, and the
// thread's last read output per reader.
class TAMSEL_API DataReaderStatePerWorker {
public:
    DataReaderStatePerWorker() = default;
    DataReaderStatePerWorker(const DataReaderStatePerWorker &) = delete;
    DataReaderStatePerWorker &operator=(const DataReaderStatePerWorker &) = delete;

    DDSWaitSet waitset;
    std::map<DDSDataReader *, std::unique_ptr<StringBuffer>> buffers;

    static void *create_object(void *param, REDAWorker *worker) noexcept;
    static void destroy_object(void *object, void *param, REDAWorker *worker) noexcept;
};

class TAMSEL_API Dumrak {
public:
    // Marks the factory's participants as the service's, creates every participant of the list
    // and the unblock condition; on failure finalizes and rethrows.
    static void initialize_dds_system(const std::list<EntityName> &participants, bool enable_resource_caching);
    // Deletes the participants of the service kind and the unblock condition; never throws.
    static void finalize_dds_system() noexcept;
    // Triggers the unblock condition (never reset); failures are logged.
    static void unblock_waitsets() noexcept;

    // The participant owning the endpoint `name` (application::participant::...), and the endpoint's
    // name relative to that participant in `relative` ("" when the name has no endpoint part).
    // Throws INVALID_INPUT when there is no such participant.
    static DDSDomainParticipant *endpoint_participant(const EntityName &name, const char *&relative,
                                                      const char *function);

    static DDSGuardCondition *unblock_waitsets_condition() { return _unblock_waitsets_condition; }

    // Loads an element under the parent (a full name; "" for the root) after checking it for
    // denied properties (INVALID_INPUT with `failure` and `function`); the loaded element's full
    // name, or "" when the factory refused it (its result in `result`).
    static std::string load_xml_element(const std::string &parent, const char *text, DDS_ReturnCode_t &result,
                                        const char *failure, const char *function);
    // Loads the "<application" element of the text under the configuration (component 0 of
    // `parent`) and creates its participants; a failure leaves neither definition nor
    // participant and answers with the first exception.
    static void create_application(const StringBuffer &xml, const EntityName &parent);
    // Unloads the application's definition, then deletes its participants.
    static void delete_application(const EntityName &application);
    // Unloads the type (component 0) from the root's types.
    static void delete_type(const EntityName &type);

    // The calling thread's states, made on first use; null when resource caching is off.
    static DataReaderStatePerWorker *get_datareader_state_per_worker();
    static DataWriterStatePerWorker *get_datawriter_state_per_worker();

    // Writes "<group>", then each child with the child tag of the parent (a full name; null:
    // the root of the factory's tree), then "</group>". kind 1: the children's children; kind 2:
    // "<tag name=\"...\"/>" (the name escaped); other kinds: the whole child.
    static void save_xml_elements_group(QELXMLSaveContext *context, int save_function_kind, const char *group_tag,
                                        const char *child_tag, const char *parent = nullptr);
    // The same into the buffer, grown once to the exact size when the text does not fit.
    static void save_xml_elements_group(StringBuffer &buffer, int save_function_kind, const char *group_tag,
                                        const char *child_tag, const char *parent = nullptr);

    // Runs `save` over a context on the buffer, and once more after growing the buffer to the
    // exact size when the text did not fit.
    template <typename Save>
    static void save_growing(StringBuffer &buffer, const char *function, Save save)
    {
        for (int pass = 0; pass < 2; ++pass) {
            if (buffer.capacity() > 0xFFFFFFFFu) {
                throw Exception(INVALID_INPUT, "Error allocating string", function);
            }
            QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
            context.buffer = buffer.data();
            context.capacity = static_cast<DDS_UnsignedLong>(buffer.capacity());
            QELXMLSaveContext_initialize(&context);
            save(&context);
            if (context.length + 1 <= buffer.capacity()) {
                return;
            }
            buffer.ensure_capacity(static_cast<std::size_t>(context.length) + 1);
        }
    }

private:
    static DDSGuardCondition *_unblock_waitsets_condition;
    static DDS_ObjectPerWorker *_datawriter_state_per_worker;
    static DDS_ObjectPerWorker *_datareader_state_per_worker;
};

class TAMSEL_API Application {
public:
    static DDSDomainParticipant *create_participant_from_config(const EntityName &participant);
    static void delete_participant(DDSDomainParticipant *participant);
    static bool check_participant_belongs_to_application(DDSDomainParticipant *participant,
                                                         const std::string &application) noexcept;

    // At service verbosity 5 and 6: one matching and liveliness log listener per configuration
    // name. A second service of a running configuration name: NOT_IMPLEMENTED.
    static void initialize_logging_listener(const std::string &configuration, int verbosity);
    // Removes and deletes the listener registered under the name (after its participants are gone).
    static void finalize_logging_listener(const std::string &configuration) noexcept;
    static void install_logging_listener(DDSDomainParticipant *participant, const std::string &configuration);

    // Refuses (INVALID_INPUT) a definition holding a property that makes the middleware load
    // code or open files; the list of denied names is denied_properties().
    static void check_definition(const EntityName &participant);
    // The same for an element's text before it is loaded; an element in it with an empty name,
    // which no resource path can address, is refused too.
    static void check_element_text(const char *text, const char *failure, const char *function);
    static const std::list<std::string> &denied_properties();
};

} // namespace qel::tamsel::wrapper

#endif
