// The configuration files of the web integration service: the participant factory reads them as
// profile files, checked against the service's document type definition, and an extension class
// makes a Configuration object of every web_integration_service element. CfgFileParser installs
// the definition and the class, loads the default files and reads the configurations (name and
// participant list) out of the factory's XML tree.
#ifndef QEL_TAMSEL_CFG_FILE_PARSER_HPP
#define QEL_TAMSEL_CFG_FILE_PARSER_HPP

#include <list>
#include <map>
#include <string>
#include <unordered_set>

#include "rest_api/EntityName.hpp"
#include "service/Resources.hpp"
#include "utils/Export.hpp"
#include "vesk/xml/qos_profile.h"

namespace qel::tamsel {

constexpr const char *CONFIGURATION_TAG = "web_integration_service";
constexpr const char *INSTALLATION_FILE = "resource/xml/QEL_WEB_INTEGRATION_SERVICE.xml";
constexpr const char *USER_FILE = "USER_WEB_INTEGRATION_SERVICE.xml";

using ParticipantList = std::list<EntityName>;
using ConfigurationMap = std::map<std::string, ParticipantList>;

// The XML object of one web_integration_service element.
struct Configuration {
    DDS_XMLObject base; // first: the tree sees a Configuration as its object record
    std::string name;
    ParticipantList participants;

    static DDS_XMLObject *on_new(const DDS_XMLExtensionClass *extension_class, DDS_XMLObject *parent,
                                 const char **attributes, DDS_XMLContext *context);
    static void on_start_tag(DDS_XMLObject *self, const char *tag, const char **attributes,
                             DDS_XMLContext *context);
    static void on_end_tag(DDS_XMLObject *self, const char *tag, const char *text, DDS_XMLContext *context);
    static void on_delete(DDS_XMLObject *self);
};

// The profile kind of load_url_profile: every file is a URL profile.
enum class ProfileKind { URL };

class TAMSEL_API CfgFileParser {
public:
    // Installs the definition, registers the extension class and loads the default files (the
    // installation file, then the user file of the working directory).
    CfgFileParser();
    ~CfgFileParser();
    CfgFileParser(const CfgFileParser &) = delete;
    CfgFileParser &operator=(const CfgFileParser &) = delete;

    // Appends the file to the factory's url_profile list ("file://" put in front unless the path
    // holds it already).
    void load_url_profile(const std::string &path, ProfileKind kind = ProfileKind::URL);
    // Sets the entry of every configuration of the tree (later elements of one name win).
    void get_configurations(ConfigurationMap &configurations);
    void print_configurations();
    // Removes this loader's entries from the factory's url_profile list; entries of other code stay.
    void unload_url_profiles() noexcept;

    const std::unordered_set<std::string> &loaded_urls() const { return loaded_urls_; }

private:
    void install();
    void register_extension_classes();
    void load_default_files();
    void load_and_log(const std::string &path);
    void remove_definition() noexcept;

    DDS_XMLParser *parser_ = nullptr;
    DDS_XMLExtensionClass *extension_class_ = nullptr;
    std::unordered_set<std::string> loaded_urls_;
};

} // namespace qel::tamsel

#endif
