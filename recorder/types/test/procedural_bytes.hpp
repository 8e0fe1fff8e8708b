// Byte compatibility of the class mapping with the procedural mapping of the same IDL (and the
// printed form of a value), shared by the tests of the shared service types and of the recording
// family's types.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "qelgen_class_plugin.hpp"

namespace procedural_bytes {

// What operator<< writes for a value.
template <typename T>
std::string text(const T &value)
{
    std::ostringstream o;
    o << value;
    return o.str();
}

template <typename T>
std::vector<char> class_bytes(const T &value, DDS_DataRepresentationId_t representation = DDS_AUTO_DATA_REPRESENTATION)
{
    std::vector<char> bytes;
    dds::topic::topic_type_support<T>::to_cdr_buffer(bytes, value, representation);
    return bytes;
}

// The class buffer is read by the procedural mapping, whose own buffer of what it read is the same
// bytes, and the class mapping reads that buffer back as the value; in each representation given.
template <typename T, typename C>
void expect_same_bytes(const T &value, C *(*create)(), void (*destroy)(C *),
                       DDS_Boolean (*c_serialize)(char *, DDS_UnsignedLong *, const C *, DDS_DataRepresentationId_t),
                       DDS_Boolean (*c_deserialize)(C *, const char *, DDS_UnsignedLong),
                       std::initializer_list<DDS_DataRepresentationId_t> representations)
{
    for (DDS_DataRepresentationId_t representation : representations) {
        SCOPED_TRACE(representation);
        const std::vector<char> ours = class_bytes(value, representation);
        C *c = create();
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c_deserialize(c, ours.data(), static_cast<DDS_UnsignedLong>(ours.size())));
        DDS_UnsignedLong size = 0;
        ASSERT_TRUE(c_serialize(nullptr, &size, c, representation));
        std::vector<char> theirs(size);
        EXPECT_TRUE(c_serialize(theirs.data(), &size, c, representation));
        destroy(c);
        theirs.resize(size);
        EXPECT_EQ(ours, theirs);
        T back;
        dds::topic::topic_type_support<T>::from_cdr_buffer(back, theirs);
        EXPECT_EQ(back, value);
    }
}

} // namespace procedural_bytes

// A named case of a table that checks one value of Class against the procedural type whose C name
// is CPrefix##Class, in the representations that follow.
#define PROCEDURAL_BYTES_CASE(CPrefix, Class, value, ...)                                                 \
    {#Class, [] {                                                                                         \
         procedural_bytes::expect_same_bytes<Class, CPrefix##Class>(                                      \
             value, CPrefix##Class##PluginSupport_create_data, CPrefix##Class##PluginSupport_destroy_data, \
             CPrefix##Class##Plugin_serialize_to_cdr_buffer_ex, CPrefix##Class##Plugin_deserialize_from_cdr_buffer, \
             {__VA_ARGS__});                                                                              \
     }}
