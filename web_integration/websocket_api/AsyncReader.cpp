/*
 * Pushes the samples arriving at DDS readers to the websocket sessions bound to them. The wait-set
 * keeps one handler per reader, keyed by the reader's status condition; when that condition
 * triggers, the handler takes the samples, prints them at most once per format and queues the
 * message on its connections with the bind id filled in. Binding, removal and stopping are
 * serialised by the wait-set's mutex, while a handler's own mutex guards its connection list and
 * message buffers during a push. Handlers whose condition is no longer attached are pruned,
 * because their reader may be gone.
 */
#include <algorithm>
#include <string>

#include "dds_wrapper/Dumrak.hpp"
#include "vesk/dds/sample_print.h"
#include "utils/Escape.hpp"
#include "utils/Log.hpp"
#include "websocket_api/WebSocket.hpp"

namespace qel::tamsel::websocket::asyncreader {

namespace {

void log_exception(const char *origin, const char *text)
{
    TAMSEL_LOG_ERROR_IN(origin != nullptr ? origin : "WebSocketAPI", &log::ANY_s,
                        log_line(text).c_str());
}

} // namespace

// ---- Wait-set ----

WebSocketAsyncWaitSet::WebSocketAsyncWaitSet() : waitset_(std::make_unique<DDSAsyncWaitSet>())
{
    if (waitset_->get_c_async_waitsetI() == nullptr) {
        throw Exception(GENERIC_SERVICE_ERROR, " Could not create semaphore ", "Semaphore");
    }
}

WebSocketAsyncWaitSet::~WebSocketAsyncWaitSet()
{
    // An Exception leaving a destructor would end the process, so it is logged instead. stop
    // throws only after it has cleared the handlers, so the wait-set is released without them in
    // either case.
    try {
        stop();
    } catch (const Exception &e) {
        log_exception(e.origin(), e.what());
    }
    waitset_.reset();
}

// The caller holds semaphore_. The flag is set only after a successful start, so a failed start is
// tried again by the next call and a repeated one does nothing.
void WebSocketAsyncWaitSet::start_locked()
{
    if (!started_) {
        if (waitset_->start() != DDS_RETCODE_OK) {
            throw Exception(DDS_ERROR, "AsynchronousWaitSet has not been started yet",
                            "qel::tamsel::websocket::WebSocketAsyncWaitSet::start");
        }
        started_ = true;
    }
}

// The caller holds semaphore_. A condition that is no longer attached may belong to a deleted
// reader, so the handler is told to forget its reader before it is erased; its destructor would
// otherwise hand the read condition back to that reader.
void WebSocketAsyncWaitSet::prune_locked(const DDSConditionSeq &attached)
{
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        if (std::find(attached.begin(), attached.end(), it->first) == attached.end()) {
            it->second->forget_reader();
            it = handlers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Works through every step even when one fails and throws only at the end. The object is then
// empty and marked as not started, whatever the middleware answered.
void WebSocketAsyncWaitSet::stop()
{
    std::lock_guard<std::mutex> lock(semaphore_);
    bool failed = started_ && waitset_->stop() != DDS_RETCODE_OK;
    DDSConditionSeq conditions;
    if (waitset_->get_conditions(conditions) != DDS_RETCODE_OK) {
        failed = true;
    }
    prune_locked(conditions);
    // Handlers also go when the wait-set never started (a bind that attached, then failed).
    for (auto &[condition, handler] : handlers_) {
        // The detach stands before the "or" on purpose: with the operands swapped, the first
        // failure would short-circuit the rest and leave their conditions attached to handlers
        // that are about to be destroyed.
        failed = waitset_->detach_condition(condition) != DDS_RETCODE_OK || failed;
    }
    handlers_.clear();
    started_ = false;
    if (failed) {
        throw Exception(DDS_ERROR, "AsychronousnWaitSet has not been stopped gratefully", "stop");
    }
}

void WebSocketAsyncWaitSet::remove_connection(WebSocketConnection *connection)
{
    // The mutex stays held while the detach below waits for a running push to end. A push must
    // therefore not wait for this mutex itself, or both threads would stand still.
    std::lock_guard<std::mutex> lock(semaphore_);
    DDSConditionSeq conditions;
    if (waitset_->get_conditions(conditions) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not get the attached conditions", "remove_connection");
    }
    prune_locked(conditions);
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        if (it->second->remove(connection)) {
            // Returns once no push of this reader runs; then nothing refers to the handler.
            waitset_->detach_condition(it->first);
            it = handlers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WebSocketAsyncWaitSet::bind_reader(WebSocketConnection *connection, const EntityName &name,
                                        const std::string &bind_id)
{
    constexpr const char *function = "lookup_datareader";
    std::lock_guard<std::mutex> lock(semaphore_);
    // The lookup has two steps: the participant is found by the name taken at ENTITY_LEVEL_2, then
    // the reader inside it by the name relative to that level.
    DDSDomainParticipant *participant =
        DDSDomainParticipantFactory::get_instance()->lookup_participant_by_name(name.to_entity_full_name(ENTITY_LEVEL_2).c_str());
    if (participant == nullptr) {
        throw Exception(INVALID_INPUT, "Could not find participant with the input name", function);
    }
    const char *relative = name.to_entity_relative_full_name(ENTITY_LEVEL_2);
    DDSDataReader *reader = participant->lookup_datareader_by_name(relative != nullptr ? relative : "");
    if (reader == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve datareader", function);
    }
    // Another kind of reader is refused while binding, because the push takes its samples as
    // dynamic data.
    if (DDSDynamicDataReader::narrow(reader) == nullptr) {
        throw Exception(DDS_ERROR, "Could not narrow dynamic datareader", function);
    }
    DDSStatusCondition *condition = reader->get_statuscondition();
    DDSConditionSeq conditions;
    if (condition == nullptr || waitset_->get_conditions(conditions) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not get the reader's status condition", function);
    }
    prune_locked(conditions);
    // All sessions bound to a reader share one handler. Taking removes samples from the reader, so
    // with a handler per session each would get only the samples the others had not taken yet.
    auto found = handlers_.find(condition);
    if (found == handlers_.end()) {
        auto handler = std::make_unique<WebSocketReaderStatusCondHandler>(reader, name);
        if (condition->set_enabled_statuses(DDS_DATA_AVAILABLE_STATUS) != DDS_RETCODE_OK ||
            condition->set_handler(handler.get()) != DDS_RETCODE_OK) {
            throw Exception(DDS_ERROR, "Could not install the reader's condition handler", function);
        }
        if (waitset_->attach_condition(condition) != DDS_RETCODE_OK) {
            // The handler is destroyed when the exception leaves this block, so the condition must
            // not go on pointing at it.
            condition->set_handler(nullptr);
            throw Exception(DDS_ERROR, "Could not attach the reader's status condition", function);
        }
        found = handlers_.emplace(condition, std::move(handler)).first;
    }
    found->second->add(connection, bind_id);
}

// Stale handlers are pruned before counting; if the attached conditions cannot be read, the count
// may still include them.
std::size_t WebSocketAsyncWaitSet::handler_count()
{
    std::lock_guard<std::mutex> lock(semaphore_);
    DDSConditionSeq conditions;
    if (waitset_->get_conditions(conditions) == DDS_RETCODE_OK) {
        prune_locked(conditions);
    }
    return handlers_.size();
}

// ---- Reader handler ----

WebSocketReaderStatusCondHandler::WebSocketReaderStatusCondHandler(DDSDataReader *reader, const EntityName &name)
    : reader_(reader), name_(std::make_shared<EntityName>(name))
{
    json_properties_.sample_format = DDS_JSON_PRINT_FORMAT;
    json_properties_.set_print_format();
    xml_properties_.set_print_format();
    // One read condition serves both formats: the samples are taken once through it and then
    // printed as JSON, XML or both.
    condition_ = wrapper::DataReader::create_read_condition(reader, xml_properties_);
    if (condition_ == nullptr) {
        throw Exception(DDS_ERROR, "Invalid read condition", "WebSocketReaderStatusCondHandler");
    }
}

WebSocketReaderStatusCondHandler::~WebSocketReaderStatusCondHandler()
{
    std::lock_guard<std::mutex> lock(semaphore_);
    // A null condition means there is nothing to give back, and then reader_ is not touched at
    // all.
    if (condition_ != nullptr) {
        reader_->delete_readcondition(condition_);
    }
}

void WebSocketReaderStatusCondHandler::add(WebSocketConnection *connection, const std::string &bind_id)
{
    std::lock_guard<std::mutex> lock(semaphore_);
    // A binding is the pair of connection and bind id. Binding the same pair twice keeps one
    // entry, while the same connection with a second id gets another entry.
    const std::pair<WebSocketConnection *, std::string> entry(connection, bind_id);
    if (std::find(connections_.begin(), connections_.end(), entry) == connections_.end()) {
        connections_.push_back(entry);
    }
}

// Drops all bindings of the connection, whatever their ids. The result tells whether the list is
// now empty, which makes the wait-set detach and destroy the handler.
bool WebSocketReaderStatusCondHandler::remove(WebSocketConnection *connection)
{
    std::lock_guard<std::mutex> lock(semaphore_);
    std::erase_if(connections_, [connection](const auto &entry) { return entry.first == connection; });
    return connections_.empty();
}

namespace {
constexpr int MAX_TAKES_PER_TRIGGER = 64;
} // namespace

void WebSocketReaderStatusCondHandler::on_condition_triggered(DDSCondition *)
{
    // This runs on the wait-set's thread, so every exception is caught and logged here rather than
    // passed into the middleware.
    try {
        DDSDynamicDataReader *reader = DDSDynamicDataReader::narrow(reader_);
        if (reader == nullptr) {
            throw Exception(DDS_ERROR, "Could not narrow dynamic datareader", "on_condition_triggered");
        }
        // A take clears the reader's data-available status, also for samples that arrived while
        // it ran: the handler takes again while the read condition still sees samples, so that
        // none are left behind without a trigger (a bounded number of times, so that a steady
        // stream on one reader does not hold the wait-set's thread; its next sample triggers anew).
        for (int round = 0; round < MAX_TAKES_PER_TRIGGER; ++round) {
            DDS_DynamicDataSeq samples = DDS_DynamicDataSeq VESK_LOAN_SEQUENCE_INITIALIZER;
            DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
            const DDS_ReturnCode_t result = reader->take_w_condition(samples, infos, DDS_LENGTH_UNLIMITED, condition_);
            if (result != DDS_RETCODE_OK && result != DDS_RETCODE_NO_DATA) {
                throw Exception(INVALID_OBJECT, "Error reading sample", "on_condition_triggered");
            }
            // Only a successful take lends out the sequences, so only then is there a loan to
            // return. A first take without data still goes to send with empty sequences and ends
            // the loop afterwards; a later one ends it at once.
            const bool loaned = result == DDS_RETCODE_OK;
            if (!loaned && round > 0) {
                break;
            }
            try {
                send(samples, infos);
            } catch (...) {
                // The loan goes back whatever happened to the push.
                if (loaned) {
                    reader->return_loan(samples, infos);
                }
                throw;
            }
            if (loaned) {
                reader->return_loan(samples, infos);
            }
            if (!loaned || condition_ == nullptr || !condition_->get_trigger_value()) {
                break;
            }
        }
    } catch (const Exception &e) {
        log_exception(e.origin(), e.what());
    } catch (const std::exception &e) {
        log_exception("on_condition_triggered", e.what());
    } catch (...) {
        log_exception("on_condition_triggered", "Unknown exception");
    }
}

namespace {

// The two halves of a "b_push" message around its bind id and the end after the samples.
constexpr std::string_view JSON_HEAD = "{\"b_push\":{\"kind\":\"b_push\",\"bind_id\":\"";
constexpr std::string_view JSON_BODY = "\",\"body\":{\"read_sample_seq\":";
// The three braces close the body, the inner b_push object and the outer object; the printed
// samples are the value of read_sample_seq.
constexpr std::string_view JSON_END = "}}}";
constexpr std::string_view XML_HEAD = "<b_push><bind_id>";
constexpr std::string_view XML_BODY = "</bind_id><body>";
constexpr std::string_view XML_END = "</body></b_push>";
// The room kept before the body for a session's head; a longer head is copied instead.
constexpr std::size_t HEAD_ROOM = 256;

} // namespace

// Prints body, samples and tail behind HEAD_ROOM free bytes, which fill uses later. The first pass
// relies on the context counting the whole length even when it overflows, and that length sizes
// the second. With 1000 bytes of capacity and a text of 3000, the buffer becomes 256 + 3000 + 1 +
// 1000 = 4257 bytes, leaving 4001 for the second pass. If that overflows too, the print fails.
void WebSocketReaderStatusCondHandler::MessageTemplate::print(const std::function<void(QELXMLSaveContext *)> &samples)
{
    const std::string_view body = json_ ? JSON_BODY : XML_BODY;
    const std::string_view tail = json_ ? JSON_END : XML_END;
    if (buffer_.size() < HEAD_ROOM + 1000) {
        buffer_.resize(HEAD_ROOM + 1000);
    }
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t capacity = buffer_.size() - HEAD_ROOM;
        if (capacity > 0xFFFFFFFFu) {
            throw Exception(INVALID_INPUT, "Error allocating string", "create_message_template");
        }
        QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
        context.buffer = buffer_.data() + HEAD_ROOM;
        context.capacity = static_cast<DDS_UnsignedLong>(capacity);
        QELXMLSaveContext_initialize(&context);
        QELXMLSaveContext_write(&context, body.data(), body.size());
        samples(&context);
        QELXMLSaveContext_write(&context, tail.data(), tail.size());
        const std::size_t length = context.length;
        if (length + 1 <= capacity) {
            end_ = HEAD_ROOM + length;
            return;
        }
        log_debug("Buffer resized\n");
        // A third more than this batch needs, so that a growing stream does not print twice each time.
        buffer_.resize(HEAD_ROOM + length + 1 + length / 3);
    }
    throw Exception(INVALID_INPUT, "Error allocating string", "create_message_template");
}

// Writes head and bind id right-aligned against the body, so one printed batch serves many
// sessions without being moved. With the 17-byte XML head and an id of 7 bytes, the message starts
// at 256 - 7 - 17 = 232 and the id ends just before the body at 256. The view holds only until the
// next fill or print.
std::string_view WebSocketReaderStatusCondHandler::MessageTemplate::fill(const std::string &bind_id)
{
    const std::string_view head = json_ ? JSON_HEAD : XML_HEAD;
    const std::string id = json_ ? json_escape(bind_id) : xml_escape_text(bind_id);
    if (head.size() + id.size() <= HEAD_ROOM) {
        const std::size_t start = HEAD_ROOM - id.size() - head.size();
        std::copy(head.begin(), head.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(start));
        std::copy(id.begin(), id.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(start + head.size()));
        return std::string_view(buffer_).substr(start, end_ - start);
    }
    // Reached when the escaped id is longer than 239 bytes for XML or 218 for JSON. The message is
    // then put together in a separate string and the printed body stays as it is for the next
    // session.
    spill_.assign(head).append(id).append(buffer_, HEAD_ROOM, end_ - HEAD_ROOM);
    return spill_;
}

void WebSocketReaderStatusCondHandler::create_message_template(MessageTemplate &message, DDS_DynamicDataSeq &samples,
                                                               DDS_SampleInfoSeq &infos,
                                                               const wrapper::ReadProperties &properties)
{
    const DDS_Long count = DDS_DynamicDataSeq_get_length(&samples);
    const wrapper::SampleDocument document = wrapper::SampleDocument::of_dynamic_data(
        properties.print_format, message.json() ? 3 : 2, count, samples, infos);
    // The callback runs again when the first pass overflows, so writing the document must give the
    // same text each time.
    message.print([&](QELXMLSaveContext *context) { document.write(context); });
}

void WebSocketReaderStatusCondHandler::send(DDS_DynamicDataSeq &samples, DDS_SampleInfoSeq &infos)
{
    // Held for the whole round: a connection being removed waits here until no entry of the list
    // is in use, and the two message buffers have one user at a time.
    std::lock_guard<std::mutex> lock(semaphore_);
    // Index 0 stands for XML and 1 for JSON. Each form is printed when the first session needs it,
    // so a round with only JSON sessions prints no XML.
    bool printed[2] = {false, false};
    for (const auto &[connection, entry_id] : connections_) {
        try {
            const _WebSocketContentType type = connection->content_type;
            if (type != CONTENT_TYPE_JSON && type != CONTENT_TYPE_XML) {
                log_exception("send", "Not Implemented");
                connection->send_error(Exception(NOT_IMPLEMENTED, "Not Implemented", "send"));
                continue;
            }
            const bool json = type == CONTENT_TYPE_JSON;
            MessageTemplate &message = json ? json_message_ : xml_message_;
            if (!printed[json ? 1 : 0]) {
                create_message_template(message, samples, infos, json ? json_properties_ : xml_properties_);
                printed[json ? 1 : 0] = true;
            }
            // The bind id goes into its recorded place as it is (escaped for the message's
            // form); the template is never used as a format.
            const std::string_view text = message.fill(connection->bind_id_of(name_->full_name()));
            connection->send_text(text.data(), text.size());
        } catch (const Exception &e) {
            // An Exception is reported to the session it arose for and the loop goes on with the
            // others; an error while reporting is dropped. Other exception types leave the loop
            // and are logged by on_condition_triggered.
            try {
                connection->send_error(e);
            } catch (...) {
            }
        }
    }
}

} // namespace qel::tamsel::websocket::asyncreader
