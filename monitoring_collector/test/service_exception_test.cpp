// The two forms of the service exception: a formatted template, and a template with a detail.
#include <gtest/gtest.h>

#include <string>

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"

using qel::rodidave::ServiceException;

TEST(ServiceException, TemplateWithDetailReadsFunctionTemplateTextAndDetail)
{
    const QELLogMessageTemplate copy_template = {0x0A0B0C0D, "failed to copy"};
    // The function name and the template text are joined with nothing between them, and " | :"
    // then leads into the formatted detail. The std::string argument is accepted for %s just as
    // the literal is.
    const ServiceException with_detail("Instrument", copy_template, ServiceException::Format("%s with %s_copy"),
                                       "sample", std::string("DDS_Monitoring_Event"));
    EXPECT_STREQ(with_detail.what(), "Instrumentfailed to copy | :sample with DDS_Monitoring_Event_copy");
    EXPECT_EQ(with_detail.log_code(), 0x0A0B0C0D);

    // With an empty template text the " | " is left out too, so a single colon separates the
    // function name from the detail.
    const QELLogMessageTemplate empty_template = {7, ""};
    const ServiceException no_text("check", empty_template, ServiceException::Format("count %d"), 3);
    EXPECT_STREQ(no_text.what(), "check:count 3");

    // The first form formats the template itself with the arguments.
    const ServiceException formatted("parse_argument", QEL_LOG_PARSER_ARGUMENT_MISSING_s, "-cfgFile");
    EXPECT_STREQ(formatted.what(), "parse_argument:!missing argument: -cfgFile");
}

TEST(ServiceException, LongDetailIsCut)
{
    const std::string long_text(4000, 'x');
    const QELLogMessageTemplate tmpl = {1, "t"};
    // The detail alone has 4000 characters. The cut must fall at its end, so "ft | :" survives and
    // what() holds one character less than MESSAGE_CAPACITY.
    const ServiceException e("f", tmpl, ServiceException::Format("%s"), long_text);
    EXPECT_EQ(std::string(e.what()).size(), ServiceException::MESSAGE_CAPACITY - 1);
    EXPECT_EQ(std::string(e.what()).rfind("ft | :xxx", 0), 0u);
}
