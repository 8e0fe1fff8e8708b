/* The TypeInformation / TypeMapping bytes idlc generated for the test types, for the tests'
 * hand-written codec. */
#include "veskc_test.h"

void vesktest_type_bytes(int keyed, const unsigned char **info, unsigned *info_size, const unsigned char **map,
                         unsigned *map_size)
{
    const dds_topic_descriptor_t *d = keyed ? &VeskTest_Keyed_desc : &VeskTest_Plain_desc;
    *info = d->type_information.data;
    *info_size = d->type_information.sz;
    *map = d->type_mapping.data;
    *map_size = d->type_mapping.sz;
}
