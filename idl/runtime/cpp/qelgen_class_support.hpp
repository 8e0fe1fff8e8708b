// Runtime of the code that the IDL generator's class back end writes: the export macro, the
// format-flags guard of the printers, and the member-wise text form and equality of the mapped
// types (numbers, strings, arrays, sequences, optionals, enumerations and classes).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "vesk/core/log.h"
#include "vesk/cpp2/core.hpp"
#include "vesk/cpp2/type_support.hpp"
#include "vesk/types/print.h"
#include "vesk/types/typecode.h"

// Every class, printer, type-code entry point and support function of the generated code is
// visible outside the library that compiles it.
#ifndef QELGEN_CPP_API
#define QELGEN_CPP_API __attribute__((visibility("default")))
#endif

namespace qelgen {

// Restores the stream's format flags when the printer returns or an exception passes through it.
// The precision is not restored: after a float was written it stays 9.
class FormatFlagsGuard {
public:
    explicit FormatFlagsGuard(std::ios_base &stream) : stream_(stream), flags_(stream.flags()) {}
    ~FormatFlagsGuard() { stream_.flags(flags_); }
    FormatFlagsGuard(const FormatFlagsGuard &) = delete;
    FormatFlagsGuard &operator=(const FormatFlagsGuard &) = delete;

private:
    std::ios_base &stream_;
    std::ios_base::fmtflags flags_;
};

// ---- text form ----

inline void print_value(std::ostream &o, float v)
{
    o.precision(9);
    o << static_cast<double>(v);
}
inline void print_value(std::ostream &o, double v)
{
    o.precision(17);
    o << v;
}
inline void print_value(std::ostream &o, bool v) { o << (v ? 1 : 0); }
inline void print_value(std::ostream &o, char v) { o << v; }
inline void print_value(std::ostream &o, int8_t v) { o << static_cast<int>(v); }
inline void print_value(std::ostream &o, uint8_t v) { o << static_cast<unsigned>(v); }
inline void print_value(std::ostream &o, const std::string &v) { o << v; }
inline void print_value(std::ostream &o, const std::u16string &v)
{
    for (char16_t c : v) o << (c < 0x80 ? static_cast<char>(c) : '?');
}

// Declared first so that nested containers find each other.
template <typename T>
void print_value(std::ostream &o, const T &v);
template <typename T, std::size_t N>
void print_value(std::ostream &o, const std::array<T, N> &v);
template <typename T>
void print_value(std::ostream &o, const std::vector<T> &v);
template <typename T>
void print_value(std::ostream &o, const qel::core::optional<T> &v);

// An element of an array or a sequence: octets are written as the raw byte.
template <typename T>
void print_element(std::ostream &o, const T &v)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        o << static_cast<char>(v);
    } else {
        print_value(o, v);
    }
}

template <typename C>
void print_elements(std::ostream &o, const C &c)
{
    o << "{";
    bool first = true;
    for (const auto &e : c) {
        if (!first) o << ", ";
        first = false;
        print_element(o, e);
    }
    o << "}";
}

template <typename T, std::size_t N>
void print_value(std::ostream &o, const std::array<T, N> &v)
{
    print_elements(o, v);
}

template <typename T>
void print_value(std::ostream &o, const std::vector<T> &v)
{
    print_elements(o, v);
}

// A set optional writes its value, an absent one "null" (its value is never read).
template <typename T>
void print_value(std::ostream &o, const qel::core::optional<T> &v)
{
    if (const T *p = v.get_ptr()) {
        print_value(o, *p);
    } else {
        o << "null";
    }
}

// Integers as decimal numbers; enumerations and classes through their own operator<<.
template <typename T>
void print_value(std::ostream &o, const T &v)
{
    o << v;
}

// ---- equality ----

// Floats are equal unless their difference (in single precision) is greater than the
// single-precision epsilon; a difference that is not a number counts as equal.
inline bool equal_value(float a, float b) { return !(std::fabs(a - b) > 1.1920929e-7f); }
inline bool equal_value(double a, double b) { return !(std::fabs(a - b) > 2.220446049250313e-16); }

template <typename T>
bool equal_value(const T &a, const T &b);
template <typename T, std::size_t N>
bool equal_value(const std::array<T, N> &a, const std::array<T, N> &b);
template <typename T>
bool equal_value(const std::vector<T> &a, const std::vector<T> &b);
template <typename T>
bool equal_value(const qel::core::optional<T> &a, const qel::core::optional<T> &b);

template <typename T, std::size_t N>
bool equal_value(const std::array<T, N> &a, const std::array<T, N> &b)
{
    for (std::size_t i = 0; i < N; i++)
        if (!equal_value(a[i], b[i])) return false;
    return true;
}

template <typename T>
bool equal_value(const std::vector<T> &a, const std::vector<T> &b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++)
        if (!equal_value(a[i], b[i])) return false;
    return true;
}

// Both absent, or both set with equal values; the values are read only when both are set.
template <typename T>
bool equal_value(const qel::core::optional<T> &a, const qel::core::optional<T> &b)
{
    const T *x = a.get_ptr();
    const T *y = b.get_ptr();
    if (x == nullptr || y == nullptr) return x == y;
    return equal_value(*x, *y);
}

template <typename T>
bool equal_value(const T &a, const T &b)
{
    return a == b;
}

// ---- defaults ----

// Sets every element of an array (of arrays) to v.
template <typename A, typename V>
void fill_all(A &a, const V &v)
{
    if constexpr (std::is_same_v<A, V>) {
        a = v;
    } else {
        for (auto &e : a) fill_all(e, v);
    }
}

// An array (of arrays) whose every element is v: the default of arrays of enumerations whose
// first enumerator is not 0.
template <typename A, typename V>
A filled(const V &v)
{
    A a{};
    fill_all(a, v);
    return a;
}

// ---- sample printing in the middleware's style ----

// print_data of an enumeration: the description line at `indent`, then the value labelled with
// the enumeration's name one level deeper, or "NULL" there when there is no value.
template <typename E>
void print_enum_data(const E *value, const char *enum_name, const char *description, unsigned int indent)
{
    const DDS_Long level = static_cast<DDS_Long>(indent);
    if (description != nullptr) {
        QELCdrType_printIndent(level);
        QELLogParamString_printWithParams(QEL_LOG_BIT_LOCAL, 0, "%s:\n", description);
    }
    QELCdrType_printIndent(level + 1);
    if (value != nullptr) {
        QELLogParamString_printWithParams(QEL_LOG_BIT_LOCAL, 0, "%s: %d\n", enum_name, static_cast<int>(*value));
    } else {
        QELLogParamString_printWithParams(QEL_LOG_BIT_LOCAL, 0, "NULL\n");
    }
}

} // namespace qelgen
