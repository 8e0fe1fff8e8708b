// The synchronisation filter class: the SQL text a replication filter record stands for, the
// record and its SQL text accepting the same samples, the Base64 record decoder refusing
// malformed input, and content-filtered topics of the class.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filled_sample.hpp"
#include "sample_type.hpp"
#include "testsupport/testsupport.h"
#include "vesk/core/string_util.h"
#include "vesk/dds/content_filter.h"
#include "vesk/dds/domain.h"
#include "vesk/dds/sync_filter.h"

namespace {

using filtertest::SampleType;

// Builds a GUID from one repeated byte, so a table can name a writer by a single number:
// guid(0x22) is sixteen 0x22 bytes. guid(0) is the all-zero GUID, which matches &hex(0) in the SQL
// text.
DDS_GUID_t guid(uint8_t fill)
{
    DDS_GUID_t g;
    memset(g.value, fill, 16);
    return g;
}

// The digits guid(fill) has inside &hex(...) in the expected text: the byte written 16 times as
// two uppercase digits, so 0x0A gives "0A0A..." with 32 digits. The leading zero and the letter
// case matter, because the texts are compared character for character.
std::string hex(uint8_t fill)
{
    // Two digits and the terminating NUL.
    char b[3];
    snprintf(b, sizeof b, "%02X", fill);
    std::string s;
    for (int i = 0; i < 16; i++) s += b;
    return s;
}

// The two GUIDs come in the order source, provider. Swapping them still compiles, as both are
// plain bytes here. The pair (high, low) is the mark above which the provider's samples are
// wanted.
DDS_ReplicationFilterSourceComponent component(uint8_t source, uint8_t provider, DDS_Long high, DDS_UnsignedLong low)
{
    return DDS_ReplicationFilterSourceComponent{guid(source), guid(provider), high, low};
}

// Wraps DDS_SyncFilter_build_expression for calls that must succeed; tests of a refusal call the
// function directly. A null text comes back as "<null>", which keeps "nothing to filter" apart
// from an empty string.
std::string build(const DDS_GUID_t *self, const std::vector<DDS_ReplicationFilterSourceComponent> &c,
                  const char *user)
{
    char *text = nullptr;
    EXPECT_EQ(DDS_SyncFilter_build_expression(self, c.data(), (DDS_UnsignedLong)c.size(), user, &text),
              DDS_RETCODE_OK);
    std::string s = text != nullptr ? text : "<null>";
    // The text is the caller's to free, and it has been copied into s by now. It is null in the
    // case with nothing to filter.
    DDS_String_free(text);
    return s;
}

// A record holding the given parts, encoded.
std::string encode(const DDS_GUID_t &self, const std::vector<DDS_ReplicationFilterSourceComponent> &c,
                   const char *user)
{
    DDS_ReplicationFilter f;
    DDS_ReplicationFilter_initialize(&f);
    f.self_guid = self;
    // The record gets its own copy, because it is finalized below while user belongs to the
    // caller. A null user stays null: a record without an expression differs from one with an
    // empty expression.
    f.filter_expression = user != nullptr ? DDS_String_dup(user) : nullptr;
    DDS_ReplicationFilterSourceComponentSeq_from_array(&f.source_components, c.data(), (DDS_Long)c.size());
    char *text = DDS_SyncFilter_encodeReplicationFilter(&f);
    DDS_ReplicationFilter_finalize(&f);
    // A record the encoder refuses becomes "", which the decoder rejects as shorter than a record,
    // so an encoding failure shows up in the decode or compile that follows.
    std::string s = text != nullptr ? text : "";
    DDS_String_free(text);
    return s;
}

// Compares whole strings, so spacing, parentheses and the order of the parts are all fixed: self
// excluder, provider list, user filter. The parts are joined with AND, and one that has no input
// is left out together with its AND.
TEST(SyncFilterText, PartsJoinedInOrder)
{
    const DDS_GUID_t self = guid(0xA1);
    const std::string self_part = "@sg.v <> &hex(" + hex(0xA1) + ")";
    // The clause for source 0x11 provided by 0x22 above (0, 5). The mark is compared as a pair,
    // high part first: (0, 6) and (1, 0) pass, (0, 5) does not. The all-zero GUID beside the
    // provider lets the source's own direct samples through under the same mark.
    const std::string provider5 = " OR ((@rsg.v = &hex(" + hex(0x22) + ") OR @rsg.v = &hex(0)) AND @si.wg.v = &hex(" +
                                  hex(0x11) + ") AND (@si.sn.h > 0 OR (@si.sn.h = 0 AND @si.sn.l > 5)))";
    // Two rows need care. A provider equal to its source is written as the all-zero GUID, so both
    // alternatives mean a direct sample. And "(a = 1) OR (b = 2)" begins and ends with a
    // parenthesis but still gets a pair of its own, because the first one closes before the end.
    struct Case {
        const char *what;
        const DDS_GUID_t *self;
        std::vector<DDS_ReplicationFilterSourceComponent> components;
        const char *user;
        std::string expected;
    } cases[] = {
        {"no user filter, no providers", &self, {}, nullptr, self_part + " AND ((@rsg.v = &hex(0)))"},
        {"one provider", &self, {component(0x11, 0x22, 0, 5)}, nullptr,
         self_part + " AND ((@rsg.v = &hex(0) AND @si.wg.v <> &hex(" + hex(0x11) + "))" + provider5 + ")"},
        {"provider equal to its source", &self, {component(0x11, 0x11, -1, 4294967295u)}, nullptr,
         self_part + " AND ((@rsg.v = &hex(0) AND @si.wg.v <> &hex(" + hex(0x11) + ")) OR ((@rsg.v = &hex(" +
             hex(0) + ") OR @rsg.v = &hex(0)) AND @si.wg.v = &hex(" + hex(0x11) +
             ") AND (@si.sn.h > -1 OR (@si.sn.h = -1 AND @si.sn.l > 4294967295))))"},
        {"user filter last", &self, {}, "x > 1", self_part + " AND ((@rsg.v = &hex(0))) AND (x > 1)"},
        {"user filter already in parentheses", &self, {}, "(x > 1)",
         self_part + " AND ((@rsg.v = &hex(0))) AND (x > 1)"},
        {"parentheses that do not enclose it all", nullptr, {}, "(a = 1) OR (b = 2)", "((a = 1) OR (b = 2))"},
        {"a parenthesis inside a string", nullptr, {}, "(a = ')') OR (b = 2)", "((a = ')') OR (b = 2))"},
        {"user filter alone", nullptr, {}, "x > 1", "(x > 1)"},
        {"nothing to filter", nullptr, {}, nullptr, "<null>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(build(c.self, c.components, c.user), c.expected) << c.what;
    }
}

TEST(SyncFilterRecord, RoundTripAndBounds)
{
    // The second component has the same GUID as source and provider and a negative high part. The
    // record has to return both as given, although the SQL text replaces such a provider by zeros.
    const std::vector<DDS_ReplicationFilterSourceComponent> c = {component(1, 2, 3, 4), component(5, 5, -7, 8)};
    const std::string text = encode(guid(9), c, "id = 7");
    DDS_ReplicationFilter f;
    DDS_ReplicationFilter_initialize(&f);
    ASSERT_EQ(DDS_SyncFilter_decodeReplicationFilter(text.c_str(), &f, nullptr), DDS_RETCODE_OK);
    EXPECT_STREQ(f.filter_expression, "id = 7");
    EXPECT_EQ(memcmp(f.self_guid.value, guid(9).value, 16), 0);
    ASSERT_EQ(f.source_components._length, 2u);
    // Comparing the raw memory works because the struct has no padding: two GUIDs of 16 bytes and
    // two 4-byte integers make 40 bytes.
    EXPECT_EQ(memcmp(&f.source_components._contiguous_buffer[1], &c[1], sizeof c[1]), 0);
    // No expression stays no expression (not an empty one).
    ASSERT_EQ(DDS_SyncFilter_decodeReplicationFilter(encode(guid(9), {}, nullptr).c_str(), &f, nullptr),
              DDS_RETCODE_OK);
    EXPECT_EQ(f.filter_expression, nullptr);
    EXPECT_EQ(f.source_components._length, 0u);
    // The encoder refuses what the decoder would.
    std::vector<DDS_ReplicationFilterSourceComponent> many(DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS + 1,
                                                           component(1, 2, 0, 0));
    // One component more than the bound, 1025 in all, put into the record directly because
    // encode() would hide the null result behind an empty string.
    DDS_ReplicationFilterSourceComponentSeq_from_array(&f.source_components, many.data(), (DDS_Long)many.size());
    EXPECT_EQ(DDS_SyncFilter_encodeReplicationFilter(&f), nullptr);
    DDS_ReplicationFilter_finalize(&f);
}

// Raw record bytes, for malformed records.
struct Raw {
    std::vector<uint8_t> b;
    // Appends bytes and returns the object, as the other appenders do, so that a record can be
    // written in one chained expression in the order of its fields.
    Raw &bytes(const std::vector<uint8_t> &v)
    {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    // Appends the value with its low byte first, whatever the byte order of the host: 1000 becomes
    // E8 03 00 00.
    Raw &u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
        return *this;
    }
    Raw &fill(size_t n, uint8_t v)
    {
        b.insert(b.end(), n, v);
        return *this;
    }
    // The first 22 bytes of a record: four fixed characters, version, flags and a 16-byte self
    // GUID. The defaults are valid, with flag 1 saying that an expression is present. The
    // expression length, its bytes, the component count and the components are left to the caller.
    Raw &header(uint8_t version = 1, uint8_t flags = 1)
    {
        return bytes({'V', 'S', 'Y', 'F', version, flags}).fill(16, 0xAB);
    }
    // Written out here so that malformed records do not depend on the encoder under test, which
    // refuses to produce some of them.
    std::string base64() const
    {
        static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string s;
        for (size_t i = 0; i < b.size(); i += 3) {
            // Packs three bytes into 24 bits, with missing ones as zero. The single byte 0x41
            // gives 0x410000, whose top two groups of six bits are both 16, hence "QQ==". In
            // "QR==" the second group is 17, which leaves a bit set that belongs to no byte.
            const uint32_t v = ((uint32_t)b[i] << 16) | (i + 1 < b.size() ? (uint32_t)b[i + 1] << 8 : 0) |
                               (i + 2 < b.size() ? b[i + 2] : 0);
            s += a[(v >> 18) & 63];
            s += a[(v >> 12) & 63];
            s += i + 1 < b.size() ? a[(v >> 6) & 63] : '=';
            s += i + 2 < b.size() ? a[v & 63] : '=';
        }
        return s;
    }
};

// Each row breaks one rule and names a piece of the message expected for it, so the rows also fix
// which check reports first when a record breaks several.
TEST(SyncFilterRecord, MalformedInputIsRefused)
{
    const std::string valid = encode(guid(1), {component(2, 3, 0, 1)}, "id = 7");
    std::string bad_char = valid;
    // Replaces a character in place, so the length stays a multiple of 4 and the alphabet check is
    // the one that refuses it.
    bad_char[5] = '*';
    // A component takes 40 bytes, so 40 bytes with a count of 2 are too few and 41 with a count of
    // 1 leave one over. The length 70000 and the count 0xFFFFFFFF also run past the end of their
    // records, yet the bound must be what is reported: the bounds are checked before the remaining
    // bytes.
    struct Case {
        const char *what;
        std::string text;
        const char *message; // part of the error message
    } cases[] = {
        {"empty text", "", "shorter than a record"},
        {"length not a multiple of 4", valid.substr(0, valid.size() - 1), "multiple of 4"},
        {"character outside the alphabet", bad_char, "outside the Base64 alphabet"},
        {"padding inside the text", "QQ==" + valid, "padding inside"},
        {"non-zero padding bits", "QR==", "padding"},
        {"wrong header", Raw().bytes({'X', 'S', 'Y', 'F', 1, 1}).fill(16, 0).u32(0).u32(0).base64(), "wrong header"},
        {"unknown version", Raw().header(2).u32(0).u32(0).base64(), "version 2"},
        {"unknown flags", Raw().header(1, 6).u32(0).u32(0).base64(), "flags"},
        {"expression beyond the record", Raw().header().u32(1000).bytes({'a', 'b'}).u32(0).base64(),
         "beyond the record"},
        {"expression beyond the bound", Raw().header().u32(70000).u32(0).base64(), "beyond the bound"},
        {"expression with a NUL", Raw().header().u32(3).bytes({'a', 0, 'b'}).u32(0).base64(), "NUL"},
        {"expression bytes without the flag", Raw().header(1, 0).u32(2).bytes({'a', 'b'}).u32(0).base64(),
         "without an expression"},
        {"fewer components than counted", Raw().header().u32(0).u32(2).fill(40, 7).base64(), "do not fill"},
        {"bytes left over", Raw().header().u32(0).u32(1).fill(41, 7).base64(), "do not fill"},
        {"more components than the bound", Raw().header().u32(0).u32(0xFFFFFFFFu).base64(), "at most 1024"},
        {"header cut short", Raw().header().base64(), "shorter than a record"},
        {"text beyond any record", std::string(200000, 'A'), "longer than"},
    };
    DDS_ReplicationFilter f;
    DDS_ReplicationFilter_initialize(&f);
    for (const Case &c : cases) {
        // A valid record first: a refusal must leave the record empty, not half-filled.
        ASSERT_EQ(DDS_SyncFilter_decodeReplicationFilter(valid.c_str(), &f, nullptr), DDS_RETCODE_OK);
        DDS_SqlFilterError err;
        EXPECT_EQ(DDS_SyncFilter_decodeReplicationFilter(c.text.c_str(), &f, &err), DDS_RETCODE_BAD_PARAMETER)
            << c.what;
        // The return code is the same for every refusal. Without this check a row would also pass
        // when its record is refused for some other reason.
        EXPECT_NE(std::string(err.message).find(c.message), std::string::npos) << c.what << ": " << err.message;
        EXPECT_EQ(f.filter_expression, nullptr) << c.what;
        EXPECT_EQ(f.source_components._length, 0u) << c.what;
    }
    // A null text is refused with the same code, here with no error struct to write to.
    EXPECT_EQ(DDS_SyncFilter_decodeReplicationFilter(nullptr, &f, nullptr), DDS_RETCODE_BAD_PARAMETER);
    DDS_ReplicationFilter_finalize(&f);
}

// What the wire says about one sample.
struct Meta {
    const char *what;
    // Fill bytes for guid(): the writer that sent the sample, the related source GUID it carries,
    // and the writer it came from originally. A related value of 0x00 marks a sample sent directly
    // rather than relayed.
    uint8_t sending, related, original;
    // The original sequence number, compared with the mark of the source's component.
    DDS_Long high;
    DDS_UnsignedLong low;
    bool expected; // with a user filter that accepts the sample
};

using SyncFilterEvaluation = filtertest::FilledSample;

// Self 0xA1; source 0x11 provided by 0x22 above (0, 5); source 0x33 provided by itself above
// (3, 0); every other source only directly.
TEST_F(SyncFilterEvaluation, RecordAndSqlTextAcceptTheSameSamples)
{
    // Traced for source 0x11 with mark (0, 5): related 0x22 with (1, 0) passes since 1 > 0,
    // although the low part is smaller. Related 0x55 with (7, 0) fails however high the number is,
    // since 0x55 is neither the chosen provider nor zero.
    const Meta samples[] = {
        {"own writer", 0xA1, 0xA1, 0xA1, 9, 9, false},
        {"own writer relaying a provided source", 0xA1, 0xA1, 0x11, 9, 9, false},
        {"application writer, directly", 0x44, 0x00, 0x44, 0, 0, true},
        {"unprovided source relayed by another service", 0x55, 0x55, 0x44, 9, 9, false},
        {"provided source from its provider, above", 0x22, 0x22, 0x11, 0, 6, true},
        {"provided source from its provider, at the mark", 0x22, 0x22, 0x11, 0, 5, false},
        {"provided source from its provider, higher seconds", 0x22, 0x22, 0x11, 1, 0, true},
        {"provided source from another provider", 0x55, 0x55, 0x11, 7, 0, false},
        {"provided source directly, above", 0x11, 0x00, 0x11, 0, 6, true},
        {"provided source directly, below", 0x11, 0x00, 0x11, 0, 4, false},
        {"self-provided source directly, above", 0x33, 0x00, 0x33, 3, 1, true},
        {"self-provided source directly, below", 0x33, 0x00, 0x33, 2, 999, false},
        {"self-provided source relayed", 0x22, 0x22, 0x33, 4, 0, false},
    };
    // Source 0x33 is its own provider, so just its direct samples count. A copy relayed by 0x22 is
    // refused even with (4, 0), which is above the mark (3, 0).
    const std::vector<DDS_ReplicationFilterSourceComponent> comps = {component(0x11, 0x22, 0, 5),
                                                                     component(0x33, 0x33, 3, 0)};
    const DDS_GUID_t self = guid(0xA1);
    // The fixture's serialized sample has id 7. The second filter therefore rejects every row,
    // which shows that the user filter is joined with AND to the rest.
    for (const char *user : {"id = 7", "id = 8"}) {
        const bool user_accepts = std::string(user) == "id = 7";
        DDS_SqlFilterError err;
        DDS_SqlFilter *builtin = DDS_SyncFilter_compile(type.sample, encode(self, comps, user).c_str(), nullptr, &err);
        ASSERT_NE(builtin, nullptr) << err.message;
        DDS_SqlFilter *sql = DDS_SqlFilter_compile(type.sample, build(&self, comps, user).c_str(), nullptr, &err);
        ASSERT_NE(sql, nullptr) << err.message;
        for (const Meta &m : samples) {
            DDS_SqlFilterSampleMeta meta;
            // Fields not set below stay zero rather than holding stack contents.
            memset(&meta, 0, sizeof meta);
            meta.sending_writer_guid = guid(m.sending);
            meta.related_source_guid = guid(m.related);
            meta.identity.writer_guid = guid(m.original);
            meta.identity.sequence_number = DDS_SequenceNumber_t{m.high, m.low};
            const bool a = DDS_SqlFilter_evaluate_serialized(builtin, bytes.data(), (DDS_UnsignedLong)bytes.size(), &meta);
            const bool b = DDS_SqlFilter_evaluate_serialized(sql, bytes.data(), (DDS_UnsignedLong)bytes.size(), &meta);
            // Two checks are needed: this one compares the two forms with each other, the next one
            // compares with the table. Forms that agree on a wrong answer would pass this one
            // alone.
            EXPECT_EQ(a, b) << m.what << " / " << user;
            EXPECT_EQ(a, m.expected && user_accepts) << m.what << " / " << user;
        }
        DDS_SqlFilter_delete(builtin);
        DDS_SqlFilter_delete(sql);
    }
}

TEST_F(SyncFilterEvaluation, TheLargestRecordCompiles)
{
    // 1024 sources give a text far beyond the bounds of SQL text from outside; the record's own
    // text is bounded by the record and compiles.
    std::vector<DDS_ReplicationFilterSourceComponent> comps;
    for (int i = 0; i < DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS; i++) {
        // The smallest high part and the largest low part have the longest decimal forms, which
        // makes the text as long as the marks can make it. The minimum is written as a subtraction
        // because 2147483648 does not fit in an int.
        DDS_ReplicationFilterSourceComponent c = component(0x11, 0x22, -2147483647 - 1, 4294967295u);
        // Spreads the index over the first two bytes so that every source differs: 1023 gives 03
        // FF. One byte would repeat after 256 sources.
        c.source_guid.value[0] = (uint8_t)(i >> 8);
        c.source_guid.value[1] = (uint8_t)i;
        comps.push_back(c);
    }
    const DDS_GUID_t self = guid(0xA1);
    // Guards the purpose of the test: if the text fitted within the SQL bound, compiling the
    // record would show nothing about the record's own, larger limit.
    EXPECT_GT(build(&self, comps, "id = 7").size(), (size_t)DDS_SQLFILTER_MAX_LENGTH);
    DDS_SqlFilterError err;
    DDS_SqlFilter *f = DDS_SyncFilter_compile(type.sample, encode(self, comps, "id = 7").c_str(), nullptr, &err);
    ASSERT_NE(f, nullptr) << err.message;
    DDS_SqlFilterSampleMeta meta;
    memset(&meta, 0, sizeof meta);
    meta.sending_writer_guid = guid(0x22);
    meta.related_source_guid = guid(0x22);
    // The last source is used so that the result depends on the end of the long list. Its sequence
    // number (0, 1) is above the mark because 0 is greater than the smallest high part.
    meta.identity.writer_guid = comps.back().source_guid;
    meta.identity.sequence_number = DDS_SequenceNumber_t{0, 1};
    EXPECT_TRUE(DDS_SqlFilter_evaluate_serialized(f, bytes.data(), (DDS_UnsignedLong)bytes.size(), &meta))
        << "the last source from its provider";
    // Changes the related source GUID alone; the sending writer is still 0x22. The refusal shows
    // that the provider is recognised by the related source GUID.
    meta.related_source_guid = guid(0x23);
    EXPECT_FALSE(DDS_SqlFilter_evaluate_serialized(f, bytes.data(), (DDS_UnsignedLong)bytes.size(), &meta));
    DDS_SqlFilter_delete(f);
}

// A user filter that compiles on its own, at the SQL bound of predicates, still compiles inside
// a record with sources (one source, and as many as a record holds).
TEST_F(SyncFilterEvaluation, AUserFilterAtTheBoundCompilesWithSources)
{
    std::string user = "id = 7";
    // Starts at 1 because the first predicate is already there, which gives exactly the maximum
    // number of predicates.
    for (int i = 1; i < DDS_SQLFILTER_MAX_PREDICATES; i++) user += " OR id = 7";
    DDS_SqlFilterError err;
    DDS_SqlFilter *alone = DDS_SqlFilter_compile(type.sample, user.c_str(), nullptr, &err);
    ASSERT_NE(alone, nullptr) << err.message;
    DDS_SqlFilter_delete(alone);
    const DDS_GUID_t self = guid(0xA1);
    // The provider list adds predicates of its own. In the text of build() there are 2 plus 7 for
    // each source: 9 for one source and 7170 for 1024. They must not be charged to the user
    // filter, which has used up the bound already.
    for (int count : {1, DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS}) {
        std::vector<DDS_ReplicationFilterSourceComponent> comps;
        for (int i = 0; i < count; i++) {
            DDS_ReplicationFilterSourceComponent c = component(0x11, 0x22, 0, 5);
            c.source_guid.value[0] = (uint8_t)(i >> 8);
            c.source_guid.value[1] = (uint8_t)i;
            comps.push_back(c);
        }
        DDS_SqlFilter *f = DDS_SyncFilter_compile(type.sample, encode(self, comps, user.c_str()).c_str(), nullptr, &err);
        EXPECT_NE(f, nullptr) << count << " sources: " << err.message;
        DDS_SqlFilter_delete(f);
    }
}

// A user filter that closes more parentheses than it opens is refused, as the SQL class refuses
// it: put in parentheses it would close them early and take the self excluder and the provider
// list out of the AND.
TEST_F(SyncFilterEvaluation, AUserFilterClosingTooManyParenthesesIsRefused)
{
    const DDS_GUID_t self = guid(0xA1);
    const std::vector<DDS_ReplicationFilterSourceComponent> comps = {component(0x11, 0x22, 0, 5)};
    // In each string the unquoted parentheses balance in total, so comparing counts would not
    // catch them; the running depth has to drop below zero. Put in a pair, the first would read
    // "... AND (id = 8) OR (id = 7)", and since AND binds tighter than OR, id = 7 alone would
    // accept a sample.
    for (const char *user : {"id = 8) OR (id = 7", "(id = 8)) OR ((id = 7)", "id = 8) OR (name = ')'"}) {
        DDS_SqlFilterError err;
        DDS_SqlFilter *sql = DDS_SqlFilter_compile(type.sample, user, nullptr, &err);
        EXPECT_EQ(sql, nullptr) << user;
        DDS_SqlFilter_delete(sql);
        DDS_SqlFilter *f = DDS_SyncFilter_compile(type.sample, encode(self, comps, user).c_str(), nullptr, &err);
        EXPECT_EQ(f, nullptr) << user;
        DDS_SqlFilter_delete(f);
        char *text = nullptr;
        // Called directly because build() expects success. On refusal the output pointer has to
        // stay null.
        EXPECT_EQ(DDS_SyncFilter_build_expression(&self, comps.data(), 1, user, &text), DDS_RETCODE_BAD_PARAMETER)
            << user;
        EXPECT_EQ(text, nullptr);
        DDS_String_free(text);
    }
    // Parentheses inside quoted strings do not count.
    DDS_SqlFilterError err;
    // If the quoted parenthesis were counted, the depth would fall to -1 and this valid filter
    // would be refused.
    DDS_SqlFilter *f = DDS_SyncFilter_compile(type.sample, encode(self, comps, "id = 7 OR name = ')'").c_str(), nullptr, &err);
    EXPECT_NE(f, nullptr) << err.message;
    DDS_SqlFilter_delete(f);
}

// A user filter has the SQL filter's nesting bound to itself in a record: the parentheses the
// record's text puts it in come on top. The SQL text, compiled by the SQL class whose bound holds
// for the whole text, refuses a user filter they would take past the bound when it is built.
TEST_F(SyncFilterEvaluation, AUserFilterKeepsItsNestingBound)
{
    struct Case {
        int levels;         // of the user filter alone: a predicate is one, each '(' one more
        bool alone;         // it compiles with the SQL class
        bool record;        // the record holding it compiles
        bool sql_text;      // the SQL text holding it is built
    };
    // The rows sit just below, at and just above the bound, and the expected error message spells
    // out 64, so a changed bound has to stop the build here.
    static_assert(DDS_SQLFILTER_MAX_DEPTH == 64, "the table is written for a bound of 64 levels");
    const Case cases[] = {
        {63, true, true, true},
        {64, true, true, false},
        {65, false, false, false},
    };
    const DDS_GUID_t self = guid(0xA1);
    const std::vector<DDS_ReplicationFilterSourceComponent> comps = {component(0x11, 0x22, 0, 5)};
    DDS_SqlFilterSampleMeta meta;
    // Leaves the related source GUID all zero. As writer 0x44 is not the provided source 0x11, the
    // sample passes the provider part without any mark, and the result rests on the user filter.
    memset(&meta, 0, sizeof meta);
    meta.sending_writer_guid = guid(0x44); // an application writer, directly
    meta.identity.writer_guid = guid(0x44);
    // A filter of n levels has n - 1 parentheses around one predicate: 63 of them for 64 levels.
    // The leading "id = 0 OR" is false for the fixture's sample, so the sample is accepted only if
    // the nested predicate is evaluated.
    for (const Case &c : cases) {
        // Not enclosed in a pair of its own: the record's text puts it in parentheses.
        const std::string user = "id = 0 OR " + std::string((size_t)c.levels - 1, '(') + "id = 7" +
                                 std::string((size_t)c.levels - 1, ')');
        DDS_SqlFilterError err;
        DDS_SqlFilter *alone = DDS_SqlFilter_compile(type.sample, user.c_str(), nullptr, &err);
        EXPECT_EQ(alone != nullptr, c.alone) << c.levels << ": " << err.message;
        DDS_SqlFilter_delete(alone);

        DDS_SqlFilter *f = DDS_SyncFilter_compile(type.sample, encode(self, comps, user.c_str()).c_str(), nullptr, &err);
        EXPECT_EQ(f != nullptr, c.record) << c.levels << ": " << err.message;
        if (f != nullptr) {
            EXPECT_TRUE(DDS_SqlFilter_evaluate_serialized(f, bytes.data(), (DDS_UnsignedLong)bytes.size(), &meta))
                << c.levels;
        } else {
            // Makes sure that the refusal is about nesting and not about some other fault in the
            // generated filter.
            EXPECT_NE(std::string(err.message).find("more than 64 levels"), std::string::npos)
                << c.levels << ": " << err.message;
        }
        DDS_SqlFilter_delete(f);

        char *text = nullptr;
        // The added pair counts here: 63 levels become 64 and fit, while 64 become 65 and are
        // refused. The record above accepts both, as it measures the user filter by itself.
        EXPECT_EQ(DDS_SyncFilter_build_expression(&self, comps.data(), 1, user.c_str(), &text),
                  c.sql_text ? DDS_RETCODE_OK : DDS_RETCODE_BAD_PARAMETER)
            << c.levels;
        if (text != nullptr) {
            DDS_SqlFilter *sql = DDS_SqlFilter_compile(type.sample, text, nullptr, &err);
            EXPECT_NE(sql, nullptr) << c.levels << ": the text built compiles: " << err.message;
            DDS_SqlFilter_delete(sql);
        }
        DDS_String_free(text);
    }
    // Enclosed in a pair of its own, a user filter is not put in another: at the bound, the SQL
    // text is built and compiles.
    const std::string enclosed = std::string(63, '(') + "id = 7" + std::string(63, ')');
    const std::string text = build(&self, comps, enclosed.c_str());
    DDS_SqlFilterError err;
    DDS_SqlFilter *sql = DDS_SqlFilter_compile(type.sample, text.c_str(), nullptr, &err);
    EXPECT_NE(sql, nullptr) << err.message;
    DDS_SqlFilter_delete(sql);
}

// Takes the class through the public topic calls: creation, replacing the expression, and
// creations that must fail. No samples are sent; which samples pass is covered by the evaluation
// tests above.
TEST_F(SyncFilterEvaluation, ContentFilteredTopicOfTheClass)
{
    DDS_DomainParticipantFactory *f = DDS_DomainParticipantFactory_get_instance();
    DDS_DomainParticipant *p =
        DDS_DomainParticipantFactory_create_participant(f, testsupport::next_domain_id(), nullptr, nullptr, 0);
    ASSERT_NE(p, nullptr);
    // Registers the type code under the topic's type name. The filter needs it to resolve member
    // names such as id in the record's expression.
    ASSERT_EQ(DDS_DomainParticipant_register_typecodeI(p, "Sample", type.sample), DDS_RETCODE_OK);
    DDS_Topic *t = DDS_DomainParticipant_create_topic(p, testsupport::unique_topic_name("sync").c_str(), "Sample", nullptr, nullptr, 0);
    ASSERT_NE(t, nullptr);
    const std::string record = encode(guid(1), {component(2, 3, 0, 9)}, "id > 1");
    DDS_ContentFilteredTopic *cft = DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
        p, "SyncCft", t, record.c_str(), nullptr, DDS_SYNCFILTER_NAME);
    ASSERT_NE(cft, nullptr);
    EXPECT_STREQ(DDS_ContentFilteredTopic_get_filter_class_name(cft), DDS_SYNCFILTER_NAME);
    // A malformed record is refused and the previous one stays; a new record is taken.
    EXPECT_EQ(DDS_ContentFilteredTopic_set_expression(cft, "not a record", nullptr), DDS_RETCODE_BAD_PARAMETER);
    // The caller owns the returned string. It must equal the old record exactly, which shows that
    // the failed call replaced nothing.
    char *kept = DDS_ContentFilteredTopic_get_filter_expression(cft);
    EXPECT_EQ(std::string(kept), record);
    DDS_String_free(kept);
    // No providers and no user filter is still a complete record: it excludes the service's own
    // writer and takes samples sent directly.
    const std::string other = encode(guid(1), {}, nullptr);
    EXPECT_EQ(DDS_ContentFilteredTopic_set_expression(cft, other.c_str(), nullptr), DDS_RETCODE_OK);
    // SQL text is not a record; a record naming an unknown member does not compile.
    EXPECT_EQ(DDS_DomainParticipant_create_contentfilteredtopic_with_filter(p, "SyncCft2", t, "id > 1", nullptr,
                                                                           DDS_SYNCFILTER_NAME),
              nullptr);
    // This record is well formed and decodes, so the refusal has to come from compiling its
    // expression against the type.
    EXPECT_EQ(DDS_DomainParticipant_create_contentfilteredtopic_with_filter(
                  p, "SyncCft3", t, encode(guid(1), {}, "nosuch = 1").c_str(), nullptr, DDS_SYNCFILTER_NAME),
              nullptr);
    // The topic and the SQL text are usable here; the unknown class name is what makes creation
    // fail.
    EXPECT_EQ(DDS_DomainParticipant_create_contentfilteredtopic_with_filter(p, "OtherCft", t, "id > 1", nullptr,
                                                                           "NOSUCHCLASS"),
              nullptr);
    // Entities go before what contains them: the filtered topic, then whatever else the
    // participant holds, then the participant, which cannot be deleted while it still has
    // entities.
    EXPECT_EQ(DDS_DomainParticipant_delete_contentfilteredtopic(p, cft), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipant_delete_contained_entities(p), DDS_RETCODE_OK);
    EXPECT_EQ(DDS_DomainParticipantFactory_delete_participant(f, p), DDS_RETCODE_OK);
}

} // namespace
