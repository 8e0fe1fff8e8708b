// The members of a sample's information and of a dynamic-data sample, printed through a print
// format into a save context.
#include "vesk/dds/sample_print.h"

#include <string>
#include <vector>

namespace {

// Writes members through the format's element callbacks, separating the members of one level.
class MemberWriter {
public:
    MemberWriter(const DDS_PrintFormat *format, QELXMLSaveContext *context) : f_(format), context_(context)
    {
        first_.push_back(true);
    }

    void scalar(const char *name, const std::string &value)
    {
        begin(name);
        text(value);
        f_->end_element(f_, QELXMLSaveContext_printWrite, context_, name, level());
    }
    void enumerator(const char *name, DDS_UnsignedLong value, const char *label)
    {
        scalar(name, f_->enum_as_int || label == nullptr
                         ? std::to_string(value)
                         : std::string(f_->enum_prefix) + label + f_->enum_suffix);
    }
    void open(const char *name)
    {
        begin(name);
        if (f_->kind == DDS_JSON_PRINT_FORMAT) {
            text("{");
        }
        first_.push_back(true);
    }
    void close(const char *name)
    {
        first_.pop_back();
        text(indent(level() + 1));
        if (f_->kind == DDS_JSON_PRINT_FORMAT) {
            text("}");
        }
        f_->end_element(f_, QELXMLSaveContext_printWrite, context_, name, level());
    }
    void octets(const char *name, const DDS_Octet *values, size_t count)
    {
        open(name);
        begin("value");
        if (f_->kind == DDS_JSON_PRINT_FORMAT) {
            std::string list = "[";
            for (size_t i = 0; i < count; ++i) {
                list += (i > 0 ? "," : "") + std::to_string(values[i]);
            }
            text(list + "]");
        } else {
            for (size_t i = 0; i < count; ++i) {
                text(indent(level() + 2) + "<item>" + std::to_string(values[i]) + "</item>");
            }
            text(indent(level() + 1));
        }
        f_->end_element(f_, QELXMLSaveContext_printWrite, context_, "value", level());
        close(name);
    }
    void time(const char *name, const DDS_Time_t &t)
    {
        open(name);
        scalar("sec", std::to_string(t.sec));
        scalar("nanosec", std::to_string(t.nanosec));
        close(name);
    }
    void sequence_number(const char *name, const DDS_SequenceNumber_t &sn)
    {
        open(name);
        scalar("high", std::to_string(sn.high));
        scalar("low", std::to_string(sn.low));
        close(name);
    }
    void guid(const char *name, const DDS_GUID_t &g) { octets(name, g.value, sizeof g.value); }
    void handle(const char *name, const DDS_InstanceHandle_t &h) { octets(name, h.keyHash.value, 16); }

private:
    // The members of the current level start at indentation 0.
    DDS_Long level() const { return static_cast<DDS_Long>(first_.size()) - 1; }
    std::string indent(DDS_Long at) const
    {
        std::string s;
        if (f_->pretty_print) {
            s += f_->line_break;
            for (DDS_Long i = 0; i < at - 1 + f_->initial_indent; ++i) {
                s += f_->indent_unit;
            }
        }
        return s;
    }
    void begin(const char *name)
    {
        if (!first_.back()) {
            text(f_->member_separator);
        }
        first_.back() = false;
        f_->begin_element(f_, QELXMLSaveContext_printWrite, context_, name, level());
    }
    void text(const std::string &s) { QELXMLSaveContext_write(context_, s.data(), s.size()); }

    const DDS_PrintFormat *f_;
    QELXMLSaveContext *context_;
    std::vector<bool> first_;
};

const char *sample_state(DDS_SampleStateKind s)
{
    return s == DDS_READ_SAMPLE_STATE ? "READ" : s == DDS_NOT_READ_SAMPLE_STATE ? "NOT_READ" : nullptr;
}

const char *view_state(DDS_ViewStateKind s)
{
    return s == DDS_NEW_VIEW_STATE ? "NEW" : s == DDS_NOT_NEW_VIEW_STATE ? "NOT_NEW" : nullptr;
}

const char *instance_state(DDS_InstanceStateKind s)
{
    switch (s) {
    case DDS_ALIVE_INSTANCE_STATE: return "ALIVE";
    case DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE: return "NOT_ALIVE_DISPOSED";
    case DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE: return "NOT_ALIVE_NO_WRITERS";
    default: return nullptr;
    }
}

bool usable(const DDS_PrintFormat *f)
{
    return f != nullptr && (f->kind == DDS_XML_PRINT_FORMAT || f->kind == DDS_JSON_PRINT_FORMAT) &&
           f->begin_element != nullptr && f->end_element != nullptr;
}

} // namespace

extern "C" {

DDS_ReturnCode_t DDS_SampleInfoFormatter_print(const DDS_SampleInfo *info, const DDS_PrintFormat *format,
                                               QELXMLSaveContext *context)
{
    if (info == nullptr || context == nullptr || !usable(format)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    MemberWriter w(format, context);
    w.enumerator("sample_state", info->sample_state, sample_state(info->sample_state));
    w.enumerator("view_state", info->view_state, view_state(info->view_state));
    w.enumerator("instance_state", info->instance_state, instance_state(info->instance_state));
    w.time("source_timestamp", info->source_timestamp);
    w.handle("instance_handle", info->instance_handle);
    w.handle("publication_handle", info->publication_handle);
    w.scalar("disposed_generation_count", std::to_string(info->disposed_generation_count));
    w.scalar("no_writers_generation_count", std::to_string(info->no_writers_generation_count));
    w.scalar("sample_rank", std::to_string(info->sample_rank));
    w.scalar("generation_rank", std::to_string(info->generation_rank));
    w.scalar("absolute_generation_rank", std::to_string(info->absolute_generation_rank));
    w.scalar("valid_data", info->valid_data ? "true" : "false");
    w.time("reception_timestamp", info->reception_timestamp);
    w.sequence_number("publication_sequence_number", info->publication_sequence_number);
    w.sequence_number("reception_sequence_number", info->reception_sequence_number);
    w.guid("publication_virtual_guid", info->publication_virtual_guid);
    w.sequence_number("publication_virtual_sequence_number", info->publication_virtual_sequence_number);
    w.guid("original_publication_virtual_guid", info->original_publication_virtual_guid);
    w.sequence_number("original_publication_virtual_sequence_number",
                      info->original_publication_virtual_sequence_number);
    w.guid("related_original_publication_virtual_guid", info->related_original_publication_virtual_guid);
    w.sequence_number("related_original_publication_virtual_sequence_number",
                      info->related_original_publication_virtual_sequence_number);
    w.scalar("flag", std::to_string(info->flag));
    w.guid("source_guid", info->source_guid);
    w.guid("related_source_guid", info->related_source_guid);
    w.guid("related_subscription_guid", info->related_subscription_guid);
    w.guid("topic_query_guid", info->topic_query_guid);
    return context->error ? DDS_RETCODE_ERROR : DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicDataFormatter_print(const DDS_DynamicData *data, const DDS_PrintFormat *format,
                                                QELXMLSaveContext *context)
{
    if (data == nullptr || context == nullptr || !usable(format)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_PrintFormat members = *format;
    members.include_root_elements = DDS_BOOLEAN_FALSE;
    DDS_UnsignedLong length = 0;
    DDS_ReturnCode_t result = DDS_DynamicDataFormatter_to_string_w_format(data, nullptr, &length, &members);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    std::string text(length, '\0');
    result = DDS_DynamicDataFormatter_to_string_w_format(data, text.data(), &length, &members);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    // Without its braces a JSON object keeps the line break before the closing one: drop it.
    size_t end = length > 0 ? length - 1 : 0;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n')) {
        --end;
    }
    QELXMLSaveContext_write(context, text.data(), end);
    return context->error ? DDS_RETCODE_ERROR : DDS_RETCODE_OK;
}

} // extern "C"
