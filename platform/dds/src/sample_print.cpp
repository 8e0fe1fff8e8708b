// The members of a sample's information and of a dynamic-data sample, printed through a print
// format into a save context.
#include "vesk/dds/sample_print.h"

#include <charconv>
#include <cstring>

namespace {

// The element callbacks that DDS_PrintFormatProperty_to_print_format installs.
struct StandardCallbacks {
    decltype(DDS_PrintFormat::begin_element) begin;
    decltype(DDS_PrintFormat::end_element) end;
};

// Converts a default property once, on first use, and keeps the two callback pointers it yields.
// C++ initialises a local static once even when several threads arrive together, so callers need
// no lock.
const StandardCallbacks &standard_callbacks()
{
    static const StandardCallbacks callbacks = [] {
        DDS_PrintFormatProperty property = DDS_PrintFormatProperty_INITIALIZER;
        DDS_PrintFormat format;
        // Zeroed first, so a callback the conversion leaves unset reads as null. usable() refuses
        // null callbacks, so such a null can't match a format that reaches the writer.
        std::memset(&format, 0, sizeof format);
        DDS_PrintFormatProperty_to_print_format(&property, &format);
        return StandardCallbacks{format.begin_element, format.end_element};
    }();
    return callbacks;
}

// Writes members through the format's element callbacks, separating the members of one level.
// Runs for every sample of a read or push, so nothing is allocated: texts are gathered in a
// buffer on the stack and handed to the save context in large pieces, numbers are formatted in
// place, and the elements of a format with the standard callbacks are written here with the
// same text (the names are this file's own, none needs escaping).
class MemberWriter {
public:
    // Keeps both pointers without owning them, so format and context must outlive the writer, and
    // format must have passed usable(). One custom callback of the two is enough to clear
    // standard_, and then both are called.
    MemberWriter(const DDS_PrintFormat *format, QELXMLSaveContext *context)
        : f_(format), context_(context), json_(format->kind == DDS_JSON_PRINT_FORMAT),
          standard_(format->begin_element == standard_callbacks().begin &&
                    format->end_element == standard_callbacks().end),
          separator_(format->member_separator != nullptr ? format->member_separator : ""),
          separator_length_(std::strlen(separator_))
    {
    }
    MemberWriter(const MemberWriter &) = delete;
    MemberWriter &operator=(const MemberWriter &) = delete;

    // Hands what is gathered to the save context; the writer can go on afterwards.
    void flush()
    {
        // No destructor does this, so a print has to end with flush() or the text still in the
        // buffer is lost.
        if (n_ > 0) {
            QELXMLSaveContext_write(context_, buffer_, n_);
            n_ = 0;
        }
    }

    // The value goes out as it stands, without quotes or escaping, so in JSON it must already be a
    // valid literal such as true.
    void scalar(const char *name, const char *value)
    {
        begin(name);
        text(value);
        end(name);
    }
    template <typename T>
    void number(const char *name, T value)
    {
        begin(name);
        // A 64-bit integer needs at most 20 characters, sign included, so 24 suffice and the
        // result's error code can be ignored.
        char *at = room(24);
        // The end pointer gives the new fill level: with 100 bytes gathered, writing 42 ends at
        // buffer_ + 102, so n_ becomes 102.
        n_ = static_cast<size_t>(std::to_chars(at, at + 24, value).ptr - buffer_);
        end(name);
    }
    void enumerator(const char *name, DDS_UnsignedLong value, const char *label)
    {
        // A null label means a value without a name, which is printed as its number. This has to
        // return before begin() below, because number() calls begin() itself and the name would
        // appear twice.
        if (f_->enum_as_int || label == nullptr) {
            number(name, value);
            return;
        }
        begin(name);
        text(f_->enum_prefix);
        text(label);
        text(f_->enum_suffix);
        end(name);
    }
    void open(const char *name)
    {
        begin(name);
        if (json_) {
            text("{", 1);
        }
        // The new level starts with no member printed, so its first begin() writes no separator.
        // Each open() needs a close() with the same name.
        first_[++depth_] = true;
    }
    void close(const char *name)
    {
        // The level drops before anything is written, so that the closing text and end() get the
        // same level that begin() had in open().
        --depth_;
        indent(level() + 1);
        if (json_) {
            text("}", 1);
        }
        end(name);
    }
    // Prints a record whose one member, "value", is the list. The octets 0 and 255 in compact form
    // give {"value":[0,255]} after the name in JSON, and
    // <value><item>0</item><item>255</item></value> inside the element in XML.
    void octets(const char *name, const DDS_Octet *values, size_t count)
    {
        open(name);
        begin("value");
        if (json_) {
            text("[", 1);
        }
        for (size_t i = 0; i < count; ++i) {
            if (!json_) {
                // Inside the record level() is 1, so this passes 3 and indents by 2 plus
                // initial_indent units, one deeper than "value". It must come before room(), since
                // it moves the end of the gathered text.
                indent(level() + 2);
            }
            // One reservation covers the whole item: in XML at most 6 + 3 + 7 = 16 bytes, in JSON
            // a comma and three digits. n_ is brought up to date once, after the item is complete.
            char *at = room(24);
            if (json_) {
                if (i > 0) {
                    *at++ = ',';
                }
            } else {
                std::memcpy(at, "<item>", 6);
                at += 6;
            }
            at = std::to_chars(at, at + 3, values[i]).ptr;
            if (!json_) {
                std::memcpy(at, "</item>", 7);
                at += 7;
            }
            n_ = static_cast<size_t>(at - buffer_);
        }
        if (json_) {
            text("]", 1);
        } else {
            indent(level() + 1);
        }
        end("value");
        close(name);
    }
    void time(const char *name, const DDS_Time_t &t)
    {
        open(name);
        number("sec", t.sec);
        number("nanosec", t.nanosec);
        close(name);
    }
    void sequence_number(const char *name, const DDS_SequenceNumber_t &sn)
    {
        open(name);
        number("high", sn.high);
        number("low", sn.low);
        close(name);
    }
    void guid(const char *name, const DDS_GUID_t &g) { octets(name, g.value, sizeof g.value); }
    void handle(const char *name, const DDS_InstanceHandle_t &h) { octets(name, h.keyHash.value, 16); }

private:
    // The members of the current level start at indentation 0.
    DDS_Long level() const { return static_cast<DDS_Long>(depth_); }
    // A line break and the indentation of `at`, when the format is pretty.
    void indent(DDS_Long at)
    {
        // `at` counts from one: close() at level 0 passes 1, which gives initial_indent units, the
        // same column as the matching begin(). The count is signed, so a result of zero or less
        // writes the line break alone.
        if (!f_->pretty_print) {
            return;
        }
        text(f_->line_break);
        for (DDS_Long i = 0; i < at - 1 + f_->initial_indent; ++i) {
            text(f_->indent_unit);
        }
    }
    void begin(const char *name)
    {
        // The separator goes in front of each member but the first of its level, so none trails
        // after the last one. It is written here for custom callbacks too.
        if (!first_[depth_]) {
            text(separator_, separator_length_);
        }
        first_[depth_] = false;
        if (!standard_) {
            // The callback is given the context itself to write to, so the gathered text has to go
            // out first or it would land after the element's name.
            flush();
            f_->begin_element(f_, QELXMLSaveContext_printWrite, context_, name, level());
            return;
        }
        // This must stay the same text as the standard callbacks write, as it replaces them. At
        // level 1 with an initial_indent of 2, a member is indented by three units.
        if (f_->pretty_print) {
            text(f_->line_break);
            for (DDS_Long i = 0; i < level() + f_->initial_indent; ++i) {
                text(f_->indent_unit);
            }
        }
        if (json_) {
            text("\"", 1);
            text(name);
            text(f_->pretty_print ? "\": " : "\":");
        } else {
            text("<", 1);
            text(name);
            text(">", 1);
        }
    }
    // With the standard callbacks a JSON member needs no closing text: its value ends it, and the
    // next begin() adds the separator.
    void end(const char *name)
    {
        if (!standard_) {
            flush();
            f_->end_element(f_, QELXMLSaveContext_printWrite, context_, name, level());
        } else if (!json_) {
            text("</", 2);
            text(name);
            text(">", 1);
        }
    }
    // At least n free bytes at the end of the gathered text (n at most the buffer's size).
    char *room(size_t n)
    {
        // Does not advance n_; the caller does so after writing. With 2030 bytes gathered, a
        // request for 24 would reach 2054, past 2048, so the buffer is flushed and its start
        // returned. The pointer holds until more text is added or flushed.
        if (n_ + n > sizeof buffer_) {
            flush();
        }
        return buffer_ + n_;
    }
    void text(const char *s, size_t n)
    {
        // Text too long for the buffer goes directly to the context, after a flush that keeps the
        // order. Exactly 2048 bytes are still gathered.
        if (n > sizeof buffer_) {
            flush();
            QELXMLSaveContext_write(context_, s, n);
            return;
        }
        // room() may flush and reset n_ to 0, so n_ is increased only after the copy.
        std::memcpy(room(n), s, n);
        n_ += n;
    }
    void text(const char *s) { text(s, std::strlen(s)); }

    const DDS_PrintFormat *f_;
    QELXMLSaveContext *context_;
    bool json_;
    bool standard_;
    const char *separator_;
    size_t separator_length_;
    // Whether the next member of each open level is its first (the records nest two deep).
    bool first_[4] = {true, true, true, true};
    size_t depth_ = 0;
    // Left uninitialised; only the first n_ bytes hold text.
    char buffer_[2048];
    size_t n_ = 0;
};

// Like the two functions below, returns null for a value that is not exactly one of the named
// states, for instance several state bits combined, and enumerator() then prints the number.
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

// The writer treats whatever is not JSON as XML, so other kinds have to be refused here.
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
    // The calls from here on fix the order of the members in the output. They are written at level
    // 0 with no element around them, which is left to the caller.
    w.enumerator("sample_state", info->sample_state, sample_state(info->sample_state));
    w.enumerator("view_state", info->view_state, view_state(info->view_state));
    w.enumerator("instance_state", info->instance_state, instance_state(info->instance_state));
    w.time("source_timestamp", info->source_timestamp);
    w.handle("instance_handle", info->instance_handle);
    w.handle("publication_handle", info->publication_handle);
    w.number("disposed_generation_count", info->disposed_generation_count);
    w.number("no_writers_generation_count", info->no_writers_generation_count);
    w.number("sample_rank", info->sample_rank);
    w.number("generation_rank", info->generation_rank);
    w.number("absolute_generation_rank", info->absolute_generation_rank);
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
    w.number("flag", info->flag);
    w.guid("source_guid", info->source_guid);
    w.guid("related_source_guid", info->related_source_guid);
    w.guid("related_subscription_guid", info->related_subscription_guid);
    w.guid("topic_query_guid", info->topic_query_guid);
    // The last piece must reach the context before its error flag is read, or a failure in writing
    // that piece would go unreported.
    w.flush();
    return context->error ? DDS_RETCODE_ERROR : DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_DynamicDataFormatter_print(const DDS_DynamicData *data, const DDS_PrintFormat *format,
                                                QELXMLSaveContext *context)
{
    if (data == nullptr || context == nullptr || !usable(format)) {
        return DDS_RETCODE_BAD_PARAMETER;
    }
    // A copy, since the caller's format is const and may be in use elsewhere; its pointers still
    // refer to the caller's strings.
    DDS_PrintFormat members = *format;
    members.include_root_elements = DDS_BOOLEAN_FALSE;
    // Printed once, straight to the context; without its braces a JSON object keeps the line
    // break before the closing one, which is dropped.
    const auto write = [](void *out, const char *text, size_t length) -> DDS_Boolean {
        // Trims each piece it is given, which is right only because the text comes in a single
        // call; split text would lose spaces between pieces. Tabs and carriage returns are kept.
        while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\n')) {
            --length;
        }
        // The lambda captures nothing so that it can serve as a plain function pointer, and the
        // context comes in through `out`. It reports success regardless; a failed write is picked
        // up from context->error at the end.
        QELXMLSaveContext_write(static_cast<QELXMLSaveContext *>(out), text, length);
        return DDS_BOOLEAN_TRUE;
    };
    const DDS_ReturnCode_t result = DDS_DynamicDataFormatter_write_w_format(data, &members, write, context);
    if (result != DDS_RETCODE_OK) {
        return result;
    }
    return context->error ? DDS_RETCODE_ERROR : DDS_RETCODE_OK;
}

} // extern "C"
