// Types defined in XML.
#include "xml_types_internal.h"

namespace qelxml {

struct TypesState {};

TypesState *build_types_state(xmlNodePtr) { return new TypesState(); }

void delete_types_state(TypesState *state) { delete state; }

} // namespace qelxml
