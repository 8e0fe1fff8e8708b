// The SDK names platform records only by forward declaration, and copies a few of them by
// layout. Including the platform's own headers next to the SDK's must compile, and the copied
// layouts must stay equal to the platform's.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "basrel/basrel.h"
#include "vesk/types/typecode.h"
#if defined(BASREL_TEST_WITH_DDS)
#include "vesk/dds/infrastructure.h"
#endif

namespace {

TEST(PlatformCompatibility, TypeCodeIsThePlatformsType)
{
    // A type representation of kind 0 is a DDS_TypeCode of the platform.
    DDS_TypeCode *declared_by_sdk = nullptr;
    const DDS_TypeCode *platform = declared_by_sdk;
    QEL_RoutingServiceTypeInfo info{};
    info.type_representation = const_cast<DDS_TypeCode *>(platform);
    EXPECT_EQ(info.type_representation, nullptr);
}

#if defined(BASREL_TEST_WITH_DDS)
static_assert(sizeof(QEL_RoutingServiceInstanceHandle) == sizeof(DDS_InstanceHandle_t));
static_assert(offsetof(QEL_RoutingServiceInstanceHandle, key_hash_length) ==
              offsetof(DDS_InstanceHandle_t, keyHash) + offsetof(DDS_KeyHash_t, length));
static_assert(offsetof(QEL_RoutingServiceInstanceHandle, is_valid) == offsetof(DDS_InstanceHandle_t, isValid));
static_assert(sizeof(QEL_RoutingServiceStreamRequest::request_guid) == sizeof(DDS_GUID_t));

TEST(PlatformCompatibility, SelectorInstanceHandleCopiesToThePlatformHandle)
{
    QEL_RoutingServiceInstanceHandle in_selector{};
    for (int i = 0; i < 16; ++i) {
        in_selector.key_hash[i] = static_cast<DDS_Octet>(i + 1);
    }
    in_selector.key_hash_length = 16;
    in_selector.is_valid = 1;
    DDS_InstanceHandle_t handle;
    std::memcpy(&handle, &in_selector, sizeof handle);
    EXPECT_EQ(handle.keyHash.value[15], 16);
    EXPECT_EQ(handle.keyHash.length, 16u);
    EXPECT_EQ(handle.isValid, 1);
}
#endif

} // namespace
