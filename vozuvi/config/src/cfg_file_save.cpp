// Saving a configuration subtree as indented XML.
#include <cstring>

#include "vozuvi/config/cfg_file_parser.h"

namespace {

// Writes an element and its subtree as indented XML into a save context, less the children marked
// to be left out. VOZUVIXmlObject_save walks the tree recursively and picks one of three shapes:
// children on their own lines, text between the tags, or a self-closing tag. It leaves the tags to
// VOZUVIXmlObject_saveElementTag, steered by flags. Both work on the same context, whose depth has
// to rise and fall in pairs.
const char *const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// Only the exact value "0" leaves an element out; without the instruction, or with another value,
// it is saved.
bool leftOutOfSave(const QELXMLUTILSObject *element)
{
    const char *value = QELXMLUTILSObject_getProcessingInstruction(element, VOZUVI_XML_OBJECT_SAVE_PI);
    return value != nullptr && std::strcmp(value, "0") == 0;
}

}  // namespace

void VOZUVIXmlObject_saveElementTag(const QELXMLUTILSObject *element, QELXMLSaveContext *context,
                                    DDS_UnsignedLong flags)
{
    const char *tag = QELXMLUTILSObject_getTagName(element);
    if ((flags & VOZUVI_XML_SAVE_TAG_OPEN) == 0) {
        if ((flags & VOZUVI_XML_SAVE_TAG_CLOSE_INDENT) != 0) {
            // Undoes the increment made when the children were opened, and does so before
            // indenting, so both tags line up: opened at depth 1, children at 2, closed at 1.
            if (context->depth > 0) {
                --context->depth;
            }
            QELXMLSaveContext_indent(context);
        }
        QELXMLSaveContext_freeform(context, "</%s>\n", tag);
        return;
    }
    QELXMLSaveContext_indent(context);
    QELXMLSaveContext_freeform(context, "<%s", tag);
    if (std::strcmp(tag, VOZUVI_XML_ROOT_TAG) == 0) {
        QELXMLSaveContext_freeform(context, " xmlns:xsi=\"%s\"", kXsiNamespace);
    }
    DDS_Long count = QELXMLUTILSObject_getAttributeCount(element);
    for (DDS_Long i = 0; i < count; ++i) {
        const char *name = QELXMLUTILSObject_getAttributeName(element, i);
        // The root has just written its own xmlns:xsi, and a repeated attribute would make the XML
        // malformed. The substring test also catches the prefixed xsi:noNamespaceSchemaLocation.
        if (name == nullptr || std::strstr(name, "noNamespaceSchemaLocation") != nullptr ||
            std::strcmp(name, "xmlns:xsi") == 0) {
            continue;
        }
        QELXMLSaveContext_freeform(context, " %s=\"", name);
        QELXMLSaveContext_writeEscaped(context, QELXMLUTILSObject_getAttributeValue(element, i), DDS_BOOLEAN_TRUE);
        QELXMLSaveContext_freeform(context, "\"");
    }
    if ((flags & VOZUVI_XML_SAVE_TAG_OPEN_CHILDREN) != 0) {
        QELXMLSaveContext_freeform(context, ">\n");
        ++context->depth;
    } else if ((flags & VOZUVI_XML_SAVE_TAG_SELF_CLOSE) != 0) {
        QELXMLSaveContext_freeform(context, "/>\n");
    } else {
        QELXMLSaveContext_freeform(context, ">");
    }
}

DDS_Boolean VOZUVIXmlObject_save(const QELXMLUTILSObject *element, QELXMLSaveContext *context)
{
    if (element == nullptr || context == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    if (QELXMLUTILSObject_getFirstChild(element) != nullptr) {
        VOZUVIXmlObject_saveElementTag(element, context, VOZUVI_XML_SAVE_TAG_OPEN | VOZUVI_XML_SAVE_TAG_OPEN_CHILDREN);
        for (QELXMLUTILSObject *child = QELXMLUTILSObject_getFirstChild(element); child != nullptr;
             child = QELXMLUTILSObject_getNextSibling(child)) {
            // Tested on children only, so the element first passed in is written even if it
            // carries the instruction. The child's result is not used; the context's error flag,
            // read at the end, stands for the whole walk.
            if (!leftOutOfSave(child)) {
                VOZUVIXmlObject_save(child, context);
            }
        }
        VOZUVIXmlObject_saveElementTag(element, context, VOZUVI_XML_SAVE_TAG_CLOSE_INDENT | 0x04);
    } else if (QELXMLUTILSObject_hasText(element)) {
        VOZUVIXmlObject_saveElementTag(element, context, VOZUVI_XML_SAVE_TAG_OPEN);
        QELXMLSaveContext_writeEscaped(context, QELXMLUTILSObject_getText(element), DDS_BOOLEAN_FALSE);
        VOZUVIXmlObject_saveElementTag(element, context, 0x04);
    } else {
        VOZUVIXmlObject_saveElementTag(element, context, VOZUVI_XML_SAVE_TAG_OPEN | VOZUVI_XML_SAVE_TAG_SELF_CLOSE);
    }
    return context->error ? DDS_BOOLEAN_FALSE : DDS_BOOLEAN_TRUE;
}
