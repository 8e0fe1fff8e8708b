// Rewrites a storage-utilities plug-in's custom element (such as the converter's csv output) into
// an ordinary storage plug-in of the document before it is translated.
//
// The elements are built node by node (element, attribute and text nodes), never by printing
// user texts into XML text and parsing it: a value holding "<", "&", quotes or "]]>" stays a
// value, and no value is cut.
#include <string>

#include "qel/recording/config/CsvOutputStorageProperty.hpp"
#include "qel/recording/config/XmlStorageSettings.hpp"
#include "qel/recording/config/XmlTags.hpp"
#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::config {

using qel::rodidave::ServiceException;

namespace {

const char PLUGIN_LIBRARY_TAG[] = "plugin_library";
const char SAVE_INSTRUCTION[] = "qel-object-save";

// The first element below `element` (not itself) with the tag, in document order, or null.
QELXMLUTILSObject *first_descendant(QELXMLUTILSObject *element, const std::string &tag)
{
    // The visitor is a plain C callback and cannot capture, so its inputs and its result travel
    // through this struct. The tag is held by reference, which is enough because the visit ends
    // before the function returns.
    struct Search {
        const QELXMLUTILSObject *root;
        const std::string &tag;
        QELXMLUTILSObject *found;
    } search{element, tag, nullptr};
    QELXMLUTILSObject_visit(
        element,
        [](void *data, QELXMLUTILSObject *e) -> DDS_Boolean {
            auto *s = static_cast<Search *>(data);
            // The root is compared by address, so an element carrying the wanted tag does not find
            // itself. Returning false ends the walk and keeps the first match.
            if (e != s->root && s->tag == QELXMLUTILSObject_getTagName(e)) {
                s->found = e;
                return DDS_BOOLEAN_FALSE;
            }
            return DDS_BOOLEAN_TRUE;
        },
        &search);
    return search.found;
}

// A new child element, or a ServiceException from `operation` naming what could not be added.
QELXMLUTILSObject *add_child(QELXMLUTILSObject *parent, const char *tag, const char *text, const char *operation,
                             const char *what)
{
    QELXMLUTILSObject *child = QELXMLUTILSObject_addChild(parent, tag, text);
    if (child == nullptr) {
        throw ServiceException(operation, QEL_LOG_ADD_FAILURE_s, what);
    }
    return child;
}

void set_attribute(QELXMLUTILSObject *element, const char *name, const std::string &value, const char *operation,
                   const char *what)
{
    if (QELXMLUTILSObject_setAttribute(element, name, value.c_str()) != DDS_BOOLEAN_TRUE) {
        throw ServiceException(operation, QEL_LOG_ADD_FAILURE_s, what);
    }
}

// Frees a new element when building it failed half-way.
class NewElement {
public:
    // Guards an element that add_child has already linked into the document: unless release() is
    // called, leaving the scope frees it again.
    explicit NewElement(QELXMLUTILSObject *element) : element_(element) {}
    ~NewElement()
    {
        if (element_ != nullptr) {
            QELXMLUTILSParser_freeDom(element_);
        }
    }
    // A copy would free the same element twice.
    NewElement(const NewElement &) = delete;
    NewElement &operator=(const NewElement &) = delete;
    QELXMLUTILSObject *get() const { return element_; }
    QELXMLUTILSObject *release()
    {
        // Clearing the pointer turns the destructor into a no-op, and the element stays in the
        // document.
        QELXMLUTILSObject *element = element_;
        element_ = nullptr;
        return element;
    }

private:
    QELXMLUTILSObject *element_;
};

}  // namespace

// Makes sure that the service's parent holds the plug-in library and that the library holds an
// entry for this plug-in. What is already there is reused, so calling it again adds no second
// entry.
void StorageUtilsProperty::generate_plugin_library_tag(QELXMLUTILSObject *service)
{
    static const char *const OPERATION = "generate_plugin_library_tag";
    QELXMLUTILSObject *root = QELXMLUTILSObject_getParent(service);
    if (root == nullptr) {
        throw ServiceException(OPERATION, QEL_LOG_NULL_OBJECT, "document root");
    }
    QELXMLUTILSObject *library = QELXMLUTILSObject_getFirstChildWithTag(root, PLUGIN_LIBRARY_TAG);
    while (library != nullptr) {
        const char *name = QELXMLUTILSObject_getName(library);
        if (name == nullptr || STORAGE_UTILS_PLUGIN_LIBRARY_XML_NAME == name) {
            break;
        }
        library = QELXMLUTILSObject_getNextSiblingWithTag(library, PLUGIN_LIBRARY_TAG);
    }
    if (library == nullptr) {
        // If the name or the processing instruction cannot be added, the guard takes the
        // half-built library back out by freeing it.
        NewElement created(add_child(root, PLUGIN_LIBRARY_TAG, nullptr, OPERATION, "<plugin_library> to XML DOM"));
        set_attribute(created.get(), "name", STORAGE_UTILS_PLUGIN_LIBRARY_XML_NAME, OPERATION,
                      "<plugin_library> to XML DOM");
        if (QELXMLUTILSObject_addProcessingInstruction(created.get(), SAVE_INSTRUCTION, "0") != DDS_BOOLEAN_TRUE) {
            throw ServiceException(OPERATION, QEL_LOG_ADD_FAILURE_s, "save processing instruction to <plugin_library>");
        }
        // The library is complete at this point, so a later failure frees only the new entry and
        // leaves the library in place.
        library = created.release();
    }

    for (QELXMLUTILSObject *entry = QELXMLUTILSObject_getFirstChildWithTag(library, PLUGIN_TAG.c_str()); entry != nullptr;
         entry = QELXMLUTILSObject_getNextSiblingWithTag(entry, PLUGIN_TAG.c_str())) {
        const char *name = QELXMLUTILSObject_getName(entry);
        if (name == nullptr) {
            throw ServiceException(OPERATION, QEL_LOG_NULL_OBJECT, "'name' attribute");
        }
        // An entry of the same name is kept as it stands; its library and create function are not
        // compared with this plug-in's.
        if (plugin_name == name) {
            return;
        }
    }
    NewElement entry(add_child(library, PLUGIN_TAG.c_str(), nullptr, OPERATION, "<storage_plugin> to XML DOM"));
    set_attribute(entry.get(), "name", plugin_name, OPERATION, "<storage_plugin> to XML DOM");
    add_child(entry.get(), DLL_TAG.c_str(), plugin.dll.c_str(), OPERATION, "<storage_plugin> to XML DOM");
    add_child(entry.get(), CREATE_FUNCTION_TAG.c_str(), plugin.create_function.c_str(), OPERATION,
              "<storage_plugin> to XML DOM");
    // Only an entry with its name, dll and create function all in place is left in the document.
    entry.release();
}

// Replaces one custom element by an equivalent plug-in element: it collects the texts, lets the
// processors rework them, writes them as name and value pairs beside the custom element, and
// finally frees that element.
void StorageUtilsProperty::generate_plugin_tag(QELXMLUTILSObject *custom)
{
    static const char *const OPERATION = "generate_plugin_tag";
    // `values` is a member, so without this the settings of one custom element would carry over
    // into the next.
    values.clear();
    for (const auto &[element_tag, suffix] : tag_to_property) {
        // A setting missing from the document gets no entry and therefore no property.
        if (const QELXMLUTILSObject *found = first_descendant(custom, element_tag)) {
            values[element_tag] = QELXMLUTILSObject_getText(found);
        }
    }
    // Processors run after the plain texts are collected because they overwrite them:
    // process_unbounded_seq_size_limits replaces the raw text under its tag with a list built from
    // the child elements.
    for (const auto &[element_tag, processor] : tag_to_processor) {
        if (QELXMLUTILSObject *found = first_descendant(custom, element_tag)) {
            processor(found, values);
        }
    }

    QELXMLUTILSObject *storage = QELXMLUTILSObject_getParent(custom);
    if (storage == nullptr) {
        throw ServiceException(OPERATION, QEL_LOG_NULL_OBJECT, "parent of the custom element");
    }
    // Everything added below hangs under this element, so this one guard covers the whole subtree.
    NewElement plugin_element(add_child(storage, STORAGE_PLUGIN_TAG.c_str(), nullptr, OPERATION, "<plugin> to XML DOM"));
    set_attribute(plugin_element.get(), STORAGE_PLUGIN_ATTR.c_str(),
                  STORAGE_UTILS_PLUGIN_LIBRARY_XML_NAME + "::" + plugin_name, OPERATION, "<plugin> to XML DOM");
    QELXMLUTILSObject *property =
        add_child(plugin_element.get(), PROPERTY_TAG.c_str(), nullptr, OPERATION, "<property> to <plugin>");
    QELXMLUTILSObject *value = add_child(property, VALUE_TAG.c_str(), nullptr, OPERATION, "<value> to <property>");
    for (const auto &[element_tag, text] : values) {
        // The element tag is turned into the plug-in's property name: merge_files becomes the
        // prefix followed by merge_output_files.
        const auto suffix = tag_to_property.find(element_tag);
        const std::string name =
            STORAGE_UTILS_PROPERTY_PREFIX + (suffix != tag_to_property.end() ? suffix->second : std::string());
        QELXMLUTILSObject *element = add_child(value, ELEMENT_TAG.c_str(), nullptr, OPERATION, "<element> to <property>");
        add_child(element, NAME_TAG.c_str(), name.c_str(), OPERATION, "<element> to <property>");
        add_child(element, VALUE_TAG.c_str(), text.c_str(), OPERATION, "<element> to <property>");
    }
    plugin_element.release();
    // Freed last, so a failure before this point leaves the user's element in the document. It has
    // to go, since expand() would otherwise find the same element again and never finish.
    QELXMLUTILSParser_freeDom(custom);
}

// Rewrites every matching custom element below the service and returns how many there were; 0
// means the document was left as it was.
int StorageUtilsProperty::expand(QELXMLUTILSObject *service)
{
    int count = 0;
    // Each round searches again from the service, because the previous round has changed the tree
    // and freed the element it found.
    for (QELXMLUTILSObject *custom = StorageUtilsXmlSupport::get_xml_storage_custom_tag_node(service, tag, parent_tag_type);
         custom != nullptr;
         custom = StorageUtilsXmlSupport::get_xml_storage_custom_tag_node(service, tag, parent_tag_type)) {
        // The library is added only once a custom element has been found, and one entry serves all
        // of them.
        if (count == 0) {
            generate_plugin_library_tag(service);
        }
        generate_plugin_tag(custom);
        ++count;
    }
    return count;
}

CsvOutputStorageProperty::CsvOutputStorageProperty()
{
    // Set first, because the create function's name is built from it.
    plugin_name = "CsvStorageWriter";
    plugin.dll = STORAGE_UTILS_LIBRARY_NAME;
    plugin.create_function = plugin_name + STORAGE_API_GET_STORAGE_WRITER_SUFFIX;
    tag = "csv";
    parent_tag_type = OUTPUT_STORAGE_PARENT;
    // The qualified calls run this class's own versions, whatever a derived class may define.
    CsvOutputStorageProperty::populate_tag_to_property_map();
    CsvOutputStorageProperty::populate_tag_to_processor_map();
}

void CsvOutputStorageProperty::populate_tag_to_property_map()
{
    // Left is the element's tag in the document, right the suffix that follows the common prefix
    // in the plug-in's property name.
    static const std::pair<const char *, const char *> ENTRIES[] = {
        {"workspace_dir", "output_dir_path"},
        {"file_basename", "output_file_basename"},
        {"merge_files", "merge_output_files"},
        {"default_member_value", "csv.empty_member_value"},
        {"enum_as_string", "csv.enum_as_string"},
        {"include_source_timestamp", "csv.include_source_timestamp"},
        {"unbounded_seq_size_limits", "csv.unbounded_seq_size_limits"},
    };
    for (const auto &[element_tag, suffix] : ENTRIES) {
        tag_to_property[element_tag] = suffix;
    }
}

void CsvOutputStorageProperty::populate_tag_to_processor_map()
{
    // The same tag also stands in tag_to_property, which supplies the property name for the text
    // this processor builds.
    tag_to_processor["unbounded_seq_size_limits"] = process_unbounded_seq_size_limits;
}

}  // namespace qel::recording::config
