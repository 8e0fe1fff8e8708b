// Types defined in XML (`types` elements): the type codes built from one element.
#pragma once

#include <libxml/tree.h>

#include "vesk/types/typecode.h"

namespace qelxml {

struct TypesState;

// Builds the type codes of a `types` element; null (after logging) when a type is malformed.
TypesState *build_types_state(xmlNodePtr types_element);
void delete_types_state(TypesState *state);
DDS_Long types_count(const TypesState *state);
DDS_TypeCode *types_at(const TypesState *state, DDS_Long index);
DDS_TypeCode *types_find(const TypesState *state, const char *name);

} // namespace qelxml
