// File-name expressions of a recording: the parameters "%c%", "%F%", "%T%", "%ts%" and the
// auto-numeric counter "%auto:<lower>[-<upper>]%", and the transformers that replace them.
#ifndef QEL_RECORDING_STORAGE_FILESETS_EXPRESSION_PARSER_HPP
#define QEL_RECORDING_STORAGE_FILESETS_EXPRESSION_PARSER_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/config/StorageProperty.hpp"
#include "qel/recording/export.hpp"
#include "qel/rodidave/util/Path.hpp"

namespace qel::recording::storage::filesets {

// Replaces one parameter in a text. The token is the parameter as it is searched for.
class QEL_RECORDING_API AbstractParameterTransformer {
public:
    virtual ~AbstractParameterTransformer();
    virtual std::string transform(std::string text) = 0;
    virtual void generate_text() = 0;

    const std::string &token() const { return token_; }

protected:
    // Replaces every occurrence of the token in the text.
    std::string time_transform(const std::string &replacement, std::string text) const;

    std::string token_;
};

// "%c%": local time as "%a %b %d T%H%M%S %Y".
class QEL_RECORDING_API DateAndTimeParameterTransformer : public AbstractParameterTransformer {
public:
    DateAndTimeParameterTransformer() { generate_text(); }
    std::string transform(std::string text) override;
    void generate_text() override { token_ = "%c%"; }
};

// "%F%": local date as "%Y-%m-%d".
class QEL_RECORDING_API ShortDateParameterTransformer : public AbstractParameterTransformer {
public:
    ShortDateParameterTransformer() { generate_text(); }
    std::string transform(std::string text) override;
    void generate_text() override { token_ = "%F%"; }
};

// "%T%": local time of day as "T%H%M%S".
class QEL_RECORDING_API TimeParameterTransformer : public AbstractParameterTransformer {
public:
    TimeParameterTransformer() { generate_text(); }
    std::string transform(std::string text) override;
    void generate_text() override { token_ = "%T%"; }
};

// "%ts%": seconds since the epoch; every occurrence gets the same value.
class QEL_RECORDING_API TimestampParameterTransformer : public AbstractParameterTransformer {
public:
    TimestampParameterTransformer() { generate_text(); }
    std::string transform(std::string text) override;
    void generate_text() override { token_ = "%ts%"; }
};

// "%auto:lower[-upper]%": a counter from lower to upper (4294967295: no upper bound); past the
// upper bound it starts again at lower when rollover is allowed, else it fails. The token is the
// parameter as written in the expression ("%auto:007%" counts from 7 and is found as written).
class QEL_RECORDING_API AutoNumericParameterTransformer : public AbstractParameterTransformer {
public:
    static constexpr uint32_t NO_UPPER_BOUND = 4294967295u;

    AutoNumericParameterTransformer(uint32_t lower, uint32_t upper, bool rollover_allowed,
                                    std::string written = std::string());
    std::string transform(std::string text) override;
    // The token: the parameter as written, or (without one) rebuilt from the bounds.
    void generate_text() override;

    // Whether the expression holds an auto-numeric parameter; reads its bounds and, when asked,
    // the parameter's text. Throws ServiceException ("detect") for a range whose upper bound is
    // below its lower bound.
    static bool detect(const std::string &expression, uint32_t &lower, uint32_t &upper,
                       std::string *parameter = nullptr);

    uint32_t lower() const { return lower_; }
    uint32_t upper() const { return upper_; }
    bool rollover_allowed() const { return rollover_allowed_; }

private:
    uint32_t lower_;
    uint32_t upper_;
    uint64_t next_;  // wider than the bounds: the counter never wraps past 4294967295 to 0
    bool rollover_allowed_;
    std::string written_;
};

// An expression with its transformers, in the fixed order "%c%", "%F%", "%T%", "%ts%",
// auto-numeric, each present only when its parameter occurs.
class QEL_RECORDING_API ExpressionParser {
public:
    ExpressionParser(const std::string &expression, bool rollover_allowed);
    virtual ~ExpressionParser();

    // The expression with every transformer applied; advances the auto-numeric counter.
    std::string substitute();

    // A name under base that is not taken yet (the execution directory). A name is taken when
    // something exists at base/name, or when the predicate says so. When every candidate is taken
    // and the expression holds a time parameter ("%ts%", "%T%", "%c%"), the names are tried
    // again once the clock has moved on (waiting at most 2 s). Still none: DO_NOT_TOUCH fails
    // ("substitute"), OVERWRITE logs a warning and returns the first candidate. An expression
    // without parameters is returned as it is.
    std::string substitute(const rodidave::util::Path &base, config::OverwritePolicyKind policy);
    std::string substitute(const rodidave::util::Path &base, config::OverwritePolicyKind policy,
                           const std::function<bool(const rodidave::util::Path &)> &taken);

    const std::string &expression() const { return expression_; }
    bool has_auto_numeric() const { return has_auto_numeric_; }
    const std::vector<std::shared_ptr<AbstractParameterTransformer>> &transformers() const { return transformers_; }

private:
    std::string expression_;
    std::vector<std::shared_ptr<AbstractParameterTransformer>> transformers_;
    bool has_auto_numeric_ = false;
};

}  // namespace qel::recording::storage::filesets

#endif
