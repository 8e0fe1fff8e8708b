// The base of the observable entities (the collector's copy of the latest descriptive state of a
// monitored entity) and the optional, uniquely owned members they are made of.
//
// Entities have no lock of their own: they belong to a resource of the registry, whose mutex
// every writer and every snapshot holds.
#ifndef QEL_MONITORING_COLLECTOR_SERVICE_OBSERVABLE_ENTITY_HPP
#define QEL_MONITORING_COLLECTOR_SERVICE_OBSERVABLE_ENTITY_HPP

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "Monitoring.h"
#include "qel/monitoring/collector/export.hpp"
#include "vesk/monitoring/monitoring.h"

namespace qel::monitoring::collector::service {

class Resource;

class QEL_COLLECTOR_API ObservableEntity {
public:
    // 0 application, 1 participant, 2 publisher, 3 subscriber, 4 topic, 5 data reader, 6 data
    // writer, 7 registered type.
    explicit ObservableEntity(std::int32_t kind) : entity_kind(kind) {}
    virtual ~ObservableEntity();
    ObservableEntity(const ObservableEntity &) = delete;
    ObservableEntity &operator=(const ObservableEntity &) = delete;

    const std::int32_t entity_kind;
};

namespace detail {

// The monitoring library's functions of one record type.
template <typename T>
struct RecordOps {
    const char *type_name;
    DDS_Boolean (*initialize)(T *);
    void (*finalize)(T *);
    DDS_Boolean (*copy)(T *, const T *);
    T *(*create)();
};

// ServiceException from `setter` with "<member> with <type>_copy".
[[noreturn]] QEL_COLLECTOR_API void throw_copy_failure(const char *setter, const char *type_name);

// A record of the monitoring library, absent until first set. A set overwrites the held record in
// place (it is allocated once); a failed copy throws and leaves the record present.
template <typename T>
class HeldRecord {
public:
    explicit HeldRecord(const RecordOps<T> &ops) : ops_(&ops) {}
    ~HeldRecord()
    {
        if (value_ != nullptr) {
            ops_->finalize(value_);
            delete value_;
        }
    }
    HeldRecord(const HeldRecord &) = delete;
    HeldRecord &operator=(const HeldRecord &) = delete;

    const T *get() const { return value_; }
    void set(const T &value, const char *setter)
    {
        if (value_ == nullptr) {
            auto fresh = std::make_unique<T>();
            if (!ops_->initialize(fresh.get())) {
                throw std::bad_alloc();
            }
            value_ = fresh.release();
        }
        if (!ops_->copy(value_, &value)) {
            throw_copy_failure(setter, ops_->type_name);
        }
    }

private:
    const RecordOps<T> *ops_;
    T *value_ = nullptr;
};

// A scalar, absent until first set, then overwritten in place.
template <typename V>
class HeldValue {
public:
    const V *get() const { return value_.get(); }
    void set(V value)
    {
        if (value_) {
            *value_ = value;
        } else {
            value_ = std::make_unique<V>(value);
        }
    }

private:
    std::unique_ptr<V> value_;
};

// A string, absent until first set; every set replaces it with a new one.
class HeldString {
public:
    const std::string *get() const { return value_.get(); }
    void set(const char *value) { value_ = std::make_unique<std::string>(value); }

private:
    std::unique_ptr<std::string> value_;
};

// The resource's entity as `Entity`: ServiceException from `function` when the resource has no
// entity ("Resource observable not found. Inconsistency detected") or one of another class.
QEL_COLLECTOR_API ObservableEntity &entity_of(Resource &resource, const char *function, std::int32_t kind);

template <typename Entity>
Entity &entity_of(Resource &resource, const char *function)
{
    return static_cast<Entity &>(entity_of(resource, function, Entity::KIND));
}

}  // namespace detail

}  // namespace qel::monitoring::collector::service

#endif
