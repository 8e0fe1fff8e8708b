// Syntax tree and values of the SQL filter language (sql_filter.cpp); shared with the
// content-filter and query-condition code of this library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vesk/dds/sql_filter.h"

namespace veskc {
namespace sql {

enum class ValueKind { Absent, Int, UInt, Float, String, Guid };
enum class ValueClass { None, Unknown, Number, Boolean, Enum, String, Guid };
enum class MetaKind { None, SendingGuid, RelatedSourceGuid, IdentityGuid, SnHigh, SnLow };
enum class OperandKind { Field, Literal, Param, Meta };
enum class NodeKind { And, Or, Not, Compare, Between, Like, Match, IsNull, Const };
enum class CmpOp { Eq, Ne, Lt, Le, Gt, Ge };

struct Value {
    ValueKind kind = ValueKind::Absent;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const char *ref = nullptr; // string in place, or null: owned
    std::string owned;
    uint8_t guid[16] = {0};
    void set_int(int64_t v) { kind = ValueKind::Int; i = v; }
    void set_uint(uint64_t v) { kind = ValueKind::UInt; u = v; }
    void set_double(double v) { kind = ValueKind::Float; d = v; }
    const char *str() const { return ref != nullptr ? ref : owned.c_str(); }
};

struct PathStep {
    std::string name; // empty for an index
    int32_t index = -1;
    int pos = 0;
};

struct CompiledStep {
    int id = 0;                 // positional dynamic-data id
    bool check_exists = false;  // optional member or union branch
    bool seq_bound = false;     // sequence element: check the length
};

struct CompiledField {
    std::vector<CompiledStep> steps;
    DDS_TCKind leaf = DDS_TK_NULL;
    const DDS_TypeCode *leaf_tc = nullptr;
    bool can_be_absent = false;
};

struct Operand {
    OperandKind kind = OperandKind::Literal;
    int pos = 0;
    std::vector<PathStep> path;   // Field
    CompiledField cfield;         // Field, once compiled
    Value lit;                    // Literal (and Param once bound)
    bool quoted = false;
    bool boolean = false;
    bool ident = false;           // a bare name taken as a literal
    int param = -1;               // Param
    int from_param = -1;          // literal bound from parameter n
    MetaKind meta = MetaKind::None;
    ValueClass vclass = ValueClass::None;
};

struct Node {
    NodeKind kind = NodeKind::Const;
    int pos = 0;
    CmpOp op = CmpOp::Eq;
    bool negate = false;
    bool const_value = true;
    Operand a, b, c;
    std::vector<std::unique_ptr<Node>> children;
};

// Bounds of the text a compilation accepts: those of sql_filter.h for text from outside; texts
// this library builds itself from bounded records may be longer.
struct CompileLimits {
    size_t max_length = DDS_SQLFILTER_MAX_LENGTH;
    int max_predicates = DDS_SQLFILTER_MAX_PREDICATES;
    int max_depth = DDS_SQLFILTER_MAX_DEPTH;
};
// Whether `text` parses without passing `max_depth` levels of nesting (parentheses, NOT,
// NULLOR); a text failing on anything else counts as within.
bool nested_within(const char *text, int max_depth);
DDS_SqlFilter *compile_with_limits(const DDS_TypeCode *type, const char *expression, const DDS_StringSeq *parameters,
                                   DDS_SqlFilterError *error, const CompileLimits &limits);

bool like_match(const char *pattern, const char *s);
bool match_list(const char *patterns, const char *s);
bool evaluate_predicate(const Node &n, const DDS_DynamicData *sample, const DDS_SqlFilterSampleMeta *meta);
bool evaluate_node(const Node &n, const DDS_DynamicData *sample, const DDS_SqlFilterSampleMeta *meta);

} // namespace sql
} // namespace veskc
