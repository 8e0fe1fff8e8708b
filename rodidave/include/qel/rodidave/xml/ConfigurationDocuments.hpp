// The steps that every service's XML front end takes with its configuration documents: find the
// default files, expand the variables of each loaded document and validate it, and merge it into
// the documents loaded before.
#ifndef QEL_RODIDAVE_XML_CONFIGURATION_DOCUMENTS_HPP
#define QEL_RODIDAVE_XML_CONFIGURATION_DOCUMENTS_HPP

#include <functional>
#include <map>
#include <string>

#include "qel/rodidave/export.hpp"
#include "vesk/xml/xmlutils.h"

namespace qel::rodidave::xml {

// Loads the default file and then the user file with `load`. The default file is the first that
// exists of directory + shipped_path + default_name and directory + module_path + default_name
// (both normalised); the user file name is taken as given. A file that does not exist is handed
// to `missing` (the second candidate's path for the default file) and is not an error.
QEL_RODIDAVE_API void load_default_files(const std::string &directory, const std::string &shipped_path,
                                         const std::string &module_path, const std::string &default_name,
                                         const std::string &user_name,
                                         const std::function<void(const std::string &)> &load,
                                         const std::function<void(const std::string &)> &missing);

// Replaces the variable references of a loaded document with the user variables (by name) and
// the configuration variables of `merged_root` (the documents loaded before; may be null), then
// validates the document when a validator is given. ServiceException from
// "process_loaded_xml_files": "parse user environment" when the expansion fails, the file of the
// document's first element when it is not valid; dds::core::Error "failed to add native
// property" when the variable list cannot be built.
QEL_RODIDAVE_API void expand_and_validate(QELXMLUTILSObject *document, QELXMLUTILSObject *merged_root,
                                          const std::map<std::string, std::string> &user_variables,
                                          QELXMLUTILSValidator *validator);

// Runs `process` on a loaded document and merges it into `root` (it becomes the root when there
// is none yet). The document is freed in every other outcome, also when `process` throws. A
// refused merge throws ServiceException from `function` with "merge file=" and `source`.
QEL_RODIDAVE_API void merge_document(QELXMLUTILSObject *&root, QELXMLUTILSObject *document,
                                     const std::function<void(QELXMLUTILSObject *)> &process, const char *function,
                                     const std::string &source);

}  // namespace qel::rodidave::xml

#endif
