#include "qel/advlog/ContextScope.hpp"

namespace qel::advlog {

ContextScope::~ContextScope()
{
    if (count_ != 0) {
        QELOsapiActivityContext_leave(static_cast<DDS_Long>(count_));
    }
}

void ContextScope::enter(const char *text)
{
    if (count_ >= CAPACITY) {
        return;
    }
    QELOsapiActivityContext_enter(&QEL_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_s, text != nullptr ? text : "");
    // The platform counts a push on a full stack too, so it is popped with the others.
    ++count_;
}

void ContextScope::enter(const QELLogMessageTemplate &tmpl, const char *parameter)
{
    if (count_ >= CAPACITY) {
        return;
    }
    if (parameter == nullptr) {
        // The template's text is shown as it stands (no format is applied to it).
        const QELLogMessageTemplate plain = {tmpl.code, "%s"};
        QELOsapiActivityContext_enter(&plain, tmpl.format);
    } else {
        QELOsapiActivityContext_enter(&tmpl, parameter);
    }
    ++count_;
}

void Entries::enter(const char *resource, const QELLogMessageTemplate &tmpl, const char *parameter)
{
    QELOsapiActivityContext_enter(&QEL_ADVLOG_CONTEXT_TEMPLATE_RESOURCE_s, resource != nullptr ? resource : "");
    if (parameter == nullptr) {
        const QELLogMessageTemplate plain = {tmpl.code, "%s"};
        QELOsapiActivityContext_enter(&plain, tmpl.format);
    } else {
        QELOsapiActivityContext_enter(&tmpl, parameter);
    }
    count_ += 2;
}

void Entries::leave()
{
    if (count_ != 0) {
        QELOsapiActivityContext_leave(static_cast<DDS_Long>(count_));
        count_ = 0;
    }
}

}  // namespace qel::advlog
