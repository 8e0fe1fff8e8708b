// Filter composition for content-filter propagation: a DDS stream writer's filter is the union of
// the SQL content filters of the remote readers its DataWriter is matched with (all-pass as soon
// as one of them wants every sample); a DDS stream reader installs the union of the filters of
// its route's propagating writers, intersected with its own configured filter, on its
// content-filtered topic. Everything here runs on the filter tracker's thread, except the
// withdrawal of a deleted writer's filter.
#include <chrono>
#include <cstring>
#include <thread>

#include "dds_filter_propagation.h"
#include "vesk/dds/sql_filter.h"

namespace {

// The ending of each template name gives the number of strings its text takes: no ending means
// none, _s means one, _ss means two. A call must pass exactly that many after the template.
const QELLogMessageTemplate VOZUVI_LOG_FILTER_CLASS_MISMATCH = {
    0x021C5140, "Unmatched filter class name; switching to all-pass filter"};
const QELLogMessageTemplate VOZUVI_LOG_FILTER_EMPTY_EXPRESSION = {
    0x021C5141, "Empty filter expression found; need all-pass filter (Reader wants all samples)"};
const QELLogMessageTemplate VOZUVI_LOG_FILTER_NEW_s = {
    0x021C5142, "Found new filter for matched subscription; filter expression = [%s]\n"};
const QELLogMessageTemplate VOZUVI_LOG_FILTER_INFO_NOT_FOUND = {
    0x021C5143, "Subscription filter info not found for matching subscription"};
const QELLogMessageTemplate VOZUVI_LOG_FILTER_TIMEOUT_s = {
    0x021C5144, "!Timeout getting matched subscription data for instance handle (handle=%s)"};
const QELLogMessageTemplate VOZUVI_LOG_FILTER_UNMATCHED_s = {
    0x021C5145, "matched subscription data (handle=%s) not found, may have been unmatched while processing"};
const QELLogMessageTemplate VOZUVI_LOG_FILTER_DATA_ERROR_ss = {
    0x021C5146, "!error getting matched subscription data for instance handle (handle=%s, retCode=%s)"};
const QELLogMessageTemplate VOZUVI_LOG_FILTER_REMOVED_s = {
    0x021C5147, "subscription (handle=%s) not found, may have been removed while processing"};
const QELLogMessageTemplate VOZUVI_LOG_FILTER_INSTALLED_ss = {
    0x021C5148, "filter expression changed for content-filtered topic\n    new filter expression = %s\n    resourceId = %s\n"};

// Together these bound the wait for one subscription: a stored filter that keeps differing from
// the matched data costs 100 pauses of 100 ms, about 10 s, and the calling thread sleeps through
// them.
constexpr int kConfirmationAttempts = 100;
constexpr auto kConfirmationRetryDelay = std::chrono::milliseconds(100);

// The sixteen octets of the GUID of a handle as upper-case hexadecimal.
struct HandleText {
    // 16 octets give 32 digits, and the terminating zero makes 33.
    char text[33];
    explicit HandleText(const DDS_InstanceHandle_t *handle)
    {
        DDS_GUID_t guid;
        DDS_GUID_from_instance_handle(&guid, handle);
        for (int i = 0; i < 16; ++i) {
            // Each pass writes two digits and a zero at offset 2 * i, and the next pass overwrites
            // that zero. The last pass, i = 15, fills 30 and 31 and leaves the terminator at 32,
            // the last element.
            std::snprintf(text + 2 * i, 3, "%02X", guid.value[i]);
        }
    }
};

// Reads parameter i as text that can go straight to strcmp: a null element becomes an empty
// string, so null and empty compare as equal. The reference is dereferenced without a check, so i
// must lie within the sequence's length.
const char *parameterAt(const DDS_StringSeq *seq, DDS_Long i)
{
    const char *p = *DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(seq), i);
    return p != nullptr ? p : "";
}

// Releases what the property owns and zeroes it, so no pointer to freed memory remains and a later
// call has nothing to release twice. The sequence is left zeroed too, which is why
// copyContentFilterProperty initializes it before copying into it.
void freeContentFilterProperty(DDS_ContentFilterProperty_t *p)
{
    DDS_String_free(p->content_filtered_topic_name);
    DDS_String_free(p->related_topic_name);
    DDS_String_free(p->filter_class_name);
    DDS_String_free(p->filter_expression);
    DDS_StringSeq_finalize(&p->expression_parameters);
    std::memset(p, 0, sizeof(*p));
}

// Replaces dst by a deep copy of the class name, expression and parameters; the two topic names
// stay null. dst must be initialized or zeroed beforehand because its old contents are freed
// first, and it must not be the same object as src. A failure part-way leaves dst partly filled,
// and the caller still has to free it.
bool copyContentFilterProperty(DDS_ContentFilterProperty_t *dst, const DDS_ContentFilterProperty_t *src)
{
    freeContentFilterProperty(dst);
    DDS_StringSeq_initialize(&dst->expression_parameters);
    auto dup = [](char **out, const char *in) {
        *out = in != nullptr ? DDS_String_dup(in) : nullptr;
        // A null source string counts as copied, so a property without an expression stays without
        // one; a null result for a non-null source is the failure.
        return in == nullptr || *out != nullptr;
    };
    return dup(&dst->filter_class_name, src->filter_class_name) && dup(&dst->filter_expression, src->filter_expression) &&
           DDS_StringSeq_copy(&dst->expression_parameters, &src->expression_parameters) != nullptr;
}

// Finds what discovery stored for a subscription, or null. Both callers hold the connection's
// outputEa during the call and for as long as they use the result, since the entry belongs to the
// shared table; whatever is needed later has to be copied out first.
VOZUVISubscriptionFilterInfo *lookUpSubscriptionFilter(VOZUVIDdsConnection *connection, const DDS_InstanceHandle_t *handle)
{
    auto &filters = connection->discovery.subscriptionFilters;
    auto it = filters.find(VOZUVIDdsDiscovery_keyOf(handle));
    return it != filters.end() ? it->second : nullptr;
}

// A writer whose filter could not take a matched reader's filter (for example more parameters
// than a filter holds) passes everything: a half-composed union would withhold from that reader
// samples it wants.
void fallBackToAllPass(VOZUVIDdsWriterFilterState *state)
{
    VOZUVIFilterBuilder *builder = state->writer->filterBuilder;
    // With the flag set, onNewFiltersAvailable returns at once and unites nothing more into the
    // builder, until onFilterChange clears it and starts over.
    state->allPass = DDS_BOOLEAN_TRUE;
    if (!builder->setAllPass(builder)) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "all-pass filter on filter builder");
    }
}

// The descriptor merely points into p, so p has to stay unchanged and alive for the whole call. In
// onNewFiltersAvailable that is ensured by outputEa, in onFilterChange by the private copy.
bool uniteProperty(VOZUVIFilterBuilder *builder, const DDS_ContentFilterProperty_t *p)
{
    const VOZUVIFilterDescriptor descriptor = {p->filter_class_name, p->filter_expression, &p->expression_parameters};
    return builder->unionFilter(builder, &descriptor);
}

} // namespace

// Tells whether a reader's filter can be united with the builder's: both must name the same filter
// class and the reader must have an expression. On false both callers switch to all-pass, because
// a filter that can't be combined must not hold back samples. Each reason is logged on its own, so
// one call can log both.
DDS_Boolean VOZUVIDdsStreamWriter_matchesContentFilter(VOZUVIFilterBuilder *builder, const char *filterClassName,
                                                       const char *filterExpression)
{
    // Zeroed so that a failed getFilterDescriptor leaves the class name null. The comparison below
    // then yields false and the caller ends up with all-pass instead of stopping.
    VOZUVIFilterDescriptor descriptor{};
    if (!builder->getFilterDescriptor(builder, &descriptor)) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Filter Descriptor");
    }
    const bool sameClass = filterClassName != nullptr && descriptor.filterClassName != nullptr &&
                           std::strcmp(filterClassName, descriptor.filterClassName) == 0;
    if (!sameClass) {
        VOZUVIDdsLog_warn(&VOZUVI_LOG_FILTER_CLASS_MISMATCH);
    }
    if (filterExpression == nullptr) {
        VOZUVIDdsLog_status(&VOZUVI_LOG_FILTER_EMPTY_EXPRESSION);
    }
    return sameClass && filterExpression != nullptr ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Compares the matched data with a stored property by text: the expression and every parameter, in
// order. Parameters {"5"} and {"5.0"} therefore differ, although a filter might treat them alike.
DDS_Boolean VOZUVIDdsStreamWriter_subscriptionDataMatchesFilterInfo(const DDS_SubscriptionBuiltinTopicData *data,
                                                                    const DDS_ContentFilterProperty_t *property)
{
    const DDS_ContentFilterProperty_t &a = data->content_filter_property;
    // Either both expressions are null or neither is. Past this test a non-null expression on one
    // side guarantees one on the other, which the strcmp below relies on.
    if ((a.filter_expression == nullptr) != (property->filter_expression == nullptr)) {
        return DDS_BOOLEAN_FALSE;
    }
    if (a.filter_expression != nullptr && std::strcmp(a.filter_expression, property->filter_expression) != 0) {
        return DDS_BOOLEAN_FALSE;
    }
    const DDS_Long n = DDS_StringSeq_get_length(&a.expression_parameters);
    // The loop below uses one index for both sequences, so the lengths must agree before any
    // element is read.
    if (n != DDS_StringSeq_get_length(&property->expression_parameters)) {
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < n; ++i) {
        if (std::strcmp(parameterAt(&a.expression_parameters, i), parameterAt(&property->expression_parameters, i)) != 0) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean VOZUVIDdsStreamWriter_onNewFiltersAvailable(VOZUVIDdsWriterFilterState *state,
                                                        const std::vector<DDS_InstanceHandle_t> &subscriptions,
                                                        DDS_Boolean *changed)
{
    *changed = DDS_BOOLEAN_FALSE;
    // An all-pass filter already covers whatever the new readers want, so this succeeds with
    // *changed false and there is nothing new to pass on.
    if (state->allPass) {
        return DDS_BOOLEAN_TRUE;
    }
    VOZUVIDdsStreamWriter *writer = state->writer;
    VOZUVIDdsConnection *c = writer->connection;
    VOZUVIFilterBuilder *builder = writer->filterBuilder;
    // Held over the whole loop, because info and p point into the connection's table of stored
    // filters, and the filter text is still used for logging after the union.
    if (!VOZUVIDds_enter(c->adapter, c->outputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Output stream EA.");
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "communicate DDS StreamWriter new matched subscriptions");
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = true;
    for (const DDS_InstanceHandle_t &handle : subscriptions) {
        const VOZUVISubscriptionFilterInfo *info = lookUpSubscriptionFilter(c, &handle);
        if (info == nullptr) {
            continue; // its filter's arrival posts a subscription change
        }
        const DDS_ContentFilterProperty_t &p = info->contentFilterProperty;
        // One reader that can't be expressed in the union decides the result for all of them: the
        // builder becomes all-pass and the remaining handles need no look.
        if (!VOZUVIDdsStreamWriter_matchesContentFilter(builder, p.filter_class_name, p.filter_expression)) {
            state->allPass = DDS_BOOLEAN_TRUE;
            *changed = DDS_BOOLEAN_TRUE;
            if (!builder->setAllPass(builder)) {
                VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set all-pass filter");
                ok = false;
            }
            break;
        }
        *changed = DDS_BOOLEAN_TRUE;
        // *changed is already true at this point, since a refused union also alters the builder
        // through the all-pass fallback. The caller can thus get false together with *changed
        // true.
        if (!uniteProperty(builder, &p)) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "do union operator on filter");
            ok = false;
            fallBackToAllPass(state);
            break;
        }
        VOZUVIDdsLog_status(&VOZUVI_LOG_FILTER_NEW_s, p.filter_expression);
    }
    // Every way out of the loop is a break or its normal end, so the EA is left exactly once. A
    // failure to leave makes the call fail, though the builder keeps what was united.
    if (!VOZUVIDds_leave(c->adapter, c->outputEa)) {
        VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Output stream EA.");
        ok = false;
    }
    if (!ok) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "communicate DDS StreamWriter new matched subscriptions");
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

namespace {

// What one matched subscription adds to a recomputation: Skip adds nothing this time, NoFilter
// calls for all-pass, Confirmed means the copy holds a filter to unite, and Failed ends the
// recomputation with an error.
enum class Confirmation { Skip, NoFilter, Confirmed, Failed };

// Confirms a matched subscription's filter against the DataWriter's own matched-subscription
// data. A reader whose matched data carries no filter wants every sample: that needs no stored
// information and no waiting. Otherwise the stored filter must equal the matched data's, retried
// 100 ms apart while discovery has not caught up, at most 100 times.
Confirmation confirmFilter(VOZUVIDdsStreamWriter *writer, const DDS_InstanceHandle_t *handle,
                           DDS_ContentFilterProperty_t *copy)
{
    VOZUVIDdsConnection *c = writer->connection;
    DDS_SubscriptionBuiltinTopicData data;
    DDS_SubscriptionBuiltinTopicData_initialize(&data);
    // Skip remains the result when the attempts run out or no stored filter is found, so the
    // recomputation goes on with the next subscription.
    Confirmation result = Confirmation::Skip;
    for (int attempt = 0; attempt < kConfirmationAttempts; ++attempt) {
        // Each attempt starts from an empty sample, so strings and parameters fetched by the
        // previous one are released and can't be mistaken for new data. The initialization before
        // the loop gives the first finalize something valid to work on.
        DDS_SubscriptionBuiltinTopicData_finalize(&data);
        DDS_SubscriptionBuiltinTopicData_initialize(&data);
        const DDS_ReturnCode_t rc = DDS_DataWriter_get_matched_subscription_data(writer->base.writer, &data, handle);
        if (rc != DDS_RETCODE_OK) {
            const HandleText text(handle);
            if (rc == DDS_RETCODE_TIMEOUT) {
                VOZUVIDdsLog_error(&VOZUVI_LOG_FILTER_TIMEOUT_s, text.text);
            } else if (rc == DDS_RETCODE_BAD_PARAMETER) {
                // The handle comes from a list taken earlier, so a reader may have been unmatched
                // since. That is a normal race, hence a status message and not an error.
                VOZUVIDdsLog_status(&VOZUVI_LOG_FILTER_UNMATCHED_s, text.text);
            } else {
                VOZUVIDdsLog_error(&VOZUVI_LOG_FILTER_DATA_ERROR_ss, text.text, DDS_ReturnCode_to_string(rc));
            }
            continue;
        }
        if (data.content_filter_property.filter_expression == nullptr) {
            result = Confirmation::NoFilter;
            break;
        }
        // The EA covers just the lookup, the comparison and the copy, and is left before any
        // pause. Sleeping while holding it would keep out the thread that has to update the stored
        // filter, which is the very change being waited for.
        if (!VOZUVIDds_enter(c->adapter, c->outputEa)) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_LOCK_TEMPLATE, "Output stream EA.");
            result = Confirmation::Failed;
            break;
        }
        const VOZUVISubscriptionFilterInfo *info = lookUpSubscriptionFilter(c, handle);
        // The outcome is noted in flags and acted on after the EA has been left, so no branch can
        // leave the loop still holding it.
        bool confirmed = false;
        bool gone = info == nullptr;
        bool copied = true;
        if (info != nullptr && VOZUVIDdsStreamWriter_subscriptionDataMatchesFilterInfo(&data, &info->contentFilterProperty)) {
            copied = copyContentFilterProperty(copy, &info->contentFilterProperty);
            confirmed = true;
        }
        if (!VOZUVIDds_leave(c->adapter, c->outputEa)) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_UNLOCK_TEMPLATE, "Output stream EA.");
            result = Confirmation::Failed;
            break;
        }
        // Tested before confirmed, which is also true when the copy failed; otherwise a partly
        // filled copy would be united.
        if (!copied) {
            VOZUVIDdsLog_error(&QEL_LOG_FAILED_TO_COPY_TEMPLATE, "copy DDS_ContentFilterProperty_t");
            result = Confirmation::Failed;
            break;
        }
        if (gone) {
            // Discovery has not stored this subscription yet: its arrival posts a subscription
            // change, which recomputes again.
            VOZUVIDdsLog_status(&VOZUVI_LOG_FILTER_INFO_NOT_FOUND);
            const HandleText text(handle);
            VOZUVIDdsLog_status(&VOZUVI_LOG_FILTER_REMOVED_s, text.text);
            break;
        }
        if (confirmed) {
            result = Confirmation::Confirmed;
            break;
        }
        std::this_thread::sleep_for(kConfirmationRetryDelay);
    }
    DDS_SubscriptionBuiltinTopicData_finalize(&data);
    return result;
}

} // namespace

// Rebuilds the writer's union from nothing, which is needed when a reader leaves or changes its
// filter, since a union can be widened but not have one part taken out. Example with three
// readers: the first has a confirmed filter and is united, the second has none and turns the
// builder to all-pass, the third is not examined. Without matched readers the builder stays at
// stop-band.
DDS_Boolean VOZUVIDdsStreamWriter_onFilterChange(VOZUVIDdsWriterFilterState *state)
{
    VOZUVIDdsStreamWriter *writer = state->writer;
    VOZUVIFilterBuilder *builder = writer->filterBuilder;
    if (!builder->setStopBand(builder)) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "stop-band filter");
        return DDS_BOOLEAN_FALSE;
    }
    // Cleared once the builder has really been reset; left set, it would make
    // onNewFiltersAvailable ignore readers matched later.
    state->allPass = DDS_BOOLEAN_FALSE;
    DDS_InstanceHandleSeq handles;
    DDS_InstanceHandleSeq_initialize(&handles);
    if (DDS_DataWriter_get_matched_subscriptions(writer->base.writer, &handles) != DDS_RETCODE_OK) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "matched subscriptions");
        DDS_InstanceHandleSeq_finalize(&handles);
        return DDS_BOOLEAN_FALSE;
    }
    bool ok = true;
    DDS_ContentFilterProperty_t copy{};
    // copyContentFilterProperty frees its destination before filling it, so the sequence must be
    // valid before the first subscription. The same object is reused for each one and freed once
    // after the loop.
    DDS_StringSeq_initialize(&copy.expression_parameters);
    const DDS_Long n = DDS_InstanceHandleSeq_get_length(&handles);
    for (DDS_Long i = 0; ok && i < n; ++i) {
        const DDS_InstanceHandle_t *handle = DDS_InstanceHandleSeq_get_reference(&handles, i);
        const Confirmation confirmation = confirmFilter(writer, handle, &copy);
        if (confirmation == Confirmation::Failed) {
            ok = false;
            break;
        }
        if (confirmation == Confirmation::Skip) {
            continue;
        }
        // False both for a reader without a filter and for a confirmed filter of another class;
        // the two then share the all-pass branch below.
        const bool unite = confirmation == Confirmation::Confirmed &&
                           VOZUVIDdsStreamWriter_matchesContentFilter(builder, copy.filter_class_name, copy.filter_expression);
        if (confirmation == Confirmation::NoFilter) {
            VOZUVIDdsStreamWriter_matchesContentFilter(builder, DDS_SQLFILTER_NAME, nullptr); // logs why
        }
        if (unite) {
            if (!uniteProperty(builder, &copy)) {
                VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "union operator on filter");
                ok = false;
                fallBackToAllPass(state);
                break;
            }
            continue;
        }
        state->allPass = DDS_BOOLEAN_TRUE;
        if (!builder->setAllPass(builder)) {
            VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "all-pass filter on filter builder");
            ok = false;
        }
        break; // all-pass absorbs the rest
    }
    freeContentFilterProperty(&copy);
    if (!DDS_InstanceHandleSeq_finalize(&handles)) {
        VOZUVIDdsLog_error(&QEL_LOG_DESTRUCTION_FAILURE_s, "matched handle sequence");
        ok = false;
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// Widens the reader's builder by one writer's filter. Nothing reaches the topic until
// propagateFilter runs.
DDS_Boolean VOZUVIDdsStreamReader_appendCompositeFilter(VOZUVIDdsStreamReader *reader, const VOZUVIFilterDescriptor *descriptor)
{
    return reader->filterBuilder->unionFilter(reader->filterBuilder, descriptor);
}

namespace {

// Recomputes one input as (union of the outputs' filters) intersected with the configured filter.
// The order matters: with outputs A and B and configuration C, intersecting first and uniting B
// afterwards would let in samples of B that C excludes. If no output is marked, the union stays at
// stop-band.
bool provideFilterToInput(VOZUVIDdsAdapter *adapter, const VOZUVICfgFileAbstractRoute *route, VOZUVIDdsStreamReader *reader)
{
    VOZUVIFilterBuilder *builder = reader->filterBuilder;
    if (!builder->setStopBand(builder)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "set stop-band filter");
        return false;
    }
    for (VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstOutputStreamPort(route); port != nullptr;
         port = VOZUVICfgFileAbstractRoute_getNextOutputStreamPort(port)) {
        const VOZUVIDdsPortPropagation mark = VOZUVIDdsConnection_getPortPropagation(adapter, port);
        if (!mark.enabled || mark.stream == nullptr) {
            continue;
        }
        // The mark stores an untyped pointer, so the cast relies on output ports being marked with
        // writers and input ports with readers.
        VOZUVIFilterBuilder *outputBuilder = static_cast<VOZUVIDdsStreamWriter *>(mark.stream)->filterBuilder;
        VOZUVIFilterDescriptor descriptor{};
        if (!outputBuilder->getFilterDescriptor(outputBuilder, &descriptor)) {
            VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Filter Descriptor");
            continue;
        }
        if (!VOZUVIDdsStreamReader_appendCompositeFilter(reader, &descriptor)) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "do union operation on configuration filter");
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "update StreamReader's content filter");
            // The union does not fit in one filter (too many parameters): the input falls back on
            // its configured filter alone rather than keep an older, narrower one that withholds
            // data a downstream reader asked for.
            if (!builder->setAllPass(builder)) {
                VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set all-pass filter");
                return false;
            }
            // All-pass covers the outputs not yet visited, and uniting more could not widen it.
            break;
        }
    }
    if (!VOZUVIDdsStreamReader_propagateFilter(reader)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "propagate filter information");
        return false;
    }
    return true;
}

} // namespace

// The writer just supplies the adapter and the route: the reader has a single filter, so the
// filters of all the route's propagating outputs are united again, not this writer's alone.
DDS_Boolean VOZUVIDdsStreamWriter_provideFilterToSinglePeerInput(VOZUVIDdsStreamWriter *writer, VOZUVIDdsStreamReader *reader)
{
    return provideFilterToInput(writer->connection->adapter, writer->route, reader) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean VOZUVIDdsStreamWriter_provideFilterToPeerInputs(VOZUVIDdsStreamWriter *writer)
{
    return VOZUVIDdsConnection_provideFilterToRouteInputs(writer->connection->adapter, writer->route);
}

// Takes the route instead of a writer, so it needs no live writer object. The first input that
// fails ends the walk; inputs before it keep their new filter and those after it keep their old
// one.
DDS_Boolean VOZUVIDdsConnection_provideFilterToRouteInputs(VOZUVIDdsAdapter *adapter, const VOZUVICfgFileAbstractRoute *route)
{
    for (VOZUVICfgFileStreamPort *port = VOZUVICfgFileAbstractRoute_getFirstInputStreamPort(route); port != nullptr;
         port = VOZUVICfgFileAbstractRoute_getNextInputStreamPort(port)) {
        const VOZUVIDdsPortPropagation mark = VOZUVIDdsConnection_getPortPropagation(adapter, port);
        if (!mark.enabled || mark.stream == nullptr) {
            continue;
        }
        if (!provideFilterToInput(adapter, route, static_cast<VOZUVIDdsStreamReader *>(mark.stream))) {
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "provide filter to input");
            VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "provide filter to StreamWriter's peer StreamReaders");
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

namespace {

// Narrows the builder in place by the reader's configured filter, or leaves it as it is when none
// is in use. It has to come after the last union.
bool intersectConfigured(VOZUVIDdsStreamReader *reader)
{
    if (!reader->configuredFilterInUse) {
        return true;
    }
    const VOZUVIFilterDescriptor configured = {DDS_SQLFILTER_NAME, reader->filterExpression, &reader->filterParameters};
    if (!reader->filterBuilder->intersectionFilter(reader->filterBuilder, &configured)) {
        VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "perform intersection operation on configuration filter");
        return false;
    }
    return true;
}

} // namespace

// Expects the union in the reader's builder, narrows it there and sets the result on the existing
// content-filtered topic, so the DataReader is not recreated.
DDS_Boolean VOZUVIDdsStreamReader_propagateFilter(VOZUVIDdsStreamReader *reader)
{
    VOZUVIFilterBuilder *builder = reader->filterBuilder;
    if (!intersectConfigured(reader)) {
        // The intersection does not fit in one filter (too many parameters): the configured
        // filter alone is installed, which selects more than the intersection, never less.
        if (!builder->setAllPass(builder)) {
            VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set all-pass filter");
            return DDS_BOOLEAN_FALSE;
        }
        // Starting from all-pass, the intersection amounts to the configured filter itself. If
        // even that is refused, nothing is installed and the topic keeps its current expression.
        if (!intersectConfigured(reader)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    // The narrowing gives null for a reader created on a plain topic; such a reader has no
    // expression to change, and the call fails.
    DDS_ContentFilteredTopic *cft =
        reader->reader != nullptr ? DDS_ContentFilteredTopic_narrow(DDS_DataReader_get_topicdescription(reader->reader)) : nullptr;
    if (cft == nullptr) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "ContentFilteredTopic");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVIFilterDescriptor descriptor{};
    if (!builder->getFilterDescriptor(builder, &descriptor)) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Filter Descriptor");
        return DDS_BOOLEAN_FALSE;
    }
    if (DDS_ContentFilteredTopic_set_expression(cft, descriptor.filterExpression, descriptor.expressionParameters) ==
        DDS_RETCODE_OK) {
        VOZUVIDdsLog_status(&VOZUVI_LOG_FILTER_INSTALLED_ss, descriptor.filterExpression,
                            reader->parent.name != nullptr ? reader->parent.name : "");
        return DDS_BOOLEAN_TRUE;
    }
    // Refused: fall back on what the configuration alone selects (more data, never less).
    VOZUVIDdsLog_error(&QEL_LOG_ANY_FAILURE_s, "set content filter expression");
    if (!builder->setAllPass(builder)) {
        VOZUVIDdsLog_error(&QEL_LOG_SET_FAILURE_s, "set all-pass filter");
    }
    if (!intersectConfigured(reader)) {
        return DDS_BOOLEAN_FALSE;
    }
    // The builder was changed by the fallback, so the descriptor is fetched again; the earlier one
    // described the refused expression.
    if (!builder->getFilterDescriptor(builder, &descriptor)) {
        VOZUVIDdsLog_error(&QEL_LOG_GET_FAILURE_s, "Filter Descriptor");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_ContentFilteredTopic_set_expression(cft, descriptor.filterExpression, descriptor.expressionParameters);
    // False even after the fallback, so the callers learn that the union of the writers' filters
    // is not what the topic was given.
    return DDS_BOOLEAN_FALSE;
}
