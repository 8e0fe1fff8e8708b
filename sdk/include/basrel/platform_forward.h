/* Platform records that cross the plug-in interface only by address.
 *
 * The SDK never looks inside them. They are declared here with the platform's own names so that
 * a plug-in that also includes the platform headers sees one and the same type: the platform
 * defines each of them as `typedef struct NAME { ... } NAME;`, and repeating the identical
 * typedef is allowed in C11 and C++. */
#ifndef BASREL_PLATFORM_FORWARD_H
#define BASREL_PLATFORM_FORWARD_H

struct DDS_TypeCode;
typedef struct DDS_TypeCode DDS_TypeCode;

struct DDS_DynamicData;
typedef struct DDS_DynamicData DDS_DynamicData;

struct DDS_SampleInfo;
typedef struct DDS_SampleInfo DDS_SampleInfo;

struct DDS_GUID_t;
typedef struct DDS_GUID_t DDS_GUID_t;

#endif
