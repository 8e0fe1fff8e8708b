/* Combining content filters: a filter builder holds one complete filter (an expression of the
 * DDS SQL filter grammar and the string parameters it refers to as %0, %1, ...) and unites or
 * intersects other filters into it. Content-filter propagation uses one builder per DDS stream
 * writer (the union of its matched readers' filters) and one per DDS stream reader (the union
 * of its route's writers' filters, intersected with its own configured filter).
 *
 * Two expressions are special, recognised only by their exact text: the all-pass filter "1=1"
 * and the stop-band filter "5<>5". A new builder holds "5<>5" with no parameters. Union and
 * intersection treat them as identity and absorbing elements; otherwise the result is
 * "(current) OR (operand)" or "(current) AND (operand)", the operand's parameters appended
 * behind the ones held and its references %n renumbered to follow them. At most 100 parameters
 * are held.
 *
 * Every operand is first checked with the SQL parser as exactly one expression whose references
 * stay below its own parameter count. An operand that fails the check (for example a remote
 * reader's "1=1) OR (1=1", which pasted as text would widen the filter it is combined with)
 * counts as all-pass in a union, so the builder forwards more rather than less and a following
 * intersection with a configured filter still restricts; an intersection refuses it.
 *
 * A builder has no lock: one thread at a time. Plain C. */
#ifndef VOZUVI_DDSADAPTER_SQL_FILTER_BUILDER_H
#define VOZUVI_DDSADAPTER_SQL_FILTER_BUILDER_H

#include "vesk/core/basic_types.h"
#include "vesk/types/sequence.h"

VESK_EXTERN_C_BEGIN

#define VOZUVI_SQL_FILTER_ALL_PASS "1=1"
#define VOZUVI_SQL_FILTER_STOP_BAND "5<>5"
#define VOZUVI_SQL_FILTER_MAX_PARAMETERS 100

/* One filter as a builder takes and gives it; it owns nothing it points to. The fields have the
 * order of filter_class_name, filter_expression and expression_parameters of a content-filter
 * property. Null parameters: none. */
typedef struct VOZUVIFilterDescriptor {
    const char *filterClassName;
    const char *filterExpression;
    const DDS_StringSeq *expressionParameters;
} VOZUVIFilterDescriptor;

typedef struct VOZUVIFilterBuilder VOZUVIFilterBuilder;

/* The operation table every builder begins with; call only through it. */
struct VOZUVIFilterBuilder {
    /* Unites the descriptor's filter into the builder's; true on success. */
    DDS_Boolean (*unionFilter)(VOZUVIFilterBuilder *self, const VOZUVIFilterDescriptor *descriptor);
    /* Intersects the descriptor's filter with the builder's; true on success. */
    DDS_Boolean (*intersectionFilter)(VOZUVIFilterBuilder *self, const VOZUVIFilterDescriptor *descriptor);
    /* Resets to "5<>5" with no parameters. */
    DDS_Boolean (*setStopBand)(VOZUVIFilterBuilder *self);
    /* Resets to "1=1" with no parameters. */
    DDS_Boolean (*setAllPass)(VOZUVIFilterBuilder *self);
    /* Fills the descriptor with the SQL filter class name, the current expression and the
     * builder's own parameters, valid until the next operation on the builder. */
    DDS_Boolean (*getFilterDescriptor)(VOZUVIFilterBuilder *self, VOZUVIFilterDescriptor *descriptor);
    /* Releases everything the builder owns. */
    void (*deleteBuilder)(VOZUVIFilterBuilder *self);
};

/* A builder of SQL filters holding "5<>5". expressionSize: initial capacity of its two
 * expression buffers; parameterStoreSize: initial capacity (bytes) of its parameter store.
 * Null (logged) on failure. */
VOZUVIFilterBuilder *VOZUVISqlFilterBuilder_new(DDS_Long expressionSize, DDS_Long parameterStoreSize);

VESK_EXTERN_C_END

#endif
