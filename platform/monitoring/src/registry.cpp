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

// The registry being matched on this thread (set only for the length of a match).
thread_local const std::vector<AppEntry *> *t_matching = nullptr;

QEL_MonitoringOpaqueResource app_next_sibling(QEL_MonitoringOpaqueResource r)
{
    const size_t next = static_cast<AppEntry *>(r)->index + 1;
    return t_matching != nullptr && next < t_matching->size() ? (*t_matching)[next] : nullptr;
}
QEL_MonitoringOpaqueResource app_no_child(QEL_MonitoringOpaqueResource) { return nullptr; }
QEL_MonitoringOpaqueResource app_by_guid(QEL_MonitoringOpaqueResource, const DDS_Octet *guid)
{
    if (t_matching == nullptr) return nullptr;
    for (AppEntry *e : *t_matching) {
        if (std::memcmp(e->pub.guid.value, guid, 16) == 0) return e;
    }
    return nullptr;
}
void app_info(QEL_MonitoringOpaqueResource r, QEL_MonitoringOpaqueResourceInfo *info)
{
    const AppEntry *e = static_cast<AppEntry *>(r);
    std::snprintf(info->name, sizeof info->name, "%s", e->pub.name != nullptr ? e->pub.name : "");
    info->guid = e->pub.guid;
    info->class_id = QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID;
}

void free_entry(AppEntry *e)
{
    DDS_Monitoring_LoggingSettingSeq_finalize(&e->pub.collection_settings);
    DDS_Monitoring_LoggingSettingSeq_finalize(&e->pub.forwarding_settings);
    DDS_String_free(e->pub.name);
    delete e;
}

}  // namespace

ApplicationRegistry *ApplicationRegistry::create(DDS_DataReader *event_reader)
{
    auto *r = new (std::nothrow) ApplicationRegistry();
    if (r == nullptr) return nullptr;
    r->reader_ = event_reader;
    try {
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
        stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (Change &c : pending_) {
        if (c.event != nullptr) DDS_Monitoring_EventPluginSupport_destroy_data(c.event);
    }
    for (AppEntry *e : apps_) free_entry(e);
}

void ApplicationRegistry::run()
{
    for (;;) {
        std::vector<Change> changes;
        take(changes);
        std::unique_lock<std::mutex> g(mutex_);
        if (locked_) {
            pending_.insert(pending_.end(), changes.begin(), changes.end());
        } else {
            for (Change &c : changes) apply(c);
        }
        if (cv_.wait_for(g, std::chrono::milliseconds(20), [this] { return stop_; })) return;
    }
}

// Takes what the reader holds (no registry lock held): copies of the application events and the
// GUIDs of instances whose writer is gone or that were disposed.
void ApplicationRegistry::take(std::vector<Change> &changes)
{
    void **samples = nullptr;
    DDS_SampleInfoSeq infos = DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    if (DDS_DataReader_read_or_take_untypedI(reader_, DDS_BOOLEAN_TRUE, &samples, &infos, DDS_LENGTH_UNLIMITED,
                                             DDS_ANY_SAMPLE_STATE, DDS_ANY_VIEW_STATE, DDS_ANY_INSTANCE_STATE,
                                             VESK_ALL_INSTANCES, nullptr, nullptr) != DDS_RETCODE_OK) {
        return;
    }
    const DDS_Long n = DDS_SampleInfoSeq_get_length(&infos);
    for (DDS_Long i = 0; i < n; ++i) {
        const DDS_SampleInfo *info = DDS_SampleInfoSeq_get_reference(&infos, i);
        const auto *e = static_cast<const DDS_Monitoring_Event *>(samples[i]);
        if (info->valid_data) {
            if (e->value._d != QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) continue;
            DDS_Monitoring_Event *copy = DDS_Monitoring_EventPluginSupport_create_data();
            if (copy == nullptr || !DDS_Monitoring_Event_copy(copy, e)) {
                if (copy != nullptr) DDS_Monitoring_EventPluginSupport_destroy_data(copy);
                continue;
            }
            Change c;
            c.event = copy;
            changes.push_back(c);
        } else if (info->instance_state != DDS_ALIVE_INSTANCE_STATE) {
            DDS_Monitoring_Event *key = DDS_Monitoring_EventPluginSupport_create_data();
            if (key != nullptr &&
                DDS_DataReader_get_key_value_untypedI(reader_, key, &info->instance_handle) == DDS_RETCODE_OK) {
                Change c;
                c.gone = key->resource_guid;
                changes.push_back(c);
            }
            if (key != nullptr) DDS_Monitoring_EventPluginSupport_destroy_data(key);
        }
    }
    DDS_DataReader_return_loan_untypedI(reader_, samples, &infos);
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
        for (size_t i = 0; i < apps.size(); ++i) apps[i]->index = i;
    };
    auto add = [&](const DDS_Monitoring_GUID_t &g, const char *name) {
        AppEntry *e = find(g);
        if (e == nullptr) {
            e = new (std::nothrow) AppEntry();
            if (e == nullptr) return;
            DDS_Monitoring_LoggingSettingSeq_initialize(&e->pub.collection_settings);
            DDS_Monitoring_LoggingSettingSeq_initialize(&e->pub.forwarding_settings);
            e->pub.name = nullptr;
            e->pub.guid = g;
            e->index = apps.size();
            apps.push_back(e);
        }
        if (name != nullptr && (e->pub.name == nullptr || std::strcmp(e->pub.name, name) != 0)) {
            DDS_String_free(e->pub.name);
            e->pub.name = DDS_String_dup(name);
        }
    };

    if (c.event == nullptr) {
        remove(c.gone);
        return;
    }
    const DDS_Monitoring_Event &ev = *c.event;
    const DDS_Monitoring_ApplicationEvent &a = ev.value._u.application;
    if (a.resource_registry != nullptr) {
        DDS_Monitoring_ResourceReferenceSeq &seq = a.resource_registry->resources;
        for (DDS_Long i = 0; i < DDS_Monitoring_ResourceSeq_get_length(&seq); ++i) {
            const DDS_Monitoring_Resource *r = DDS_Monitoring_ResourceSeq_get_reference(&seq, i);
            if (r->class_id == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) add(r->guid, r->name);
        }
    }
    if (a.resource_update != nullptr) {
        const DDS_Monitoring_ResourceUpdate &u = *a.resource_update;
        if (u.kind == DDS_Monitoring_RESOURCE_UPDATE_CREATION_KIND &&
            u.creation.class_id == QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID) {
            add(u.creation.guid, u.creation.name);
        } else if (u.kind == DDS_Monitoring_RESOURCE_UPDATE_DELETION_KIND && same_guid(u.deletion.guid, ev.resource_guid)) {
            remove(ev.resource_guid);
        }
    }
    if (a.logging != nullptr) {
        if (AppEntry *e = find(ev.resource_guid)) {
            (void)DDS_Monitoring_LoggingSettingSeq_copy(&e->pub.collection_settings, &a.logging->collection_settings);
            (void)DDS_Monitoring_LoggingSettingSeq_copy(&e->pub.forwarding_settings, &a.logging->forwarding_settings);
        }
    }
    DDS_Monitoring_EventPluginSupport_destroy_data(c.event);
    c.event = nullptr;
}

bool ApplicationRegistry::lock()
{
    std::unique_lock<std::mutex> g(mutex_);
    if (locked_ && holder_ == std::this_thread::get_id()) return false;
    cv_.wait(g, [this] { return !locked_; });
    locked_ = true;
    holder_ = std::this_thread::get_id();
    return true;
}

bool ApplicationRegistry::unlock()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!locked_ || holder_ != std::this_thread::get_id()) return false;
    for (Change &c : pending_) apply(c);
    pending_.clear();
    locked_ = false;
    holder_ = std::thread::id();
    cv_.notify_all();
    return true;
}

bool ApplicationRegistry::find(QEL_MonitoringForwarderApplicationResourcePtrSeq *result, const char *selector)
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!locked_ || holder_ != std::this_thread::get_id()) {
            QELLog_error(&QELMONITORING_g_logModule, QEL_MONITORING_SUBMODULE_FORWARDER, &QEL_LOG_BAD_PARAMETER_s,
                         "application registry not locked by the caller");
            return false;
        }
    }
    // The registry cannot change while this thread holds its lock: no mutex needed to read it.
    const auto &apps = apps_;
    QEL_MonitoringOpaqueResourceSeq roots = DDS_SEQUENCE_INITIALIZER;
    QEL_MonitoringOpaqueResourceSeq found = DDS_SEQUENCE_INITIALIZER;
    DDS_StringSeq selectors = DDS_SEQUENCE_INITIALIZER;
    bool ok = QEL_MonitoringOpaqueResourceSeq_ensure_length(&roots, static_cast<DDS_Long>(apps.size()),
                                                            static_cast<DDS_Long>(apps.size())) &&
              DDS_StringSeq_ensure_length(&selectors, 1, 1);
    if (ok) {
        for (size_t i = 0; i < apps.size(); ++i) {
            *QEL_MonitoringOpaqueResourceSeq_get_reference(&roots, static_cast<DDS_Long>(i)) = apps[i];
        }
        *DDS_StringSeq_get_reference(&selectors, 0) = DDS_String_dup(selector);
        QEL_MonitoringResourceAccessors acc{};
        acc.telemetry = {app_next_sibling, app_no_child, app_no_child, app_by_guid, app_info};
        acc.websocket = acc.telemetry;
        t_matching = &apps;
        ok = QEL_Monitoring_getMatchingResourcesToPathExpressionFromSequence(&found, &selectors, &acc, &roots) !=
             DDS_BOOLEAN_FALSE;
        t_matching = nullptr;
    }
    const DDS_Long n = ok ? QEL_MonitoringOpaqueResourceSeq_get_length(&found) : 0;
    ok = ok && QEL_MonitoringForwarderApplicationResourcePtrSeq_ensure_length(result, n, n);
    for (DDS_Long i = 0; ok && i < n; ++i) {
        *QEL_MonitoringForwarderApplicationResourcePtrSeq_get_reference(result, i) =
            &static_cast<AppEntry *>(*QEL_MonitoringOpaqueResourceSeq_get_reference(&found, i))->pub;
    }
    if (!ok) QEL_MonitoringForwarderApplicationResourcePtrSeq_set_length(result, 0);
    QEL_MonitoringOpaqueResourceSeq_finalize(&roots);
    QEL_MonitoringOpaqueResourceSeq_finalize(&found);
    DDS_StringSeq_finalize(&selectors);
    return ok;
}

}  // namespace qelmonitoring
