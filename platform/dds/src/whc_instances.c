/* The references a writer's history holds on the middleware's instances.
 *
 * Cyclone's default writer history (0.10.2) indexes every instance a writer writes, and each
 * index entry takes a reference to the instance in the domain's instance map. The reference is
 * never dropped: neither when an unregister removes the entry nor when the history is freed. An
 * instance the writer wrote and unregistered therefore stays in the instance map for the life of
 * the process, with its key (a few hundred bytes), and a writer whose instances come and go
 * (the persistence service's writers, which republish every application writer's instances)
 * grows without bound.
 *
 * A writer made through the platform has its history's operations wrapped here: the wrapper
 * tracks which instances the history has indexed, as the history does (an entry made by a sample
 * with data or a dispose of an instance without one, removed by an unregister), and drops the
 * reference the history keeps when the history removes the entry, and the remaining ones when
 * the history is freed. In C: the middleware's endpoint and domain headers are C headers only. */
#include <dds/dds.h>
#include <dds/ddsi/ddsi_domaingv.h>
#include <dds/ddsi/ddsi_entity.h>
#include <dds/ddsi/q_hbcontrol.h>
#include <dds/ddsi/ddsi_endpoint.h>
#include <dds/ddsi/ddsi_entity_index.h>
#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>
#include <dds/ddsi/ddsi_tkmap.h>
#include <dds/ddsi/q_bswap.h>
#include <dds/ddsi/q_protocol.h>
#include <dds/ddsi/q_thread.h>
#include <dds/ddsi/q_whc.h>
#include <dds/ddsrt/heap.h>
#include <dds/ddsrt/hopscotch.h>
#include <dds/ddsrt/sync.h>
#include <dds/version.h>

#include <stdint.h>
#include <string.h>

#include "whc_instances.h"

/* The wrapped history's operations, its own operations first so that the history's operations
 * pointer leads here. */
struct balanced_whc {
    struct whc_ops ops;
    const struct whc_ops *inner;
    struct ddsi_domaingv *gv;
    ddsrt_mutex_t lock;
    /* The instances the history holds an index entry (and so a reference) for. */
    struct ddsrt_hh *indexed;
    /* The instance of the last sample with data, which `indexed` holds: a writer that writes one
     * instance again and again (a single-key publisher, a route's output) finds it here without a
     * look-up. Cleared when that instance leaves the index, as its address may then be reused. */
    const struct ddsi_tkmap_instance *last;
    /* Once the history was downgraded to volatile its index may have been emptied without a
     * word: from then on the references are dropped only when the history is freed. */
    bool downgraded;
};

/* The operations pointer is replaced once, after the history was made (and the middleware's
 * threads may already ask the empty history its state): read as it was published. */
static struct balanced_whc *of(const struct whc *whc)
{
    return (struct balanced_whc *)__atomic_load_n(&whc->ops, __ATOMIC_ACQUIRE);
}

static uint32_t instance_hash(const void *a)
{
    const uint64_t v = (uint64_t)(uintptr_t)a * UINT64_C(0x9E3779B97F4A7C15);
    return (uint32_t)(v >> 32);
}

static int instance_equals(const void *a, const void *b) { return a == b; }

static int insert(struct whc *whc, seqno_t max_drop_seq, seqno_t seq, ddsrt_mtime_t exp, struct ddsi_plist *plist,
                  struct ddsi_serdata *serdata, struct ddsi_tkmap_instance *tk)
{
    struct balanced_whc *b = of(whc);
    const int rc = b->inner->insert(whc, max_drop_seq, seq, exp, plist, serdata, tk);
    if (rc != 0 || tk == NULL || serdata->kind == SDK_EMPTY) {
        return rc;
    }
    bool drop = false;
    ddsrt_mutex_lock(&b->lock);
    if (serdata->statusinfo & NN_STATUSINFO_UNREGISTER) {
        /* The history removed the instance's entry (when it had one) and kept its reference. */
        if (b->last == tk) {
            b->last = NULL;
        }
        if (!b->downgraded && ddsrt_hh_remove(b->indexed, tk)) {
            drop = true;
        }
    } else if (b->last != tk) {
        /* The history made an entry for the instance, with a reference, unless it had one. */
        ddsrt_hh_add(b->indexed, tk);
        b->last = tk;
    }
    ddsrt_mutex_unlock(&b->lock);
    if (drop) {
        /* Called under the writer's lock with the thread awake, as the history's own calls are. */
        ddsi_tkmap_instance_unref(b->gv->m_tkmap, tk);
    }
    return rc;
}

static uint32_t downgrade_to_volatile(struct whc *whc, struct whc_state *st)
{
    struct balanced_whc *b = of(whc);
    ddsrt_mutex_lock(&b->lock);
    b->downgraded = true;
    ddsrt_mutex_unlock(&b->lock);
    return b->inner->downgrade_to_volatile(whc, st);
}

static void free_whc(struct whc *whc)
{
    struct balanced_whc *b = of(whc);
    b->inner->free(whc);
    /* The history freed its index without dropping the references its entries held. */
    struct ddsrt_hh_iter it;
    for (void *tk = ddsrt_hh_iter_first(b->indexed, &it); tk != NULL; tk = ddsrt_hh_iter_next(&it)) {
        ddsi_tkmap_instance_unref(b->gv->m_tkmap, tk);
    }
    ddsrt_hh_free(b->indexed);
    ddsrt_mutex_destroy(&b->lock);
    ddsrt_free(b);
}

/* The history operations forwarded as they are. */
static uint32_t remove_acked_messages(struct whc *whc, seqno_t max_drop_seq, struct whc_state *whcst,
                                      struct whc_node **deferred_free_list)
{
    return of(whc)->inner->remove_acked_messages(whc, max_drop_seq, whcst, deferred_free_list);
}
static void free_deferred_free_list(struct whc *whc, struct whc_node *deferred_free_list)
{
    of(whc)->inner->free_deferred_free_list(whc, deferred_free_list);
}
static void get_state(const struct whc *whc, struct whc_state *st) { of(whc)->inner->get_state(whc, st); }
static seqno_t next_seq(const struct whc *whc, seqno_t seq) { return of(whc)->inner->next_seq(whc, seq); }
static bool borrow_sample(const struct whc *whc, seqno_t seq, struct whc_borrowed_sample *sample)
{
    return of(whc)->inner->borrow_sample(whc, seq, sample);
}
static bool borrow_sample_key(const struct whc *whc, const struct ddsi_serdata *serdata_key,
                              struct whc_borrowed_sample *sample)
{
    return of(whc)->inner->borrow_sample_key(whc, serdata_key, sample);
}
static void return_sample(struct whc *whc, struct whc_borrowed_sample *sample, bool update_retransmit_info)
{
    of(whc)->inner->return_sample(whc, sample, update_retransmit_info);
}
static void sample_iter_init(const struct whc *whc, struct whc_sample_iter *it)
{
    of(whc)->inner->sample_iter_init(whc, it);
}
/* The iterator keeps the history it iterates: the inner operation reads it from there. */
static bool sample_iter_borrow_next(struct whc_sample_iter *it, struct whc_borrowed_sample *sample)
{
    return of(it->c.whc)->inner->sample_iter_borrow_next(it, sample);
}

/* The history of the writer `writer` (a platform writer's Cyclone writer, just made, nothing
 * written yet); null when it cannot be found. */
static struct whc *history_of(dds_entity_t writer, struct ddsi_domaingv *gv)
{
    dds_guid_t g;
    if (dds_get_guid(writer, &g) != DDS_RETCODE_OK) {
        return NULL;
    }
    ddsi_guid_t guid;
    memcpy(&guid, &g, sizeof guid);
    guid = nn_ntoh_guid(guid);
    struct ddsi_writer *wr = entidx_lookup_writer_guid(gv->entity_index, &guid);
    return wr != NULL ? wr->whc : NULL;
}

bool veskc_writer_balance_instances(int32_t writer, const struct ddsi_sertype *type)
{
#if DDS_VERSION_MAJOR == 0 && DDS_VERSION_MINOR == 10
    struct ddsi_domaingv *gv = type != NULL ? (struct ddsi_domaingv *)ddsrt_atomic_ldvoidp(&type->gv) : NULL;
    if (gv == NULL) {
        return false;
    }
    if (type->typekind_no_key) {
        /* A topic without a key has one instance: the history keeps its reference for good, as
         * the middleware's own history does, and its writes pay for no bookkeeping. */
        return true;
    }
    struct balanced_whc *b = ddsrt_malloc(sizeof *b);
    memset(b, 0, sizeof *b);
    b->gv = gv;
    b->indexed = ddsrt_hh_new(32, instance_hash, instance_equals);
    ddsrt_mutex_init(&b->lock);
    b->ops.insert = insert;
    b->ops.remove_acked_messages = remove_acked_messages;
    b->ops.free_deferred_free_list = free_deferred_free_list;
    b->ops.get_state = get_state;
    b->ops.next_seq = next_seq;
    b->ops.borrow_sample = borrow_sample;
    b->ops.borrow_sample_key = borrow_sample_key;
    b->ops.return_sample = return_sample;
    b->ops.sample_iter_init = sample_iter_init;
    b->ops.sample_iter_borrow_next = sample_iter_borrow_next;
    b->ops.downgrade_to_volatile = downgrade_to_volatile;
    b->ops.free = free_whc;
    struct thread_state *ts = lookup_thread_state();
    thread_state_awake(ts, gv);
    struct whc *whc = history_of(writer, gv);
    if (whc != NULL) {
        b->inner = whc->ops;
        /* Nothing was written yet; the middleware's threads read the operations pointer (to ask
         * the state of the empty history) and find either table. */
        __atomic_store_n(&whc->ops, &b->ops, __ATOMIC_RELEASE);
    }
    thread_state_asleep(ts);
    if (whc == NULL) {
        ddsrt_hh_free(b->indexed);
        ddsrt_mutex_destroy(&b->lock);
        ddsrt_free(b);
        return false;
    }
    return true;
#else
    (void)writer;
    (void)type;
    return false;
#endif
}
