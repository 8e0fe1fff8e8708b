// The two decisions of filter composition that need no DDS entities: whether a matched reader's
// filter can be united into a writer's SQL filter, and whether matched-subscription data carries
// the filter stored by discovery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dds_filter_propagation.h"
#include "vesk/dds/sql_filter.h"

namespace {

// Every row goes through the same builder, and the integer result is turned into a bool by
// comparing with 0, so another nonzero value than 1 also counts as unitable.
TEST(DdsFilterCompositionTest, OnlyANonEmptySqlFilterCanBeUnited)
{
    VOZUVIFilterBuilder *builder = VOZUVISqlFilterBuilder_new(256, 256);
    ASSERT_NE(builder, nullptr);
    struct Case {
        const char *className;
        const char *expression;
        bool unitable;
    };
    // An expression that accepts every sample, "1=1", still counts as a filter; a null expression
    // does not, even under the SQL class name.
    const Case cases[] = {
        {DDS_SQLFILTER_NAME, "id = %0", true},
        {DDS_SQLFILTER_NAME, "1=1", true},
        {DDS_SQLFILTER_NAME, nullptr, false}, // the reader wants every sample
        {"OTHER_FILTER", "id = %0", false},   // a class the writer cannot combine
        {nullptr, "id = %0", false},
        {nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.className ? c.className : "(null)") + " / " + (c.expression ? c.expression : "(null)"));
        EXPECT_EQ(VOZUVIDdsStreamWriter_matchesContentFilter(builder, c.className, c.expression) != 0, c.unitable);
    }
    // The loop uses EXPECT, not ASSERT, so a failing row still reaches this release.
    builder->deleteBuilder(builder);
}

// A null expression stands for no filter. The pointers refer to string literals, which fill()
// duplicates, so the DDS structure never owns them.
struct Property {
    const char *expression;
    std::vector<const char *> parameters;
};

// Overwrites the members without freeing them, so `p` must hold no memory of its own on entry:
// zeroed or already finalized.
void fill(DDS_ContentFilterProperty_t *p, const Property &from)
{
    p->filter_expression = from.expression != nullptr ? DDS_String_dup(from.expression) : nullptr;
    DDS_StringSeq_initialize(&p->expression_parameters);
    DDS_StringSeq_ensure_length(&p->expression_parameters, (DDS_Long)from.parameters.size(), (DDS_Long)from.parameters.size());
    for (size_t i = 0; i < from.parameters.size(); ++i) {
        char **slot = DDS_StringSeq_get_reference(&p->expression_parameters, (DDS_Long)i);
        // Growing the sequence may have given the element a string of its own; it is freed before
        // the slot is replaced.
        DDS_String_free(*slot);
        *slot = from.parameters[i] != nullptr ? DDS_String_dup(from.parameters[i]) : nullptr;
    }
}

void release(DDS_ContentFilterProperty_t *p)
{
    DDS_String_free(p->filter_expression);
    DDS_StringSeq_finalize(&p->expression_parameters);
}

TEST(DdsFilterCompositionTest, MatchedSubscriptionDataConfirmsTheStoredFilter)
{
    // The fourth and sixth rows differ from equality in one respect each: in the sixth, "1"
    // matches the first parameter and only the count, 1 against 2, makes the result false.
    struct Case {
        Property matched;
        Property stored;
        bool same;
    };
    const Case cases[] = {
        {{"id = %0", {"1"}}, {"id = %0", {"1"}}, true},
        {{nullptr, {}}, {nullptr, {}}, true},             // neither carries a filter
        {{"id = %0", {"1"}}, {nullptr, {}}, false},       // discovery has not caught up
        {{nullptr, {}}, {"id = %0", {"1"}}, false},
        {{"id = %0", {"1"}}, {"id = %0", {"2"}}, false},
        {{"id = %0", {"1"}}, {"id = %0", {"1", "2"}}, false},
        {{"id = %0", {"1"}}, {"id > %0", {"1"}}, false},
        {{"text = %0", {nullptr}}, {"text = %0", {""}}, true}, // a null parameter reads as empty
    };
    for (const Case &c : cases) {
        DDS_SubscriptionBuiltinTopicData data;
        DDS_SubscriptionBuiltinTopicData_initialize(&data);
        // Initialization may allocate these members; they go first because fill() would drop their
        // pointers.
        DDS_String_free(data.content_filter_property.filter_expression);
        DDS_StringSeq_finalize(&data.content_filter_property.expression_parameters);
        fill(&data.content_filter_property, c.matched);
        DDS_ContentFilterProperty_t stored{};
        fill(&stored, c.stored);
        SCOPED_TRACE(std::string(c.matched.expression ? c.matched.expression : "(null)") + " vs " +
                     (c.stored.expression ? c.stored.expression : "(null)"));
        EXPECT_EQ(VOZUVIDdsStreamWriter_subscriptionDataMatchesFilterInfo(&data, &stored) != 0, c.same);
        // Only `stored` needs release(); the strings in `data` go with its own finalize call
        // below.
        release(&stored);
        DDS_SubscriptionBuiltinTopicData_finalize(&data);
    }
}

} // namespace
