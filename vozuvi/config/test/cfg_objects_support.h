// Fixture of the configuration-object tests: a parser over XML strings, with the service's
// start-up property the objects read.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cfg_test_support.h"
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_remote.h"
#include "vozuvi/serviceLib/routing_service.h"

namespace cfgtest {

// Turns inline XML into configuration objects for the tests built on it. A test wraps its elements
// with service(), passes the text to load() or loadService(), then reaches elements through find()
// and their objects through object(). One parser lives at a time, and the parser globals span the
// whole suite. The address of service_ goes to each parser, so a test sets its fields before
// loading.
class ObjectsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(VOZUVICfgFileParser_initializeGlobals()); }
    static void TearDownTestSuite() { VOZUVICfgFileParser_finalizeGlobals(); }

    void SetUp() override { service_ = QEL_RoutingServiceProperty{}; }
    void TearDown() override { VOZUVICfgFileParser_delete(parser_); }

    // A parser (validating unless told otherwise) loaded with `xml`; null when the load fails.
    VOZUVICfgFileParser *load(const std::string &xml, bool validate = true)
    {
        // Frees the parser of an earlier load, so elements and objects taken from it must not be
        // used after this call.
        VOZUVICfgFileParser_delete(parser_);
        VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
        property.enforce_xsd_validation = validate ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        property.skip_default_files = DDS_BOOLEAN_TRUE;
        property.service_property = &service_;
        parser_ = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
        if (parser_ == nullptr) {
            return nullptr;
        }
        const char *strings[] = {xml.c_str()};
        // A failed load still leaves the parser in parser_, where TearDown() frees it.
        if (!VOZUVICfgFileParser_loadString(parser_, strings, 1)) {
            return nullptr;
        }
        return parser_;
    }

    // Loads `xml` and builds the service "rs".
    VOZUVICfgFileService *loadService(const std::string &xml, bool validate = true)
    {
        if (load(xml, validate) == nullptr) {
            return nullptr;
        }
        return static_cast<VOZUVICfgFileService *>(VOZUVICfgFileParser_loadService(parser_, "rs"));
    }

    static std::string service(const std::string &body, const std::string &attributes = "")
    {
        return "<dds>\n<routing_service name=\"rs\"" + attributes + ">\n" + body + "</routing_service>\n</dds>";
    }

    QELXMLUTILSObject *rootElement() const { return QELXMLUTILSObject_getRootElement(parser_->root); }
    QELXMLUTILSObject *find(const char *name) const { return QELXMLUTILSObject_lookUp(rootElement(), name); }
    // The cast is unchecked: T must be the type that the element's tag stores as user data.
    template <typename T>
    T *object(const char *name) const
    {
        QELXMLUTILSObject *e = find(name);
        return e != nullptr ? static_cast<T *>(QELXMLUTILSObject_getUserData(e)) : nullptr;
    }

    QEL_RoutingServiceProperty service_{};
    VOZUVICfgFileParser *parser_ = nullptr;
};

}  // namespace cfgtest
