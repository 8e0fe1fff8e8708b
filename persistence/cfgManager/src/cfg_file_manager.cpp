// The configuration file manager: the sources in their order, the DTD, the selection of the
// configuration by name, and the configuration mutex.
#include "persistence/cfgManager/cfg_file_manager.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "cfg_file_internal.h"
#include "persistence/cfgManager/cfg_file_classes.h"
#include "persistence/cfgManager/cfg_file_topic_set.h"
#include "persistence/cfgManager/parameter_manager.h"
#include "vesk/core/heap.h"
#include "vesk/core/osapi.h"
#include "vesk/core/string_util.h"
#include "vesk/core/version.h"
#include "vesk/dlog/dlog.h"
#include "vesk/xml/resources.h"

using namespace persistence_cfg;

namespace {

// Uses stat, so a symbolic link counts when its target is a regular file, while a directory, a
// missing file or one that stat cannot reach gives false. A relative name such as
// USER_QOS_PROFILES.xml is looked up in the working directory.
bool file_exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void log_loading(const char *what)
{
    PERSISTENCELog_local(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_ss, "Loading ", what);
}

void warn(const char *text)
{
    PERSISTENCELog_warn(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_s, text);
}

// Stores the path in self->currentFile ahead of a parse, where code that holds the manager can
// read it. False means that the copy could not be allocated, and the callers then stop loading
// instead of parsing under the previous file's name.
bool set_current_file(PERSISTENCECfgFileManager *self, const char *path, const char *what)
{
    if (DDS_String_replace(&self->currentFile, path) == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE, what);
        return false;
    }
    return true;
}

// The normalised form of a path for the log line (the path itself when it cannot be made).
std::string normalized(const std::string &path)
{
    // The two spare bytes leave room for the terminator and one extra character: a path of 10
    // characters gets a buffer of 12.
    std::vector<char> buffer(path.size() + 2);
    if (!QELOsapiUtility_normalizePath(buffer.data(), buffer.size(), path.c_str(), 0)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_FORMAT_TEMPLATE, path.c_str());
        return path;
    }
    // The string is built up to the first null character, so the unused tail of the buffer is
    // dropped.
    return buffer.data();
}

// Parses one file with the DTD into the document. The new document, or null when the file does
// not parse (the document is then unchanged).
DDS_XMLObject *parse_file(PERSISTENCECfgFileManager *self, DDS_XMLObject *document, const char *path)
{
    // The manager goes in as the last argument, and the parser hands back a document that includes
    // what was passed in. Callers must therefore store a non-null result in place of the document
    // they had.
    DDS_UnsignedLong count = 0;
    const char *const *dtd = PERSISTENCECfgFileManager_getDtd(&count);
    return DDS_XMLParser_parse_file(self->parser, document, path, dtd, count, self);
}

// One row of the registration table. The slot is the address of the manager's own field, so a
// class created from the row lands where PERSISTENCECfgFileManager_finalize looks for it.
struct ClassSpec {
    const char *tag;
    DDS_XMLExtensionClass **slot;
    bool withManager;
    DDS_XMLExtensionClass_OnStartTagFunction onStart;
    DDS_XMLExtensionClass_OnEndTagFunction onEnd;
    DDS_XMLExtensionClass_OnNewFunction onNew;
    DDS_XMLExtensionClass_OnDeleteFunction onDelete;
};

// On failure the classes already registered stay in their slots. Nothing is undone here because
// create then fails and PERSISTENCECfgFileManager_new deletes the manager, which unregisters and
// frees them.
bool register_classes(PERSISTENCECfgFileManager *self)
{
    // The tag must match the element name in the DTD and in the files. Rows with withManager set
    // pass the manager to DDS_XMLExtensionClass_new; the persistent_storage and administration
    // rows pass null, so their callbacks cannot count on getting it from there. A null onStart
    // means that the class has no start-tag function.
    const ClassSpec specs[] = {
        {"persistence_service", &self->applicationClass, true, nullptr, PERSISTENCECfgFileApplication_onEndElement,
         PERSISTENCECfgFileApplication_new, PERSISTENCECfgFileApplication_delete},
        {"persistent_storage", &self->databaseCxClass, false, PERSISTENCECfgFileDatabaseCx_onStartElement,
         PERSISTENCECfgFileDatabaseCx_onEndElement, PERSISTENCECfgFileDatabaseCx_new_dom,
         PERSISTENCECfgFileDatabaseCx_delete},
        {"administration", &self->administrationClass, false, PERSISTENCECfgFileAdministration_onStartElement,
         PERSISTENCECfgFileAdministration_onEndElement,
         PERSISTENCECfgFileAdministration_new_dom, PERSISTENCECfgFileAdministration_delete},
        {"participant", &self->participantClass, true, PERSISTENCECfgFileParticipant_onStartElement,
         PERSISTENCECfgFileParticipant_onEndElement, PERSISTENCECfgFileParticipant_new,
         PERSISTENCECfgFileParticipant_delete},
        {"persistence_group", &self->topicSetClass, true, nullptr, PERSISTENCECfgFileTopicSet_onEndElement,
         PERSISTENCECfgFileTopicSet_new, PERSISTENCECfgFileTopicSet_delete},
    };
    for (const ClassSpec &s : specs) {
        std::string what = std::string("XML class extension <") + s.tag + ">";
        *s.slot = DDS_XMLExtensionClass_new(s.tag, s.withManager ? self : nullptr, s.onStart, s.onEnd, s.onNew,
                                            s.onDelete);
        if (*s.slot == nullptr) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE, what.c_str());
            return false;
        }
        // A class that was created but not registered is deleted at once and its slot cleared. If
        // the pointer stayed, finalize would try to unregister a class the parser does not hold
        // and delete it a second time.
        if (!DDS_XMLParser_register_extension_class(self->parser, *s.slot)) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_FAILURE_s, "Error registering XML extension class");
            DDS_XMLExtensionClass_delete(*s.slot);
            *s.slot = nullptr;
            return false;
        }
    }
    // This class stays out of the table because its own library creates it and must also delete
    // it. Its parse errors come back through PERSISTENCECfgFileManager_parserLogError and so reach
    // the same log as the others.
    self->distributedLoggerClass = QEL_DL_XMLConfig_newExtensionClass(PERSISTENCECfgFileManager_parserLogError);
    if (self->distributedLoggerClass == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE,
                             "XML class extension <distributed_logger>");
        return false;
    }
    if (!DDS_XMLParser_register_extension_class(self->parser, self->distributedLoggerClass)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_FAILURE_s, "Error registering XML extension class");
        QEL_DL_XMLConfig_deleteExtensionClass(self->distributedLoggerClass);
        self->distributedLoggerClass = nullptr;
        return false;
    }
    return true;
}

// Selects the named persistence_service; prints the available ones when none matches.
bool select_configuration(PERSISTENCECfgFileManager *self, const char *cfgName, bool fromFiles, bool fileGiven)
{
    // Collects the services passed over during the search. The list is used only when the loop
    // ends without a match, and by then it holds every persistence_service among the document's
    // direct children.
    std::vector<PERSISTENCECfgFileApplication *> services;
    if (self->document != nullptr) {
        for (DDS_XMLObject *c = self->document->firstChild; c != nullptr; c = c->nextSibling) {
            if (c->tagName == nullptr || std::strcmp(c->tagName, "persistence_service") != 0) {
                continue;
            }
            // The cast relies on the DOM node being the first member of
            // PERSISTENCECfgFileApplication. The tag test above is what shows that the node is of
            // that type, so the two must stay together.
            auto *app = reinterpret_cast<PERSISTENCECfgFileApplication *>(c);
            services.push_back(app);
            // The comparison is exact and case-sensitive, and the first match in document order
            // wins if two services share a name. A service without a name is listed below but
            // cannot be selected, and a null cfgName matches nothing.
            if (cfgName != nullptr && c->name != nullptr && std::strcmp(c->name, cfgName) == 0) {
                self->application = app;
                return true;
            }
        }
    }
    PERSISTENCEParameterManager_printVersion();
    if (cfgName != nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_ss, "The configuration name '",
                             (std::string(cfgName) + "' was not found").c_str());
    } else {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_s,
                             "The configuration name is required. Use -cfgName <name>");
    }
    // With at least one service, the listing is printed and the service's verbosity goes to 0,
    // which holds back the errors that create and PERSISTENCECfgFileManager_new log on the way
    // out. With no service there is nothing to protect, so the verbosity stays and those errors
    // appear.
    if (!services.empty()) {
        QELLog_printToStdout("The following configurations are available:\n");
        for (PERSISTENCECfgFileApplication *app : services) {
            QELLog_printToStdout(" - %s (%s)\n", app->base.name != nullptr ? app->base.name : "",
                                 app->sourceFile != nullptr ? app->sourceFile : "?");
            if (app->documentation != nullptr && app->documentation[0] != '\0') {
                QELLog_printToStdout("    %s\n", app->documentation);
            }
        }
        // The hint makes sense only when the configuration came from the standard locations, not
        // from strings or from a file the user already named.
        if (fromFiles && !fileGiven) {
            QELLog_printToStdout("Use -cfgFile to specify your own configuration file\n");
        }
        QELLog_printToStdout("\n");
        // The failure records that follow would bury the listing.
        VESK_Config_Logger_set_verbosity_by_service(VESK_Config_Logger_get_instance(), QEL_LOG_SERVICE_KIND_PERSISTENCE,
                                                    0);
    }
    return false;
}

// Builds the manager step by step and returns false at the first fatal failure, leaving the
// finished parts in place. PERSISTENCECfgFileManager_new then deletes the manager, and finalize
// finds what to release by testing the fields for null, so a new resource needs a matching step
// there.
bool create(PERSISTENCECfgFileManager *self, const char *cfgName, const char *cfgFile, const char *executableDirectory,
            const char *const *cfgStrings, DDS_Long cfgStringCount)
{
    // Set before anything can fail, because finalize returns at once without this mark and would
    // release nothing after a partial build.
    self->initialized = PERSISTENCE_RECORD_INITIALIZED;
    if (!QELXMLUTILSGlobals_initialize()) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "XML globals");
        return false;
    }
    // Records that the globals need a matching finalize call, so a manager whose initialization
    // failed above does not release them.
    self->xmlGlobalsInitialized = DDS_BOOLEAN_TRUE;
    // QoS libraries are checked against the platform's QoS-profile schema.
    if (!QELXMLUTILSGlobals_registerQosProfilesDefinitions()) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "QoS profile definitions");
        return false;
    }
    self->parser = DDS_XMLParser_new();
    if (self->parser == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "XML parser");
        return false;
    }
    if (!register_classes(self)) {
        return false;
    }
    self->document = nullptr;
    // A file takes precedence over strings: with cfgFile "a.xml" and three strings, only a.xml is
    // parsed and the strings are ignored. A count of 0 is treated as no strings at all.
    bool fromStrings = cfgFile == nullptr && cfgStrings != nullptr && cfgStringCount > 0;
    // The three standard loaders run in every case, even when a file or strings are given, and
    // each starts from the document the earlier ones left. A null result leaves self->document as
    // it was and does not stop creation.
    DDS_XMLObject *d = PERSISTENCECfgFileManager_loadStandardQosFiles(self, self->document);
    if (d != nullptr) {
        self->document = d;
    }
    d = PERSISTENCECfgFileManager_loadDefaultCfgFile(self, executableDirectory, self->document);
    if (d != nullptr) {
        self->document = d;
    }
    d = PERSISTENCECfgFileManager_loadUserCfgFile(self, self->document);
    if (d != nullptr) {
        self->document = d;
    }
    // Sources named by the caller are strict: a parse failure of the strings or of cfgFile ends
    // creation, while the standard loaders above log the problem and go on.
    if (fromStrings) {
        log_loading("from a string");
        if (!set_current_file(self, "string", "path of file being parsed")) {
            return false;
        }
        DDS_UnsignedLong count = 0;
        const char *const *dtd = PERSISTENCECfgFileManager_getDtd(&count);
        d = DDS_XMLParser_parse_string_array(self->parser, self->document, cfgStrings,
                                             (DDS_UnsignedLong)cfgStringCount, dtd, count, self);
        if (d == nullptr) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_FAILURE_s, "error parsing XML string");
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_LOAD_TEMPLATE, "configuration string");
            return false;
        }
        self->document = d;
    } else if (cfgFile != nullptr) {
        log_loading(cfgFile);
        if (!set_current_file(self, cfgFile, "path of file being parsed")) {
            return false;
        }
        d = parse_file(self, self->document, cfgFile);
        if (d == nullptr) {
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_FAILURE_s, "error parsing XML file");
            PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_LOAD_TEMPLATE, "configuration file");
            return false;
        }
        self->document = d;
    } else if (self->serviceFilesLoaded == 0) {
        // Without strings or a named file, the default or the user service file must have been
        // parsed. QoS files do not raise serviceFilesLoaded, so a run that finds only
        // USER_QOS_PROFILES.xml has a count of 0 and stops here.
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_FAILURE_s, "No configuration file found");
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_LOAD_TEMPLATE, "configuration file");
        return false;
    }
    // Selection waits until all sources are in the document, so cfgName can also match a service
    // from the default or user file when cfgFile is given.
    if (!select_configuration(self, cfgName, !fromStrings, cfgFile != nullptr)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_LOAD_TEMPLATE,
                             fromStrings ? "configuration string" : "configuration file");
        return false;
    }
    // Created last, so loading runs without the lock. PERSISTENCECfgFileManager_enterMutex reports
    // failure while this field is null.
    self->mutex = QELOsapiSemaphore_new(QEL_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (self->mutex == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_FAILED_TO_CREATE_TEMPLATE, "config file manager mutex");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Joins the DTD pieces into one array on the first call and returns the same array afterwards.
// call_once lets threads race for the first call, and the vector does not change after that, so
// the pointer stays valid. The array belongs to this function and must not be freed; count may be
// null.
const char *const *PERSISTENCECfgFileManager_getDtd(DDS_UnsignedLong *count)
{
    static std::vector<const char *> pieces;
    static std::once_flag once;
    std::call_once(once, [] {
        // This piece must come first. XML keeps the first declaration of an entity, so this value
        // holds even if a later piece declares dds.services too, and persistence_service becomes
        // one more alternative wherever the entity is used.
        pieces.push_back("<!ENTITY % dds.services \"| persistence_service\">\n");
        for (int i = 0; i < QELXML_DDS_PROFILES_DTD_COUNT; ++i) {
            pieces.push_back(QELXML_DDS_PROFILES_DTD[i]);
        }
        for (int i = 0; i < PERSISTENCE_SERVICE_DTD_COUNT; ++i) {
            pieces.push_back(PERSISTENCE_SERVICE_DTD[i]);
        }
    });
    // The entity piece is counted as well: 3 profile pieces and 2 service pieces give a count of
    // 6.
    if (count != nullptr) {
        *count = (DDS_UnsignedLong)pieces.size();
    }
    return pieces.data();
}

// Adapts the distributed logger's error callback to the parse-failure record. Function "f" and
// message "m" are logged as "f: m" with the line number; a null for either becomes empty text,
// since building a std::string from null is undefined.
void PERSISTENCECfgFileManager_parserLogError(const char *message, const char *function, DDS_Long line)
{
    std::string text = std::string(function != nullptr ? function : "") + ": " + (message != nullptr ? message : "");
    PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &PERSISTENCE_LOG_CFG_FILE_MANAGER_PARSE_FAILURE_ds, (int)line,
                         text.c_str());
}

// Adds the QoS sources in order: built-in profiles, the VESKHOME file, VESK_QOS_PROFILES, then
// USER_QOS_PROFILES.xml in the working directory. A source that does not parse is logged as a
// warning and skipped, and the next one continues from the last good document. Null comes back
// when the current file name cannot be stored, or when there was no document and nothing loaded.
DDS_XMLObject *PERSISTENCECfgFileManager_loadStandardQosFiles(PERSISTENCECfgFileManager *self, DDS_XMLObject *document)
{
    log_loading("Builtin Profile");
    DDS_XMLObject *d = DDS_XMLParser_load_builtin_profiles(self->parser, document);
    if (d == nullptr) {
        warn("Error parsing Builtin Qos Profiles");
    } else {
        document = d;
    }
    char value[4096];
    if (QELOsapi_envVarOrFileGet(value, sizeof value, "VESKHOME")) {
        const DDS_ProductVersion_t v = VESK_Config_Version_get_product_version();
        char versioned[64];
        std::snprintf(versioned, sizeof versioned, "%d.%d.%d", v.major, v.minor, v.release);
        // The second candidate is the older directory layout with the version in its name: for
        // version 1.2.3 it is /resource/qos_profiles_1.2.3/xml/VESK_QOS_PROFILES.xml under
        // VESKHOME.
        const std::string candidates[] = {std::string(value) + "/resource/xml/VESK_QOS_PROFILES.xml",
                                          std::string(value) + "/resource/qos_profiles_" + versioned +
                                              "/xml/VESK_QOS_PROFILES.xml"};
        // Only the first candidate that exists is parsed. The break follows even a failed parse,
        // so a broken file in the first place does not fall back to the older layout.
        for (int i = 0; i < 2; ++i) {
            if (!file_exists(candidates[i])) {
                continue;
            }
            log_loading(normalized(candidates[i]).c_str());
            if (!set_current_file(self, candidates[i].c_str(), "path of file being parsed")) {
                return nullptr;
            }
            d = parse_file(self, document, candidates[i].c_str());
            if (d == nullptr) {
                warn("Error parsing VESKHOME qos profiles");
                warn(i == 0 ? "Skipping resource QoS profiles"
                            : "Skipping resource QoS profiles in old directory structure");
            } else {
                document = d;
            }
            break;
        }
    }
    if (QELOsapi_envVarOrFileGet(value, sizeof value, "VESK_QOS_PROFILES")) {
        log_loading("$VESK_QOS_PROFILES");
        // The variable holds a URL group and not a single path, so it goes to the parser whole,
        // with no file_exists test. The DTD arguments are null and 0 here, unlike in parse_file.
        d = DDS_XMLParser_parse_url_group(self->parser, document, value, nullptr, 0, self);
        if (d == nullptr) {
            warn("parse VESK_QOS_PROFILES environment variable");
            warn("Skipping environment QoS profiles");
        } else {
            document = d;
        }
    }
    if (file_exists("USER_QOS_PROFILES.xml")) {
        log_loading("USER_QOS_PROFILES.xml");
        if (!set_current_file(self, "USER_QOS_PROFILES.xml", "path of file being parsed")) {
            return nullptr;
        }
        d = parse_file(self, document, "USER_QOS_PROFILES.xml");
        if (d == nullptr) {
            warn("Error parsing USER_QOS_PROFILES.xml");
            warn("Skipping user QoS profiles");
        } else {
            document = d;
        }
    }
    return document;
}

// Loads the service file found relative to the executable. A missing directory, a missing file or
// a failed parse returns the document passed in, so the caller sees no difference between them
// except in the log and in serviceFilesLoaded.
DDS_XMLObject *PERSISTENCECfgFileManager_loadDefaultCfgFile(PERSISTENCECfgFileManager *self,
                                                           const char *executableDirectory, DDS_XMLObject *document)
{
    if (executableDirectory == nullptr) {
        return document;
    }
    // The directory must end with a separator because the text is appended directly.
    // "/opt/p/bin/x/" leads to /opt/xml/QEL_PERSISTENCE_SERVICE.xml first and then to
    // /opt/p/resource/xml/durnel/QEL_PERSISTENCE_SERVICE.xml.
    const std::string candidates[] = {
        std::string(executableDirectory) + "../../../xml/QEL_PERSISTENCE_SERVICE.xml",
        std::string(executableDirectory) + "../../resource/xml/durnel/QEL_PERSISTENCE_SERVICE.xml"};
    // Points into the candidates array, so it is valid only inside this function. The first
    // existing file wins.
    const std::string *chosen = nullptr;
    for (const std::string &c : candidates) {
        if (file_exists(c)) {
            chosen = &c;
            break;
        }
    }
    if (chosen == nullptr) {
        return document;
    }
    log_loading(normalized(*chosen).c_str());
    if (!set_current_file(self, chosen->c_str(), "path of file being parsed")) {
        return nullptr;
    }
    DDS_XMLObject *d = parse_file(self, document, chosen->c_str());
    if (d == nullptr) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_s, "Error parsing default configuration file");
        warn("Skipping default configuration file");
        return document;
    }
    // Counted only after a successful parse; create uses the count to decide whether it can do
    // without a named file or strings.
    ++self->serviceFilesLoaded;
    return d;
}

// Same contract as PERSISTENCECfgFileManager_loadDefaultCfgFile, but for a fixed name in the
// working directory: an absent or malformed file returns the document passed in, and only a parsed
// one raises serviceFilesLoaded.
DDS_XMLObject *PERSISTENCECfgFileManager_loadUserCfgFile(PERSISTENCECfgFileManager *self, DDS_XMLObject *document)
{
    static const char kUserFile[] = "USER_PERSISTENCE_SERVICE.xml";
    if (!file_exists(kUserFile)) {
        return document;
    }
    log_loading(kUserFile);
    if (!set_current_file(self, kUserFile, "file being parsed")) {
        return nullptr;
    }
    DDS_XMLObject *d = parse_file(self, document, kUserFile);
    if (d == nullptr) {
        warn("Error parsing USER_PERSISTENCE_SERVICE.xml");
        warn("Skipping user persistence profiles");
        return document;
    }
    ++self->serviceFilesLoaded;
    return d;
}

// Returns a manager with its configuration selected, or null with everything built so far
// released. The caller owns the result and must pass it to PERSISTENCECfgFileManager_delete.
PERSISTENCECfgFileManager *PERSISTENCECfgFileManager_new(const char *cfgName, const char *cfgFile,
                                                        const char *executableDirectory,
                                                        const char *const *cfgStrings, DDS_Long cfgStringCount)
{
    PERSISTENCECfgFileManager *self = nullptr;
    if (!QELOsapiHeap_allocateStructure(&self, PERSISTENCECfgFileManager)) {
        return nullptr;
    }
    if (!create(self, cfgName, cfgFile, executableDirectory, cfgStrings, cfgStringCount)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_INIT_FAILURE_s, "configuration file manager");
        PERSISTENCECfgFileManager_delete(self);
        return nullptr;
    }
    return self;
}

// Releases things in the reverse of their dependencies: document, extension classes, parser,
// mutex, XML globals. It accepts null and a partly built manager, and a second call does nothing
// because the mark is changed at the end.
void PERSISTENCECfgFileManager_finalize(PERSISTENCECfgFileManager *self)
{
    if (self == nullptr || self->initialized != PERSISTENCE_RECORD_INITIALIZED) {
        return;
    }
    DDS_String_free(self->currentFile);
    self->currentFile = nullptr;
    if (self->document != nullptr) {
        // The document goes first, while the classes are still registered, because its nodes were
        // made by those classes and are destroyed through their onDelete functions.
        DDS_XMLParser_free_dom(self->parser, self->document);
        self->document = nullptr;
    }
    // Points at a node inside the document just freed, so it is only cleared and not deleted.
    self->application = nullptr;
    for (DDS_XMLExtensionClass **c : {&self->applicationClass, &self->databaseCxClass, &self->participantClass,
                                      &self->topicSetClass, &self->administrationClass}) {
        // A null slot means that registration stopped before this class, or that the class was
        // already dropped on failure.
        if (*c != nullptr) {
            DDS_XMLParser_unregister_extension_class(self->parser, *c);
            DDS_XMLExtensionClass_delete(*c);
            *c = nullptr;
        }
    }
    // Uses the logger library's own delete function, to match the call that created the class in
    // register_classes.
    if (self->distributedLoggerClass != nullptr &&
        DDS_XMLParser_unregister_extension_class(self->parser, self->distributedLoggerClass)) {
        QEL_DL_XMLConfig_deleteExtensionClass(self->distributedLoggerClass);
    }
    self->distributedLoggerClass = nullptr;
    // Must follow the document and the classes, since freeing the one and unregistering the others
    // both need the parser.
    DDS_XMLParser_delete(self->parser);
    self->parser = nullptr;
    if (self->mutex != nullptr) {
        QELOsapiSemaphore_delete(self->mutex);
        self->mutex = nullptr;
    }
    // Comes after the parser is gone and runs only if this manager initialized the globals, so the
    // two calls stay paired.
    if (self->xmlGlobalsInitialized) {
        QELXMLUTILSGlobals_finalize();
        self->xmlGlobalsInitialized = DDS_BOOLEAN_FALSE;
    }
    self->initialized = PERSISTENCE_RECORD_FINALIZED;
}

void PERSISTENCECfgFileManager_delete(PERSISTENCECfgFileManager *self)
{
    if (self == nullptr) {
        return;
    }
    PERSISTENCECfgFileManager_finalize(self);
    QELOsapiHeap_freeStructure(self);
}

// The flag belongs to the caller, must not be null and must start as false. It becomes true only
// when the mutex is really taken, and it is how PERSISTENCECfgFileManager_exitMutex knows whether
// there is anything to give back.
DDS_Boolean PERSISTENCECfgFileManager_enterMutex(PERSISTENCECfgFileManager *self, DDS_Boolean *taken)
{
    // A second enter with the same flag warns and succeeds without taking the mutex again. Two
    // enters therefore need just one exit, and that first exit releases the lock.
    if (*taken) {
        PERSISTENCELog_warn(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_ANY_s, "attempting to retake an already taken mutex!");
        return DDS_BOOLEAN_TRUE;
    }
    if (self == nullptr || self->mutex == nullptr ||
        QELOsapiSemaphore_take(self->mutex, nullptr) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_MUTEX_TAKE_FAILURE_s, "configuration");
        return DDS_BOOLEAN_FALSE;
    }
    *taken = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

// With the flag false this returns true and does nothing, so a common exit path can call it
// whether or not the mutex was taken.
DDS_Boolean PERSISTENCECfgFileManager_exitMutex(PERSISTENCECfgFileManager *self, DDS_Boolean *taken)
{
    if (!*taken) {
        return DDS_BOOLEAN_TRUE;
    }
    *taken = DDS_BOOLEAN_FALSE;
    // The flag is already cleared at this point, so after a failed give another exit with the same
    // flag does not try again.
    if (self == nullptr || self->mutex == nullptr ||
        !QELOsapiSemaphore_give(self->mutex)) {
        PERSISTENCELog_error(PERSISTENCE_CFG_SUBMODULE, &QEL_LOG_MUTEX_GIVE_FAILURE_s, "configuration");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
