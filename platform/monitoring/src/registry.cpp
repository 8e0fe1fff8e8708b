// The forwarder's application registry: a reader of its own on the event stream, a thread that
// takes its samples and files the applications they announce. The registry lock the collector
// holds across a request only guards memory: samples are taken and copied before the lock is
// taken, and changes that arrive while it is held wait in a list until the unlock.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "monitoring_internal.h"
#include "vesk/core/log_templates.h"

namespace qelmonitoring {

namespace {

bool same_guid(const DDS_Monitoring_GUID_t &a, const DDS_Monitoring_GUID_t &b)
{
    return std::memcmp(a.value, b.value, sizeof a.value) == 0;
}

// The 16 octets are the map key as they stand. The explicit length matters: a GUID may contain
// zero bytes, and a key built as a C string would stop at the first one.
std::string key_of(const DDS_Monitoring_GUID_t &g) { return std::string(reinterpret_cast<const char *>(g.value), 16); }

// The registry being matched on this thread (set only for the length of a match).
thread_local const std::vector<AppEntry *> *t_matching = nullptr;

// The walk goes over Node handles: an application's root node, then its resources.
QEL_MonitoringOpaqueResource node_next_sibling(QEL_MonitoringOpaqueResource r)
{
    const Node *n = static_cast<Node *>(r);
    // A resource finds its sibling through its index, which link and unlink keep equal to its
    // position among the parent's children. The last of three children has index 2, so 3 < 3 fails
    // and the answer is null.
    if (n->parent != nullptr) {
        return n->index + 1 < n->parent->children.size() ? n->parent->children[n->index + 1] : nullptr;
    }
    // A node without a parent is an application's root, and its siblings are the roots of the
    // other entries. This relies on AppEntry::index being the entry's position in the list, which
    // apply keeps true after a removal. Outside a match there is no list, so the answer is null.
    const size_t next = n->app->index + 1;
    return t_matching != nullptr && next < t_matching->size() ? &(*t_matching)[next]->root : nullptr;
}
QEL_MonitoringOpaqueResource node_first_child(QEL_MonitoringOpaqueResource r)
{
    const Node *n = static_cast<Node *>(r);
    return n->children.empty() ? nullptr : n->children.front();
}
QEL_MonitoringOpaqueResource node_parent(QEL_MonitoringOpaqueResource r) { return static_cast<Node *>(r)->parent; }
QEL_MonitoringOpaqueResource node_by_guid(QEL_MonitoringOpaqueResource, const DDS_Octet *guid)
{
    // The handle argument plays no part; the search covers the whole registry being matched. Each
    // root is compared separately because it is a member of its entry and is not found in nodes.
    if (t_matching == nullptr) return nullptr;
    const std::string key(reinterpret_cast<const char *>(guid), 16);
    for (AppEntry *e : *t_matching) {
        if (std::memcmp(e->root.guid.value, guid, 16) == 0) return &e->root;
        auto it = e->nodes.find(key);
        if (it != e->nodes.end()) return it->second.get();
    }
    return nullptr;
}
void node_info(QEL_MonitoringOpaqueResource r, QEL_MonitoringOpaqueResourceInfo *info)
{
    const Node *n = static_cast<Node *>(r);
    // A name longer than the record's field is cut to fit and still terminated, so patterns are
    // compared with the cut text.
    std::snprintf(info->name, sizeof info->name, "%s", n->name.c_str());
    info->guid = n->guid;
    info->class_id = n->class_id;
}

void free_entry(AppEntry *e)
{
    // The settings sequences and the name need their own DDS release calls before the entry goes;
    // the resource nodes are owned by the entry's map and go with it.
    DDS_Monitoring_LoggingSettingSeq_finalize(&e->pub.collection_settings);
    DDS_Monitoring_LoggingSettingSeq_finalize(&e->pub.forwarding_settings);
    DDS_String_free(e->pub.name);
    delete e;
}

// Detaches a node from its parent's children (renumbering the siblings after it).
void unlink(Node *n)
{
    if (n->parent == nullptr) return;
    auto &ch = n->parent->children;
    // With children A, B, C, unlinking B erases position 1 and gives C index 1. Without the
    // renumbering node_next_sibling would go astray and a later unlink would erase the wrong
    // child. The node keeps its own children, so a subtree can be moved whole.
    ch.erase(ch.begin() + static_cast<std::ptrdiff_t>(n->index));
    for (size_t i = n->index; i < ch.size(); ++i) ch[i]->index = i;
    n->parent = nullptr;
}

void link(Node *parent, Node *n)
{
    // The node must be detached beforehand, or its former parent would keep a second pointer to
    // it. Appending makes the list's old size the right index.
    n->parent = parent;
    n->index = parent->children.size();
    parent->children.push_back(n);
}

// Removes a resource and everything below it (iteratively: trees from the network can be deep).
void remove_subtree(AppEntry *e, Node *top)
{
    // The top leaves its parent's list while it still exists. The nodes below need no unlink,
    // since the parents that list them are erased as well.
    unlink(top);
    std::vector<Node *> stack{top};
    // Keys are gathered first and erased afterwards, because erasing a node frees it along with
    // the child list that the walk still has to read.
    std::vector<std::string> keys;
    while (!stack.empty()) {
        Node *n = stack.back();
        stack.pop_back();
        keys.push_back(key_of(n->guid));
        for (Node *c : n->children) stack.push_back(c);
    }
    for (const std::string &k : keys) e->nodes.erase(k);
}

// Adds (or moves and renames) a resource under its owner; an unknown owner files it under the
// application.
void put_resource(AppEntry *e, const DDS_Monitoring_GUID_t &guid, const DDS_Monitoring_GUID_t &owner,
                  DDS_UnsignedLong class_id, const char *name)
{
    // The root lives in the entry itself; filing its GUID here would give the application a second
    // node.
    if (same_guid(guid, e->root.guid)) return;
    const std::string key = key_of(guid);
    Node *n = nullptr;
    auto it = e->nodes.find(key);
    if (it != e->nodes.end()) {
        n = it->second.get();
        // A known resource keeps its Node and is only detached, so whatever hangs below it stays
        // attached and moves along.
        unlink(n);
    } else {
        auto fresh = std::make_unique<Node>();
        n = fresh.get();
        e->nodes.emplace(key, std::move(fresh));
    }
    n->guid = guid;
    n->class_id = class_id;
    n->name = name != nullptr ? name : "";
    n->app = e;
    // The root stands in as parent unless the owner is found among the nodes filed so far.
    Node *parent = &e->root;
    if (!same_guid(owner, e->root.guid)) {
        auto o = e->nodes.find(key_of(owner));
        // A resource never becomes its own ancestor.
        for (Node *p = o != e->nodes.end() ? o->second.get() : nullptr; p != nullptr; p = p->parent) {
            // With A above B above C, moving A under C climbs from C to B and meets A, so the
            // owner is given up and A goes under the application. A resource that names itself as
            // owner is caught on the first step. Without this check the parent links could form a
            // ring, and a later climb or remove_subtree through it would not end.
            if (p == n) {
                o = e->nodes.end();
                break;
            }
        }
        if (o != e->nodes.end()) parent = o->second.get();
    }
    link(parent, n);
}

}  // namespace

ApplicationRegistry *ApplicationRegistry::create(DDS_DataReader *event_reader)
{
    auto *r = new (std::nothrow) ApplicationRegistry();
    if (r == nullptr) return nullptr;
    r->reader_ = event_reader;
    try {
        // The thread starts last, since run uses reader_ straight away. If the system cannot start
        // one, the half-built object is deleted and the caller gets null; the destructor then
        // finds no thread to join.
        r->thread_ = std::thread([r] { r->run(); });
    } catch (const std::system_error &) {
        delete r;
        return nullptr;
    }
    return r;
}

ApplicationRegistry::~ApplicationRegistry()
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Setting the flag under the mutex keeps the thread from testing it, finding it false and
        // then missing the notification on its way into the wait.
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The thread has been joined, so it can no longer touch these lists. Events still waiting were
    // never applied and have to be released here.
    for (Change &c : pending_) {
        if (c.event != nullptr) DDS_Monitoring_EventPluginSupport_destroy_data(c.event);
    }
    for (AppEntry *e : apps_) free_entry(e);
}

void ApplicationRegistry::run()
{
    for (;;) {
        // One round takes samples without the mutex, then applies them or parks them in pending_.
        // Changes are copied with their bare event pointer, so an event must end up in just one
        // place: with apply, or in pending_ until unlock or the destructor deals with it.
        std::vector<Change> changes;
        take(changes);
        std::unique_lock<std::mutex> g(mutex_);
        if (locked_) {
            pending_.insert(pending_.end(), changes.begin(), changes.end());
        } else {
            for (Change &c : changes) apply(c);
        }
        // The wait gives up the mutex, which lets lock, unlock and select in. The predicate looks
        // at stop_ alone, so the notification from unlock does not end the 20 ms pause early,
        // while the destructor's does.
        if (cv_.wait_for(g, std::chrono::milliseconds(20), [this] { return stop_; })) return;
    }
}

// Takes what the reader holds (no registry lock held): copies of the application events and the
// GUIDs of instances whose writer is gone or that were disposed.
void ApplicationRegistry::take(std::vector<Change> &changes)
{
    take_samples(reader_, DDS_LENGTH_UNLIMITED, [&](void *sample, const DDS_SampleInfo &info) {
        // The key hash ties an instance's end to its earlier data: the end comes without valid
        // data, so the application's GUID has to be looked up under the handle noted when its
        // event arrived.
        std::array<unsigned char, 16> handle;
        std::memcpy(handle.data(), info.instance_handle.keyHash.value, handle.size());
        const auto *e = static_cast<const DDS_Monitoring_Event *>(sample);
        if (info.valid_data) {
            if (e->value._d != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) return;
            app_instances_[handle] = e->resource_guid;
            // The change outlives this callback, so it carries its own copy of the event. If
            // copying fails, the partly filled event is released and no change is added.
            DDS_Monitoring_Event *copy = DDS_Monitoring_EventPluginSupport_create_data();
            if (copy == nullptr || !DDS_Monitoring_Event_copy(copy, e)) {
                if (copy != nullptr) DDS_Monitoring_EventPluginSupport_destroy_data(copy);
                return;
            }
            Change c;
            c.event = copy;
            changes.push_back(c);
        } else if (info.instance_state != DDS_ALIVE_INSTANCE_STATE) {
            // Only applications are kept here: the end of any other instance changes nothing.
            const auto it = app_instances_.find(handle);
            if (it == app_instances_.end()) return;
            // A change without an event means removal, which is how apply tells the two kinds
            // apart. The handle is forgotten at the same time, so a second notice for the same
            // instance adds nothing.
            Change c;
            c.gone = it->second;
            app_instances_.erase(it);
            changes.push_back(c);
        }
    });
}

// Applies one change (registry lock held, no DDS call). Takes ownership of the change's event.
void ApplicationRegistry::apply(Change &c)
{
    auto &apps = apps_;
    auto find = [&](const DDS_Monitoring_GUID_t &g) -> AppEntry * {
        for (AppEntry *e : apps) {
            if (same_guid(e->pub.guid, g)) return e;
        }
        return nullptr;
    };
    auto remove = [&](const DDS_Monitoring_GUID_t &g) {
        for (size_t i = 0; i < apps.size(); ++i) {
            if (same_guid(apps[i]->pub.guid, g)) {
                free_entry(apps[i]);
                apps.erase(apps.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        // The entries behind the removed one have moved down by one, and node_next_sibling needs
        // index to be the position.
        for (size_t i = 0; i < apps.size(); ++i) apps[i]->index = i;
    };
    // Returns the entry for a GUID and creates it on first sight, so a repeated announcement
    // updates the entry rather than adding a twin. Callers must expect null when a new entry
    // cannot be allocated.
    auto add = [&](const DDS_Monitoring_GUID_t &g, const char *name) -> AppEntry * {
        AppEntry *e = find(g);
        if (e == nullptr) {
            e = new (std::nothrow) AppEntry();
            if (e == nullptr) return nullptr;
            DDS_Monitoring_LoggingSettingSeq_initialize(&e->pub.collection_settings);
            DDS_Monitoring_LoggingSettingSeq_initialize(&e->pub.forwarding_settings);
            e->pub.name = nullptr;
            e->pub.guid = g;
            e->root.guid = g;
            e->root.class_id = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
            e->root.app = e;
            e->index = apps.size();
            apps.push_back(e);
        }
        // The name is kept twice and changed together: callers of find receive pub.name, while
        // selectors are matched against root.name. A null name leaves the known one in place.
        if (name != nullptr && (e->pub.name == nullptr || std::strcmp(e->pub.name, name) != 0)) {
            DDS_String_free(e->pub.name);
            e->pub.name = DDS_String_dup(name);
            e->root.name = name;
        }
        return e;
    };

    if (c.event == nullptr) {
        remove(c.gone);
        return;
    }
    const DDS_Monitoring_Event &ev = *c.event;
    const DDS_Monitoring_ApplicationEvent &a = ev.value._u.application;
    if (a.resource_registry != nullptr) {
        // The application's whole tree: it replaces what was known of it.
        DDS_Monitoring_ResourceReferenceSeq &seq = a.resource_registry->resources;
        // The first pass looks for the application's own item, the one whose GUID is the event's.
        // Without it e stays null and the stored tree is left alone.
        AppEntry *e = nullptr;
        for (DDS_Long i = 0; i < DDS_Monitoring_ResourceSeq_get_length(&seq); ++i) {
            const DDS_Monitoring_Resource *r = DDS_Monitoring_ResourceSeq_get_reference(&seq, i);
            if (r->class_id == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID && same_guid(r->guid, ev.resource_guid)) {
                e = add(r->guid, r->name);
            }
        }
        if (e != nullptr) {
            // The root's child list points into nodes, so both are emptied together. The entry
            // keeps its settings and its place in apps_.
            e->root.children.clear();
            e->nodes.clear();
            for (DDS_Long i = 0; i < DDS_Monitoring_ResourceSeq_get_length(&seq); ++i) {
                const DDS_Monitoring_Resource *r = DDS_Monitoring_ResourceSeq_get_reference(&seq, i);
                if (r->class_id != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) {
                    put_resource(e, r->guid, r->owner_guid, r->class_id, r->name);
                }
            }
        }
    }
    if (a.resource_update != nullptr) {
        const DDS_Monitoring_ResourceUpdate &u = *a.resource_update;
        if (u.kind == DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND) {
            // A new application gets an entry at once, without resources. Another resource is
            // filed with the application whose GUID the event carries, and is ignored if that
            // application is not known.
            if (u.creation.class_id == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) {
                add(u.creation.guid, u.creation.name);
            } else if (AppEntry *e = find(ev.resource_guid)) {
                put_resource(e, u.creation.guid, u.creation.owner_guid, u.creation.class_id, u.creation.name);
            }
        } else if (u.kind == DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND) {
            // Deleting the application's own GUID drops the whole entry; another GUID drops that
            // resource and what lies below it, and an unknown one changes nothing.
            if (same_guid(u.deletion.guid, ev.resource_guid)) {
                remove(ev.resource_guid);
            } else if (AppEntry *e = find(ev.resource_guid)) {
                auto it = e->nodes.find(key_of(u.deletion.guid));
                if (it != e->nodes.end()) remove_subtree(e, it->second.get());
            }
        }
    }
    if (a.logging != nullptr) {
        // Looked up afresh, because the steps above may just have created or removed the entry.
        if (AppEntry *e = find(ev.resource_guid)) {
            (void)DDS_Monitoring_LoggingSettingSeq_copy(&e->pub.collection_settings, &a.logging->collection_settings);
            (void)DDS_Monitoring_LoggingSettingSeq_copy(&e->pub.forwarding_settings, &a.logging->forwarding_settings);
        }
    }
    // The entry holds copies of the names, so the event can go; ev and a must not be used after
    // this. The null pointer marks the change as consumed.
    DDS_Monitoring_EventPluginSupport_destroy_data(c.event);
    c.event = nullptr;
}

bool ApplicationRegistry::lock()
{
    std::unique_lock<std::mutex> g(mutex_);
    // The holder would wait for itself for ever, so a second call from the same thread fails at
    // once. Other threads wait for unlock.
    if (locked_ && holder_ == std::this_thread::get_id()) return false;
    cv_.wait(g, [this] { return !locked_; });
    // The mutex is released on return. From then on this flag and the holder's id are the lock, so
    // it can be held for long without stopping run from parking changes.
    locked_ = true;
    holder_ = std::this_thread::get_id();
    return true;
}

bool ApplicationRegistry::unlock()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!locked_ || holder_ != std::this_thread::get_id()) return false;
    // Parked changes go in by order of arrival, before the flag is cleared and under the mutex, so
    // run cannot put a newer change ahead of them. Applying them may free entries, so pointers
    // obtained from find must not be used after unlock.
    for (Change &c : pending_) apply(c);
    pending_.clear();
    locked_ = false;
    holder_ = std::thread::id();
    cv_.notify_all();
    return true;
}

namespace {

// Runs the matcher over the applications' trees; `found` receives Node handles.
bool match_nodes(const std::vector<AppEntry *> &apps, const std::vector<std::string> &selector_texts,
                 std::vector<Node *> &found)
{
    QEL_MonitoringOpaqueResourceSeq roots = DDS_SEQUENCE_INITIALIZER;
    QEL_MonitoringOpaqueResourceSeq result = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq selectors = DDS_SEQUENCE_INITIALIZER;
    const DDS_Long n_sel = static_cast<DDS_Long>(selector_texts.size());
    // From here ok carries a failure past the remaining steps to the common end, where all three
    // sequences are finalized whatever happened.
    bool ok = QEL_MonitoringOpaqueResourceSeq_ensure_length(&roots, static_cast<DDS_Long>(apps.size()),
                                                            static_cast<DDS_Long>(apps.size())) &&
              DDS_StringSeq_ensure_length(&selectors, n_sel, n_sel);
    if (ok) {
        for (size_t i = 0; i < apps.size(); ++i) {
            *QEL_MonitoringOpaqueResourceSeq_get_reference(&roots, static_cast<DDS_Long>(i)) = &apps[i]->root;
        }
        for (DDS_Long i = 0; ok && i < n_sel; ++i) {
            // The slot already holds the empty string the sequence initialised it with: replace it.
            ok = DDS_String_replace(DDS_StringSeq_get_reference(&selectors, i),
                                    selector_texts[static_cast<size_t>(i)].c_str()) != nullptr;
        }
    }
    if (ok) {
        QEL_MonitoringResourceAccessors acc{};
        acc.telemetry = {node_next_sibling, node_first_child, node_parent, node_by_guid, node_info};
        acc.websocket = acc.telemetry;
        // The callbacks receive no context argument, so the list reaches them through this
        // pointer, set just for the call. Being thread-local, it lets matches on different threads
        // run side by side.
        t_matching = &apps;
        ok = QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(&result, &selectors, &acc, &roots) !=
             DDS_BOOLEAN_FALSE;
        t_matching = nullptr;
    }
    const DDS_Long n = ok ? QEL_MonitoringOpaqueResourceSeq_get_length(&result) : 0;
    for (DDS_Long i = 0; i < n; ++i) {
        found.push_back(static_cast<Node *>(*QEL_MonitoringOpaqueResourceSeq_get_reference(&result, i)));
    }
    QEL_MonitoringOpaqueResourceSeq_finalize(&roots);
    QEL_MonitoringOpaqueResourceSeq_finalize(&result);
    DDS_StringSeq_finalize(&selectors);
    return ok;
}

}  // namespace

bool ApplicationRegistry::find(QEL_MonitoringForwarderApplicationResourcePtrSeq *result, const char *selector)
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        // A lock held by some other thread is not enough: the entries returned stay valid only as
        // long as the caller itself keeps changes from being applied.
        if (!locked_ || holder_ != std::this_thread::get_id()) {
            QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_BAD_PARAMETER_s,
                         "application registry not locked by the caller");
            return false;
        }
    }
    // The registry cannot change while this thread holds its lock: no mutex needed to read it.
    std::vector<Node *> found;
    bool ok = match_nodes(apps_, {selector}, found);
    // Only applications are returned: a selector of deeper resources finds none.
    std::vector<AppEntry *> matched;
    for (Node *n : found) {
        // A null parent marks an application's root.
        if (n->parent == nullptr) matched.push_back(n->app);
    }
    const DDS_Long n = ok ? static_cast<DDS_Long>(matched.size()) : 0;
    ok = ok && QEL_MonitoringForwarderApplicationResourcePtrSeq_ensure_length(result, n, n);
    for (DDS_Long i = 0; ok && i < n; ++i) {
        *QEL_MonitoringForwarderApplicationResourcePtrSeq_get_reference(result, i) = &matched[static_cast<size_t>(i)]->pub;
    }
    if (!ok) QEL_MonitoringForwarderApplicationResourcePtrSeq_set_length(result, 0);
    return ok;
}

bool ApplicationRegistry::select(const std::vector<std::string> &selectors, bool applications_only,
                                 std::vector<CommandTarget> &out, std::string &why)
{
    out.clear();
    // The mutex is held for the whole match, so no call to lock is needed. It also works while
    // another thread holds the registry lock, since changes are then parked and both sides only
    // read. The targets carry GUIDs instead of node pointers, so later removals do not affect
    // them.
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Node *> found;
    if (!match_nodes(apps_, selectors, found)) {
        why = "malformed selector (see the error log)";
        return false;
    }
    // Groups the matches by application in order of first appearance: A1, B1, A2 give out[0] with
    // A1 and A2, and out[1] with B1. Positions are stored because pointers into out could go stale
    // as it grows.
    std::map<AppEntry *, size_t> slot;
    for (Node *n : found) {
        if (applications_only && n->parent != nullptr) continue;
        auto it = slot.find(n->app);
        if (it == slot.end()) {
            it = slot.emplace(n->app, out.size()).first;
            out.emplace_back();
            out.back().app = n->app->pub.guid;
        }
        out[it->second].resources.emplace_back(n->guid, n->class_id);
    }
    return true;
}

}  // namespace qelmonitoring
