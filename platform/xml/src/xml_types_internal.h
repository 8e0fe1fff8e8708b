// Types defined in XML (`types` elements): the type codes built from one element.
#pragma once

#include <libxml/tree.h>

namespace qelxml {

struct TypesState;

// Builds the type codes of a `types` element; null (after logging) when a type is malformed.
TypesState *build_types_state(xmlNodePtr types_element);
void delete_types_state(TypesState *state);

} // namespace qelxml
