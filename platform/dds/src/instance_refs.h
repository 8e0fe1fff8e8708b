/* References to the middleware's instances (instance_refs.c). */
#ifndef VESKC_INSTANCE_REFS_H
#define VESKC_INSTANCE_REFS_H

#ifdef __cplusplus
extern "C" {
#endif

struct ddsi_sertype;
struct ddsi_serdata;
struct ddsi_tkmap_instance;

/* A reference to the sample's instance in the instance map of the domain the type is registered
 * with (the instance is made when there is none); null when the type is not registered. */
struct ddsi_tkmap_instance *veskc_instance_ref(const struct ddsi_sertype *type, struct ddsi_serdata *sample);
/* Drops a reference from veskc_instance_ref (the domain must still exist). */
void veskc_instance_unref(const struct ddsi_sertype *type, struct ddsi_tkmap_instance *instance);

#ifdef __cplusplus
}
#endif

#endif
