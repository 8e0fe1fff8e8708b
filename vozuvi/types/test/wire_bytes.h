// Byte helpers shared by the tests that compare our serialized samples with Cyclone's.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vesk/core/basic_types.h"

namespace wiretest {

using Bytes = std::vector<unsigned char>;

struct Freed {
    unsigned char *p;
    ~Freed() { free(p); }
};

// Calls a peer writer and takes its malloc'ed body.
template <typename F>
Bytes peer_bytes(F write)
{
    size_t size = 0;
    unsigned char *p = write(&size);
    Freed f{p};
    EXPECT_NE(p, nullptr);
    return p ? Bytes(p, p + size) : Bytes();
}

inline std::string hex(const Bytes &b)
{
    std::string s;
    char tmp[4];
    for (unsigned char c : b) {
        snprintf(tmp, sizeof tmp, "%02x", c);
        s += tmp;
    }
    return s;
}

// Our buffer is header + body + padding (the padding count in the header's options).
inline Bytes our_body(const Bytes &ours)
{
    if (ours.size() < 4) {
        ADD_FAILURE() << "no header";
        return {};
    }
    size_t pad = ours[3] & 3u;
    if (ours.size() < 4 + pad) return {};
    for (size_t i = ours.size() - pad; i < ours.size(); i++) EXPECT_EQ(ours[i], 0) << "padding byte " << i;
    return Bytes(ours.begin() + 4, ours.end() - (long)pad);
}

// Cyclone's body with the header our side uses for the type.
inline Bytes with_header(const Bytes &ours, const Bytes &body)
{
    Bytes b(4 + body.size(), 0);
    b[0] = ours[0];
    b[1] = ours[1];
    if (!body.empty()) memcpy(b.data() + 4, body.data(), body.size());
    return b;
}

template <typename T, typename Ser>
Bytes ours(Ser ser, const T *sample)
{
    DDS_UnsignedLong size = 0;
    EXPECT_TRUE(ser(nullptr, &size, sample));
    Bytes out(size);
    EXPECT_TRUE(ser(reinterpret_cast<char *>(out.data()), &size, sample));
    out.resize(size);
    return out;
}

} // namespace wiretest
