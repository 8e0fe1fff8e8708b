// Class view of the platform's resource identifiers, and the iterator over the parts of an
// entity's fully qualified name.
#ifndef QEL_RODIDAVE_RESOURCE_IDENTIFIER_HPP
#define QEL_RODIDAVE_RESOURCE_IDENTIFIER_HPP

#include <cstddef>
#include <string>

#include "qel/rodidave/export.hpp"
#include "vesk/apputils/resource_identifier.h"

namespace qel::rodidave {

// One level {kind (collection name), name} of a resource identifier, or the nil element that
// marks the end of the list.
class QEL_RODIDAVE_API RelativeResource {
public:
    RelativeResource() = default;
    explicit RelativeResource(const RODIDAVERelativeResourceInfo *info) : info_(info) {}

    static const RelativeResource &nil();

    bool is_nil() const { return info_ == nullptr; }
    std::string kind() const;
    std::string name() const;
    friend bool operator==(const RelativeResource &a, const RelativeResource &b) { return a.info_ == b.info_; }

private:
    const RODIDAVERelativeResourceInfo *info_ = nullptr;
};

class QEL_RODIDAVE_API ResourceIdentifier {
public:
    // The empty identifier "/".
    ResourceIdentifier();
    // Parsed from its text form "/kind/name/kind/name[:method]"; ServiceException when invalid.
    explicit ResourceIdentifier(const std::string &text);
    // Level by level copy of the source (ServiceException when a level cannot be added).
    ResourceIdentifier(const ResourceIdentifier &other);
    ResourceIdentifier &operator=(const ResourceIdentifier &other);
    ~ResourceIdentifier();

    ResourceIdentifier &add(const std::string &kind, const std::string &name);
    // The first level, or RelativeResource::nil() when there is none.
    RelativeResource begin() const;
    int32_t size() const;
    RelativeResource at(int32_t index) const;
    std::string to_string() const;

    RODIDAVEResourceIdentifier &native() { return native_; }
    const RODIDAVEResourceIdentifier &native() const { return native_; }

private:
    mutable RODIDAVEResourceIdentifier native_ = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
};

// Walks the parts of a full name such as A::"B::C"::D: "::" separates parts, except inside a
// double-quoted stretch. An unbalanced quote is logged as a warning and taken as an ordinary
// character.
class QEL_RODIDAVE_API EntityFullNameIterator {
public:
    explicit EntityFullNameIterator(const std::string &full_name) : name_(&full_name) {}

    // Moves to the next part; false when the name is exhausted.
    bool next();
    // The current part.
    std::string part() const { return name_->substr(start_, position_ - start_); }
    bool at_end() const { return position_ >= name_->size(); }

private:
    const std::string *name_;
    std::size_t start_ = 0;
    std::size_t position_ = 0;
    bool started_ = false;
};

}  // namespace qel::rodidave

#endif
