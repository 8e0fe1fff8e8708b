// The SQL filter language: lexer, parser (bounded depth, flat AND/OR chains), compiler that
// binds names to the type code and parameters to typed values, and an evaluator that reads
// fields from dynamic data by positional member ids. The text can come from remote peers, so
// every step is bounded: nesting, predicate count, text length, and pattern matching is
// iterative.
#include "vesk/dds/sql_filter.h"

#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sql_filter_internal.hpp"

namespace veskc {
// The format attribute makes the compiler check the fourth argument as a printf format against the
// arguments from the fifth on, so a wrong conversion at a call is reported at build time.
void log_failure(const char *file, int line, const char *func, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
}
// The name is qualified from the global namespace because the extern "C" functions at the end of
// the file use the macro too. File, line and function are taken where the macro expands, which is
// why this is not a plain function.
#define VESKC_FAIL(...) ::veskc::log_failure(__FILE__, __LINE__, __func__, __VA_ARGS__)

namespace veskc {
namespace sql {

// ---- errors ----------------------------------------------------------------------------------
struct Failure {
    // Zero-based byte offset in the expression, or -1 when the failure has no place in the text,
    // such as an unsuitable type or a bad parameter value.
    int position;
    // Index of the parameter at fault, or -1 when the failure is not about a parameter.
    int parameter;
    std::string message;
};

static void set_error(DDS_SqlFilterError *e, const Failure &f)
{
    // The error structure is optional for callers. Testing for null here lets failure paths call
    // this without a test of their own.
    if (e == nullptr) {
        return;
    }
    e->position = f.position;
    e->parameter_index = f.parameter;
    // A message longer than the caller's fixed array is cut and still terminated.
    snprintf(e->message, sizeof e->message, "%s", f.message.c_str());
}

static std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
static std::string fmt(const char *f, ...)
{
    // Results are cut at 255 characters. Formats that print names from the text therefore give
    // them a precision such as %.60s, so that a long name cannot push out the position that
    // follows it.
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// ---- lexer -------------------------------------------------------------------------------------
enum class Tok {
    End, Ident, Int, Float, String, Param, Meta, Guid, LParen, RParen, LBrack, RBrack, Dot,
    Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not, Between, Like, Match, Nullor, True, False
};

// The kind decides which of the other fields carry a value: a String or Ident fills text, a Param
// stores its index in i, and a Guid fills guid. Integers use i, or u when big is set.
struct Token {
    Tok kind = Tok::End;
    int pos = 0;
    std::string text;      // identifiers, strings
    int64_t i = 0;         // integers, parameter index
    uint64_t u = 0;        // integers above INT64_MAX
    bool big = false;
    double d = 0;
    MetaKind meta = MetaKind::None;
    uint8_t guid[16] = {0};
};

// Used for matching keywords, so "and", "And" and "AND" are the same operator. Member names do not
// go through it and stay case-sensitive.
static bool ieq(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

class Lexer {
public:
    // The text is neither copied nor owned, so it must outlive the lexer, and it must not be null
    // because its length is taken here.
    explicit Lexer(const char *text) : s_(text), n_(strlen(text)) {}

    // Next token, or a failure.
    bool next(Token &t, Failure &f)
    {
        while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) {
            p_++;
        }
        // The caller reuses one token object, so everything is reset first. Otherwise the big
        // flag, a GUID or text from an earlier token would leak into this one.
        t = Token();
        // Taken after the blanks are skipped, so an error points at the token and not at the space
        // before it.
        t.pos = (int)p_;
        // The position does not move at the end, so further calls keep giving End.
        if (p_ >= n_) {
            t.kind = Tok::End;
            return true;
        }
        const char c = s_[p_];
        switch (c) {
        case '(': p_++; t.kind = Tok::LParen; return true;
        case ')': p_++; t.kind = Tok::RParen; return true;
        case '[': p_++; t.kind = Tok::LBrack; return true;
        case ']': p_++; t.kind = Tok::RBrack; return true;
        case '.':
            // A dot followed by a digit starts a number, so ".5" is 0.5, while the dot in "a.b"
            // separates member names. Element indices have no dotted form and are written in
            // brackets.
            if (p_ + 1 < n_ && isdigit((unsigned char)s_[p_ + 1])) {
                return number(t, f);
            }
            p_++;
            t.kind = Tok::Dot;
            return true;
        case '=': p_++; t.kind = Tok::Eq; return true;
        // A lone '!' leaves the switch and ends in the unexpected-character failure below. Only
        // "!=" is accepted, and it gives the same token as "<>".
        case '!':
            if (p_ + 1 < n_ && s_[p_ + 1] == '=') {
                p_ += 2;
                t.kind = Tok::Ne;
                return true;
            }
            break;
        case '<':
            p_++;
            if (p_ < n_ && s_[p_] == '>') {
                p_++;
                t.kind = Tok::Ne;
            } else if (p_ < n_ && s_[p_] == '=') {
                p_++;
                t.kind = Tok::Le;
            } else {
                t.kind = Tok::Lt;
            }
            return true;
        case '>':
            p_++;
            if (p_ < n_ && s_[p_] == '=') {
                p_++;
                t.kind = Tok::Ge;
            } else {
                t.kind = Tok::Gt;
            }
            return true;
        case '\'': return string(t, f);
        case '%': return param(t, f);
        case '@': return meta(t, f);
        case '&': return hex(t, f);
        default: break;
        }
        // The language has no arithmetic, so a sign can only belong to a literal and is read as
        // part of it. A sign with neither a digit nor a dot after it is refused as an unexpected
        // character.
        if (isdigit((unsigned char)c) ||
            ((c == '-' || c == '+') && p_ + 1 < n_ && (isdigit((unsigned char)s_[p_ + 1]) || s_[p_ + 1] == '.'))) {
            return number(t, f);
        }
        if (isalpha((unsigned char)c) || c == '_') {
            size_t b = p_;
            while (p_ < n_ && (isalnum((unsigned char)s_[p_]) || s_[p_] == '_')) {
                p_++;
            }
            t.text.assign(s_ + b, p_ - b);
            t.kind = Tok::Ident;
            static const struct {
                const char *w;
                Tok k;
            } kw[] = {{"AND", Tok::And},         {"OR", Tok::Or},       {"NOT", Tok::Not},
                      {"BETWEEN", Tok::Between}, {"LIKE", Tok::Like},   {"MATCH", Tok::Match},
                      {"NULLOR", Tok::Nullor},   {"TRUE", Tok::True},   {"FALSE", Tok::False}};
            // The word is first taken as an identifier and then changed if it is a keyword. As the
            // comparison ignores case, a member named "match" or "like" in any case is read as the
            // operator. The words differ, so at most one entry matches and no break is needed.
            for (const auto &k : kw) {
                if (ieq(t.text, k.w)) {
                    t.kind = k.k;
                }
            }
            return true;
        }
        // An unprintable byte is shown as '?' so that raw control or non-ASCII bytes do not reach
        // the message or the log.
        f = {(int)p_, -1, fmt("unexpected character '%c' at position %d", isprint((unsigned char)c) ? c : '?', (int)p_)};
        return false;
    }

    size_t position() const { return p_; }

private:
    // Scans ahead with a local index and moves the lexer's position once the shape of the number
    // is accepted. The sign is remembered separately and applied in integer(), so the digits can
    // be read as an unsigned magnitude.
    bool number(Token &t, Failure &f)
    {
        const size_t b = p_;
        size_t q = p_;
        bool neg = false;
        if (s_[q] == '-' || s_[q] == '+') {
            neg = s_[q] == '-';
            q++;
        }
        if (q + 1 < n_ && s_[q] == '0' && (s_[q + 1] == 'x' || s_[q + 1] == 'X')) {
            q += 2;
            const size_t h = q;
            uint64_t v = 0;
            while (q < n_ && isxdigit((unsigned char)s_[q])) {
                // Tests whether the top four bits are already in use, in which case one more digit
                // would shift them out. After fifteen F digits the value is 2^60-1 and the
                // sixteenth is still taken; a seventeenth is refused. Leading zeros do not count
                // towards the limit.
                if (v >> 60) {
                    f = {(int)b, -1, fmt("hexadecimal number too large at position %d", (int)b)};
                    return false;
                }
                const char ch = s_[q];
                v = v * 16 + (uint64_t)(isdigit((unsigned char)ch) ? ch - '0' : (tolower(ch) - 'a' + 10));
                q++;
            }
            if (q == h) {
                f = {(int)b, -1, fmt("hexadecimal digits expected at position %d", (int)q)};
                return false;
            }
            p_ = q;
            return integer(t, v, neg, b, f);
        }
        bool is_float = false;
        while (q < n_ && isdigit((unsigned char)s_[q])) {
            q++;
        }
        if (q < n_ && s_[q] == '.') {
            is_float = true;
            q++;
            while (q < n_ && isdigit((unsigned char)s_[q])) {
                q++;
            }
        }
        // An exponent is taken only when at least one digit follows it, so "1e5" and "1e-5" are
        // floats. In "1e" the scan stays on the 'e' and the check below refuses the text as a
        // malformed number.
        if (q < n_ && (s_[q] == 'e' || s_[q] == 'E')) {
            size_t e = q + 1;
            if (e < n_ && (s_[e] == '-' || s_[e] == '+')) {
                e++;
            }
            if (e < n_ && isdigit((unsigned char)s_[e])) {
                is_float = true;
                q = e;
                while (q < n_ && isdigit((unsigned char)s_[q])) {
                    q++;
                }
            }
        }
        // A number must not run straight into a word. Without this check "12abc" would split into
        // 12 and abc and give a confusing error later. The failure's position is that of the
        // letter, while the message names the start of the number.
        if (q < n_ && (isalpha((unsigned char)s_[q]) || s_[q] == '_')) {
            f = {(int)q, -1, fmt("malformed number at position %d", (int)b)};
            return false;
        }
        std::string text(s_ + b, q - b);
        p_ = q;
        if (is_float) {
            errno = 0;
            t.d = strtod(text.c_str(), nullptr);
            // ERANGE is also reported for values too small to represent. Those are kept as zero or
            // a tiny value, and only an overflow to infinity is refused.
            if (errno == ERANGE && std::isinf(t.d)) {
                f = {(int)b, -1, fmt("number out of range at position %d", (int)b)};
                return false;
            }
            t.kind = Tok::Float;
            return true;
        }
        // The sign is skipped because strtoull would accept a minus and wrap the result around.
        // Here v has to be the plain magnitude so that integer() can test its range.
        const char *digits = text.c_str() + ((text[0] == '-' || text[0] == '+') ? 1 : 0);
        errno = 0;
        const unsigned long long v = strtoull(digits, nullptr, 10);
        if (errno == ERANGE) {
            f = {(int)b, -1, fmt("integer out of range at position %d", (int)b)};
            return false;
        }
        return integer(t, v, neg, b, f);
    }

    // Turns a magnitude and a sign into the token. Values that fit go to i; positive ones above
    // INT64_MAX go to u with big set, so the full unsigned 64-bit range can be written.
    bool integer(Token &t, uint64_t v, bool neg, size_t b, Failure &f)
    {
        t.kind = Tok::Int;
        if (neg) {
            if (v > (uint64_t)INT64_MAX + 1) {
                f = {(int)b, -1, fmt("integer out of range at position %d", (int)b)};
                return false;
            }
            // The magnitude 9223372036854775808 does not fit int64_t, so it cannot be converted
            // and then negated. It is mapped directly to INT64_MIN, and smaller magnitudes are
            // negated as usual.
            t.i = v == (uint64_t)INT64_MAX + 1 ? INT64_MIN : -(int64_t)v;
        } else if (v > (uint64_t)INT64_MAX) {
            t.big = true;
            t.u = v;
        } else {
            t.i = (int64_t)v;
        }
        return true;
    }

    bool string(Token &t, Failure &f)
    {
        const size_t b = p_;
        p_++;
        for (;;) {
            if (p_ >= n_) {
                f = {(int)b, -1, fmt("string not terminated, opened at position %d", (int)b)};
                return false;
            }
            // Two quotes in a row stand for one quote inside the string, so 'it''s' yields it's.
            // There are no backslash escapes at this level: a backslash is kept for the MATCH
            // patterns to interpret.
            if (s_[p_] == '\'') {
                if (p_ + 1 < n_ && s_[p_ + 1] == '\'') {
                    t.text.push_back('\'');
                    p_ += 2;
                    continue;
                }
                p_++;
                break;
            }
            t.text.push_back(s_[p_++]);
        }
        t.kind = Tok::String;
        return true;
    }

    bool param(Token &t, Failure &f)
    {
        const size_t b = p_;
        p_++;
        size_t q = p_;
        // Reads up to three digits although two are allowed. The third shows that the number is
        // too long, so %100 is refused as a whole instead of being read as %10 followed by a stray
        // 0.
        while (q < n_ && isdigit((unsigned char)s_[q]) && q - p_ < 3) {
            q++;
        }
        if (q == p_ || q - p_ > 2 || (q < n_ && isdigit((unsigned char)s_[q]))) {
            f = {(int)b, -1, fmt("parameter %%n with n from 0 to 99 expected at position %d", (int)b)};
            return false;
        }
        t.i = atoi(std::string(s_ + p_, q - p_).c_str());
        p_ = q;
        t.kind = Tok::Param;
        return true;
    }

    bool meta(Token &t, Failure &f)
    {
        static const struct {
            const char *w;
            MetaKind k;
        } names[] = {{"@sg.v", MetaKind::SendingGuid},
                     {"@rsg.v", MetaKind::RelatedSourceGuid},
                     {"@si.wg.v", MetaKind::IdentityGuid},
                     {"@si.sn.h", MetaKind::SnHigh},
                     {"@si.sn.l", MetaKind::SnLow}};
        const size_t b = p_;
        size_t q = p_ + 1;
        // Takes the longest run of name characters and then asks for an exact, case-sensitive
        // match. A known name with something attached, such as "@sg.v2", is therefore unknown and
        // is not split into two tokens.
        while (q < n_ && (isalnum((unsigned char)s_[q]) || s_[q] == '.' || s_[q] == '_')) {
            q++;
        }
        const std::string w(s_ + b, q - b);
        for (const auto &m : names) {
            if (w == m.w) {
                p_ = q;
                t.kind = Tok::Meta;
                t.meta = m.k;
                t.text = w;
                return true;
            }
        }
        f = {(int)b, -1, fmt("unknown meta-field '%.40s' at position %d", w.c_str(), (int)b)};
        return false;
    }

    bool hex(Token &t, Failure &f)
    {
        const size_t b = p_;
        // The remaining length is checked first so the comparison stays inside the text. The
        // prefix is accepted in any case, as in &HEX(.
        if (n_ - p_ < 5 || strncasecmp(s_ + p_, "&hex(", 5) != 0) {
            f = {(int)b, -1, fmt("'&hex(' expected at position %d", (int)b)};
            return false;
        }
        size_t q = p_ + 5;
        const size_t h = q;
        // The limit lets a 33rd digit through on purpose. A literal that is too long then has a
        // length of 33 and fails the check below, and the scan stays bounded however many digits
        // follow.
        while (q < n_ && isxdigit((unsigned char)s_[q]) && q - h <= 32) {
            q++;
        }
        const size_t len = q - h;
        if (q >= n_ || s_[q] != ')' || !(len == 32 || (len == 1 && s_[h] == '0'))) {
            f = {(int)b, -1, fmt("GUID literal &hex(<32 hex digits>) or &hex(0) expected at position %d", (int)b)};
            return false;
        }
        // The digits are stored in pairs in the order they are written, so the first two form
        // guid[0]. The one-digit form &hex(0) skips this and keeps the zero bytes from the token
        // reset.
        if (len == 32) {
            for (int i = 0; i < 16; i++) {
                char two[3] = {s_[h + 2 * i], s_[h + 2 * i + 1], 0};
                t.guid[i] = (uint8_t)strtoul(two, nullptr, 16);
            }
        }
        p_ = q + 1;
        t.kind = Tok::Guid;
        return true;
    }

    const char *s_;
    size_t n_;
    size_t p_ = 0;
};

// ---- parser --------------------------------------------------------------------------------------
class Parser {
public:
    // A negative param_count turns off the check of parameter indices, for callers that parse
    // without knowing how many parameters there will be.
    Parser(const char *text, int param_count, int max_predicates = DDS_SQLFILTER_MAX_PREDICATES,
           int max_depth = DDS_SQLFILTER_MAX_DEPTH)
        : lex_(text), param_count_(param_count), max_predicates_(max_predicates), max_depth_(max_depth)
    {
    }

    // Parses the whole text into `root` (null for an empty text).
    bool parse(std::unique_ptr<Node> &root, Failure &f)
    {
        // Reads the first token. From here on each grammar rule is entered with cur_ on its first
        // token and, on success, leaves cur_ on the token after its text. A new rule must keep to
        // this, because the parser has one token of lookahead and cannot step back.
        if (!advance(f)) {
            return false;
        }
        if (cur_.kind == Tok::End) {
            root.reset();
            return true;
        }
        if (!condition(root, 0, f)) {
            return false;
        }
        // A complete expression must use up the text. This catches cases such as "a = 1 b = 2" and
        // a surplus ')', where a valid beginning would otherwise be accepted and the rest silently
        // dropped.
        if (cur_.kind != Tok::End) {
            f = {cur_.pos, -1, fmt("unexpected text after the expression at position %d", cur_.pos)};
            return false;
        }
        return true;
    }

    int max_param() const { return max_param_; }
    // Whether the parse failed on the nesting bound.
    bool too_deep() const { return too_deep_; }

private:
    bool advance(Failure &f) { return lex_.next(cur_, f); }

    // OR level, the loosest binding. It collects terms, so "a=1 OR b=2 AND c=3" becomes Or(a=1,
    // And(b=2, c=3)). A single term is passed up without a wrapper node.
    bool condition(std::unique_ptr<Node> &out, int depth, Failure &f)
    {
        std::unique_ptr<Node> first;
        if (!term(first, depth, f)) {
            return false;
        }
        if (cur_.kind != Tok::Or) {
            out = std::move(first);
            return true;
        }
        auto n = std::make_unique<Node>();
        n->kind = NodeKind::Or;
        n->pos = first->pos;
        n->children.push_back(std::move(first));
        while (cur_.kind == Tok::Or) {
            if (!advance(f)) {
                return false;
            }
            std::unique_ptr<Node> next;
            // The depth is passed on unchanged because the terms of a chain are siblings in one
            // node. A chain of a hundred ORs adds one level to the tree, and its length is limited
            // by the predicate count instead.
            if (!term(next, depth, f)) {
                return false;
            }
            n->children.push_back(std::move(next));
        }
        out = std::move(n);
        return true;
    }

    // AND level, built like condition() but from factors. The AND that separates the bounds of a
    // BETWEEN does not reach this loop, since predicate() has consumed it by then.
    bool term(std::unique_ptr<Node> &out, int depth, Failure &f)
    {
        std::unique_ptr<Node> first;
        if (!factor(first, depth, f)) {
            return false;
        }
        if (cur_.kind != Tok::And) {
            out = std::move(first);
            return true;
        }
        auto n = std::make_unique<Node>();
        n->kind = NodeKind::And;
        n->pos = first->pos;
        n->children.push_back(std::move(first));
        while (cur_.kind == Tok::And) {
            if (!advance(f)) {
                return false;
            }
            std::unique_ptr<Node> next;
            if (!factor(next, depth, f)) {
                return false;
            }
            n->children.push_back(std::move(next));
        }
        out = std::move(n);
        return true;
    }

    bool factor(std::unique_ptr<Node> &out, int depth, Failure &f)
    {
        // NOT, parentheses and NULLOR all recurse through factor(), so this one test bounds the
        // parser's stack as well as the depth of the tree walked later. With a limit of 2, "(a=1)"
        // is accepted and "((a=1))" is refused, because its inner factor is entered at depth 2.
        if (depth >= max_depth_) {
            f = {cur_.pos, -1, fmt("expression nested too deeply at position %d (at most %d levels)", cur_.pos, max_depth_)};
            too_deep_ = true;
            return false;
        }
        if (cur_.kind == Tok::Not) {
            const int pos = cur_.pos;
            if (!advance(f)) {
                return false;
            }
            auto n = std::make_unique<Node>();
            n->kind = NodeKind::Not;
            n->pos = pos;
            std::unique_ptr<Node> inner;
            // NOT applies to the next factor only, so "NOT a=1 AND b=2" is And(Not(a=1), b=2).
            // Parentheses are needed to negate the whole chain.
            if (!factor(inner, depth + 1, f)) {
                return false;
            }
            n->children.push_back(std::move(inner));
            out = std::move(n);
            return true;
        }
        if (cur_.kind == Tok::LParen) {
            const int pos = cur_.pos;
            if (!advance(f)) {
                return false;
            }
            // Parentheses create no node of their own. The inner condition is written straight to
            // the output, and only the depth records that they were there.
            if (!condition(out, depth + 1, f)) {
                return false;
            }
            if (cur_.kind != Tok::RParen) {
                f = {cur_.pos, -1, fmt("')' expected at position %d to close '(' at position %d", cur_.pos, pos)};
                return false;
            }
            return advance(f);
        }
        return predicate(out, depth, f);
    }

    bool predicate(std::unique_ptr<Node> &out, int depth, Failure &f)
    {
        // Counted on entry, before anything is allocated for the predicate. The member in front of
        // "= NULLOR" counts as one predicate, and those in the factor after it count again on
        // their own.
        if (++predicates_ > max_predicates_) {
            f = {cur_.pos, -1, fmt("more than %d predicates at position %d", max_predicates_, cur_.pos)};
            return false;
        }
        auto n = std::make_unique<Node>();
        n->pos = cur_.pos;
        if (!operand(n->a, f)) {
            return false;
        }
        bool negate = false;
        // A NOT at this place belongs to the operator, as in "x NOT LIKE 'a%'", and sets a flag
        // instead of making a Not node. The two forms differ for absent members, see
        // evaluate_predicate(). "x NOT = 1" is refused.
        if (cur_.kind == Tok::Not) {
            negate = true;
            if (!advance(f)) {
                return false;
            }
            if (cur_.kind != Tok::Between && cur_.kind != Tok::Like && cur_.kind != Tok::Match) {
                f = {cur_.pos, -1, fmt("BETWEEN, LIKE or MATCH expected after NOT at position %d", cur_.pos)};
                return false;
            }
        }
        const Tok op = cur_.kind;
        const int op_pos = cur_.pos;
        switch (op) {
        case Tok::Eq: case Tok::Ne: case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge: {
            if (!advance(f)) {
                return false;
            }
            if (op == Tok::Eq && cur_.kind == Tok::Nullor) {
                if (n->a.kind != OperandKind::Field) {
                    f = {op_pos, -1, fmt("NULLOR needs a member name before '=' at position %d", n->pos)};
                    return false;
                }
                if (!advance(f)) {
                    return false;
                }
                // field = NULLOR factor: absent field, or the factor.
                auto isnull = std::make_unique<Node>();
                // The construct is rewritten as Or(IsNull(field), factor), so the evaluator needs
                // no NULLOR case. Just one factor belongs to it: "a = NULLOR b > 5 AND c = 1"
                // means And(Or(IsNull(a), b > 5), c = 1).
                isnull->kind = NodeKind::IsNull;
                isnull->pos = n->pos;
                isnull->a = std::move(n->a);
                std::unique_ptr<Node> rest;
                // One level deeper, because NULLOR can follow NULLOR. With the same depth a long
                // run of them would recurse without reaching the limit.
                if (!factor(rest, depth + 1, f)) {
                    return false;
                }
                auto orn = std::make_unique<Node>();
                orn->kind = NodeKind::Or;
                orn->pos = isnull->pos;
                orn->children.push_back(std::move(isnull));
                orn->children.push_back(std::move(rest));
                out = std::move(orn);
                return true;
            }
            n->kind = NodeKind::Compare;
            n->op = op == Tok::Eq ? CmpOp::Eq : op == Tok::Ne ? CmpOp::Ne : op == Tok::Lt ? CmpOp::Lt
                    : op == Tok::Le ? CmpOp::Le : op == Tok::Gt ? CmpOp::Gt : CmpOp::Ge;
            if (!operand(n->b, f)) {
                return false;
            }
            break;
        }
        case Tok::Between: {
            if (!advance(f)) {
                return false;
            }
            n->kind = NodeKind::Between;
            if (!operand(n->b, f)) {
                return false;
            }
            // This AND is part of the BETWEEN syntax. It has to be consumed here, or term() would
            // take it as the start of another factor.
            if (cur_.kind != Tok::And) {
                f = {cur_.pos, -1, fmt("AND expected in BETWEEN at position %d", cur_.pos)};
                return false;
            }
            if (!advance(f)) {
                return false;
            }
            if (!operand(n->c, f)) {
                return false;
            }
            break;
        }
        case Tok::Like: case Tok::Match: {
            if (!advance(f)) {
                return false;
            }
            n->kind = op == Tok::Like ? NodeKind::Like : NodeKind::Match;
            if (!operand(n->b, f)) {
                return false;
            }
            break;
        }
        default:
            f = {cur_.pos, -1, fmt("comparison operator expected at position %d", cur_.pos)};
            return false;
        }
        n->negate = negate;
        out = std::move(n);
        return true;
    }

    // Turns the current token into an operand and moves past it. Literals get their value here,
    // while members and parameters are recorded by name or index and bound later by Compiler.
    bool operand(Operand &o, Failure &f)
    {
        o.pos = cur_.pos;
        switch (cur_.kind) {
        case Tok::Int:
            o.kind = OperandKind::Literal;
            if (cur_.big) {
                o.lit.kind = ValueKind::UInt;
                o.lit.u = cur_.u;
            } else {
                o.lit.kind = ValueKind::Int;
                o.lit.i = cur_.i;
            }
            return advance(f);
        case Tok::Float:
            o.kind = OperandKind::Literal;
            o.lit.kind = ValueKind::Float;
            o.lit.d = cur_.d;
            return advance(f);
        case Tok::String:
            o.kind = OperandKind::Literal;
            o.lit.kind = ValueKind::String;
            o.lit.owned = cur_.text;
            o.quoted = true;
            return advance(f);
        case Tok::True:
        case Tok::False:
            o.kind = OperandKind::Literal;
            // TRUE and FALSE are stored as the integers 1 and 0, so evaluation needs no separate
            // value kind. The boolean flag keeps the difference for the class checks of the
            // compiler.
            o.lit.kind = ValueKind::Int;
            o.lit.i = cur_.kind == Tok::True ? 1 : 0;
            o.boolean = true;
            return advance(f);
        case Tok::Guid:
            o.kind = OperandKind::Literal;
            o.lit.kind = ValueKind::Guid;
            memcpy(o.lit.guid, cur_.guid, 16);
            return advance(f);
        case Tok::Param:
            o.kind = OperandKind::Param;
            o.param = (int)cur_.i;
            // Recorded before the count is checked, so that the highest index is also known when
            // the check is turned off with a negative count.
            if (o.param > max_param_) {
                max_param_ = o.param;
            }
            // Valid indices run from 0 to the count minus one: with two parameters %0 and %1 are
            // accepted and %2 is refused.
            if (param_count_ >= 0 && o.param >= param_count_) {
                f = {cur_.pos, o.param,
                     fmt("parameter %%%d at position %d but only %d parameters given", o.param, cur_.pos, param_count_)};
                return false;
            }
            return advance(f);
        case Tok::Meta:
            o.kind = OperandKind::Meta;
            o.meta = cur_.meta;
            return advance(f);
        case Tok::Ident: {
            o.kind = OperandKind::Field;
            PathStep s;
            s.name = cur_.text;
            s.pos = cur_.pos;
            o.path.push_back(s);
            if (!advance(f)) {
                return false;
            }
            for (;;) {
                // At most 64 steps are accepted. fetch() relies on this bound, because it keeps
                // the nested objects of a path in a fixed array with room for 66.
                if (o.path.size() > 64) {
                    f = {cur_.pos, -1, fmt("member path too long at position %d", cur_.pos)};
                    return false;
                }
                if (cur_.kind == Tok::Dot) {
                    if (!advance(f)) {
                        return false;
                    }
                    if (cur_.kind != Tok::Ident) {
                        f = {cur_.pos, -1, fmt("member name expected after '.' at position %d", cur_.pos)};
                        return false;
                    }
                    PathStep n;
                    n.name = cur_.text;
                    n.pos = cur_.pos;
                    o.path.push_back(n);
                    if (!advance(f)) {
                        return false;
                    }
                } else if (cur_.kind == Tok::LBrack) {
                    if (!advance(f)) {
                        return false;
                    }
                    // The upper limit leaves room for the one-based member id that Compiler makes
                    // by adding 1, which would overflow if the index were INT32_MAX.
                    if (cur_.kind != Tok::Int || cur_.big || cur_.i < 0 || cur_.i > INT32_MAX - 1) {
                        f = {cur_.pos, -1, fmt("element index expected at position %d", cur_.pos)};
                        return false;
                    }
                    PathStep n;
                    // A step is either a name or an index. Later code tells them apart by the sign
                    // of the index, with a negative one meaning that the step is a name.
                    n.index = (int32_t)cur_.i;
                    n.pos = cur_.pos;
                    o.path.push_back(n);
                    if (!advance(f)) {
                        return false;
                    }
                    if (cur_.kind != Tok::RBrack) {
                        f = {cur_.pos, -1, fmt("']' expected at position %d", cur_.pos)};
                        return false;
                    }
                    if (!advance(f)) {
                        return false;
                    }
                } else {
                    break;
                }
            }
            return true;
        }
        case Tok::End:
            f = {cur_.pos, -1, fmt("operand expected at the end of the expression (position %d)", cur_.pos)};
            return false;
        default:
            f = {cur_.pos, -1, fmt("operand expected at position %d", cur_.pos)};
            return false;
        }
    }

    Lexer lex_;
    Token cur_;
    int param_count_;
    int max_param_ = -1;
    int predicates_ = 0;
    int max_predicates_;
    int max_depth_;
    bool too_deep_ = false;
};

bool parse_text(const char *text, int param_count, std::unique_ptr<Node> &root, int *max_param, Failure &f,
                const CompileLimits &limits = CompileLimits{})
{
    if (text == nullptr) {
        f = {0, -1, "null expression"};
        return false;
    }
    // The length is checked before the lexer starts, so an oversized text costs no parsing work.
    // The limit itself is reported as the position.
    if (strlen(text) > limits.max_length) {
        f = {(int)limits.max_length, -1, fmt("expression longer than %zu characters", limits.max_length)};
        return false;
    }
    Parser p(text, param_count, limits.max_predicates, limits.max_depth);
    if (!p.parse(root, f)) {
        return false;
    }
    if (max_param != nullptr) {
        *max_param = p.max_param();
    }
    return true;
}

bool nested_within(const char *text, int max_depth)
{
    // Asks only about nesting, so parameter checks are off and the number of predicates is not
    // limited. A text that fails for another reason, such as a syntax error before the deep part,
    // still returns true. The text must not be null.
    Parser p(text, -1, INT_MAX, max_depth);
    std::unique_ptr<Node> root;
    Failure f;
    return p.parse(root, f) || !p.too_deep();
}

// A parameter's text as one literal. Text that is not a single literal counts as a string
// (unquoted text, as some callers pass string parameters).
static bool parse_parameter(const char *text, Operand &o)
{
    Lexer lx(text);
    Token t;
    Failure f;
    o.kind = OperandKind::Literal;
    if (lx.next(t, f)) {
        Token end;
        Failure f2;
        // The second read checks that nothing follows the first token. "5" is thus a number and
        // "'5'" a quoted string, while "5 6" falls through and is taken whole as a string.
        if (lx.next(end, f2) && end.kind == Tok::End) {
            switch (t.kind) {
            case Tok::Int:
                if (t.big) {
                    o.lit.kind = ValueKind::UInt;
                    o.lit.u = t.u;
                } else {
                    o.lit.kind = ValueKind::Int;
                    o.lit.i = t.i;
                }
                return true;
            case Tok::Float: o.lit.kind = ValueKind::Float; o.lit.d = t.d; return true;
            case Tok::String: o.lit.kind = ValueKind::String; o.lit.owned = t.text; o.quoted = true; return true;
            case Tok::True: case Tok::False:
                o.lit.kind = ValueKind::Int;
                o.lit.i = t.kind == Tok::True ? 1 : 0;
                o.boolean = true;
                return true;
            case Tok::Guid: o.lit.kind = ValueKind::Guid; memcpy(o.lit.guid, t.guid, 16); return true;
            // A single bare word becomes a string marked as ident. For a parameter that mark does
            // no harm: coerce() refuses bare words against string members only when they stand in
            // the expression itself.
            case Tok::Ident:
                o.lit.kind = ValueKind::String;
                o.lit.owned = t.text;
                o.ident = true;
                return true;
            // Other tokens, such as operators or another %n, are not literals and are taken as
            // plain text. A parameter therefore cannot refer to another parameter or bring
            // operators into the expression.
            default: break;
            }
        }
    }
    o.lit.kind = ValueKind::String;
    o.lit.owned = text;
    return true;
}

// ---- compiler ------------------------------------------------------------------------------------
static const DDS_TypeCode *resolve(const DDS_TypeCode *tc)
{
    // Aliases are removed at each point where a type is followed, because the code after it looks
    // directly at the kind, the members and the content type.
    return tc != nullptr ? DDS_TypeCode_resolve_alias(tc) : nullptr;
}

static DDS_TCKind kind_of(const DDS_TypeCode *tc)
{
    // The kind word can carry more bits than the kind itself. They are masked off so that the
    // result can be compared with the DDS_TK constants.
    return (DDS_TCKind)(tc->kind & DDS_TK_KIND_MASK);
}

// Number of members a value type's bases contribute before its own.
static int base_member_count(const DDS_TypeCode *tc)
{
    // Walks up the chain of bases and adds their members. If the direct base has 3 members and its
    // own base has 2, the result is 5 and the type's first own member gets id 6. The guard of 64
    // ends the walk if the type code refers back to itself.
    int n = 0;
    int guard = 0;
    const DDS_TypeCode *b = tc->content_type != nullptr ? resolve(tc->content_type) : nullptr;
    while (b != nullptr && (kind_of(b) == DDS_TK_VALUE || kind_of(b) == DDS_TK_STRUCT) && guard++ < 64) {
        n += b->member_count;
        b = b->content_type != nullptr && kind_of(b) == DDS_TK_VALUE ? resolve(b->content_type) : nullptr;
    }
    return n;
}

// Finds a member by name in an aggregate (own members, then bases): positional id and record.
static bool find_member(const DDS_TypeCode *tc, const std::string &name, int &id, const DDS_TypeCodeMember *&m)
{
    int guard = 0;
    // Starts at the most derived type, so a member declared there hides one of the same name in a
    // base. Each round moves one base up.
    for (const DDS_TypeCode *t = tc; t != nullptr && guard++ < 64;) {
        const int base = kind_of(t) == DDS_TK_VALUE ? base_member_count(t) : 0;
        for (DDS_Long i = 0; i < t->member_count; i++) {
            if (t->members[i].name != nullptr && name == t->members[i].name) {
                // Ids are one-based and count the base members first, hence the sum. For a base
                // with x and y and a derived type with z, z gets 2+0+1 = 3, and y, found in the
                // second round with no further base, gets 0+1+1 = 2.
                id = base + (int)i + 1;
                m = &t->members[i];
                return true;
            }
        }
        t = kind_of(t) == DDS_TK_VALUE && t->content_type != nullptr ? resolve(t->content_type) : nullptr;
    }
    return false;
}

static ValueClass class_of_kind(DDS_TCKind k)
{
    // The class decides what a member may be compared with. Characters count as strings, so they
    // are compared with one-character strings. Structures, sequences and other kinds give None,
    // which field() refuses as the end of a path.
    switch (k) {
    case DDS_TK_SHORT: case DDS_TK_LONG: case DDS_TK_USHORT: case DDS_TK_ULONG: case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE: case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG: case DDS_TK_LONGDOUBLE:
    case DDS_TK_OCTET: case DDS_TK_INT8: case DDS_TK_UINT8: return ValueClass::Number;
    case DDS_TK_BOOLEAN: return ValueClass::Boolean;
    case DDS_TK_ENUM: return ValueClass::Enum;
    case DDS_TK_CHAR: case DDS_TK_WCHAR: case DDS_TK_STRING: case DDS_TK_WSTRING: return ValueClass::String;
    default: return ValueClass::None;
    }
}

// Changes the parsed tree in place: parameters are replaced by their values, member paths become
// steps of numeric ids, literals take the class of what they are compared with, and constant
// predicates collapse. It keeps references to the type and the parameter list, so both must
// outlive it.
class Compiler {
public:
    Compiler(const DDS_TypeCode *type, const std::vector<Operand> &params) : type_(type), params_(params) {}

    bool node(Node &n, Failure &f)
    {
        switch (n.kind) {
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Not:
            for (auto &c : n.children) {
                if (!node(*c, f)) {
                    return false;
                }
            }
            return true;
        case NodeKind::IsNull:
            if (!operand(n.a, f)) {
                return false;
            }
            // A path that can be absent keeps the run-time test. For any other path the node turns
            // into a constant, and "= NULLOR" reduces to the factor that follows it.
            if (!n.a.cfield.can_be_absent) {
                n.kind = NodeKind::Const; // a member that is always present is never null
                n.const_value = false;
            }
            return true;
        default: break;
        }
        // Operands are bound first because the checks below compare their classes, which are not
        // known until then.
        if (!operand(n.a, f) || !operand(n.b, f)) {
            return false;
        }
        if (n.kind == NodeKind::Between && !operand(n.c, f)) {
            return false;
        }
        // Checked before the general matching so that the message points at the member itself. The
        // second check further down covers the other cases, such as two literals or a pattern that
        // is not a string.
        if ((n.kind == NodeKind::Like || n.kind == NodeKind::Match) && n.a.kind != OperandKind::Literal &&
            n.a.vclass != ValueClass::String && n.a.vclass != ValueClass::Unknown) {
            f = {n.a.pos, -1, fmt("%s needs a string member at position %d", n.kind == NodeKind::Like ? "LIKE" : "MATCH", n.a.pos)};
            return false;
        }
        // Give literals the class of the field they are compared with.
        if (!unify(n.a, n.b, f)) {
            return false;
        }
        // In a BETWEEN the tested value is matched with both bounds, and then the bounds with each
        // other. For an enumeration both bounds have become ordinals by the time they are
        // compared.
        if (n.kind == NodeKind::Between && (!unify(n.a, n.c, f) || !unify(n.b, n.c, f))) {
            return false;
        }
        if ((n.kind == NodeKind::Like || n.kind == NodeKind::Match) &&
            (n.a.vclass != ValueClass::String || n.b.vclass != ValueClass::String)) {
            f = {n.pos, -1, fmt("%s needs strings at position %d", n.kind == NodeKind::Like ? "LIKE" : "MATCH", n.pos)};
            return false;
        }
        if (n.kind == NodeKind::Compare && n.a.vclass == ValueClass::Guid && n.op != CmpOp::Eq && n.op != CmpOp::Ne) {
            // GUIDs order byte by byte; allowed.
        }
        // Constant predicates (1=1, 5<>5) are folded.
        if (n.a.kind == OperandKind::Literal && n.b.kind == OperandKind::Literal &&
            (n.kind != NodeKind::Between || n.c.kind == OperandKind::Literal)) {
            const bool v = evaluate_predicate(n, nullptr, nullptr);
            n.kind = NodeKind::Const;
            n.const_value = v;
        }
        return true;
    }

    // Set when a member path is bound. It stays false for filters on literals and metadata alone,
    // which can then be evaluated without decoding a sample.
    bool reads_sample = false;

private:
    bool operand(Operand &o, Failure &f)
    {
        switch (o.kind) {
        case OperandKind::Param: {
            const int idx = o.param;
            if (idx < 0 || (size_t)idx >= params_.size()) {
                f = {o.pos, idx, fmt("parameter %%%d at position %d is not given", idx, o.pos)};
                return false;
            }
            // The assignment overwrites the whole operand, so the position in the expression is
            // saved and put back. The index is kept in from_param so that errors can name the
            // parameter. Every use gets its own copy, which lets the same %n serve as an
            // enumerator in one predicate and as a string in another.
            const int pos = o.pos;
            o = params_[(size_t)idx];
            o.pos = pos;
            o.from_param = idx;
            return literal_class(o, f);
        }
        case OperandKind::Literal: return literal_class(o, f);
        case OperandKind::Meta:
            o.vclass = (o.meta == MetaKind::SnHigh || o.meta == MetaKind::SnLow) ? ValueClass::Number : ValueClass::Guid;
            return true;
        case OperandKind::Field: return field(o, f);
        }
        return false;
    }

    bool literal_class(Operand &o, Failure &)
    {
        switch (o.lit.kind) {
        case ValueKind::Int: case ValueKind::UInt: case ValueKind::Float:
            o.vclass = o.boolean ? ValueClass::Boolean : ValueClass::Number;
            break;
        case ValueKind::String: o.vclass = ValueClass::String; break;
        case ValueKind::Guid: o.vclass = ValueClass::Guid; break;
        default: o.vclass = ValueClass::None; break;
        }
        return true;
    }

    // Follows the path through the type and writes one compiled step per name, sequence index or
    // complete set of array indices. After each step t is the type reached so far, with aliases
    // removed.
    bool field(Operand &o, Failure &f)
    {
        if (type_ == nullptr) {
            o.vclass = ValueClass::Unknown;
            return true;
        }
        CompiledField &cf = o.cfield;
        const DDS_TypeCode *t = resolve(type_);
        size_t i = 0;
        while (i < o.path.size()) {
            const PathStep &s = o.path[i];
            const DDS_TCKind k = kind_of(t);
            if (s.index < 0) {
                if (k != DDS_TK_STRUCT && k != DDS_TK_VALUE && k != DDS_TK_UNION) {
                    f = {s.pos, -1, fmt("'%.60s' at position %d: not a member of a structure or union", s.name.c_str(), s.pos)};
                    return false;
                }
                int id = 0;
                const DDS_TypeCodeMember *m = nullptr;
                if (!find_member(t, s.name, id, m) || m->type == nullptr) {
                    f = {s.pos, -1, fmt("no member '%.60s' in %.60s at position %d", s.name.c_str(), t->name ? t->name : "the type", s.pos)};
                    return false;
                }
                CompiledStep cs;
                cs.id = id;
                // A union holds just the selected branch, and members with the flag
                // DDS_TYPECODE_NONKEY_MEMBER can be missing, so both are tested for existence in
                // each sample. One such step is enough to make the whole path possibly absent.
                cs.check_exists = k == DDS_TK_UNION || (k != DDS_TK_UNION && m->flags == DDS_TYPECODE_NONKEY_MEMBER);
                if (cs.check_exists) {
                    cf.can_be_absent = true;
                }
                cf.steps.push_back(cs);
                t = resolve(m->type);
                i++;
                continue;
            }
            if (k == DDS_TK_SEQUENCE) {
                CompiledStep cs;
                // The length of a sequence is known only per sample, so the index is accepted here
                // and checked by fetch(). The index is zero-based and the id one-based: items[3]
                // becomes id 4 and is absent in a sequence of three elements.
                cs.id = s.index + 1;
                cs.seq_bound = true;
                cf.can_be_absent = true;
                cf.steps.push_back(cs);
                t = resolve(t->content_type);
                i++;
                continue;
            }
            if (k == DDS_TK_ARRAY) {
                // One index per dimension, combined into the flat element position.
                uint64_t flat = 0;
                // Every dimension needs an index, and each is checked against its bound here since
                // array sizes are fixed by the type. The last dimension varies fastest: for an
                // array [2][3], a[1][2] gives (0*2+1)*3+2 = 5, so the id is 6.
                for (DDS_Long d = 0; d < t->dimension_count; d++) {
                    if (i >= o.path.size() || o.path[i].index < 0) {
                        f = {s.pos, -1, fmt("array at position %d needs %d indices", s.pos, (int)t->dimension_count)};
                        return false;
                    }
                    const uint32_t dim = t->dimensions[d];
                    if ((uint32_t)o.path[i].index >= dim) {
                        f = {o.path[i].pos, -1, fmt("index %d outside the array bound %u at position %d",
                                                    o.path[i].index, dim, o.path[i].pos)};
                        return false;
                    }
                    flat = flat * dim + (uint32_t)o.path[i].index;
                    i++;
                }
                CompiledStep cs;
                cs.id = (int)(flat + 1);
                cf.steps.push_back(cs);
                t = resolve(t->content_type);
                continue;
            }
            f = {s.pos, -1, fmt("index at position %d on a member that is not a sequence or array", s.pos)};
            return false;
        }
        // Saved for evaluation, where the leaf kind selects the getter. The leaf type is needed by
        // coerce() to look up enumerator names.
        cf.leaf = kind_of(t);
        cf.leaf_tc = t;
        o.vclass = class_of_kind(cf.leaf);
        if (o.vclass == ValueClass::None) {
            f = {o.pos, -1, fmt("member at position %d is not a primitive, enumeration or string", o.pos)};
            return false;
        }
        reads_sample = true;
        return true;
    }

    // Converts literal `lit` to the class of `field` when they differ in a way the language allows.
    bool coerce(Operand &field, Operand &lit, Failure &f)
    {
        const ValueClass fc = field.vclass;
        const char *what = lit.from_param >= 0 ? "parameter" : "value";
        // For a parameter the failure carries its index and the position -1, because the wrong
        // value is in the parameter list and not in the expression. Returning false lets callers
        // fail with a single return.
        auto fail = [&](const char *why) {
            f = {lit.from_param >= 0 ? -1 : lit.pos, lit.from_param,
                 lit.from_param >= 0 ? fmt("parameter %%%d: %s", lit.from_param, why)
                                     : fmt("%s at position %d: %s", what, lit.pos, why)};
            return false;
        };
        switch (fc) {
        // Enumerations are compared as integers. An integer literal is used as the ordinal
        // directly, and a string, whether quoted, bare or from a parameter, is looked up by its
        // exact name and replaced by the ordinal. With RED = 2, "color = 'RED'" is evaluated as a
        // comparison with 2.
        case ValueClass::Enum: {
            if (lit.vclass == ValueClass::Number && lit.lit.kind == ValueKind::Int) {
                lit.vclass = ValueClass::Enum;
                return true;
            }
            if (lit.vclass == ValueClass::String) {
                ex_ = DDS_NO_EXCEPTION_CODE;
                const DDS_TypeCode *et = field.cfield.leaf_tc;
                for (DDS_Long i = 0; i < et->member_count; i++) {
                    if (et->members[i].name != nullptr && lit.lit.owned == et->members[i].name) {
                        lit.lit.kind = ValueKind::Int;
                        lit.lit.i = et->members[i].ordinal;
                        lit.vclass = ValueClass::Enum;
                        return true;
                    }
                }
                return fail("not an enumerator of the member's enumeration");
            }
            return fail("an enumerator is expected");
        }
        // The integers 0 and 1 are accepted as truth values. Anything else is refused at compile
        // time instead of giving a comparison that could not be true.
        case ValueClass::Boolean:
            if (lit.vclass == ValueClass::Boolean ||
                (lit.vclass == ValueClass::Number && lit.lit.kind == ValueKind::Int && (lit.lit.i == 0 || lit.lit.i == 1))) {
                lit.vclass = ValueClass::Boolean;
                return true;
            }
            return fail("TRUE or FALSE is expected");
        // TRUE and FALSE can be compared with numeric members because they are already stored as 1
        // and 0; just the class changes.
        case ValueClass::Number:
            if (lit.vclass == ValueClass::Number || lit.vclass == ValueClass::Boolean) {
                lit.vclass = ValueClass::Number;
                return true;
            }
            return fail("a number is expected");
        case ValueClass::String:
            // An unquoted word in the expression that is not a member is reported as a missing
            // member, since a forgotten quote and a mistyped name look the same. The same word as
            // a parameter value is accepted as text.
            if (lit.vclass == ValueClass::String && lit.ident && lit.from_param < 0) {
                f = {lit.pos, -1, fmt("no member '%.60s' in the type at position %d", lit.lit.owned.c_str(), lit.pos)};
                return false;
            }
            if (lit.vclass == ValueClass::String) {
                return true;
            }
            return fail("a string is expected");
        case ValueClass::Guid:
            if (lit.vclass == ValueClass::Guid) {
                return true;
            }
            return fail("a GUID &hex(...) is expected");
        default: return true;
        }
    }

    bool unify(Operand &a, Operand &b, Failure &f)
    {
        // A bare name that is not a member may be an enumerator (it parsed as a field).
        if (type_ != nullptr) {
            if (a.kind != OperandKind::Literal && b.kind != OperandKind::Literal) {
                if (!compatible(a.vclass, b.vclass)) {
                    f = {b.pos, -1, fmt("values of different kinds compared at position %d", b.pos)};
                    return false;
                }
                return true;
            }
            // coerce() expects the operand that is not a literal first, so the arguments are
            // swapped when the literal is on the left, as in "5 < x".
            if (a.kind != OperandKind::Literal) {
                return coerce(a, b, f);
            }
            if (b.kind != OperandKind::Literal) {
                return coerce(b, a, f);
            }
            // two literals
            if (!compatible(a.vclass, b.vclass)) {
                f = {b.pos, -1, fmt("values of different kinds compared at position %d", b.pos)};
                return false;
            }
        }
        return true;
    }

    // Numbers and booleans mix, because both are stored as integers or floats. An enumeration is
    // compatible only with another enumeration here; integer literals compared with an enumeration
    // member are handled by coerce() instead.
    static bool compatible(ValueClass x, ValueClass y)
    {
        auto num = [](ValueClass c) { return c == ValueClass::Number || c == ValueClass::Boolean || c == ValueClass::Enum; };
        if (x == ValueClass::Unknown || y == ValueClass::Unknown) {
            return true;
        }
        if (num(x) && num(y)) {
            return x == y || (x != ValueClass::Enum && y != ValueClass::Enum);
        }
        return x == y;
    }

    const DDS_TypeCode *type_;
    const std::vector<Operand> &params_;
    DDS_ExceptionCode_t ex_ = DDS_NO_EXCEPTION_CODE;
};

// A bare enumerator name parses as a one-step field path. Before compiling, turn such names
// into string literals when the type has no member of that name (the enumeration check then
// happens in coerce).
static void names_to_enumerators(Node &n, const DDS_TypeCode *type)
{
    for (auto &c : n.children) {
        names_to_enumerators(*c, type);
    }
    for (Operand *o : {&n.a, &n.b, &n.c}) {
        if (o->kind == OperandKind::Field && o->path.size() == 1 && o->path[0].index < 0) {
            const DDS_TypeCode *t = resolve(type);
            const DDS_TCKind k = kind_of(t);
            int id = 0;
            const DDS_TypeCodeMember *m = nullptr;
            if ((k == DDS_TK_STRUCT || k == DDS_TK_VALUE || k == DDS_TK_UNION) && find_member(t, o->path[0].name, id, m)) {
                // A real member takes precedence over an enumerator of the same name. The name can
                // then still be given as a quoted string to mean the enumerator.
                continue;
            }
            // Leave it a field when the other side is not a field (the error then names it).
            const bool other_field = (o != &n.a && n.a.kind == OperandKind::Field) || (o == &n.a && n.b.kind == OperandKind::Field);
            // In "color = RED" the other side is a member, so RED becomes a string for coerce() to
            // look up. In "RED = BLUE" with neither a member, RED is converted first; BLUE then
            // faces a literal, stays a field, and is reported by the compiler as an unknown
            // member.
            if (!other_field) {
                continue;
            }
            const std::string name = o->path[0].name;
            o->kind = OperandKind::Literal;
            o->lit.kind = ValueKind::String;
            o->lit.owned = name;
            o->ident = true;
            o->path.clear();
        }
    }
}

// ---- evaluation ------------------------------------------------------------------------------------
static int cmp3(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

// -2: not comparable.
static int compare_values(const Value &a, const Value &b)
{
    // The result -2 is not an ordering. Callers must test for it before they look at the sign, or
    // an absent value would count as smaller than everything.
    if (a.kind == ValueKind::Absent || b.kind == ValueKind::Absent) {
        return -2;
    }
    if (a.kind == ValueKind::String || b.kind == ValueKind::String) {
        if (a.kind != b.kind) {
            return -2;
        }
        const int c = strcmp(a.str(), b.str());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.kind == ValueKind::Guid || b.kind == ValueKind::Guid) {
        if (a.kind != b.kind) {
            return -2;
        }
        const int c = memcmp(a.guid, b.guid, 16);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // If one side is a float, both are compared as double. Integers beyond 2^53 lose their lowest
    // bits in this: 9007199254740993 compares equal to 9007199254740992.0.
    if (a.kind == ValueKind::Float || b.kind == ValueKind::Float) {
        const double x = a.kind == ValueKind::Float ? a.d : a.kind == ValueKind::Int ? (double)a.i : (double)a.u;
        const double y = b.kind == ValueKind::Float ? b.d : b.kind == ValueKind::Int ? (double)b.i : (double)b.u;
        // NaN has no order, so the comparison gives -2 and the predicate is false, even for "<>".
        if (std::isnan(x) || std::isnan(y)) {
            return -2;
        }
        return cmp3(x, y);
    }
    if (a.kind == ValueKind::Int && b.kind == ValueKind::Int) {
        return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    }
    if (a.kind == ValueKind::UInt && b.kind == ValueKind::UInt) {
        return a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
    }
    // Signed and unsigned values are compared without converting the negative one. As uint64_t, -1
    // would become 18446744073709551615 and be larger than 5, so the sign is tested first.
    if (a.kind == ValueKind::Int) { // b UInt
        if (a.i < 0) {
            return -1;
        }
        const uint64_t x = (uint64_t)a.i;
        return x < b.u ? -1 : x > b.u ? 1 : 0;
    }
    if (b.i < 0) { // a UInt, b Int
        return 1;
    }
    const uint64_t y = (uint64_t)b.i;
    return a.u < y ? -1 : a.u > y ? 1 : 0;
}

// SQL LIKE: % any run (possibly empty), _ exactly one character. Iterative with one backtrack
// point: linear in practice, O(n*m) at worst.
bool like_match(const char *pat, const char *s)
{
    // These remember the pattern just after the last '%' and the place in the text where its run
    // currently ends. Only the last '%' has to be retried: giving the earlier ones the shortest
    // possible run leaves the most text for the rest of the pattern.
    const char *star_p = nullptr;
    const char *star_s = nullptr;
    while (*s != '\0') {
        if (*pat == '%') {
            while (*pat == '%') {
                pat++;
            }
            // A '%' at the end of the pattern matches whatever is left, so the rest of the text
            // need not be read.
            if (*pat == '\0') {
                return true;
            }
            star_p = pat;
            star_s = s;
            continue;
        }
        // Works on bytes, so a character that takes two bytes in UTF-8 needs two underscores. '%'
        // is tested before this line and has no escape, so it cannot be matched literally.
        if (*pat == '_' || *pat == *s) {
            pat++;
            s++;
            continue;
        }
        // On a mismatch the run of the last '%' grows by one and matching resumes behind it. For
        // "a%c" against "abcc" the run is first empty, then "b", which fails at the trailing c,
        // and then "bc", which succeeds.
        if (star_p != nullptr) {
            pat = star_p;
            s = ++star_s;
            continue;
        }
        return false;
    }
    // The text is used up, so what remains of the pattern must be able to match nothing. "abc"
    // therefore matches "abc%" but not "abc_".
    while (*pat == '%') {
        pat++;
    }
    return *pat == '\0';
}

// One shell pattern (*, ?, [set], [!set], backslash escapes) against a whole string, iterative.
static bool class_match(const char *&p, const char *end, char c)
{
    // p points after '['
    bool neg = false;
    if (p < end && (*p == '!' || *p == '^')) {
        neg = true;
        p++;
    }
    bool hit = false;
    bool first = true;
    // A ']' directly after the opening, or after the negation sign, is an ordinary character, so
    // []a] matches ']' or 'a'. The loop goes on after a hit because p must end up behind the set
    // for the caller to continue.
    while (p < end && (*p != ']' || first)) {
        first = false;
        char lo = *p;
        if (lo == '\\' && p + 1 < end) {
            lo = *++p;
        }
        p++;
        char hi = lo;
        // A '-' forms a range only with a character other than ']' after it. [a-c] covers a to c,
        // while in [a-] the '-' stands for itself.
        if (p + 1 < end && *p == '-' && p[1] != ']') {
            hi = p[1];
            if (hi == '\\' && p + 2 < end) {
                hi = p[2];
                p++;
            }
            p += 2;
        }
        // Compared as unsigned so that bytes above 127 sort after ASCII whether or not char is
        // signed on the platform.
        if ((unsigned char)c >= (unsigned char)lo && (unsigned char)c <= (unsigned char)hi) {
            hit = true;
        }
    }
    // If the closing bracket is missing, the rest of the pattern has been taken as the set and p
    // stays at the end.
    if (p < end) {
        p++; // ']'
    }
    return hit != neg;
}

static bool glob_one(const char *pat, const char *pend, const char *s)
{
    // The same single backtrack point as in like_match(). The pattern is passed as a range because
    // the elements of a MATCH list lie inside a longer string and have no terminator of their own.
    const char *star_p = nullptr;
    const char *star_s = nullptr;
    const char *p = pat;
    while (*s != '\0') {
        if (p < pend && *p == '*') {
            while (p < pend && *p == '*') {
                p++;
            }
            if (p == pend) {
                return true;
            }
            star_p = p;
            star_s = s;
            continue;
        }
        bool ok = false;
        // The next pattern position is kept apart from p and taken over only if the character
        // matched. With the pattern used up, ok stays false and the code falls back to the last
        // '*'.
        const char *np = p;
        if (p < pend) {
            if (*p == '?') {
                ok = true;
                np = p + 1;
            } else if (*p == '[') {
                np = p + 1;
                // Consumes the complete set in one call and moves np behind it, so a set counts as
                // one pattern character.
                ok = class_match(np, pend, *s);
            } else if (*p == '\\' && p + 1 < pend) {
                ok = p[1] == *s;
                np = p + 2;
            } else {
                ok = *p == *s;
                np = p + 1;
            }
        }
        if (ok) {
            p = np;
            s++;
            continue;
        }
        if (star_p != nullptr) {
            p = star_p;
            s = ++star_s;
            continue;
        }
        return false;
    }
    while (p < pend && *p == '*') {
        p++;
    }
    return p == pend;
}

// MATCH: the string matches at least one element of a comma-separated pattern list.
bool match_list(const char *patterns, const char *s)
{
    const char *b = patterns;
    for (;;) {
        const char *e = b;
        // A backslash and the character after it are skipped together, so "\," stays in the
        // element and glob_one() then reads it as a literal comma. Brackets give no such
        // protection: a comma inside a set also ends the element.
        while (*e != '\0' && *e != ',') {
            if (*e == '\\' && e[1] != '\0') {
                e++;
            }
            e++;
        }
        // trim blanks around the element
        const char *pb = b;
        const char *pe = e;
        // Blanks next to the commas are layout, so "ab*, x?" holds the patterns "ab*" and "x?",
        // and the text "xy" matches the second.
        while (pb < pe && (*pb == ' ' || *pb == '\t')) {
            pb++;
        }
        while (pe > pb && (pe[-1] == ' ' || pe[-1] == '\t')) {
            pe--;
        }
        if (glob_one(pb, pe, s)) {
            return true;
        }
        if (*e == '\0') {
            return false;
        }
        b = e + 1;
    }
}

// Encodes each unit on its own as one to three bytes and stops at the zero unit, so the input must
// be terminated. For 0xE9 the second branch gives 0xC3 (0xC0|3) and 0xA9 (0x80|0x29). The output
// is cleared first because the value may be reused.
static void utf16_to_utf8(const DDS_Wchar *w, std::string &out)
{
    out.clear();
    for (size_t i = 0; w[i] != 0 && i < 1u << 20; i++) {
        uint32_t c = w[i];
        if (c < 0x80) {
            out.push_back((char)c);
        } else if (c < 0x800) {
            out.push_back((char)(0xC0 | (c >> 6)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        } else {
            out.push_back((char)(0xE0 | (c >> 12)));
            out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (c & 0x3F)));
        }
    }
}

// Reads the leaf of a compiled path from dynamic data.
static void fetch(const CompiledField &cf, const DDS_DynamicData *root, Value &out)
{
    // Absent is the starting point, so the early return below leaves a defined result. A missing
    // sample is thus treated like a missing member.
    out.kind = ValueKind::Absent;
    if (root == nullptr || cf.steps.empty()) {
        return;
    }
    constexpr size_t kMax = 66;
    DDS_DynamicData bound[kMax];
    size_t nb = 0;
    // Binding takes the parent as a non-const object, so the const is cast away. Every successful
    // bind is undone at the end of the function, on failure paths too.
    DDS_DynamicData *cur = const_cast<DDS_DynamicData *>(root);
    const size_t last = cf.steps.size() - 1;
    bool ok = true;
    // Steps before the last one open nested objects; the last one is read from the innermost
    // object by a getter. A path such as a.b[2] binds a and b and then reads the element with id
    // 3.
    for (size_t i = 0; i < last && i < kMax; i++) {
        const CompiledStep &s = cf.steps[i];
        if (s.check_exists && !DDS_DynamicData_member_exists(cur, nullptr, s.id)) {
            ok = false;
            break;
        }
        // Ids are one-based, so an id equal to the count is the last element. A larger one lies
        // past the end of this sample's sequence, which is an absent value and not an error.
        if (s.seq_bound && (DDS_UnsignedLong)s.id > DDS_DynamicData_get_member_count(cur)) {
            ok = false;
            break;
        }
        // The array elements are plain stack memory, so each is zeroed before it is handed to the
        // bind call.
        memset(&bound[nb], 0, sizeof bound[nb]);
        if (DDS_DynamicData_bind_complex_member(cur, &bound[nb], nullptr, s.id) != DDS_RETCODE_OK) {
            ok = false;
            break;
        }
        cur = &bound[nb++];
    }
    if (ok) {
        // The last step gets the same existence and length tests as the others, since the leaf
        // itself can be a union branch or a sequence element.
        const CompiledStep &s = cf.steps[last];
        if (s.check_exists && !DDS_DynamicData_member_exists(cur, nullptr, s.id)) {
            ok = false;
        } else if (s.seq_bound && (DDS_UnsignedLong)s.id > DDS_DynamicData_get_member_count(cur)) {
            ok = false;
        }
        if (ok) {
            DDS_ReturnCode_t rc = DDS_RETCODE_ERROR;
            const DDS_Long id = s.id;
            // Getters are called with a null name, so the member is found by its id. Signed kinds
            // are stored as Int and unsigned ones as UInt, and compare_values() handles a mix of
            // the two.
            switch (cf.leaf) {
            case DDS_TK_SHORT: { DDS_Short v; rc = DDS_DynamicData_get_short(cur, &v, nullptr, id); out.set_int(v); break; }
            // An enumeration is read as its ordinal, the form into which coerce() has brought the
            // literal.
            case DDS_TK_LONG: case DDS_TK_ENUM: { DDS_Long v; rc = DDS_DynamicData_get_long(cur, &v, nullptr, id); out.set_int(v); break; }
            case DDS_TK_LONGLONG: { DDS_LongLong v; rc = DDS_DynamicData_get_longlong(cur, &v, nullptr, id); out.set_int(v); break; }
            case DDS_TK_INT8: { DDS_Int8 v; rc = DDS_DynamicData_get_int8(cur, &v, nullptr, id); out.set_int(v); break; }
            case DDS_TK_USHORT: { DDS_UnsignedShort v; rc = DDS_DynamicData_get_ushort(cur, &v, nullptr, id); out.set_uint(v); break; }
            case DDS_TK_ULONG: { DDS_UnsignedLong v; rc = DDS_DynamicData_get_ulong(cur, &v, nullptr, id); out.set_uint(v); break; }
            case DDS_TK_ULONGLONG: { DDS_UnsignedLongLong v; rc = DDS_DynamicData_get_ulonglong(cur, &v, nullptr, id); out.set_uint(v); break; }
            case DDS_TK_OCTET: { DDS_Octet v; rc = DDS_DynamicData_get_octet(cur, &v, nullptr, id); out.set_uint(v); break; }
            case DDS_TK_UINT8: { DDS_UInt8 v; rc = DDS_DynamicData_get_uint8(cur, &v, nullptr, id); out.set_uint(v); break; }
            case DDS_TK_BOOLEAN: { DDS_Boolean v; rc = DDS_DynamicData_get_boolean(cur, &v, nullptr, id); out.set_int(v ? 1 : 0); break; }
            case DDS_TK_FLOAT: { DDS_Float v; rc = DDS_DynamicData_get_float(cur, &v, nullptr, id); out.set_double(v); break; }
            case DDS_TK_DOUBLE: { DDS_Double v; rc = DDS_DynamicData_get_double(cur, &v, nullptr, id); out.set_double(v); break; }
            case DDS_TK_LONGDOUBLE: {
                DDS_LongDouble v;
                rc = DDS_DynamicData_get_longdouble(cur, &v, nullptr, id);
                double d = 0;
                memcpy(&d, &v, sizeof d < sizeof v ? sizeof d : sizeof v);
                out.set_double(d);
                break;
            }
            case DDS_TK_CHAR: {
                DDS_Char v;
                rc = DDS_DynamicData_get_char(cur, &v, nullptr, id);
                // The text is built in owned, and ref is cleared because the value may still hold
                // a pointer from an earlier use.
                out.kind = ValueKind::String;
                out.owned.assign(1, v);
                out.ref = nullptr;
                break;
            }
            case DDS_TK_WCHAR: {
                DDS_Wchar v[2] = {0, 0};
                rc = DDS_DynamicData_get_wchar(cur, &v[0], nullptr, id);
                out.kind = ValueKind::String;
                utf16_to_utf8(v, out.owned);
                out.ref = nullptr;
                break;
            }
            case DDS_TK_STRING: {
                const char *v = nullptr;
                rc = DDS_DynamicData_get_string_reference(cur, &v, nullptr, id);
                out.kind = ValueKind::String;
                // The pointer is stored without copying the text, so the value must be used before
                // the sample is changed or freed.
                out.ref = v != nullptr ? v : "";
                break;
            }
            case DDS_TK_WSTRING: {
                DDS_Wchar *v = nullptr;
                DDS_UnsignedLong size = 0;
                rc = DDS_DynamicData_get_wstring(cur, &v, &size, nullptr, id);
                out.kind = ValueKind::String;
                out.ref = nullptr;
                if (rc == DDS_RETCODE_OK && v != nullptr) {
                    utf16_to_utf8(v, out.owned);
                } else {
                    out.owned.clear();
                }
                // The text has already been converted into owned, so the buffer from the getter
                // can be released whether or not the call succeeded.
                free(v);
                break;
            }
            default: break;
            }
            // A failed read overrides whatever the case above stored, so callers see an absent
            // value and not leftover data.
            if (rc != DDS_RETCODE_OK) {
                out.kind = ValueKind::Absent;
            }
        }
    }
    // Nested objects are released innermost first, each from the parent it was bound to; the
    // parent of the first is the sample itself. This runs on every path after the first bind, and
    // an early return in between would leave the sample with a member still bound.
    while (nb > 0) {
        nb--;
        DDS_DynamicData *parent = nb == 0 ? const_cast<DDS_DynamicData *>(root) : &bound[nb - 1];
        DDS_DynamicData_unbind_complex_member(parent, &bound[nb]);
    }
    if (!ok) {
        out.kind = ValueKind::Absent;
    }
}

static void operand_value(const Operand &o, const DDS_DynamicData *sample, const DDS_SqlFilterSampleMeta *meta,
                          Value &out)
{
    switch (o.kind) {
    // The value is copied field by field, but a string is passed as a pointer into the node. This
    // avoids an allocation per evaluation and is valid as long as the filter exists.
    case OperandKind::Literal:
    case OperandKind::Param:
        out.kind = o.lit.kind;
        out.i = o.lit.i;
        out.u = o.lit.u;
        out.d = o.lit.d;
        out.ref = o.lit.kind == ValueKind::String ? o.lit.owned.c_str() : nullptr;
        memcpy(out.guid, o.lit.guid, 16);
        return;
    case OperandKind::Meta: {
        // Stands in when the caller has no metadata. Its sequence number is the unknown one, so
        // predicates on the sequence number are false and not compared with an invented number.
        static const DDS_SqlFilterSampleMeta unknown = {
            {{0}}, {{0}}, {{{0}}, {-1, 0xFFFFFFFFu}}};
        const DDS_SqlFilterSampleMeta *m = meta != nullptr ? meta : &unknown;
        // Both halves must have these values together. A high part of -1 or a low part of
        // 0xFFFFFFFF alone is still an ordinary number.
        const bool sn_unknown = m->identity.sequence_number.high == -1 && m->identity.sequence_number.low == 0xFFFFFFFFu;
        switch (o.meta) {
        case MetaKind::SendingGuid: out.kind = ValueKind::Guid; memcpy(out.guid, m->sending_writer_guid.value, 16); return;
        case MetaKind::RelatedSourceGuid: out.kind = ValueKind::Guid; memcpy(out.guid, m->related_source_guid.value, 16); return;
        case MetaKind::IdentityGuid: out.kind = ValueKind::Guid; memcpy(out.guid, m->identity.writer_guid.value, 16); return;
        case MetaKind::SnHigh:
            if (sn_unknown) { out.kind = ValueKind::Absent; return; }
            out.set_int(m->identity.sequence_number.high);
            return;
        case MetaKind::SnLow:
            if (sn_unknown) { out.kind = ValueKind::Absent; return; }
            out.set_uint(m->identity.sequence_number.low);
            return;
        default: out.kind = ValueKind::Absent; return;
        }
    }
    case OperandKind::Field: fetch(o.cfield, sample, out); return;
    }
}

// Evaluates one comparison. A missing or incomparable operand makes it false before negate is
// applied: with x absent, "x NOT LIKE 'a%'" is false, whereas "NOT x LIKE 'a%'" is true, because
// there the false result is inverted by the Not node.
bool evaluate_predicate(const Node &n, const DDS_DynamicData *sample, const DDS_SqlFilterSampleMeta *meta)
{
    Value a;
    Value b;
    operand_value(n.a, sample, meta, a);
    operand_value(n.b, sample, meta, b);
    bool r = false;
    switch (n.kind) {
    case NodeKind::Compare: {
        const int c = compare_values(a, b);
        if (c == -2) {
            return false; // absent or incomparable: the predicate is false
        }
        switch (n.op) {
        case CmpOp::Eq: r = c == 0; break;
        case CmpOp::Ne: r = c != 0; break;
        case CmpOp::Lt: r = c < 0; break;
        case CmpOp::Le: r = c <= 0; break;
        case CmpOp::Gt: r = c > 0; break;
        case CmpOp::Ge: r = c >= 0; break;
        }
        return r;
    }
    case NodeKind::Between: {
        Value c;
        operand_value(n.c, sample, meta, c);
        const int lo = compare_values(a, b);
        const int hi = compare_values(a, c);
        if (lo == -2 || hi == -2) {
            return false;
        }
        // Both bounds are included: 5 BETWEEN 5 AND 9 has lo = 0 and hi = -1 and is true. The
        // bounds are not swapped when given in the wrong order, so BETWEEN 9 AND 5 matches
        // nothing.
        r = lo >= 0 && hi <= 0;
        return n.negate ? !r : r;
    }
    case NodeKind::Like:
    case NodeKind::Match:
        if (a.kind != ValueKind::String || b.kind != ValueKind::String) {
            return false;
        }
        // The right operand is the pattern and the left one the text, while both matching
        // functions take the pattern first.
        r = n.kind == NodeKind::Like ? like_match(b.str(), a.str()) : match_list(b.str(), a.str());
        return n.negate ? !r : r;
    default: return false;
    }
}

// Walks the compiled tree with plain true and false; there is no third state for null. AND and OR
// stop at the first child that decides the result, so later members are not read. The recursion is
// bounded by the depth limit of the parser.
bool evaluate_node(const Node &n, const DDS_DynamicData *sample, const DDS_SqlFilterSampleMeta *meta)
{
    switch (n.kind) {
    case NodeKind::And:
        for (const auto &c : n.children) {
            if (!evaluate_node(*c, sample, meta)) {
                return false;
            }
        }
        return true;
    case NodeKind::Or:
        for (const auto &c : n.children) {
            if (evaluate_node(*c, sample, meta)) {
                return true;
            }
        }
        return false;
    case NodeKind::Not: return !evaluate_node(*n.children[0], sample, meta);
    case NodeKind::Const: return n.const_value;
    case NodeKind::IsNull: {
        Value v;
        fetch(n.a.cfield, sample, v);
        return v.kind == ValueKind::Absent;
    }
    default: return evaluate_predicate(n, sample, meta);
    }
}

} // namespace sql
} // namespace veskc

// ---- the C API ------------------------------------------------------------------------------------
using namespace veskc::sql;

// Once compiled, the expression, type and tree are only read during evaluation. The one part that
// changes is the pool, which is why it is mutable and has its own mutex.
struct DDS_SqlFilter {
    std::string expression;
    const DDS_TypeCode *type = nullptr; // retained
    std::unique_ptr<Node> root;         // null: all-pass
    bool reads_sample = false;
    // Dynamic data objects to decode serialized samples into, reused.
    mutable std::mutex pool_mutex;
    // Objects in the list are idle. One that is in use has been taken out and belongs to the call
    // that took it.
    mutable std::vector<DDS_DynamicData *> pool;
    ~DDS_SqlFilter()
    {
        // The pooled objects were created from the type, so they go first and the reference to the
        // type is released after them.
        for (auto *d : pool) {
            DDS_DynamicData_delete(d);
        }
        if (type != nullptr) {
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), const_cast<DDS_TypeCode *>(type), nullptr);
        }
    }
};

DDS_SqlFilter *veskc::sql::compile_with_limits(const DDS_TypeCode *type, const char *expression,
                                               const DDS_StringSeq *parameters, DDS_SqlFilterError *error,
                                               const CompileLimits &limits)
{
    Failure f{0, -1, ""};
    // Cleared up front, so that after a successful compile the caller finds -1, -1 and an empty
    // message and not the remains of an earlier failure.
    if (error != nullptr) {
        error->position = -1;
        error->parameter_index = -1;
        error->message[0] = '\0';
    }
    // Later steps look at the kind and the members, which an alias does not have itself, so the
    // resolved type is used from here on. It is also the one that is kept in the filter.
    const DDS_TypeCode *rt = type != nullptr ? DDS_TypeCode_resolve_alias(type) : nullptr;
    if (rt == nullptr) {
        set_error(error, {-1, -1, "no type to compile the filter for"});
        VESKC_FAIL("compile filter: no type");
        return nullptr;
    }
    const DDS_TCKind k = (DDS_TCKind)(rt->kind & DDS_TK_KIND_MASK);
    if (k != DDS_TK_STRUCT && k != DDS_TK_VALUE && k != DDS_TK_UNION) {
        set_error(error, {-1, -1, "filters apply to structures, value types and unions"});
        VESKC_FAIL("compile filter: type %s is not an aggregate", rt->name ? rt->name : "?");
        return nullptr;
    }
    const DDS_Long nparams = parameters != nullptr ? DDS_StringSeq_get_length(parameters) : 0;
    // Matches the two-digit limit of the lexer: the indices %0 to %99 can address a hundred
    // parameters and no more.
    if (nparams > DDS_SQLFILTER_MAX_PARAMETERS) {
        set_error(error, {-1, DDS_SQLFILTER_MAX_PARAMETERS, "more than 100 parameters"});
        VESKC_FAIL("compile filter: %d parameters, at most %d", (int)nparams, DDS_SQLFILTER_MAX_PARAMETERS);
        return nullptr;
    }
    std::vector<Operand> params((size_t)nparams);
    for (DDS_Long i = 0; i < nparams; i++) {
        const char *const *pp = DDS_StringSeq_get_reference(const_cast<DDS_StringSeq *>(parameters), i);
        // A null entry is treated as empty text, because parse_parameter() needs a real string.
        const char *p = pp != nullptr ? *pp : nullptr;
        parse_parameter(p != nullptr ? p : "", params[(size_t)i]);
    }
    // Held by a unique_ptr so that the early returns below free it. Its type is still null at that
    // point, and the destructor then has no reference to release.
    auto filter = std::make_unique<DDS_SqlFilter>();
    // A null expression becomes an empty one and gives a filter that passes every sample. The text
    // is copied first and parsed from the copy.
    filter->expression = expression != nullptr ? expression : "";
    if (!parse_text(filter->expression.c_str(), (int)nparams, filter->root, nullptr, f, limits)) {
        set_error(error, f);
        VESKC_FAIL("filter expression refused: %s", f.message.c_str());
        return nullptr;
    }
    if (filter->root != nullptr) {
        // Has to run before the compiler, which would report a bare enumerator as an unknown
        // member.
        names_to_enumerators(*filter->root, rt);
        Compiler c(rt, params);
        if (!c.node(*filter->root, f)) {
            set_error(error, f);
            VESKC_FAIL("filter expression refused: %s", f.message.c_str());
            return nullptr;
        }
        filter->reads_sample = c.reads_sample;
    }
    // Taken last, so that failure paths have nothing to give back. The reference is needed because
    // compiled fields keep pointers into the type code.
    filter->type = DDS_TypeCode_retain(const_cast<DDS_TypeCode *>(rt));
    return filter.release();
}

extern "C" {

DDS_Boolean DDS_SqlFilter_check_expression(const char *expression, DDS_Long parameter_count, DDS_SqlFilterError *error)
{
    std::unique_ptr<Node> root;
    Failure f{0, -1, ""};
    // Checks the syntax and the parameter indices without a type, so unknown members and
    // mismatched kinds are not found here but in the compile call. A negative count turns off the
    // index check.
    if (!parse_text(expression, parameter_count < 0 ? -1 : (int)parameter_count, root, nullptr, f)) {
        set_error(error, f);
        return DDS_BOOLEAN_FALSE;
    }
    // An empty expression is refused here, although compiling one succeeds and gives a filter that
    // passes everything.
    if (root == nullptr) {
        set_error(error, {0, -1, "empty expression"});
        return DDS_BOOLEAN_FALSE;
    }
    if (error != nullptr) {
        error->position = -1;
        error->parameter_index = -1;
        error->message[0] = '\0';
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Long DDS_SqlFilter_get_max_parameter_index(const char *expression)
{
    std::unique_ptr<Node> root;
    Failure f{0, -1, ""};
    int max_param = -1;
    // For "x > %0 AND y < %3" the result is 3. The value -1 means either that no parameter is used
    // or that the text does not parse, and a caller who must tell them apart has to check the
    // expression separately.
    if (!parse_text(expression, -1, root, &max_param, f)) {
        return -1;
    }
    return max_param;
}

DDS_SqlFilter *DDS_SqlFilter_compile(const DDS_TypeCode *type, const char *expression, const DDS_StringSeq *parameters,
                                     DDS_SqlFilterError *error)
{
    return veskc::sql::compile_with_limits(type, expression, parameters, error, veskc::sql::CompileLimits{});
}

void DDS_SqlFilter_delete(DDS_SqlFilter *filter) { delete filter; }

const char *DDS_SqlFilter_get_expression(const DDS_SqlFilter *filter)
{
    // The string belongs to the filter and is valid until the filter is deleted.
    return filter != nullptr ? filter->expression.c_str() : nullptr;
}

// This is the type after alias resolution, so it can differ from the pointer given to compile. No
// reference is added for the caller.
const DDS_TypeCode *DDS_SqlFilter_get_type(const DDS_SqlFilter *filter) { return filter ? filter->type : nullptr; }

// False means that the filter can be decided from metadata and constants, so a caller need not
// provide a sample.
DDS_Boolean DDS_SqlFilter_reads_sample(const DDS_SqlFilter *filter) { return filter && filter->reads_sample; }

DDS_Boolean DDS_SqlFilter_evaluate(const DDS_SqlFilter *filter, const DDS_DynamicData *sample,
                                   const DDS_SqlFilterSampleMeta *meta)
{
    if (filter == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (filter->root == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // Refused before the tree is walked. Otherwise members would merely count as absent, and a
    // filter such as "NOT x = 1" would accept a sample that is not there.
    if (sample == nullptr && filter->reads_sample) {
        return DDS_BOOLEAN_FALSE;
    }
    return evaluate_node(*filter->root, sample, meta) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_SqlFilter_evaluate_serialized(const DDS_SqlFilter *filter, const DDS_Octet *bytes,
                                              DDS_UnsignedLong length, const DDS_SqlFilterSampleMeta *meta)
{
    if (filter == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (filter->root == nullptr) {
        return DDS_BOOLEAN_TRUE;
    }
    // Decoding is the expensive part and is skipped when no member is read. The bytes are not
    // looked at in this case and may be null.
    if (!filter->reads_sample) {
        return evaluate_node(*filter->root, nullptr, meta) ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    // Four bytes are the encapsulation header that starts a serialized CDR sample, so anything
    // shorter cannot hold data.
    if (bytes == nullptr || length < 4) {
        VESKC_FAIL("filter: serialized sample of %u bytes", (unsigned)length);
        return DDS_BOOLEAN_FALSE;
    }
    DDS_DynamicData *dd = nullptr;
    {
        // The lock covers just the move in or out of the pool. Decoding and evaluation happen
        // outside it on an object that this call alone holds, so several threads can use one
        // filter at the same time.
        std::lock_guard<std::mutex> g(filter->pool_mutex);
        if (!filter->pool.empty()) {
            dd = filter->pool.back();
            filter->pool.pop_back();
        }
    }
    if (dd == nullptr) {
        dd = DDS_DynamicData_new(filter->type, nullptr);
        if (dd == nullptr) {
            VESKC_FAIL("filter: no dynamic data for type %s", filter->type->name ? filter->type->name : "?");
            return DDS_BOOLEAN_FALSE;
        }
    } else {
        // A reused object still holds the previous sample. Without clearing, a member missing from
        // the new one could show its old value.
        DDS_DynamicData_clear_all_members(dd);
    }
    bool result = false;
    // A sample that does not decode is rejected whatever the expression says, as result keeps its
    // initial false.
    if (DDS_DynamicData_from_cdr_buffer(dd, reinterpret_cast<const char *>(bytes), length) == DDS_RETCODE_OK) {
        result = evaluate_node(*filter->root, dd, meta);
    } else {
        VESKC_FAIL("filter: sample of type %s does not decode", filter->type->name ? filter->type->name : "?");
    }
    {
        std::lock_guard<std::mutex> g(filter->pool_mutex);
        // The object goes back to the pool even after a failed decode, since it is cleared before
        // its next use. The limit of 16 keeps a burst of parallel calls from holding memory for
        // good; dd is set to null to mark that the pool now owns the object.
        if (filter->pool.size() < 16) {
            filter->pool.push_back(dd);
            dd = nullptr;
        }
    }
    // Reached with an object only when the pool was full. It is deleted after the lock is released
    // so that other threads do not wait for it.
    if (dd != nullptr) {
        DDS_DynamicData_delete(dd);
    }
    return result ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

} // extern "C"
