// Selector matching: parses a path expression ("//applications/GUID(X)//topics/*") and walks the
// caller's resource tree through its callbacks. The walk is iterative (an explicit stack), so a
// deep tree or a long selector never grows the thread's stack.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "monitoring_internal.h"
#include "vesk/core/log_templates.h"
#include "vesk/core/string_util.h"

static_assert(sizeof(QEL_MonitoringOpaqueResource) == 8, "the resource sequence stores 8-byte handles");

namespace {

// One step of a path. "//topics/Sq*" becomes any_depth true, the topic class and PATTERN "Sq*";
// with a single slash only direct children are considered. The value of item says whether guid or
// pattern is in use.
struct Segment {
    bool any_depth = false;
    DDS_UnsignedLong class_id = 0;
    enum { ANY, GUID, PATTERN } item = ANY;
    DDS_Monitoring_GUID_t guid{};
    std::string pattern;
};

struct Collection {
    const char *word;
    DDS_UnsignedLong class_id;
};

// Two words may share a class, as "registered_types" and "types" do. A class id of 0 must not
// appear here, because parse_selector reads 0 as "no such word".
constexpr Collection k_collections[] = {
    {"applications", QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID},
    {"domain_participants", QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID},
    {"topics", QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID},
    {"registered_types", QEL_MONITORING_TYPE_RESOURCE_CLASS_ID},
    {"types", QEL_MONITORING_TYPE_RESOURCE_CLASS_ID},
    {"publishers", QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID},
    {"subscribers", QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID},
    {"data_writers", QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID},
    {"data_readers", QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID},
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "XXXXXXXX.XXXXXXXX.XXXXXXXX.XXXXXXXX": 16 octets, two hex digits each, a dot after every four.
bool parse_guid_text(std::string_view text, DDS_Monitoring_GUID_t &guid)
{
    // 32 digits and 3 dots make 35. With the length fixed, the reads at pos and pos + 1 below need
    // no bounds checks.
    if (text.size() != 35) return false;
    size_t pos = 0;
    for (int octet = 0; octet < 16; ++octet) {
        // The dots stand before octets 4, 8 and 12.
        if (octet > 0 && octet % 4 == 0) {
            if (text[pos] != '.') return false;
            ++pos;
        }
        const int hi = hex_value(text[pos]);
        const int lo = hex_value(text[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        // "A7" gives 10 * 16 + 7 = 167. If a later digit is bad, the octets written so far remain
        // in guid, so the result counts only when true is returned.
        guid.value[octet] = static_cast<DDS_Octet>(hi * 16 + lo);
        pos += 2;
    }
    return true;
}

// Parses the whole selector; on failure sets `why`.
bool parse_selector(std::string_view text, std::vector<Segment> &segments, const char *&why)
{
    // An empty selector is an error, so a successful parse yields at least one segment. On
    // failure, segments may hold the ones parsed so far and must not be used.
    if (text.empty()) {
        why = "empty selector";
        return false;
    }
    // The figure in the message is written by hand and has to follow the constant if that changes;
    // the same goes for the segment limit below.
    if (text.size() > QEL_MONITORING_SELECTOR_MAX_LENGTH) {
        why = "selector longer than 4096 characters";
        return false;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        if (segments.size() == QEL_MONITORING_SELECTOR_MAX_SEGMENTS) {
            why = "selector of more than 64 segments";
            return false;
        }
        Segment seg;
        if (text[pos] != '/') {
            why = "a segment must start with \"/\" or \"//\"";
            return false;
        }
        ++pos;
        if (pos < text.size() && text[pos] == '/') {
            seg.any_depth = true;
            ++pos;
        }
        const size_t word_end = text.find('/', pos);
        // No further slash means the item is missing altogether, as in "//topics"; a slash right
        // here means an empty word, as in "///". A trailing slash after a complete segment also
        // ends up here and is refused.
        if (word_end == std::string_view::npos || word_end == pos) {
            why = word_end == pos ? "missing collection name" : "missing \"/\" after the collection name";
            return false;
        }
        const std::string_view word = text.substr(pos, word_end - pos);
        for (const Collection &c : k_collections) {
            if (word == c.word) seg.class_id = c.class_id;
        }
        if (seg.class_id == 0) {
            why = "unknown collection name";
            return false;
        }
        pos = word_end + 1;
        // After "//topics/" pos equals the length, which compare accepts: it finds no match, and
        // the missing item is reported in the other branch.
        if (text.compare(pos, 5, "GUID(") == 0) {
            const size_t close = text.find(')', pos + 5);
            if (close == std::string_view::npos) {
                why = "unterminated \"GUID(\"";
                return false;
            }
            if (!parse_guid_text(text.substr(pos + 5, close - pos - 5), seg.guid)) {
                why = "GUID text is not 35 characters of the form XXXXXXXX.XXXXXXXX.XXXXXXXX.XXXXXXXX";
                return false;
            }
            seg.item = Segment::GUID;
            pos = close + 1;
            // What follows the bracket must be the end or the slash of the next segment, so
            // "GUID(...)x" is refused.
            if (pos < text.size() && text[pos] != '/') {
                why = "text after \"GUID(...)\"";
                return false;
            }
        } else {
            size_t end = text.find('/', pos);
            if (end == std::string_view::npos) end = text.size();
            if (end == pos) {
                why = "missing name, \"*\" or \"GUID(...)\" after the collection name";
                return false;
            }
            const std::string_view item = text.substr(pos, end - pos);
            // Only a lone "*" becomes ANY, which accepts a resource of the class without looking
            // at its name. Text such as "Sq*" stays a pattern.
            if (item == "*") {
                seg.item = Segment::ANY;
            } else {
                seg.item = Segment::PATTERN;
                seg.pattern.assign(item);
            }
            pos = end;
        }
        segments.push_back(std::move(seg));
    }
    return true;
}

// The callbacks the walk uses: the telemetry set's, or the websocket set's where one is missing.
struct Accessors {
    QEL_MonitoringResourceAccessorSet set{};

    bool pick(const QEL_MonitoringResourceAccessors &a)
    {
        // Each callback is chosen separately, so the two sets can complete each other. The parent
        // and by-GUID callbacks are not taken, because the walk only goes downwards. False means
        // that one of the three is in neither set.
        set.get_next_sibling = a.telemetry.get_next_sibling ? a.telemetry.get_next_sibling : a.websocket.get_next_sibling;
        set.get_first_child = a.telemetry.get_first_child ? a.telemetry.get_first_child : a.websocket.get_first_child;
        set.get_info = a.telemetry.get_info ? a.telemetry.get_info : a.websocket.get_info;
        return set.get_next_sibling != nullptr && set.get_first_child != nullptr && set.get_info != nullptr;
    }
};

bool matches(const Segment &seg, QEL_MonitoringOpaqueResource r, const Accessors &acc)
{
    QEL_MonitoringOpaqueResourceInfo info;
    // Cleared first, so a field the callback leaves unset reads as zero rather than as stray
    // memory. The terminator forced in below bounds the name for the pattern match even if the
    // callback filled the whole field.
    std::memset(&info, 0, sizeof info);
    acc.set.get_info(r, &info);
    info.name[QEL_MONITORING_RESOURCE_NAME_SIZE - 1] = '\0';
    // The class is checked first: an item of "*" means any resource of this collection, not any
    // resource at all.
    if (info.class_id != seg.class_id) return false;
    switch (seg.item) {
    case Segment::ANY: return true;
    case Segment::GUID: return std::memcmp(info.guid.value, seg.guid.value, sizeof info.guid.value) == 0;
    case Segment::PATTERN: return REDAString_fnmatch(seg.pattern.c_str(), info.name, 0) == 0;
    }
    return false;
}

// Applies one segment to the current resources. `from_top` means the current level is the
// virtual parent of the roots (the first segment): its children are the roots themselves.
void apply_segment(const Segment &seg, const std::vector<QEL_MonitoringOpaqueResource> &current, bool from_top,
                   const Accessors &acc, std::vector<QEL_MonitoringOpaqueResource> &next)
{
    // Needed when the current level holds both a resource and one of its descendants: with "//",
    // everything below the descendant is reached twice but must be reported once.
    std::unordered_set<QEL_MonitoringOpaqueResource> seen;
    auto take = [&](QEL_MonitoringOpaqueResource r) {
        if (matches(seg, r, acc) && seen.insert(r).second) next.push_back(r);
    };
    std::vector<QEL_MonitoringOpaqueResource> stack;
    auto push_children = [&](QEL_MonitoringOpaqueResource parent) {
        // Children in sibling order; pushed reversed so the walk visits them in order.
        const size_t mark = stack.size();
        for (QEL_MonitoringOpaqueResource c = acc.set.get_first_child(parent); c != nullptr;
             c = acc.set.get_next_sibling(c)) {
            stack.push_back(c);
        }
        // Children A, B are stacked as B, A so that A is popped first. Only the part above mark is
        // turned round, as the entries below it are still waiting from earlier levels.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    };
    if (from_top) {
        for (auto it = current.rbegin(); it != current.rend(); ++it) stack.push_back(*it);
    }
    // At the top the stack already holds the roots, so one pass is enough. Otherwise there is a
    // pass for each current resource, starting from its children; the resource itself is not
    // tested against the segment.
    for (size_t i = 0; i < (from_top ? 1 : current.size()); ++i) {
        if (!from_top) push_children(current[i]);
        while (!stack.empty()) {
            QEL_MonitoringOpaqueResource r = stack.back();
            stack.pop_back();
            take(r);
            if (seg.any_depth) push_children(r);
        }
    }
}

void log_bad_selector(const char *selector, const char *why)
{
    // At most 128 characters of the selector are quoted, which keeps an overlong one from flooding
    // the log.
    const std::string text = std::string("selector \"") +
                             std::string(selector, strnlen(selector, 128)) + "\": " + why;
    QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_BAD_PARAMETER_s,
                 text.c_str());
}

}  // namespace

extern "C" DDS_Boolean QEL_Monitoring_checkPathExpression(const char *selector, char *why, DDS_UnsignedLong why_size)
{
    const char *reason = nullptr;
    bool ok = false;
    if (selector == nullptr) {
        reason = "null selector";
    } else {
        try {
            std::vector<Segment> segments;
            // Reading stops one character past the limit: enough for parse_selector to see that
            // the text is too long, without scanning the rest of it.
            const size_t len = strnlen(selector, QEL_MONITORING_SELECTOR_MAX_LENGTH + 1);
            ok = parse_selector(std::string_view(selector, len), segments, reason);
        } catch (const std::exception &) {
            reason = "out of memory";
        }
    }
    // The reason is written only on failure and cut to why_size. A caller who wants just the
    // verdict can pass null or a size of 0.
    if (!ok && why != nullptr && why_size > 0) {
        std::snprintf(why, why_size, "%s", reason != nullptr ? reason : "malformed selector");
    }
    return ok ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

extern "C" DDS_Boolean QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(
    QEL_MonitoringOpaqueResourceSeq *result, const DDS_StringSeq *selectors,
    const QEL_MonitoringResourceAccessors *accessors, const QEL_MonitoringOpaqueResourceSeq *roots)
{
    if (result == nullptr) return DDS_BOOLEAN_FALSE;
    // Emptied first, so an early failure does not leave a previous call's handles in the sequence.
    QEL_MonitoringOpaqueResourceSeq_set_length(result, 0);
    Accessors acc;
    if (selectors == nullptr || accessors == nullptr || roots == nullptr || !acc.pick(*accessors)) {
        QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_BAD_PARAMETER_s,
                     "selector matching: null argument or missing callback");
        return DDS_BOOLEAN_FALSE;
    }
    try {
        std::vector<QEL_MonitoringOpaqueResource> top;
        const DDS_Long n_roots = QEL_MonitoringOpaqueResourceSeq_get_length(roots);
        for (DDS_Long i = 0; i < n_roots; ++i) {
            QEL_MonitoringOpaqueResource r =
                *QEL_MonitoringOpaqueResourceSeq_get_reference(const_cast<QEL_MonitoringOpaqueResourceSeq *>(roots), i);
            // Null roots are skipped; later steps can then hand every entry to the callbacks.
            if (r != nullptr) top.push_back(r);
        }
        // Parse every selector first, so a malformed one fails the call before any walk.
        const DDS_Long n_selectors = DDS_StringSeq_get_length(selectors);
        std::vector<std::vector<Segment>> parsed(static_cast<size_t>(n_selectors));
        for (DDS_Long s = 0; s < n_selectors; ++s) {
            const char *text = *DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(selectors), s);
            const char *why = nullptr;
            if (text == nullptr) {
                log_bad_selector("", "null selector");
                return DDS_BOOLEAN_FALSE;
            }
            const size_t len = strnlen(text, QEL_MONITORING_SELECTOR_MAX_LENGTH + 1);
            if (!parse_selector(std::string_view(text, len), parsed[static_cast<size_t>(s)], why)) {
                log_bad_selector(text, why);
                return DDS_BOOLEAN_FALSE;
            }
        }
        std::vector<QEL_MonitoringOpaqueResource> found;
        // Selectors are combined as a union: a resource matched by two of them appears once, at
        // the place of its first match.
        std::unordered_set<QEL_MonitoringOpaqueResource> in_result;
        for (const std::vector<Segment> &segments : parsed) {
            std::vector<QEL_MonitoringOpaqueResource> current = top;
            bool from_top = true;
            for (const Segment &seg : segments) {
                std::vector<QEL_MonitoringOpaqueResource> next;
                apply_segment(seg, current, from_top, acc, next);
                current.swap(next);
                from_top = false;
                // With nothing left at this level, the remaining segments cannot match anything.
                if (current.empty()) break;
            }
            for (QEL_MonitoringOpaqueResource r : current) {
                if (in_result.insert(r).second) found.push_back(r);
            }
        }
        if (!QEL_MonitoringOpaqueResourceSeq_ensure_length(result, static_cast<DDS_Long>(found.size()),
                                                           static_cast<DDS_Long>(found.size()))) {
            QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_SET_FAILURE_s,
                         "selector matching result length");
            return DDS_BOOLEAN_FALSE;
        }
        for (size_t i = 0; i < found.size(); ++i) {
            *QEL_MonitoringOpaqueResourceSeq_get_reference(result, static_cast<DDS_Long>(i)) = found[i];
        }
        // Finding nothing is a success with an empty result; false is kept for bad arguments,
        // malformed selectors and lack of memory.
        return DDS_BOOLEAN_TRUE;
    } catch (const std::bad_alloc &) {
        // The exception is turned into a return value here because callers of this C interface
        // cannot be expected to handle one.
        QEL_MonitoringOpaqueResourceSeq_set_length(result, 0);
        QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_ANY_FAILURE_s,
                     "selector matching: out of memory");
        return DDS_BOOLEAN_FALSE;
    }
}
