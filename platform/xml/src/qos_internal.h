// Internal helpers shared by the QoS records and the QoS-profile parser.
#pragma once

#include <type_traits>

#include "vesk/xml/qos.h"

namespace qelxml {

// Takes the address of the pointer, so the call can change which string the caller's field points
// to. The bool result lets the call stand as a term in an && chain.
bool dup_string(char **dst, const char *src);
void free_string(char **s);
// Returns void, like the other release helpers here, so it cannot be a term of
// QELXML_FOR_EACH_AND, whose terms must convert to bool.
void octets_finalize(DDS_OctetSeq &s);
bool octets_copy(DDS_OctetSeq &dst, const DDS_OctetSeq &src);
void strings_finalize(DDS_StringSeq &s);
bool strings_append(DDS_StringSeq &s, const char *value);
bool strings_copy(DDS_StringSeq &dst, const DDS_StringSeq &src);

} // namespace qelxml

// QELXML_FOR_EACH_AND(M, a, b, ...) expands to (M(a) && M(b) && ...), up to 40 arguments.
#define QELXML_FE_1(M, x) M(x)
// Each step emits M for the first argument and hands the rest to the step numbered one lower,
// because a macro is not expanded again inside its own expansion. M(x) gets no parentheses here,
// so M must expand to something that binds tighter than &&; a bare p || q would group wrongly.
#define QELXML_FE_2(M, x, ...) M(x) && QELXML_FE_1(M, __VA_ARGS__)
#define QELXML_FE_3(M, x, ...) M(x) && QELXML_FE_2(M, __VA_ARGS__)
#define QELXML_FE_4(M, x, ...) M(x) && QELXML_FE_3(M, __VA_ARGS__)
#define QELXML_FE_5(M, x, ...) M(x) && QELXML_FE_4(M, __VA_ARGS__)
#define QELXML_FE_6(M, x, ...) M(x) && QELXML_FE_5(M, __VA_ARGS__)
#define QELXML_FE_7(M, x, ...) M(x) && QELXML_FE_6(M, __VA_ARGS__)
#define QELXML_FE_8(M, x, ...) M(x) && QELXML_FE_7(M, __VA_ARGS__)
#define QELXML_FE_9(M, x, ...) M(x) && QELXML_FE_8(M, __VA_ARGS__)
#define QELXML_FE_10(M, x, ...) M(x) && QELXML_FE_9(M, __VA_ARGS__)
#define QELXML_FE_11(M, x, ...) M(x) && QELXML_FE_10(M, __VA_ARGS__)
#define QELXML_FE_12(M, x, ...) M(x) && QELXML_FE_11(M, __VA_ARGS__)
#define QELXML_FE_13(M, x, ...) M(x) && QELXML_FE_12(M, __VA_ARGS__)
#define QELXML_FE_14(M, x, ...) M(x) && QELXML_FE_13(M, __VA_ARGS__)
#define QELXML_FE_15(M, x, ...) M(x) && QELXML_FE_14(M, __VA_ARGS__)
#define QELXML_FE_16(M, x, ...) M(x) && QELXML_FE_15(M, __VA_ARGS__)
#define QELXML_FE_17(M, x, ...) M(x) && QELXML_FE_16(M, __VA_ARGS__)
#define QELXML_FE_18(M, x, ...) M(x) && QELXML_FE_17(M, __VA_ARGS__)
#define QELXML_FE_19(M, x, ...) M(x) && QELXML_FE_18(M, __VA_ARGS__)
#define QELXML_FE_20(M, x, ...) M(x) && QELXML_FE_19(M, __VA_ARGS__)
#define QELXML_FE_21(M, x, ...) M(x) && QELXML_FE_20(M, __VA_ARGS__)
#define QELXML_FE_22(M, x, ...) M(x) && QELXML_FE_21(M, __VA_ARGS__)
#define QELXML_FE_23(M, x, ...) M(x) && QELXML_FE_22(M, __VA_ARGS__)
#define QELXML_FE_24(M, x, ...) M(x) && QELXML_FE_23(M, __VA_ARGS__)
#define QELXML_FE_25(M, x, ...) M(x) && QELXML_FE_24(M, __VA_ARGS__)
#define QELXML_FE_26(M, x, ...) M(x) && QELXML_FE_25(M, __VA_ARGS__)
#define QELXML_FE_27(M, x, ...) M(x) && QELXML_FE_26(M, __VA_ARGS__)
#define QELXML_FE_28(M, x, ...) M(x) && QELXML_FE_27(M, __VA_ARGS__)
#define QELXML_FE_29(M, x, ...) M(x) && QELXML_FE_28(M, __VA_ARGS__)
#define QELXML_FE_30(M, x, ...) M(x) && QELXML_FE_29(M, __VA_ARGS__)
#define QELXML_FE_31(M, x, ...) M(x) && QELXML_FE_30(M, __VA_ARGS__)
#define QELXML_FE_32(M, x, ...) M(x) && QELXML_FE_31(M, __VA_ARGS__)
#define QELXML_FE_33(M, x, ...) M(x) && QELXML_FE_32(M, __VA_ARGS__)
#define QELXML_FE_34(M, x, ...) M(x) && QELXML_FE_33(M, __VA_ARGS__)
#define QELXML_FE_35(M, x, ...) M(x) && QELXML_FE_34(M, __VA_ARGS__)
#define QELXML_FE_36(M, x, ...) M(x) && QELXML_FE_35(M, __VA_ARGS__)
#define QELXML_FE_37(M, x, ...) M(x) && QELXML_FE_36(M, __VA_ARGS__)
#define QELXML_FE_38(M, x, ...) M(x) && QELXML_FE_37(M, __VA_ARGS__)
#define QELXML_FE_39(M, x, ...) M(x) && QELXML_FE_38(M, __VA_ARGS__)
// Top of the ladder. Raising the limit needs a new step here, one more placeholder before NAME and
// the new name at the head of the list in QELXML_FOR_EACH_AND, all together.
#define QELXML_FE_40(M, x, ...) M(x) && QELXML_FE_39(M, __VA_ARGS__)
// Yields its 41st argument, whatever the first 40 are.
#define QELXML_FE_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, NAME, ...) NAME
// The arguments push the descending list of names to the right, so the 41st position holds the
// step matching their count: with a, b, c it is the 38th name, QELXML_FE_3, giving (M(a) && M(b)
// && M(c)). Evaluation runs left to right and stops at the first false, so later terms may not
// run. The outer parentheses let ! apply to the whole chain. A comma outside parentheses, as in a
// template argument list, counts as a separator.
#define QELXML_FOR_EACH_AND(M, ...) (QELXML_FE_PICK(__VA_ARGS__, QELXML_FE_40, QELXML_FE_39, QELXML_FE_38, QELXML_FE_37, QELXML_FE_36, QELXML_FE_35, QELXML_FE_34, QELXML_FE_33, QELXML_FE_32, QELXML_FE_31, QELXML_FE_30, QELXML_FE_29, QELXML_FE_28, QELXML_FE_27, QELXML_FE_26, QELXML_FE_25, QELXML_FE_24, QELXML_FE_23, QELXML_FE_22, QELXML_FE_21, QELXML_FE_20, QELXML_FE_19, QELXML_FE_18, QELXML_FE_17, QELXML_FE_16, QELXML_FE_15, QELXML_FE_14, QELXML_FE_13, QELXML_FE_12, QELXML_FE_11, QELXML_FE_10, QELXML_FE_9, QELXML_FE_8, QELXML_FE_7, QELXML_FE_6, QELXML_FE_5, QELXML_FE_4, QELXML_FE_3, QELXML_FE_2, QELXML_FE_1)(M, __VA_ARGS__))
