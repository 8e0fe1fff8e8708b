/*
 * Loads XML configuration files through the DDS participant factory and collects the
 * configurations in them, each with the names of its participants. A file is loaded by adding its
 * URL to the factory's QoS; the XML parser then calls the Configuration callbacks, which build one
 * object per configuration element, and get_configurations later reads those objects from the
 * parsed tree. The definition and the extension class must be installed before a file is loaded.
 * They are shared by the whole process: the constructor and destructor hold g_installation_mutex,
 * and a count of loaders decides when they are removed.
 */
#include "service/CfgFileParser.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "utils/Escape.hpp"
#include "utils/Exception.hpp"
#include "utils/Log.hpp"
#include "vesk/core/osapi.h"
#include "vesk/dds/xml_application.h"

namespace qel::tamsel {

namespace {

constexpr const char *SUBMODULE = "Service";
constexpr const char *FILE_SCHEME = "file://";
constexpr const char *LOAD_ORIGIN = "load_url_profile";
constexpr const char *REGISTER_ORIGIN = "register_extension_classes";
constexpr std::size_t SELF_PATH_SIZE = 2049;
constexpr std::size_t NORMALIZED_PATH_SIZE = 2048;

bool file_exists(const std::string &path)
{
    // Only regular files count (stat follows symbolic links), so a directory of the same name is
    // passed over instead of being handed to the parser.
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

DDS_DomainParticipantFactory *factory()
{
    return DDS_DomainParticipantFactory_get_instance();
}

const char *attribute(const char **attributes, const char *name)
{
    // Names and values alternate in one array that ends with a null name, as in {"name", "a",
    // nullptr}, hence the step of 2. The result points into that array and is not the caller's to
    // free.
    for (const char **a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
        if (std::strcmp(a[0], name) == 0) {
            return a[1];
        }
    }
    return nullptr;
}

std::string element_name(const QELXMLUTILSObject *element)
{
    const char *name = QELXMLUTILSObject_getAttribute(element, "name");
    return name != nullptr ? name : "";
}

// The extension class and the definition are installed once per process and shared by every
// loader (several services may run in one process); the last loader removes them.
std::mutex g_installation_mutex;
DDS_XMLExtensionClass *g_extension_class = nullptr;
int g_loaders = 0;

} // namespace

// ---- Configuration -------------------------------------------------------------------------

DDS_XMLObject *Configuration::on_new(const DDS_XMLExtensionClass *, DDS_XMLObject *parent, const char **attributes,
                                     DDS_XMLContext *)
{
    auto *self = new (std::nothrow) Configuration();
    if (self == nullptr) {
        return nullptr;
    }
    const char *name = attribute(attributes, "name");
    self->name = name != nullptr ? name : "";
    // If this fails, the base has not been set up, so the object is deleted without
    // DDS_XMLObject_finalize.
    if (!DDS_XMLObject_initialize(&self->base, parent, CONFIGURATION_TAG, self->name.c_str())) {
        delete self;
        return nullptr;
    }
    // Later callbacks get this pointer back and cast it to Configuration, which works only while
    // base lies at the very start of the class.
    return &self->base;
}

// Nothing is read at a start tag, because the children are not parsed yet; on_end_tag collects
// them.
void Configuration::on_start_tag(DDS_XMLObject *, const char *, const char **, DDS_XMLContext *) {}

void Configuration::on_end_tag(DDS_XMLObject *object, const char *tag, const char *, DDS_XMLContext *)
{
    // The elements inside come here too; the list is read once, at the element's own end.
    if (object == nullptr || tag == nullptr || std::strcmp(tag, CONFIGURATION_TAG) != 0 || object->element == nullptr) {
        return;
    }
    auto *self = reinterpret_cast<Configuration *>(object);
    self->participants.clear();
    for (QELXMLUTILSObject *application = QELXMLUTILSObject_getFirstChildWithTag(object->element, "application");
         application != nullptr; application = QELXMLUTILSObject_getNextSiblingWithTag(application, "application")) {
        const std::string application_name = element_name(application);
        for (QELXMLUTILSObject *participant = QELXMLUTILSObject_getFirstChildWithTag(application, "domain_participant");
             participant != nullptr;
             participant = QELXMLUTILSObject_getNextSiblingWithTag(participant, "domain_participant")) {
            // The parts go in outermost first: application `app` with participants `p` and `q` in
            // configuration `c` gives c, app, p and c, app, q. An element without a name attribute
            // contributes empty text.
            EntityName name;
            name.add_name(self->name);
            name.add_name(application_name);
            name.add_name(element_name(participant));
            self->participants.push_back(name);
        }
    }
}

void Configuration::on_delete(DDS_XMLObject *object)
{
    if (object == nullptr) {
        return;
    }
    auto *self = reinterpret_cast<Configuration *>(object);
    DDS_XMLObject_finalize(&self->base);
    delete self;
}

// ---- CfgFileParser -------------------------------------------------------------------------

CfgFileParser::CfgFileParser()
{
    std::lock_guard<std::mutex> lock(g_installation_mutex);
    if (g_loaders > 0) {
        parser_ = DDS_DomainParticipantFactory_get_xml_parserI(factory());
        extension_class_ = g_extension_class;
        ++g_loaders;
        try {
            load_default_files();
        } catch (...) {
            // The destructor does not run for a constructor that throws, so the URLs and the count
            // are undone here.
            unload_url_profiles();
            --g_loaders;
            throw;
        }
        return;
    }
    install();
    // Set only after install has returned: if it throws, the count stays 0 and the next loader
    // installs from scratch.
    g_extension_class = extension_class_;
    g_loaders = 1;
}

void CfgFileParser::install()
{
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    if (DDS_DomainParticipantFactory_get_qos(factory(), &qos) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not get DDSDomainParticpantFactory's QoS", "qel::tamsel::CfgFileParser::CfgFileParser");
    }
    // `ok` carries the first failure past the later steps, so the QoS is finalized in one place
    // and the factory is not given a half-filled definition.
    bool ok = DDS_StringSeq_ensure_length(&qos.profile.string_profile_dtd, WEB_INTEGRATION_SERVICE_DTD_COUNT,
                                          WEB_INTEGRATION_SERVICE_DTD_COUNT);
    for (int i = 0; ok && i < WEB_INTEGRATION_SERVICE_DTD_COUNT; ++i) {
        ok = DDS_String_replace(&qos.profile.string_profile_dtd._contiguous_buffer[i],
                                WEB_INTEGRATION_SERVICE_DTD[i]) != nullptr;
    }
    ok = ok && DDS_DomainParticipantFactory_set_qos(factory(), &qos) == DDS_RETCODE_OK;
    DDS_DomainParticipantFactoryQos_finalize(&qos);
    if (!ok) {
        throw Exception(DDS_ERROR, "Could not set DDSDomainParticpantFactory's QoS", "qel::tamsel::CfgFileParser::CfgFileParser");
    }
    parser_ = DDS_DomainParticipantFactory_get_xml_parserI(factory());
    if (parser_ == nullptr) {
        throw Exception(GENERIC_SERVICE_ERROR, "Error getting DDS XML parser", "qel::tamsel::CfgFileParser::CfgFileParser");
    }
    // The class must be registered before a file is parsed, as the parser builds Configuration
    // objects through it.
    register_extension_classes();
    try {
        load_default_files();
    } catch (...) {
        // Undone in reverse order: files, definition, then the class, which is unregistered before
        // it is deleted so that the parser keeps no pointer to it.
        unload_url_profiles();
        remove_definition();
        DDS_XMLParser_unregister_extension_class(parser_, extension_class_);
        DDS_XMLExtensionClass_delete(extension_class_);
        throw;
    }
}

CfgFileParser::~CfgFileParser()
{
    std::lock_guard<std::mutex> lock(g_installation_mutex);
    // Profiles are unloaded while the extension class still exists, since the Configuration
    // objects among them were made through its callbacks.
    DDS_DomainParticipantFactory_unload_profiles(factory());
    // With two loaders, the first destructor brings the count to 1 and leaves the class to the
    // other; the second brings it to 0 and removes it.
    if (--g_loaders == 0) {
        remove_definition();
        if (extension_class_ != nullptr) {
            DDS_XMLParser_unregister_extension_class(parser_, extension_class_);
            DDS_XMLExtensionClass_delete(extension_class_);
        }
        g_extension_class = nullptr;
    }
    extension_class_ = nullptr;
    // This reads loaded_urls_, so the set may be cleared only afterwards.
    unload_url_profiles();
    loaded_urls_.clear();
}

void CfgFileParser::remove_definition() noexcept
{
    // Later profile loads of other code are no longer checked against the service's definition.
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    if (DDS_DomainParticipantFactory_get_qos(factory(), &qos) != DDS_RETCODE_OK) {
        return;
    }
    DDS_StringSeq &dtd = qos.profile.string_profile_dtd;
    // The definition is removed only if it still looks like the service's own, judged by the
    // number of strings and the first of them; a different one set by other code is left alone.
    if (DDS_StringSeq_get_length(&dtd) == WEB_INTEGRATION_SERVICE_DTD_COUNT &&
        std::strcmp(dtd._contiguous_buffer[0], WEB_INTEGRATION_SERVICE_DTD[0]) == 0) {
        DDS_StringSeq_set_length(&dtd, 0);
        DDS_DomainParticipantFactory_set_qos(factory(), &qos);
    }
    DDS_DomainParticipantFactoryQos_finalize(&qos);
}

void CfgFileParser::register_extension_classes()
{
    extension_class_ = DDS_XMLExtensionClass_new(CONFIGURATION_TAG, this, &Configuration::on_start_tag,
                                                 &Configuration::on_end_tag, &Configuration::on_new,
                                                 &Configuration::on_delete);
    if (extension_class_ == nullptr) {
        throw Exception(GENERIC_SERVICE_ERROR, "Error creating extension class", REGISTER_ORIGIN);
    }
    // A class the parser did not accept still belongs to this object, so it is deleted here, and
    // the pointer is cleared to keep it from being used again.
    if (!DDS_XMLParser_register_extension_class(parser_, extension_class_)) {
        DDS_XMLExtensionClass_delete(extension_class_);
        extension_class_ = nullptr;
        throw Exception(GENERIC_SERVICE_ERROR, "Error registering extension class in XML parser", REGISTER_ORIGIN);
    }
}

void CfgFileParser::load_and_log(const std::string &path)
{
    load_url_profile(path, ProfileKind::URL);
    TAMSEL_LOG_LOCAL(&log::STATUS_sss, log::MODULE_NAME, SUBMODULE, ("Loaded " + log_escape(path) + "\n").c_str());
}

void CfgFileParser::load_default_files()
{
    // The installation file sits four directories above the program's directory (an installed
    // program in <home>/bin/<architecture>/<...>), else two (a program in <home>/bin).
    char self_path[SELF_PATH_SIZE] = {0};
    if (QELOsapiUtility_getSelfFullpath(self_path, sizeof self_path)) {
        std::string directory(self_path);
        std::size_t cut = directory.find_last_of('/');
        if (cut == std::string::npos) {
            cut = directory.find_last_of('\\');
        }
        directory = cut == std::string::npos ? std::string() : directory.substr(0, cut);
        // For a program /a/b/c/d/e/prog the directory is /a/b/c/d/e, and the candidates are looked
        // up from /a/ and then from /a/b/c/. The first file found ends the search, and a path that
        // cannot be normalized only skips its candidate.
        for (const char *up : {"/../../../../", "/../../"}) {
            const std::string raw = directory + up + INSTALLATION_FILE;
            char normalized[NORMALIZED_PATH_SIZE] = {0};
            if (!QELOsapiUtility_normalizePath(normalized, sizeof normalized, raw.c_str(), 0)) {
                TAMSEL_LOG_ERROR(&log::ANY_s, ("Failed to normalize path: " + log_escape(raw) + "\n").c_str());
                continue;
            }
            if (file_exists(normalized)) {
                load_and_log(normalized);
                break;
            }
        }
    }
    // Loaded after the installation file and whether or not that one was found. A missing file is
    // no error, but a failed load throws.
    if (file_exists(USER_FILE)) {
        load_and_log(USER_FILE);
    }
}

void CfgFileParser::load_url_profile(const std::string &path, ProfileKind)
{
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    if (DDS_DomainParticipantFactory_get_qos(factory(), &qos) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not get DDSDomainParticpantFactory's QoS", LOAD_ORIGIN);
    }
    // Finalizes the QoS copy on each way out of the function, including the throws below.
    struct QosGuard {
        DDS_DomainParticipantFactoryQos &qos;
        ~QosGuard() { DDS_DomainParticipantFactoryQos_finalize(&qos); }
    } guard{qos};

    DDS_StringSeq &urls = qos.profile.url_profile;
    const DDS_Long length = DDS_StringSeq_get_length(&urls);
    // URLs already in the list are kept: with 2 entries the length becomes 3 and the new one goes
    // to index 2.
    if (!DDS_StringSeq_ensure_length(&urls, length + 1, length + 1)) {
        throw Exception(DDS_ERROR, "Could not get ensure url_profile seq length", LOAD_ORIGIN);
    }
    // A plain path such as /tmp/a.xml gets the scheme in front. The result is also the text by
    // which unload_url_profiles recognizes the entry, so the two must stay identical.
    const std::string url = path.find(FILE_SCHEME) != std::string::npos ? path : FILE_SCHEME + path;
    if (DDS_String_replace(&urls._contiguous_buffer[length], url.c_str()) == nullptr) {
        throw Exception(DDS_ERROR, "Error allocating string", LOAD_ORIGIN);
    }
    if (DDS_DomainParticipantFactory_set_qos(factory(), &qos) != DDS_RETCODE_OK) {
        // The factory is handed its former list again, so that the URL that failed does not stay
        // in its QoS.
        DDS_StringSeq_set_length(&urls, length);
        DDS_DomainParticipantFactory_set_qos(factory(), &qos);
        throw Exception(DDS_ERROR, "Could not set DDSDomainParticpantFactory's QoS", LOAD_ORIGIN);
    }
    loaded_urls_.insert(url);
}

void CfgFileParser::get_configurations(ConfigurationMap &configurations)
{
    DDS_XMLObject *root = DDS_DomainParticipantFactory_get_xml_rootI(factory());
    if (root == nullptr) {
        throw Exception(GENERIC_SERVICE_ERROR, "Error getting internal XML parser root",
                        "qel::tamsel::CfgFileParser::get_configurations");
    }
    for (DDS_XMLObject *child = DDS_XMLObject_get_first_child_with_tag(root, CONFIGURATION_TAG); child != nullptr;
         child = DDS_XMLObject_get_next_sibling_with_tag(child, CONFIGURATION_TAG)) {
        // The tag alone does not prove the type: only objects made through this extension class
        // may be cast to Configuration.
        if (child->extensionClass != extension_class_) {
            continue;
        }
        const auto *configuration = reinterpret_cast<const Configuration *>(child);
        // A later configuration of the same name replaces the earlier one; entries the caller
        // already had under other names stay.
        configurations[configuration->name] = configuration->participants;
    }
}

void CfgFileParser::print_configurations()
{
    ConfigurationMap configurations;
    get_configurations(configurations);
    std::printf("The following configurations are available:\n");
    for (const auto &entry : configurations) {
        std::printf(" - %s\n", entry.first.c_str());
        for (const EntityName &participant : entry.second) {
            std::printf("   * %s\n", participant.full_name().c_str());
        }
    }
    std::fflush(stdout);
}

void CfgFileParser::unload_url_profiles() noexcept
{
    DDS_DomainParticipantFactoryQos qos = DDS_DomainParticipantFactoryQos_INITIALIZER;
    if (DDS_DomainParticipantFactory_get_qos(factory(), &qos) != DDS_RETCODE_OK) {
        TAMSEL_LOG_ERROR(&log::ANY_s, "DDSDomainParticipantFactory::get_qos: failed to get QoS\n");
        return;
    }
    DDS_StringSeq &urls = qos.profile.url_profile;
    const DDS_Long length = DDS_StringSeq_get_length(&urls);
    DDS_Long kept = 0;
    // Entries not loaded here move forward in their order and the loaded ones collect at the end.
    // With A, X, B and X loaded here, B is swapped with X and the length is cut to 2.
    for (DDS_Long i = 0; i < length; ++i) {
        char *&entry = urls._contiguous_buffer[i];
        if (entry != nullptr && loaded_urls_.count(entry) > 0) {
            continue;
        }
        if (kept != i) {
            // Swapped rather than copied, so that each string keeps exactly one slot that owns it.
            std::swap(urls._contiguous_buffer[kept], entry);
        }
        ++kept;
    }
    DDS_StringSeq_set_length(&urls, kept);
    // This runs in the destructor and in catch blocks, so a failure is logged and not thrown.
    if (DDS_DomainParticipantFactory_set_qos(factory(), &qos) != DDS_RETCODE_OK) {
        TAMSEL_LOG_ERROR(&log::ANY_s, "DDSDomainParticipantFactory::set_qos: failed to set QoS\n");
    }
    DDS_DomainParticipantFactoryQos_finalize(&qos);
}

} // namespace qel::tamsel
