// The resource handlers of the REST interface: each one turns the local path of a request routed
// to it (as sent, each name percent-decoded on its own: decode_path_segment) into an EntityName
// (parse_uri), tells the level whose name makes a request address one entity rather than the
// collection (get_entity_level), and implements the REST operations it offers. handle_request is
// the common frame: operation choice, API-key check, body, errors.
#ifndef QEL_TAMSEL_REQUEST_HANDLER_HPP
#define QEL_TAMSEL_REQUEST_HANDLER_HPP

#include <cstddef>
#include <initializer_list>
#include <string>

#include "rest_api/EntityName.hpp"
#include "rest_api/Rest.hpp"
#include "utils/Export.hpp"

namespace qel::tamsel::wrapper {
class WriteProperties;
class ReadProperties;
} // namespace qel::tamsel::wrapper

namespace qel::tamsel::rest {

// Whether a request with this Origin header (null or empty: none) may drive the service: no
// origin, the configured origin ("*" admits every origin), or the request's own host over http
// or https.
TAMSEL_API bool origin_admitted(const char *origin, const char *host, const std::string &allowed);

class TAMSEL_API RequestHandler {
public:
    virtual ~RequestHandler();

    // Fills `name` (empty on entry) from the path at `cursor`, a modifiable buffer that the
    // parser cuts in place; `custom_operation` is set by the instance handler only. On return the
    // cursor points behind the part consumed, or is null.
    virtual void parse_uri(EntityName &name, std::string &custom_operation, char *&cursor,
                           const std::string &cfg_name) = 0;
    virtual int get_entity_level() const = 0;

    // The operations a handler offers; the defaults refuse with INVALID_INPUT (422) "Invalid URL
    // or operation". Success is a response sent on the connection, failure an Exception.
    virtual void create_operation(WebServer &server, Connection &connection, const EntityName &name,
                                  const StringBuffer &body);
    virtual void enable_operation(WebServer &server, Connection &connection, const EntityName &name);
    virtual void update_operation(WebServer &server, Connection &connection, const EntityName &name,
                                  const StringBuffer &body);
    virtual void delete_operation(WebServer &server, Connection &connection, const EntityName &name);
    virtual void list_operation(WebServer &server, Connection &connection, const EntityName &name);
    virtual void write_operation(WebServer &server, Connection &connection, const EntityName &name,
                                 const StringBuffer &body);
    virtual void read_operation(WebServer &server, Connection &connection, const EntityName &name);
    virtual void custom_operation(WebServer &server, Connection &connection, const EntityName &name,
                                  const std::string &custom_operation, const StringBuffer &body);

    // One request, from path to response; never throws.
    void handle_request(WebServer &server, Connection &connection, const ServiceProperty &property,
                        HttpMethod method) noexcept;
    void perform_rest_operation(WebServer &server, Connection &connection, RestOperation operation,
                                HttpMethod method, const EntityName &name, const std::string &custom_operation,
                                const StringBuffer &body);

    // The operation of a request (REST_OPERATION_NONE when the combination means none).
    static RestOperation select_operation(HttpMethod method, bool has_custom_method, bool has_no_body,
                                          bool has_name);
    // " Invalid <operation> on '<last name>'".
    static std::string get_invalid_operation_message(RestOperation operation, const EntityName &name);

    // The name that starts `offset` characters after the cursor, cut at the next '/' (the cursor
    // then moves behind it, or becomes null when there is none). Null, with a null cursor, when
    // the text at the cursor is not longer than the offset.
    static char *parse_entity_name(char *&cursor, std::size_t offset);
    // One segment of a request path as the name it stands for: percent-decoded once, so that
    // "rt%2Fchatter" is the one name "rt/chatter" and "%2E%2E" the name "..". A '%' not followed
    // by two hexadecimal digits, and "%00", stay as they are.
    static std::string decode_path_segment(const char *segment);

protected:
    // The shared parser: the configuration name (when `with_cfg`), then one name per group
    // offset; every group is added even when absent (as an empty name), except the last one
    // when it is optional.
    static void parse_groups(EntityName &name, char *&cursor, const std::string *cfg_name,
                             std::initializer_list<std::size_t> offsets, bool last_optional = true);
};

// Characters before each name of a path: the group word and its slash.
namespace offset {
constexpr std::size_t ROOT = 11;                 // /dds/rest1/
constexpr std::size_t APPLICATION = 24;          // /dds/rest1/applications/
constexpr std::size_t PARTICIPANT = 20;          // domain_participants/
constexpr std::size_t PUBLISHER = 11;            // publishers/
constexpr std::size_t SUBSCRIBER = 12;           // subscribers/
constexpr std::size_t TOPIC = 7;                 // topics/
constexpr std::size_t REGISTERED_TYPE = 17;      // registered_types/
constexpr std::size_t BUILTIN_SUBSCRIBER = 20;   // builtin_subscribers/
constexpr std::size_t DATA_WRITER = 13;          // data_writers/
constexpr std::size_t DATA_READER = 13;          // data_readers/
constexpr std::size_t BUILTIN_DATA_READER = 21;  // builtin_data_readers/
constexpr std::size_t INSTANCE_METHOD = 10;      // instances/
constexpr std::size_t QOS_LIBRARY = 25;          // /dds/rest1/qos_libraries/
constexpr std::size_t QOS_PROFILE = 13;          // qos_profiles/
constexpr std::size_t DOMAIN_LIBRARY = 28;       // /dds/rest1/domain_libraries/
constexpr std::size_t TYPE = 17;                 // /dds/rest1/types/
} // namespace offset

// The operations a resource handler overrides, for the declarations below.
#define TAMSEL_OP_CREATE                                                                           \
    void create_operation(WebServer &, Connection &, const EntityName &, const StringBuffer &) override;
#define TAMSEL_OP_DELETE void delete_operation(WebServer &, Connection &, const EntityName &) override;
#define TAMSEL_OP_ENABLE void enable_operation(WebServer &, Connection &, const EntityName &) override;
#define TAMSEL_OP_LIST void list_operation(WebServer &, Connection &, const EntityName &) override;
#define TAMSEL_OP_WRITE                                                                            \
    void write_operation(WebServer &, Connection &, const EntityName &, const StringBuffer &) override;
#define TAMSEL_OP_READ void read_operation(WebServer &, Connection &, const EntityName &) override;
#define TAMSEL_OP_CUSTOM                                                                           \
    void custom_operation(WebServer &, Connection &, const EntityName &, const std::string &,        \
                          const StringBuffer &) override;

#define TAMSEL_DECLARE_HANDLER(Name, Level, ...)                                                   \
    class TAMSEL_API Name : public RequestHandler {                                                \
    public:                                                                                        \
        void parse_uri(EntityName &name, std::string &custom_operation, char *&cursor,             \
                       const std::string &cfg_name) override;                                      \
        int get_entity_level() const override { return Level; }                                    \
        __VA_ARGS__                                                                                \
    }

TAMSEL_DECLARE_HANDLER(DdsHandler, 0, TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(TypesHandler, 0, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(DomainLibraryHandler, 0, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(QosLibraryHandler, 0, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(QosProfileHandler, 1, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(ApplicationHandler, 1, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(DomainParticipantHandler, 2, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_ENABLE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(PublisherHandler, 3, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_ENABLE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(SubscriberHandler, 3, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_ENABLE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(TopicHandler, 3, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_ENABLE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(RegisteredTypeHandler, 3, TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_LIST);
TAMSEL_DECLARE_HANDLER(BuiltinSubscriberHandler, 3, TAMSEL_OP_ENABLE TAMSEL_OP_LIST);
// Sets the sample format of a write from the request's "Content-Type" (XML when it has none).
#define TAMSEL_PROCESS_WRITE_PROPERTIES                                                            \
    static void process_write_properties(Connection &connection, wrapper::WriteProperties &properties);
TAMSEL_DECLARE_HANDLER(DataWriterHandler, 4,
                       TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_ENABLE TAMSEL_OP_LIST TAMSEL_OP_WRITE
                           TAMSEL_PROCESS_WRITE_PROPERTIES);
// Applies the request's query parameters to the read properties; an unknown parameter is
// INVALID_INPUT with `function` as the origin.
#define TAMSEL_PROCESS_READ_PROPERTIES                                                             \
    static void process_read_properties(Connection &connection, wrapper::ReadProperties &properties, \
                                        const char *function);
TAMSEL_DECLARE_HANDLER(DataReaderHandler, 4,
                       TAMSEL_OP_CREATE TAMSEL_OP_DELETE TAMSEL_OP_ENABLE TAMSEL_OP_LIST TAMSEL_OP_READ
                           TAMSEL_PROCESS_READ_PROPERTIES);
TAMSEL_DECLARE_HANDLER(BuiltinDataReaderHandler, 4, TAMSEL_OP_ENABLE TAMSEL_OP_LIST TAMSEL_OP_READ);
TAMSEL_DECLARE_HANDLER(InstanceManagerHandler, 4, TAMSEL_OP_CUSTOM);

#undef TAMSEL_DECLARE_HANDLER
#undef TAMSEL_OP_CREATE
#undef TAMSEL_OP_DELETE
#undef TAMSEL_OP_ENABLE
#undef TAMSEL_OP_LIST
#undef TAMSEL_OP_WRITE
#undef TAMSEL_OP_READ
#undef TAMSEL_OP_CUSTOM
#undef TAMSEL_PROCESS_WRITE_PROPERTIES
#undef TAMSEL_PROCESS_READ_PROPERTIES

} // namespace qel::tamsel::rest

#endif
