// The schemas and stylesheets of the recording tools, compiled in from the .xsd and .xslt files
// under recorder/config/xml. Each text is an array of pieces to be concatenated in order.
#ifndef QEL_RECORDING_CONFIG_XML_TEXTS_HPP
#define QEL_RECORDING_CONFIG_XML_TEXTS_HPP

#define QEL_RECORDING_DECLARE_TEXT(symbol) \
    extern const char *const symbol[];     \
    extern const int symbol##_COUNT;

// Types shared by the three tool schemas ("definitions/qel_recorder_common_definitions.xsd").
QEL_RECORDING_DECLARE_TEXT(RECORDER_COMMON_DEFINITIONS_XSD)
// The tool schemas: record, replay, convert, and the two older formats that xmlconvert reads.
QEL_RECORDING_DECLARE_TEXT(RECORDER_XSD)
QEL_RECORDING_DECLARE_TEXT(REPLAY_XSD)
QEL_RECORDING_DECLARE_TEXT(CONVERTER_XSD)
QEL_RECORDING_DECLARE_TEXT(RECORDER_LEGACY_XSD)
QEL_RECORDING_DECLARE_TEXT(REPLAY_LEGACY_XSD)
// The stylesheets: tool documents to routing documents, and older documents to current ones.
QEL_RECORDING_DECLARE_TEXT(RECORDER_XSLT)
QEL_RECORDING_DECLARE_TEXT(REPLAY_XSLT)
QEL_RECORDING_DECLARE_TEXT(CONVERTER_XSLT)
QEL_RECORDING_DECLARE_TEXT(XML_RECORDER_CONVERTER_XSLT)
QEL_RECORDING_DECLARE_TEXT(XML_REPLAY_CONVERTER_XSLT)

#undef QEL_RECORDING_DECLARE_TEXT

#endif
