// Helpers of the configuration tests: a manager loaded from a configuration string, with the
// persistence log captured.
#pragma once

#include <string>

#include "persistence/cfgManager/cfg_file_classes.h"
#include "persistence/cfgManager/cfg_file_manager.h"
#include "persistence/cfgManager/cfg_file_topic_set.h"
#include "persistence_test_support.h"

namespace persistence_test {

// A configuration document holding one persistence_service named "ps" with `body`.
inline std::string service_document(const std::string &body)
{
    return "<dds>\n<persistence_service name=\"ps\">\n" + body + "\n</persistence_service>\n</dds>";
}

// A manager made from configuration strings (no file) and selected by name; null when refused.
class LoadedConfig {
public:
    explicit LoadedConfig(const std::string &document, const char *name = "ps") : verbosity_(31)
    {
        const char *strings[] = {document.c_str()};
        manager_ = PERSISTENCECfgFileManager_new(name, nullptr, nullptr, strings, 1);
    }
    ~LoadedConfig() { PERSISTENCECfgFileManager_delete(manager_); }
    LoadedConfig(const LoadedConfig &) = delete;
    LoadedConfig &operator=(const LoadedConfig &) = delete;

    PERSISTENCECfgFileManager *manager() const { return manager_; }
    PERSISTENCECfgFileApplication *service() const { return manager_ != nullptr ? manager_->application : nullptr; }
    // The first child of the selected service with `tag`, as its record type.
    template <typename T>
    T *child(const char *tag) const
    {
        return service() != nullptr ? reinterpret_cast<T *>(DDS_XMLObject_get_first_child_with_tag(&service()->base, tag))
                                    : nullptr;
    }
    PERSISTENCECfgFileParticipant *participant() const { return child<PERSISTENCECfgFileParticipant>("participant"); }
    PERSISTENCECfgFileTopicSet *group() const
    {
        PERSISTENCECfgFileParticipant *p = participant();
        return p != nullptr ? reinterpret_cast<PERSISTENCECfgFileTopicSet *>(
                                  DDS_XMLObject_get_first_child_with_tag(&p->base, "persistence_group"))
                            : nullptr;
    }
    bool logged(const std::string &text) const { return log_.contains(text); }

private:
    ServiceVerbosity verbosity_;
    LogCapture log_;
    PERSISTENCECfgFileManager *manager_ = nullptr;
};

}  // namespace persistence_test
