/* References to the middleware's instances, held by a writer from an instance's first write to
 * its unregister (endpoints.cpp). In C: the middleware's domain header, which holds the instance
 * map, is a C header only. */
#include <dds/dds.h>
#include <dds/ddsi/ddsi_domaingv.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>
#include <dds/ddsi/ddsi_tkmap.h>
#include <dds/ddsi/q_thread.h>

#include "instance_refs.h"

/* The domain the type is registered with (null before the registration). */
static struct ddsi_domaingv *domain_of(const struct ddsi_sertype *type)
{
    return type != NULL ? (struct ddsi_domaingv *)ddsrt_atomic_ldvoidp(&type->gv) : NULL;
}

/* The instance map is used under the middleware's thread protection, as its own calls do. */
struct ddsi_tkmap_instance *veskc_instance_ref(const struct ddsi_sertype *type, struct ddsi_serdata *sample)
{
    struct ddsi_domaingv *gv = domain_of(type);
    if (gv == NULL) {
        return NULL;
    }
    struct thread_state *ts = lookup_thread_state();
    thread_state_awake(ts, gv);
    struct ddsi_tkmap_instance *instance = ddsi_tkmap_lookup_instance_ref(gv->m_tkmap, sample);
    thread_state_asleep(ts);
    return instance;
}

void veskc_instance_unref(const struct ddsi_sertype *type, struct ddsi_tkmap_instance *instance)
{
    struct ddsi_domaingv *gv = domain_of(type);
    if (gv == NULL || instance == NULL) {
        return;
    }
    struct thread_state *ts = lookup_thread_state();
    thread_state_awake(ts, gv);
    ddsi_tkmap_instance_unref(gv->m_tkmap, instance);
    thread_state_asleep(ts);
}
