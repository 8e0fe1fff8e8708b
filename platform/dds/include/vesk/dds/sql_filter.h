/* The SQL filter language of content-filtered topics, query conditions and remote readers'
 * filters: a parser, a compiler that binds an expression to a type code and its parameters,
 * and an evaluator over dynamic data or serialized samples.
 *
 * Grammar (keywords in any case):
 *   condition  := term { OR term }
 *   term       := factor { AND factor }
 *   factor     := NOT factor | '(' condition ')' | predicate
 *   predicate  := operand relop operand
 *               | operand [NOT] BETWEEN operand AND operand
 *               | operand [NOT] LIKE operand       (SQL pattern: % any run, _ one character)
 *               | operand [NOT] MATCH operand      (comma-separated list of shell patterns)
 *               | field '=' NULLOR factor          (true when the field is absent, else factor)
 *   relop      := '=' | '<>' | '!=' | '<' | '<=' | '>' | '>='
 *   operand    := field | literal | %n (n = 0..99, a parameter)
 *   field      := name { '.' name | '[' integer ']' } | meta-field
 *   meta-field := @sg.v | @rsg.v | @si.wg.v | @si.sn.h | @si.sn.l
 *   literal    := integer (decimal, 0x hex) | float | 'string' ('' is a quote) | TRUE | FALSE
 *               | enumerator name | &hex(32 hex digits) | &hex(0)
 * Names resolve against the type: structure and value-type members (a base's members too),
 * union branches (absent when not selected), optional members (absent when not set), sequence
 * and array elements by index (absent beyond a sequence's length). A comparison with an
 * absent field is false (NOT of it true); NULLOR is the only test that an absent field
 * passes. Meta-fields: "@sg.v" the GUID of the writer that sent the sample, "@rsg.v" its
 * related source GUID (zero when unknown), "@si.wg.v" the writer GUID of the sample identity,
 * "@si.sn.h"/"@si.sn.l" the halves of its sequence number (comparisons with an unknown number
 * are false).
 *
 * Limits (the text may come from remote peers): at most 64 levels of nesting, 4096 predicates,
 * parameters %0..%99 (an index at or above the number of parameters given is an error), text of
 * at most 65535 characters. Errors name the position: the 0-based offset into the text.
 * Plain C: plug-ins written in C include it. */
#ifndef VESK_DDS_SQL_FILTER_H
#define VESK_DDS_SQL_FILTER_H

#include "vesk/core/basic_types.h"
#include "vesk/dds/export.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typecode.h"

VESK_EXTERN_C_BEGIN

/* Name of the SQL filter class (content-filtered topics, remote readers' filters). */
#define DDS_SQLFILTER_NAME "DDSSQL"

#define DDS_SQLFILTER_MAX_PARAMETERS 100
#define DDS_SQLFILTER_MAX_DEPTH 64
#define DDS_SQLFILTER_MAX_PREDICATES 4096
#define DDS_SQLFILTER_MAX_LENGTH 65535

/* Where and why a text was refused. position: 0-based offset into the expression, or -1 when
 * the error is about a parameter (then parameter_index names it). */
typedef struct DDS_SqlFilterError {
    DDS_Long position;
    DDS_Long parameter_index;
    char message[256];
} DDS_SqlFilterError;

/* What the wire says about a sample, for the meta-fields. */
typedef struct DDS_SqlFilterSampleMeta {
    DDS_GUID_t sending_writer_guid;    /* @sg.v */
    DDS_GUID_t related_source_guid;    /* @rsg.v */
    DDS_SampleIdentity_t identity;     /* @si.wg.v, @si.sn.h, @si.sn.l */
} DDS_SqlFilterSampleMeta;

/* A compiled expression: bound to one type code and one parameter list. Immutable once made;
 * evaluation may run on any number of threads at once. */
typedef struct DDS_SqlFilter DDS_SqlFilter;

/* Is `expression` exactly one valid expression (the whole text, nothing after it)? With
 * parameter_count >= 0 every %n must be below it. Syntax only: names are not resolved.
 * error may be null. */
VESKC_API DDS_Boolean DDS_SqlFilter_check_expression(const char *expression, DDS_Long parameter_count,
                                                     DDS_SqlFilterError *error);

/* The highest %n used by an expression, -1 when it uses none or does not parse. */
VESKC_API DDS_Long DDS_SqlFilter_get_max_parameter_index(const char *expression);

/* Compiles an expression for samples of `type` (aliases resolved; a structure, value type or
 * union) with its parameters (null: none). An empty or all-blank expression accepts every
 * sample. Null (error filled, a log line written) when the text does not parse, names a member
 * the type does not have, compares values of incompatible kinds, or uses a parameter that is
 * missing or does not parse as a value of the field's kind. */
VESKC_API DDS_SqlFilter *DDS_SqlFilter_compile(const DDS_TypeCode *type, const char *expression,
                                               const DDS_StringSeq *parameters, DDS_SqlFilterError *error);
VESKC_API void DDS_SqlFilter_delete(DDS_SqlFilter *filter);
VESKC_API const char *DDS_SqlFilter_get_expression(const DDS_SqlFilter *filter);
VESKC_API const DDS_TypeCode *DDS_SqlFilter_get_type(const DDS_SqlFilter *filter);

/* Evaluates on a sample held as dynamic data of the filter's type. meta may be null (then the
 * meta-fields are unknown: GUIDs zero, sequence numbers unknown). */
VESKC_API DDS_Boolean DDS_SqlFilter_evaluate(const DDS_SqlFilter *filter, const DDS_DynamicData *sample,
                                             const DDS_SqlFilterSampleMeta *meta);

/* Evaluates on a serialized sample (encapsulation header, then XCDR1 or XCDR2). A sample that
 * does not decode is refused (false, a log line). */
VESKC_API DDS_Boolean DDS_SqlFilter_evaluate_serialized(const DDS_SqlFilter *filter, const DDS_Octet *bytes,
                                                        DDS_UnsignedLong length,
                                                        const DDS_SqlFilterSampleMeta *meta);

/* Whether the expression reads anything but the meta-fields (when not, evaluation never
 * decodes the sample). */
VESKC_API DDS_Boolean DDS_SqlFilter_reads_sample(const DDS_SqlFilter *filter);

VESK_EXTERN_C_END

#endif
