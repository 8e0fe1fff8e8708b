// Conditions and wait-sets over Cyclone wait-sets. Guard and counting conditions are Cyclone
// guard conditions (a counting condition's is triggered while its count is above zero);
// status conditions attach the entity itself, with its status mask as enabled statuses; read
// conditions are Cyclone read conditions created when their reader is enabled. A condition of
// an entity that is not enabled yet is attached on the wire at the entity's enable.
#include <algorithm>
#include <cstdlib>

#include "internal.hpp"

namespace veskc {

// Returns from the function that uses it, so it belongs at the top, before anything that needs
// undoing. The do/while makes it one statement, which keeps it whole behind an if without braces.
#define CHECK_ARG(cond, what, ret)                                                                                    \
    do {                                                                                                             \
        if (!(cond)) {                                                                                               \
            VESKC_FAIL("bad parameter: %s", what);                                                                   \
            return ret;                                                                                              \
        }                                                                                                            \
    } while (0)

// Gives the Cyclone entity that stands for the condition in a wait-set. A status condition has
// none of its own and uses its entity's handle, once that entity is enabled. A result of 0 or
// below means there is nothing to attach yet, so callers test for above zero.
dds_entity_t condition_attachable(DDS_ConditionImpl *c)
{
    switch (c->kind) {
    case ConditionKind::Guard:
    case ConditionKind::Counting:
    case ConditionKind::Read: return c->handle;
    case ConditionKind::Status: return c->entity != nullptr && c->entity->enabled ? c->entity->handle.load() : 0;
    }
    return 0;
}

static void attach_on_wire(DDS_WaitSetImpl *ws, DDS_ConditionImpl *c)
{
    const dds_entity_t h = condition_attachable(c);
    if (h <= 0) {
        return;
    }
    // The condition's address travels as the attach argument and comes back from dds_waitset_wait,
    // where DDS_WaitSet_wait casts it to a condition again. A condition must therefore be detached
    // before it is deleted.
    dds_return_t rc = dds_waitset_attach(ws->handle, h, (dds_attach_t)(uintptr_t)c);
    // Cyclone answers PRECONDITION_NOT_MET when the entity is already attached. That is harmless
    // here, as attaching and enabling can both reach the same pair.
    if (rc < 0 && rc != cy::RETCODE_PRECONDITION_NOT_MET) {
        VESKC_FAIL("attach condition to wait-set: %s", dds_strretcode(rc));
    }
}

// Catches up on what was put off while the entity was disabled: the mask stored by
// DDS_StatusCondition_set_enabled_statuses and the attachments that attach_on_wire skipped. An
// entity whose status condition nobody asked for has nothing to catch up on.
void conditions_entity_enabled(DDS_EntityImpl *e)
{
    DDS_ConditionImpl *c = e->status_condition;
    if (c == nullptr) {
        return;
    }
    dds_set_status_mask(e->handle, status_to_cyclone(c->enabled_statuses));
    std::vector<DDS_WaitSetImpl *> wss;
    {
        // The list is copied so that the Cyclone calls below run without the condition's mutex.
        std::lock_guard<std::mutex> g(c->mutex);
        wss = c->waitsets;
    }
    for (auto *ws : wss) {
        attach_on_wire(ws, c);
    }
}

// The order of the cases matters: an isolated reader comes first, even for a query condition, then
// queries, then builtin readers, and plain wire readers last. For the last two a condition that
// already has a handle is left alone, so a second call does no harm. Nothing is returned;
// DDS_DataReader_create_readcondition looks at the handle to see whether it worked.
void read_condition_enable(DDS_ConditionImpl *c)
{
    if (c->reader != nullptr && c->reader->local != nullptr) {
        local_history_condition_enable(c); // isolated reader: a guard condition kept by its history
        return;
    }
    if (c->query != nullptr) {
        query_condition_rebuild(c); // a wire reader's query condition
        return;
    }
    if (c->reader != nullptr && c->reader->builtin != BuiltinKind::None) {
        // Builtin readers serve their samples from the layer's own cache, filled from the Cyclone
        // builtin reader at each read: the condition selects by its masks in reads and takes,
        // and waits on discovery data that has arrived and not been read into the cache yet.
        if (c->handle > 0 || c->reader->handle <= 0) {
            return;
        }
        const dds_entity_t h = dds_create_readcondition(c->reader->handle, DDS_ANY_STATE);
        if (h < 0) {
            VESKC_FAIL("create read condition on a builtin reader: %s", dds_strretcode(h));
            return;
        }
        // The handle has to be stored before the loop below, because attach_on_wire gets it
        // through condition_attachable and would skip the condition without it.
        c->handle = h;
        std::vector<DDS_WaitSetImpl *> wss;
        {
            std::lock_guard<std::mutex> g(c->mutex);
            wss = c->waitsets;
        }
        for (auto *ws : wss) {
            attach_on_wire(ws, c);
        }
        return;
    }
    // A condition of a disabled reader stays without a handle here and waits for the reader to be
    // enabled.
    if (c->handle > 0 || c->reader == nullptr || !c->reader->enabled) {
        return;
    }
    // Here the condition's own masks go to Cyclone, unlike for a builtin reader, so it triggers
    // only on samples in the chosen states.
    const dds_entity_t h =
        dds_create_readcondition(c->reader->handle, states_to_cyclone(c->sample_states, c->view_states,
                                                                      c->instance_states));
    if (h < 0) {
        VESKC_FAIL("create read condition: %s", dds_strretcode(h));
        return;
    }
    c->handle = h;
    // Wait-sets may have taken the condition before it had a handle. They hold it in their lists
    // already and only the Cyclone attachment is made up for now.
    std::vector<DDS_WaitSetImpl *> wss;
    {
        std::lock_guard<std::mutex> g(c->mutex);
        wss = c->waitsets;
    }
    for (auto *ws : wss) {
        attach_on_wire(ws, c);
    }
}

// Has to run before the condition's handle and the condition itself are deleted. Otherwise the
// wait-sets would keep a dangling pointer, both in their lists and as a Cyclone attach argument.
void condition_detach_all(DDS_ConditionImpl *c)
{
    std::vector<DDS_WaitSetImpl *> wss;
    {
        std::lock_guard<std::mutex> g(c->mutex);
        // The swap takes the whole list and leaves the condition with none, so from here on
        // follow_on_cyclone makes no Cyclone call. The condition's mutex is released before a
        // wait-set's is taken: this code holds the two one after the other, not nested.
        wss.swap(c->waitsets);
    }
    const dds_entity_t h = condition_attachable(c);
    for (auto *ws : wss) {
        std::lock_guard<std::mutex> g(ws->mutex);
        ws->conditions.erase(std::remove(ws->conditions.begin(), ws->conditions.end(), c), ws->conditions.end());
        // Without a handle the condition was not attached in Cyclone, so removing it from the list
        // is enough.
        if (h > 0) {
            dds_waitset_detach(ws->handle, h);
        }
    }
}

// Turns a negative Cyclone error into 0, which is what the two constructors test for. The parent
// is the library's root handle and not a participant, so the guard is tied to no domain.
static dds_entity_t new_guard()
{
    dds_entity_t h = dds_create_guardcondition(DDS_CYCLONEDDS_HANDLE);
    if (h < 0) {
        VESKC_FAIL("create guard condition: %s", dds_strretcode(h));
        return 0;
    }
    return h;
}

} // namespace veskc

using namespace veskc;

extern "C" {

// Guard and counting conditions answer from the layer's own fields and not from the Cyclone guard,
// which may lag behind while no wait-set holds the condition.
DDS_Boolean DDS_Condition_get_trigger_value(DDS_Condition *c)
{
    if (c == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    switch (c->kind) {
    case ConditionKind::Guard: {
        std::lock_guard<std::mutex> g(c->mutex);
        return c->guard_value;
    }
    case ConditionKind::Counting: return c->count.load() > 0;
    case ConditionKind::Read: {
        if (c->handle <= 0) return DDS_BOOLEAN_FALSE;
        // dds_triggered returns a negative code on failure, and "> 0" turns that into false.
        return dds_triggered(c->handle) > 0;
    }
    case ConditionKind::Status: {
        if (c->entity == nullptr || !c->entity->enabled) return DDS_BOOLEAN_FALSE;
        uint32_t st = 0;
        if (dds_get_status_changes(c->entity->handle, &st) < 0) return DDS_BOOLEAN_FALSE;
        // The changes are translated to the API's bits before they are masked. With enabled
        // statuses 0x4, reported bits 0x6 give 0x4 and so true, while 0x2 gives 0 and so false.
        return (status_from_cyclone(st) & c->enabled_statuses) != 0;
    }
    }
    return DDS_BOOLEAN_FALSE;
}

DDS_GuardCondition *DDS_GuardCondition_new(void)
{
    auto *c = new (std::nothrow) DDS_ConditionImpl;
    if (c == nullptr) {
        VESKC_FAIL("out of memory for a guard condition");
        return nullptr;
    }
    c->kind = ConditionKind::Guard;
    c->handle = new_guard();
    // A guard condition without its Cyclone guard is not handed out, so later code can use the
    // handle without a check.
    if (c->handle == 0) {
        delete c;
        return nullptr;
    }
    return c;
}

DDS_ReturnCode_t DDS_GuardCondition_delete(DDS_GuardCondition *c)
{
    // One structure serves every kind of condition, so the kind is checked before the condition is
    // treated as a guard and deleted.
    CHECK_ARG(c && c->kind == ConditionKind::Guard, "delete guard condition", DDS_RETCODE_BAD_PARAMETER);
    condition_detach_all(c);
    dds_delete(c->handle);
    delete c;
    return DDS_RETCODE_OK;
}

// The Cyclone guard condition under a guard or counting condition serves the layer's wait-sets
// alone (the asynchronous ones watch the trigger value itself): it follows the trigger value
// while one of them holds the condition, and is set to it when the first is attached. A trigger
// that no wait-set watches, as a route's event trigger on its session's thread pool, costs no
// Cyclone call. With c->mutex.
static dds_return_t follow_on_cyclone(DDS_ConditionImpl *c, bool triggered)
{
    return c->waitsets.empty() ? 0 : dds_set_guardcondition(c->handle, triggered);
}

DDS_ReturnCode_t DDS_GuardCondition_set_trigger_value(DDS_GuardCondition *c, DDS_Boolean value)
{
    CHECK_ARG(c && c->kind == ConditionKind::Guard, "set guard trigger", DDS_RETCODE_BAD_PARAMETER);
    TriggerNotice notice;
    {
        // The value and the Cyclone guard change under one hold of the mutex. Otherwise two
        // threads setting different values could leave Cyclone with the older one.
        std::lock_guard<std::mutex> g(c->mutex);
        c->guard_value = value != 0;
        dds_return_t rc = follow_on_cyclone(c, value != 0);
        if (rc < 0) {
            VESKC_FAIL("set guard condition: %s", dds_strretcode(rc));
            return rc_from_cyclone(rc);
        }
        // The notice is filled under the mutex, where the list of asynchronous wait-sets is read,
        // and delivered after the mutex is released. For a false value it is passed on unfilled.
        if (value != 0 && !c->async_waitsets.empty()) {
            async_waitsets_pin(c, notice);
        }
    }
    async_waitsets_notify(c, notice);
    return DDS_RETCODE_OK;
}

// Guard conditions share their structure with the other kinds, so this returns the same pointer
// and creates nothing that has to be released.
DDS_Condition *DDS_GuardCondition_as_condition(DDS_GuardCondition *c) { return c; }

DDS_CountingCondition *DDS_CountingCondition_new(void *user_object)
{
    auto *c = new (std::nothrow) DDS_ConditionImpl;
    if (c == nullptr) {
        VESKC_FAIL("out of memory for a counting condition");
        return nullptr;
    }
    c->kind = ConditionKind::Counting;
    // Kept as given and handed back by DDS_CountingCondition_get_user_object.
    c->user_object = user_object;
    c->handle = new_guard();
    if (c->handle == 0) {
        delete c;
        return nullptr;
    }
    return c;
}

DDS_ReturnCode_t DDS_CountingCondition_delete(DDS_CountingCondition *c)
{
    CHECK_ARG(c && c->kind == ConditionKind::Counting, "delete counting condition", DDS_RETCODE_BAD_PARAMETER);
    condition_detach_all(c);
    dds_delete(c->handle);
    delete c;
    return DDS_RETCODE_OK;
}

// Shared by increment and decrement. The count has no floor: from 1, a decrement of 3 leaves -2,
// and the condition triggers again only after increments of 3 or more in total.
static DDS_ReturnCode_t counting_add(DDS_CountingCondition *c, DDS_Long delta)
{
    TriggerNotice notice;
    {
        std::lock_guard<std::mutex> g(c->mutex);
        // The count is atomic so that it can be read without the mutex, but load, sum and store
        // are separate steps. The mutex makes them one and keeps the Cyclone guard in line with
        // the result.
        const DDS_Long now = c->count.load() + delta;
        c->count = now;
        dds_return_t rc = follow_on_cyclone(c, now > 0);
        if (rc < 0) {
            return rc_from_cyclone(rc);
        }
        // Tests the new count and not a change from zero, so an add that leaves it positive pins
        // the wait-sets again, as does a decrement from 5 to 4.
        if (now > 0 && !c->async_waitsets.empty()) {
            async_waitsets_pin(c, notice);
        }
    }
    async_waitsets_notify(c, notice);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_CountingCondition_increment(DDS_CountingCondition *c, DDS_Long amount)
{
    CHECK_ARG(c && c->kind == ConditionKind::Counting && amount >= 0, "counting condition increment",
              DDS_RETCODE_BAD_PARAMETER);
    return counting_add(c, amount);
}

DDS_ReturnCode_t DDS_CountingCondition_decrement(DDS_CountingCondition *c, DDS_Long amount)
{
    CHECK_ARG(c && c->kind == ConditionKind::Counting && amount >= 0, "counting condition decrement",
              DDS_RETCODE_BAD_PARAMETER);
    // Negating cannot overflow, because the check above has ruled out negative amounts and with
    // them the smallest DDS_Long.
    return counting_add(c, -amount);
}

DDS_Long DDS_CountingCondition_get_count(DDS_CountingCondition *c) { return c ? c->count.load() : 0; }
void *DDS_CountingCondition_get_user_object(DDS_CountingCondition *c) { return c ? c->user_object : nullptr; }
DDS_Condition *DDS_CountingCondition_as_condition(DDS_CountingCondition *c) { return c; }

DDS_StatusCondition *DDS_Entity_get_statuscondition(DDS_Entity *e)
{
    CHECK_ARG(e, "get status condition", nullptr);
    // The condition is created at the first request and then kept, one for each entity. The tree
    // lock makes two callers racing for it get the same one.
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    if (e->status_condition == nullptr) {
        auto *c = new (std::nothrow) DDS_ConditionImpl;
        if (c == nullptr) {
            VESKC_FAIL("out of memory for a status condition");
            return nullptr;
        }
        c->kind = ConditionKind::Status;
        // No Cyclone entity is created for it: waiting and trigger checks go through this entity's
        // own handle.
        c->entity = e;
        e->status_condition = c;
    }
    return e->status_condition;
}

DDS_StatusMask DDS_StatusCondition_get_enabled_statuses(DDS_StatusCondition *c)
{
    return c && c->kind == ConditionKind::Status ? c->enabled_statuses : 0;
}

DDS_ReturnCode_t DDS_StatusCondition_set_enabled_statuses(DDS_StatusCondition *c, DDS_StatusMask mask)
{
    CHECK_ARG(c && c->kind == ConditionKind::Status, "set enabled statuses", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    // The mask is stored in any case. For a disabled entity that is all that can be done, and
    // conditions_entity_enabled passes it to Cyclone later.
    c->enabled_statuses = mask;
    if (c->entity->enabled) {
        dds_return_t rc = dds_set_status_mask(c->entity->handle, status_to_cyclone(mask));
        if (rc < 0) {
            VESKC_FAIL("set enabled statuses: %s", dds_strretcode(rc));
            return rc_from_cyclone(rc);
        }
    }
    return DDS_RETCODE_OK;
}

DDS_Entity *DDS_StatusCondition_get_entity(DDS_StatusCondition *c)
{
    return c && c->kind == ConditionKind::Status ? c->entity : nullptr;
}

DDS_Condition *DDS_StatusCondition_as_condition(DDS_StatusCondition *c) { return c; }

DDS_ReadCondition *DDS_DataReader_create_readcondition(DDS_DataReader *r, DDS_SampleStateMask ss,
                                                       DDS_ViewStateMask vs, DDS_InstanceStateMask is)
{
    CHECK_ARG(r, "create read condition", nullptr);
    std::lock_guard<std::recursive_mutex> g(tree_mutex());
    auto *c = new (std::nothrow) DDS_ConditionImpl;
    if (c == nullptr) {
        VESKC_FAIL("out of memory for a read condition");
        return nullptr;
    }
    c->kind = ConditionKind::Read;
    c->reader = r;
    c->sample_states = ss;
    c->view_states = vs;
    c->instance_states = is;
    // On a disabled reader the condition is only recorded, without a handle, and can already be
    // attached to wait-sets.
    if (r->enabled) {
        read_condition_enable(c);
        // (a builtin reader of a participant without transports has nothing to wait on)
        if (c->handle <= 0 && !(r->builtin != BuiltinKind::None && r->handle <= 0)) {
            delete c;
            return nullptr;
        }
    }
    // Comes last, so that the failure path above can delete the condition without taking it out of
    // the list again.
    r->read_conditions.push_back(c);
    return c;
}

DDS_ReturnCode_t DDS_DataReader_delete_readcondition(DDS_DataReader *r, DDS_ReadCondition *c)
{
    CHECK_ARG(r && c, "delete read condition", DDS_RETCODE_BAD_PARAMETER);
    {
        std::lock_guard<std::recursive_mutex> g(tree_mutex());
        // Compares addresses only: the condition is not dereferenced until it is known to belong
        // to this reader.
        auto it = std::find(r->read_conditions.begin(), r->read_conditions.end(), c);
        if (it == r->read_conditions.end()) {
            VESKC_FAIL("delete read condition: not a condition of this reader");
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        r->read_conditions.erase(it);
    }
    condition_detach_all(c);
    // A condition whose reader was not enabled may have no Cyclone entity to delete.
    if (c->handle > 0) {
        dds_delete(c->handle);
    }
    delete c;
    return DDS_RETCODE_OK;
}

DDS_DataReader *DDS_ReadCondition_get_datareader(DDS_ReadCondition *c) { return c ? c->reader : nullptr; }
DDS_SampleStateMask DDS_ReadCondition_get_sample_state_mask(DDS_ReadCondition *c) { return c ? c->sample_states : 0; }
DDS_ViewStateMask DDS_ReadCondition_get_view_state_mask(DDS_ReadCondition *c) { return c ? c->view_states : 0; }
DDS_InstanceStateMask DDS_ReadCondition_get_instance_state_mask(DDS_ReadCondition *c)
{
    return c ? c->instance_states : 0;
}
DDS_Condition *DDS_ReadCondition_as_condition(DDS_ReadCondition *c) { return c; }

DDS_WaitSet *DDS_WaitSet_new(void)
{
    auto *ws = new (std::nothrow) DDS_WaitSetImpl;
    if (ws == nullptr) {
        VESKC_FAIL("out of memory for a wait-set");
        return nullptr;
    }
    ws->handle = dds_create_waitset(DDS_CYCLONEDDS_HANDLE);
    if (ws->handle < 0) {
        VESKC_FAIL("create wait-set: %s", dds_strretcode(ws->handle));
        delete ws;
        return nullptr;
    }
    // Attached with argument 0, which comes back from a wait as a null pointer, and
    // DDS_WaitSet_wait leaves that out of its result.
    ws->idle_guard = dds_create_guardcondition(DDS_CYCLONEDDS_HANDLE);
    // `rc` holds the error of whichever call failed, creating or attaching, so both share one
    // cleanup. That is why the cleanup tests the guard's handle before deleting it.
    dds_return_t rc = ws->idle_guard < 0 ? ws->idle_guard : dds_waitset_attach(ws->handle, ws->idle_guard, 0);
    if (rc < 0) {
        VESKC_FAIL("create wait-set: %s", dds_strretcode(rc));
        if (ws->idle_guard > 0) {
            dds_delete(ws->idle_guard);
        }
        dds_delete(ws->handle);
        delete ws;
        return nullptr;
    }
    return ws;
}

DDS_ReturnCode_t DDS_WaitSet_delete(DDS_WaitSet *ws)
{
    CHECK_ARG(ws, "delete wait-set", DDS_RETCODE_BAD_PARAMETER);
    std::vector<DDS_ConditionImpl *> cs;
    {
        std::lock_guard<std::mutex> g(ws->mutex);
        // Works on a copy, because DDS_WaitSet_detach_condition takes this mutex itself and erases
        // from the list being walked.
        cs = ws->conditions;
    }
    for (auto *c : cs) {
        DDS_WaitSet_detach_condition(ws, c);
    }
    // By now no detached condition still lists this wait-set, so none will use its handle later.
    // The conditions themselves live on.
    dds_delete(ws->handle);
    dds_delete(ws->idle_guard);
    delete ws;
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_WaitSet_attach_condition(DDS_WaitSet *ws, DDS_Condition *c)
{
    CHECK_ARG(ws && c, "attach condition", DDS_RETCODE_BAD_PARAMETER);
    // Lock order is the tree lock first, then the mutex of the wait-set or of the condition, those
    // two one after the other.
    std::lock_guard<std::recursive_mutex> tg(tree_mutex());
    {
        std::lock_guard<std::mutex> g(ws->mutex);
        // Attaching the same condition twice succeeds and changes nothing, so the list holds no
        // duplicates.
        if (std::find(ws->conditions.begin(), ws->conditions.end(), c) != ws->conditions.end()) {
            return DDS_RETCODE_OK;
        }
        ws->conditions.push_back(c);
    }
    {
        std::lock_guard<std::mutex> g(c->mutex);
        if (c->waitsets.empty() && (c->kind == ConditionKind::Guard || c->kind == ConditionKind::Counting)) {
            // The Cyclone guard did not follow the trigger while no wait-set held the condition.
            const bool triggered = c->kind == ConditionKind::Guard ? c->guard_value.load() : c->count.load() > 0;
            // A guard set to true while unattached has not told Cyclone; this does, so that a wait
            // can return at once. The mutex closes the gap with a concurrent setter: either its
            // value is read here, or it finds the wait-set in the list below and passes the value
            // on itself.
            dds_set_guardcondition(c->handle, triggered);
        }
        c->waitsets.push_back(ws);
    }
    // Does nothing while the condition has no handle. It is in the wait-set's list by now, and
    // enabling its entity or reader completes the attachment.
    attach_on_wire(ws, c);
    return DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_WaitSet_detach_condition(DDS_WaitSet *ws, DDS_Condition *c)
{
    CHECK_ARG(ws && c, "detach condition", DDS_RETCODE_BAD_PARAMETER);
    std::lock_guard<std::recursive_mutex> tg(tree_mutex());
    {
        std::lock_guard<std::mutex> g(ws->mutex);
        auto it = std::find(ws->conditions.begin(), ws->conditions.end(), c);
        if (it == ws->conditions.end()) {
            VESKC_FAIL("detach condition: not attached");
            return DDS_RETCODE_PRECONDITION_NOT_MET;
        }
        ws->conditions.erase(it);
    }
    {
        std::lock_guard<std::mutex> g(c->mutex);
        // Once the last wait-set is gone the list is empty, and a guard or counting condition
        // stops following on the Cyclone side.
        c->waitsets.erase(std::remove(c->waitsets.begin(), c->waitsets.end(), ws), c->waitsets.end());
    }
    const dds_entity_t h = condition_attachable(c);
    if (h > 0) {
        dds_waitset_detach(ws->handle, h);
    }
    return DDS_RETCODE_OK;
}

// Fills the caller's sequence with borrowed pointers. The buffer only grows: with maximum 4 and
// two conditions it is reused and the length becomes 2. It comes from realloc, so a buffer already
// in the sequence must be from the same allocator.
static void seq_put(DDS_ConditionSeq *seq, const std::vector<DDS_ConditionImpl *> &cs)
{
    if (seq->_maximum < cs.size()) {
        void *p = realloc(seq->_contiguous_buffer, (cs.empty() ? 1 : cs.size()) * sizeof(DDS_Condition *));
        if (p == nullptr) {
            // A failed realloc leaves the old buffer valid, so only the length is reset and the
            // sequence reads as empty.
            seq->_length = 0;
            return;
        }
        seq->_contiguous_buffer = (DDS_Condition **)p;
        seq->_maximum = (DDS_UnsignedLong)cs.size();
    }
    for (size_t i = 0; i < cs.size(); i++) {
        seq->_contiguous_buffer[i] = cs[i];
    }
    seq->_length = (DDS_UnsignedLong)cs.size();
}

DDS_ReturnCode_t DDS_WaitSet_wait(DDS_WaitSet *ws, DDS_ConditionSeq *active, const DDS_Duration_t *timeout)
{
    CHECK_ARG(ws && active && timeout, "wait", DDS_RETCODE_BAD_PARAMETER);
    dds_attach_t xs[64];
    // This is a length of time and not a point in time, as dds_waitset_wait expects. No lock of
    // the layer is held while it blocks, so other threads can trigger, attach and detach
    // meanwhile.
    const dds_time_t deadline_dur = duration_to_cyclone(*timeout);
    dds_return_t n = dds_waitset_wait(ws->handle, xs, 64, deadline_dur);
    if (n < 0) {
        VESKC_FAIL("wait: %s", dds_strretcode(n));
        return rc_from_cyclone(n);
    }
    std::vector<DDS_ConditionImpl *> out;
    // Cyclone returns the number of triggered entities, which can be larger than the array. With
    // 70 triggered only 64 entries are filled, so the second bound keeps the loop inside them.
    for (dds_return_t i = 0; i < n && i < 64; i++) {
        auto *c = reinterpret_cast<DDS_ConditionImpl *>((uintptr_t)xs[i]);
        // Null is the idle guard's argument. The search keeps a condition from being listed twice.
        if (c != nullptr && std::find(out.begin(), out.end(), c) == out.end()) {
            out.push_back(c);
        }
    }
    // Also done when nothing triggered, so that a timeout leaves the caller with an empty sequence
    // and not the result of an earlier wait.
    seq_put(active, out);
    return out.empty() ? DDS_RETCODE_TIMEOUT : DDS_RETCODE_OK;
}

DDS_ReturnCode_t DDS_WaitSet_get_conditions(DDS_WaitSet *ws, DDS_ConditionSeq *attached)
{
    CHECK_ARG(ws && attached, "get conditions", DDS_RETCODE_BAD_PARAMETER);
    // Held while copying, because seq_put reads the live list by reference. The result includes
    // conditions that have no Cyclone attachment yet.
    std::lock_guard<std::mutex> g(ws->mutex);
    seq_put(attached, ws->conditions);
    return DDS_RETCODE_OK;
}

} // extern "C"
