// The text buffer of the web integration service: N bytes inline, growing to exactly the size a
// text needs (taken from the middleware's string allocator), and the printf-style formatting into
// it.
#ifndef QEL_TAMSEL_STRING_BUFFER_HPP
#define QEL_TAMSEL_STRING_BUFFER_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "utils/Exception.hpp"
#include "utils/Export.hpp"
#include "vesk/core/string_util.h"

namespace qel::tamsel {

template <std::size_t N>
class GenericStringBuffer {
public:
    GenericStringBuffer() : capacity_(N), data_(inline_) { std::memset(inline_, 0, N); }

    explicit GenericStringBuffer(const std::string &text) : GenericStringBuffer()
    {
        ensure_capacity(text.size() + 1);
        copy(text.c_str(), "GenericStringBuffer");
    }

    GenericStringBuffer(const GenericStringBuffer &other) : GenericStringBuffer()
    {
        ensure_capacity(std::strlen(other.data_) + 1);
        copy(other.data_, "GenericStringBuffer");
    }

    GenericStringBuffer &operator=(const GenericStringBuffer &other)
    {
        if (this != &other) {
            std::string text(other.data_);
            ensure_capacity(text.size() + 1);
            copy(text.c_str(), "operator=");
        }
        return *this;
    }

    ~GenericStringBuffer()
    {
        if (capacity_ > N) {
            DDS_String_free(data_);
        }
    }

    // Makes room for n bytes (terminator included). Growing discards the text; the storage never
    // shrinks and never moves back inline.
    void ensure_capacity(std::size_t n)
    {
        if (capacity_ >= n) {
            return;
        }
        char *grown = DDS_String_alloc(n - 1);
        if (grown == nullptr) {
            throw Exception(GENERIC_SERVICE_ERROR, "Error allocating string", "ensure_capacity");
        }
        grown[0] = '\0';
        if (capacity_ > N) {
            DDS_String_free(data_);
        }
        data_ = grown;
        capacity_ = n;
    }

    std::size_t capacity() const { return capacity_; }
    char *data() { return data_; }
    const char *c_str() const { return data_; }
    bool is_inline() const { return data_ == inline_; }

private:
    void copy(const char *text, const char *origin)
    {
        if (QELOsapiUtility_strcpy(data_, capacity_, text) == nullptr) {
            throw Exception(GENERIC_SERVICE_ERROR, "QELOsapiUtility_strcpy call failed", origin);
        }
    }

    std::size_t capacity_;
    char *data_;
    char inline_[N];
};

using StringBuffer = GenericStringBuffer<1000>;

// A shared-pointer deleter that deletes nothing, for buffers owned elsewhere.
struct null_deleter {
    void operator()(const void *) const {}
};

// Formats into the buffer (replacing its text), growing it once to the exact size when the text
// does not fit; returns the length written.
TAMSEL_API std::size_t StringBuffer_save_freeform(GenericStringBuffer<1000> &buffer, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace qel::tamsel

#endif
