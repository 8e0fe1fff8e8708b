/* The references a writer's history holds on the middleware's instances (whc_instances.c). */
#ifndef VESKC_WHC_INSTANCES_H
#define VESKC_WHC_INSTANCES_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ddsi_sertype;

/* Wraps the history of a writer just made (nothing written yet) of a topic of type `type`, so
 * that the references its index takes on the domain's instances are dropped when the index
 * lets an instance go and when the history is freed; false when the history was not found (the
 * writer then keeps the middleware's own behaviour). The history of a topic without a key (one
 * instance, which it keeps) is left as it is. */
bool veskc_writer_balance_instances(int32_t writer, const struct ddsi_sertype *type);

#ifdef __cplusplus
}
#endif

#endif
