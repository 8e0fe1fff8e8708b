// Bytes owned by someone else, handed on without a copy.
#ifndef QEL_RODIDAVE_UTIL_LOCKED_BUFFER_HPP
#define QEL_RODIDAVE_UTIL_LOCKED_BUFFER_HPP

#include <cstddef>

namespace qel::rodidave::util {

// A pointer and a length. The bytes belong to the object that filled the buffer and stay valid
// until that owner next changes them; copying the buffer copies neither the bytes nor their
// ownership.
template <typename T>
class LockedBuffer {
public:
    constexpr LockedBuffer() = default;
    constexpr LockedBuffer(T *data, std::size_t length) : data_(data), length_(length) {}

    constexpr T *data() const { return data_; }
    constexpr std::size_t length() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }
    void reset(T *data, std::size_t length)
    {
        data_ = data;
        length_ = length;
    }

private:
    T *data_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace qel::rodidave::util

#endif
