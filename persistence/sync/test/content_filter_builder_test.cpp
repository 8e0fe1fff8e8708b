// The synchronisation reader's content filter: exact texts of its parts and their composition,
// and when a provider selection rebuilds it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "persistence/sync/content_filter_builder.h"
#include "vesk/core/heap.h"
#include "vesk/dds/sync_filter.h"

namespace {

// Bytes 1 to 14 stay zero through the value initialisation, so two test GUIDs differ as soon as
// their first or last byte does. W, for example, prints as AB, fourteen 00 pairs and 01.
DDS_GUID_t guid(unsigned char first, unsigned char last)
{
    DDS_GUID_t g{};
    g.value[0] = first;
    g.value[15] = last;
    return g;
}

std::string hex(const DDS_GUID_t &g)
{
    // Room for 32 digits and the terminator. Each snprintf writes two digits plus a NUL that the
    // next round overwrites; the last NUL lands in text[32].
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", g.value[i]);
    return text;
}

const DDS_GUID_t W = guid(0xAB, 0x01);  // the service topic's writer
const DDS_GUID_t S = guid(0x51, 0x02);  // a source
const DDS_GUID_t R = guid(0x7E, 0x03);  // a remote provider
const DDS_GUID_t S2 = guid(0x52, 0x04);
// Stands in the expected texts where a provider is the source itself: the clause then carries the
// zero GUID in place of the provider's.
const std::string kZero32(32, '0');

// The fields are filled by position, so {S, R, {0, 5}} reads as source S, offered by provider R,
// with last published number high 0, low 5.
struct Entry {
    DDS_GUID_t source;
    DDS_GUID_t provider;
    DDS_SequenceNumber_t sn;
};

// A change list owning its entries.
class ChangeList {
public:
    // Entries are appended at the tail, so the list keeps the order of the vector. The expected
    // texts depend on that, because the provider clauses are compared in list order.
    explicit ChangeList(const std::vector<Entry> &entries)
    {
        for (const Entry &e : entries) {
            auto *info = new PERSISTENCESyncFilterChangeInfo{};
            info->source = e.source;
            info->remoteProvider = e.provider;
            info->lastPublishedSn = e.sn;
            // Has to be read before the tail moves on to the new entry, otherwise the entry would
            // point back at itself.
            info->prev = list_.tail;
            if (list_.tail != nullptr) {
                list_.tail->next = info;
            } else {
                list_.head = info;
            }
            list_.tail = info;
            list_.count++;
        }
    }
    ~ChangeList()
    {
        while (list_.head != nullptr) {
            // The successor is saved first because the node that holds the link is deleted on the
            // next line.
            PERSISTENCESyncFilterChangeInfo *next = list_.head->next;
            delete list_.head;
            list_.head = next;
        }
    }
    // The pointer refers into this object and is valid only while the ChangeList lives.
    const PERSISTENCESyncFilterChangeInfoList *get() const { return &list_; }

private:
    PERSISTENCESyncFilterChangeInfoList list_ = PERSISTENCE_SYNC_FILTER_CHANGE_INFO_LIST_INITIALIZER;
};

// Owns one builder for the length of a test scope, always with W as the writer. A null user text
// means no user filter.
struct Builder {
    Builder(bool sync, const char *user) : b(PERSISTENCESyncContentFilterBuilder_new(&W, sync ? 1 : 0, user)) {}
    ~Builder() { PERSISTENCESyncContentFilterBuilder_delete(b); }
    std::string text()
    {
        const char *t = PERSISTENCESyncContentFilterBuilder_generate(b);
        // A null result means there is nothing to filter. It becomes a marker text because a
        // std::string must not be built from a null pointer, and the copy lets a test keep an
        // earlier text across later builder calls.
        return t != nullptr ? t : "<null>";
    }
    PERSISTENCESyncContentFilterBuilder *b;
};

// Defined after W on purpose: objects at namespace scope in one source file are initialised in
// order, and this text is built from W.
const std::string kSelf = "@sg.v <> &hex(" + hex(W) + ")";
// Spells out "later than (h, l)" over a number split in two halves. With h = 0 and l = 5, the pair
// (0, 6) passes by its low part and (1, 0) by its high part, while (0, 5) itself does not. The
// provider comes as text so that the zero GUID can be passed too.
std::string providerClause(const std::string &r, const DDS_GUID_t &s, const std::string &h, const std::string &l)
{
    return "(@rsg.v = &hex(" + r + ") OR @rsg.v = &hex(0)) AND @si.wg.v = &hex(" + hex(s) + ") AND (@si.sn.h > " + h +
           " OR (@si.sn.h = " + h + " AND @si.sn.l > " + l + "))";
}

TEST(SyncContentFilterBuilder, ComposesExactTexts)
{
    struct Case {
        const char *name;
        bool sync;
        const char *user;
        std::vector<Entry> providers;
        std::string expected;
    } cases[] = {
        {"no user filter, no providers", true, nullptr, {}, kSelf + " AND ((@rsg.v = &hex(0)))"},
        {"one provider",
         true,
         nullptr,
         {{S, R, {0, 5}}},
         kSelf + " AND ((@rsg.v = &hex(0) AND @si.wg.v <> &hex(" + hex(S) + ")) OR (" + providerClause(hex(R), S, "0", "5") +
             "))"},
        {"provider is the source", true, nullptr, {{S, S, {0, 5}}},
         kSelf + " AND ((@rsg.v = &hex(0) AND @si.wg.v <> &hex(" + hex(S) + ")) OR (" +
             providerClause(kZero32, S, "0", "5") + "))"},
        {"two providers, signed high and unsigned low",
         true,
         nullptr,
         {{S, R, {-1, 4294967295u}}, {S2, S2, {1700000000, 7}}},
         kSelf + " AND ((@rsg.v = &hex(0) AND @si.wg.v <> &hex(" + hex(S) + ") AND @si.wg.v <> &hex(" + hex(S2) +
             ")) OR (" + providerClause(hex(R), S, "-1", "4294967295") + ") OR (" +
             providerClause(kZero32, S2, "1700000000", "7") + "))"},
        {"user filter last", true, "x > 1", {}, kSelf + " AND ((@rsg.v = &hex(0))) AND (x > 1)"},
        {"user filter alone without synchronisation", false, "x > 1", {}, "(x > 1)"},
        {"nothing to filter", false, nullptr, {}, "<null>"},
        {"empty user filter is none", false, "", {}, "<null>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Builder builder(c.sync, c.user);
        ASSERT_NE(builder.b, nullptr);
        // Cases without providers skip the update, so they show the text of a builder as it was
        // constructed. An update with an empty list is covered by the replacement test below.
        if (!c.providers.empty()) {
            // The list is destroyed at the end of this block, before the text is generated, so the
            // builder may not depend on the caller's entries after the update returns.
            ChangeList list(c.providers);
            ASSERT_TRUE(PERSISTENCESyncContentFilterBuilder_updateContentFilter(builder.b, list.get()));
        }
        EXPECT_EQ(builder.text(), c.expected);
        // Cached parts give the same text again.
        EXPECT_EQ(builder.text(), c.expected);
    }
}

TEST(SyncContentFilterBuilder, OnlyNewProvidersOrSourcesRebuild)
{
    Builder builder(true, nullptr);
    // The baseline for the whole table: pairs (S, R) and (S2, S2). Pairs are what counts, not
    // their numbers or order, so {9, 9} in place of {0, 5} asks for no rebuild, while (S, S) in
    // place of (S, R) does.
    ChangeList first({{S, R, {0, 5}}, {S2, S2, {0, 1}}});
    ASSERT_TRUE(PERSISTENCESyncContentFilterBuilder_updateContentFilter(builder.b, first.get()));
    const std::string before = builder.text();

    struct Case {
        const char *name;
        std::vector<Entry> entries;
        bool force;
        bool expected;
    } cases[] = {
        {"new numbers alone", {{S, R, {9, 9}}, {S2, S2, {9, 9}}}, false, false},
        {"same pairs in another order", {{S2, S2, {0, 1}}, {S, R, {0, 5}}}, false, false},
        {"new numbers, forced", {{S, R, {9, 9}}, {S2, S2, {9, 9}}}, true, true},
        {"another provider for a source", {{S, S, {0, 5}}, {S2, S2, {0, 1}}}, false, true},
        {"one source less", {{S, R, {0, 5}}}, false, true},
        {"empty list", {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChangeList list(c.entries);
        // Only a question to the builder, which is never updated in this loop. Each case is
        // therefore measured against the same baseline, and the unchanged text after the loop
        // confirms it.
        EXPECT_EQ(PERSISTENCESyncContentFilterBuilder_needsChange(builder.b, list.get(), c.force ? 1 : 0) != 0,
                  c.expected);
    }
    EXPECT_EQ(builder.text(), before);

    // A builder without synchronisation parts changes only when forced.
    Builder plain(false, "x > 1");
    ChangeList one({{S, R, {0, 5}}});
    EXPECT_FALSE(PERSISTENCESyncContentFilterBuilder_needsChange(plain.b, one.get(), 0));
    EXPECT_TRUE(PERSISTENCESyncContentFilterBuilder_needsChange(plain.b, one.get(), 1));
}

TEST(SyncContentFilterBuilder, UpdateReplacesTheProviderClausesAndNumbers)
{
    Builder builder(true, "x > 1");
    ChangeList first({{S, R, {0, 5}}});
    ASSERT_TRUE(PERSISTENCESyncContentFilterBuilder_updateContentFilter(builder.b, first.get()));
    // Keeps provider R but changes source and number, so anything left over from the first update
    // would show as S or as "5" in the text.
    ChangeList second({{S2, R, {3, 8}}});
    ASSERT_TRUE(PERSISTENCESyncContentFilterBuilder_updateContentFilter(builder.b, second.get()));
    EXPECT_EQ(builder.text(), kSelf + " AND ((@rsg.v = &hex(0) AND @si.wg.v <> &hex(" + hex(S2) + ")) OR (" +
                                  providerClause(hex(R), S2, "3", "8") + ")) AND (x > 1)");
    // An empty list is a valid update: the provider clauses and the source exclusions disappear,
    // while the self clause and the user filter stay.
    ChangeList none({});
    ASSERT_TRUE(PERSISTENCESyncContentFilterBuilder_updateContentFilter(builder.b, none.get()));
    EXPECT_EQ(builder.text(), kSelf + " AND ((@rsg.v = &hex(0))) AND (x > 1)");
}

}  // namespace

namespace {

TEST(SyncContentFilterBuilder, EncodedFilterCarriesTheSameParts)
{
    Builder builder(true, "x > 1");
    ChangeList list({{S, R, {-1, 7}}, {S2, S2, {3, 4}}});
    ASSERT_TRUE(PERSISTENCESyncContentFilterBuilder_updateContentFilter(builder.b, list.get()));
    // The encoded text is not freed here, unlike the expression built further down, which the
    // caller receives and releases.
    const char *encoded = PERSISTENCESyncContentFilterBuilder_generateCustomFilter(builder.b);
    ASSERT_NE(encoded, nullptr);
    DDS_ReplicationFilter filter;
    // The record must be initialised before decoding fills it, and finalised at the end to release
    // what decoding put in it.
    ASSERT_TRUE(DDS_ReplicationFilter_initialize(&filter));
    ASSERT_EQ(DDS_SyncFilter_decodeReplicationFilter(encoded, &filter, nullptr), DDS_RETCODE_OK);
    EXPECT_EQ(hex(filter.self_guid), hex(W));
    ASSERT_NE(filter.filter_expression, nullptr);
    EXPECT_STREQ(filter.filter_expression, "(x > 1)");
    ASSERT_EQ(DDS_ReplicationFilterSourceComponentSeq_get_length(&filter.source_components), 2);
    const DDS_ReplicationFilterSourceComponent *c0 =
        DDS_ReplicationFilterSourceComponentSeq_get_reference(&filter.source_components, 0);
    EXPECT_EQ(hex(c0->source_guid), hex(S));
    EXPECT_EQ(hex(c0->provider_guid), hex(R));
    EXPECT_EQ(c0->high, -1);
    EXPECT_EQ(c0->low, 7u);
    // The SQL text of the record is the builder's expression.
    char *text = nullptr;
    // Passes the first component's address as an array of two, relying on the sequence keeping its
    // elements side by side. The second component, whose provider is its source, is checked only
    // through this text.
    ASSERT_EQ(DDS_SyncFilter_build_expression(&filter.self_guid,
                                              DDS_ReplicationFilterSourceComponentSeq_get_reference(&filter.source_components, 0),
                                              2, filter.filter_expression, &text),
              DDS_RETCODE_OK);
    EXPECT_EQ(std::string(text), builder.text());
    DDS_String_free(text);
    DDS_ReplicationFilter_finalize(&filter);
}

}  // namespace
