// Helpers of the configuration tests: the XML globals, the message of a failure, element walks
// and file contents.
#ifndef CORVANE_TEST_XML_TEST_SUPPORT_HPP
#define CORVANE_TEST_XML_TEST_SUPPORT_HPP

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "qel/recording/config/XmlSupport.hpp"
#include "testsupport/testsupport.h"
#include "vesk/xml/xmlutils.h"

namespace xmltest {

// Registers the tools' schemas once per process.
inline void ensure_globals()
{
    static const bool done = [] {
        qel::recording::config::XmlSupport::initialize_globals();
        return true;
    }();
    (void)done;
}

using testsupport::failure_of;

// Every element with the tag below `root` (a document or an element), in document order.
inline std::vector<QELXMLUTILSObject *> all(QELXMLUTILSObject *root, const std::string &tag)
{
    struct Walk {
        std::string tag;
        std::vector<QELXMLUTILSObject *> found;
    } walk{tag, {}};
    QELXMLUTILSObject_visit(
        QELXMLUTILSObject_isDocument(root) ? QELXMLUTILSObject_getRootElement(root) : root,
        [](void *data, QELXMLUTILSObject *e) -> DDS_Boolean {
            auto *w = static_cast<Walk *>(data);
            if (w->tag == QELXMLUTILSObject_getTagName(e)) {
                w->found.push_back(e);
            }
            return DDS_BOOLEAN_TRUE;
        },
        &walk);
    return walk.found;
}

inline std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace xmltest

#endif
