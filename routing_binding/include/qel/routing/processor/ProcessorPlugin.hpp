// Processor plug-ins written as classes, and the views of a route a processor works with. A
// plug-in derives from ProcessorPlugin and makes one Processor per route; the binding delivers
// the route's events to the processor's operations and reports what they throw in the engine's
// environment record, so no exception crosses into the engine.
#ifndef QEL_ROUTING_PROCESSOR_PROCESSOR_PLUGIN_HPP
#define QEL_ROUTING_PROCESSOR_PROCESSOR_PLUGIN_HPP

#include <cstdint>
#include <memory>
#include <string>

#include "basrel/plugin.h"
#include "qel/routing/StreamInfo.hpp"
#include "qel/routing/adapter/AdapterPlugin.hpp"
#include "vesk/cpp2/config.hpp"
#include "vozuvi/serviceLib/routing_service_route.h"

namespace qel::routing {

// The routing service's logger: messages go out at level 3, never read as a format.
class QEL_ROUTING_BINDING_API Logger {
public:
    static Logger &instance();
    void message(const std::string &text) const;

private:
    Logger() = default;
};

namespace processor {

class Input;
class Output;

// The processor's view of its route; it lives as long as the processor.
class QEL_ROUTING_BINDING_API Route {
public:
    Route(QEL_RoutingServiceRouteImpl *native, QEL_RoutingServiceEnvironment *env);

    QEL_RoutingServiceRouteImpl *native() const { return native_; }
    const std::string &name() const { return name_; }
    void name(const std::string &name) { name_ = name; }

    // The view of the enabled input at `index`; dds::core::InvalidArgumentError when there is none.
    Input &input(int32_t index) const;

    // The views of the enabled outputs, in the engine's order.
    class QEL_ROUTING_BINDING_API OutputIterator {
    public:
        OutputIterator(QEL_RoutingServiceRouteImpl *route, QEL_RoutingServiceOutputImpl *port, int32_t index);
        Output &operator*() const;
        OutputIterator &operator++();
        bool operator==(const OutputIterator &other) const { return port_ == other.port_; }
        bool operator!=(const OutputIterator &other) const { return !(*this == other); }
        int32_t index() const { return index_; }

    private:
        void skip_ports_without_view();
        QEL_RoutingServiceRouteImpl *route_;
        QEL_RoutingServiceOutputImpl *port_;
        int32_t index_;
    };
    struct Outputs {
        OutputIterator first;
        OutputIterator last;
        OutputIterator begin() const { return first; }
        OutputIterator end() const { return last; }
    };
    Outputs outputs() const;

private:
    QEL_RoutingServiceRouteImpl *native_;
    QEL_RoutingServiceEnvironment *env_;
    std::string name_;
};

// A port of the route while it is enabled: its handle, index, stream description and name.
template <typename NativePort>
class Port {
public:
    Port(NativePort *native, int32_t index, QEL_RoutingServiceRouteImpl *route, const QEL_RoutingServiceStreamInfo &info,
         std::string name)
        : native_(native), index_(index), route_(route), stream_info_("", ""), name_(std::move(name))
    {
        StreamInfoAdapter::finalize(stream_info_);
        StreamInfoAdapter::copy(stream_info_, info);
    }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    NativePort *native() const { return native_; }
    int32_t index() const { return index_; }
    QEL_RoutingServiceRouteImpl *route() const { return route_; }
    const StreamInfo &stream_info() const { return stream_info_; }
    const std::string &name() const { return name_; }

private:
    NativePort *native_;
    int32_t index_;
    QEL_RoutingServiceRouteImpl *route_;
    StreamInfo stream_info_;
    std::string name_;
};

class QEL_ROUTING_BINDING_API Input : public Port<QEL_RoutingServiceInputImpl> {
public:
    using Port::Port;
};

template <typename T, typename Info>
class LoanedSample;

class QEL_ROUTING_BINDING_API Output : public Port<QEL_RoutingServiceOutputImpl> {
public:
    using Port::Port;
    // Writes one sample with its info; dds::core::Error when the engine refuses.
    void write(const void *data, const void *info);
    template <typename T, typename Info>
    void write(const LoanedSample<T, Info> &sample)
    {
        const Info &info = sample.info();  // a sample without info is refused before anything is written
        write(&sample.data(), &info);
    }
};

namespace detail {
[[noreturn]] QEL_ROUTING_BINDING_API void throw_sample_info_missing();
[[noreturn]] QEL_ROUTING_BINDING_API void throw_iterator_out_of_range();
QEL_ROUTING_BINDING_API bool take_native(QEL_RoutingServiceInputImpl *input, QEL_RoutingServiceLoanedSamples &loan);
// Returns the loan; `raise` makes a refusal a dds::core::Error, otherwise it is ignored.
QEL_ROUTING_BINDING_API void return_native(QEL_RoutingServiceInputImpl *input, QEL_RoutingServiceLoanedSamples &loan,
                                           bool raise);
}  // namespace detail

// One sample of a loan: its data and its info (which may be missing).
template <typename T, typename Info>
class LoanedSample {
public:
    LoanedSample(const void *data, const void *info) : data_(data), info_(info) {}
    const T &data() const { return *static_cast<const T *>(data_); }
    const Info &info() const
    {
        if (info_ == nullptr) {
            detail::throw_sample_info_missing();
        }
        return *static_cast<const Info *>(info_);
    }
    bool has_info() const { return info_ != nullptr; }

private:
    const void *data_;
    const void *info_;
};

template <typename T, typename Info>
class SampleIterator {
public:
    SampleIterator(const QEL_RoutingServiceLoanedSamples &loan, int32_t position) : loan_(&loan), position_(position) {}
    LoanedSample<T, Info> operator*() const
    {
        if (position_ < 0) {
            detail::throw_iterator_out_of_range();
        }
        const void *info = loan_->info_array == nullptr ? nullptr : loan_->info_array[position_];
        return LoanedSample<T, Info>(loan_->sample_array[position_], info);
    }
    SampleIterator &operator++()
    {
        ++position_;
        return *this;
    }
    bool operator==(const SampleIterator &other) const { return position_ == other.position_; }
    bool operator!=(const SampleIterator &other) const { return position_ != other.position_; }

private:
    const QEL_RoutingServiceLoanedSamples *loan_;
    int32_t position_;
};

// One loan taken from an input; the destructor returns a loan still held.
template <typename T, typename Info>
class LoanedSamples {
public:
    LoanedSamples(QEL_RoutingServiceInputImpl *input, const QEL_RoutingServiceLoanedSamples &loan)
        : input_(input), loan_(loan)
    {
    }
    LoanedSamples(LoanedSamples &&other) noexcept : input_(other.input_), loan_(other.loan_) { other.input_ = nullptr; }
    LoanedSamples(const LoanedSamples &) = delete;
    LoanedSamples &operator=(const LoanedSamples &) = delete;
    LoanedSamples &operator=(LoanedSamples &&) = delete;
    ~LoanedSamples()
    {
        if (input_ != nullptr) {
            detail::return_native(input_, loan_, false);
        }
    }

    int32_t length() const { return input_ == nullptr ? 0 : loan_.length; }
    SampleIterator<T, Info> begin() const { return SampleIterator<T, Info>(loan_, 0); }
    SampleIterator<T, Info> end() const { return SampleIterator<T, Info>(loan_, length()); }

    // Hands the loan back now; dds::core::Error when the engine refuses.
    void return_loan()
    {
        if (input_ != nullptr) {
            detail::return_native(input_, loan_, true);
            input_ = nullptr;
        }
    }

private:
    QEL_RoutingServiceInputImpl *input_;
    QEL_RoutingServiceLoanedSamples loan_;
};

// An input whose samples are of type T with infos of type Info.
template <typename T, typename Info>
class TypedInput {
public:
    explicit TypedInput(Input &input) : input_(&input) {}
    Input &input() const { return *input_; }
    LoanedSamples<T, Info> take()
    {
        QEL_RoutingServiceLoanedSamples loan{};
        detail::take_native(input_->native(), loan);
        return LoanedSamples<T, Info>(input_->native(), loan);
    }

private:
    Input *input_;
};

class QEL_ROUTING_BINDING_API Processor : public UpdatableEntity {
public:
    virtual void on_input_enabled(Route &route, Input &input);
    virtual void on_input_disabled(Route &route, Input &input);
    virtual void on_output_enabled(Route &route, Output &output);
    virtual void on_output_disabled(Route &route, Output &output);
    virtual void on_start(Route &route);
    virtual void on_stop(Route &route);
    virtual void on_run(Route &route);
    virtual void on_pause(Route &route);
    virtual void on_periodic_action(Route &route);
    virtual void on_data_available(Route &route);
};

class QEL_ROUTING_BINDING_API ProcessorPlugin {
public:
    virtual Processor *create_processor(Route &route, const PropertySet &properties) = 0;
    virtual void delete_processor(Route &route, Processor *processor) = 0;
    virtual qel::config::LibraryVersion get_version();
    virtual ~ProcessorPlugin();
};

namespace detail {

// The engine's processor-plug-in table over `plugin`; its delete_plugin entry destroys the
// plug-in and frees the table. Throws qel::core::EntityCreationError when the table cannot be
// allocated (the plug-in is then still the caller's).
QEL_ROUTING_BINDING_API QEL_RoutingServiceProcessorPlugin *make_processor_plugin_table(ProcessorPlugin *plugin);
QEL_ROUTING_BINDING_API void free_processor_plugin_table(QEL_RoutingServiceProcessorPlugin *table) noexcept;

}  // namespace detail
}  // namespace processor
}  // namespace qel::routing

#endif
