// What the three processors share: the walk over one take of their route's input.
#ifndef KALVIC_PROCESSOR_ROUTE_SAMPLES_HPP
#define KALVIC_PROCESSOR_ROUTE_SAMPLES_HPP

#include "qel/monitoring/collector/Log.hpp"
#include "qel/routing/processor/ProcessorPlugin.hpp"
#include "vesk/dds/infrastructure.h"

namespace qel::monitoring::collector::processors::detail {

// The warning of a sample whose class id is none of the eight resource classes.
constexpr const char *UNEXPECTED_CLASS =
        "correct sample typeExpected values(QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID,"
        "QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID,QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID,"
        "QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID,QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID,"
        "QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID,QEL_MONITORING_TYPE_RESOURCE_CLASS_ID,"
        "QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID)";

// Takes what input 0 holds; every sample with valid data is given to `process`, and one it
// accepts goes, with its info, to every output in order. A refused one is logged as "<what>" not
// processed and goes nowhere. The loan is returned at the end (and by the loan's destructor when
// something throws).
template <typename T, typename Process>
void forward_processed(qel::routing::processor::Route &route, const char *what, Process process)
{
    qel::routing::processor::TypedInput<T, DDS_SampleInfo> input(route.input(0));
    auto samples = input.take();
    for (const auto &sample : samples) {
        if (!sample.info().valid_data) {
            continue;
        }
        if (!process(sample.data())) {
            QEL_COLLECTOR_LOG(QEL_LOG_BIT_WARN, "on_data_available", QEL_LOG_FAILED_TO_PROCESS_TEMPLATE, what);
            continue;
        }
        for (qel::routing::processor::Output &output : route.outputs()) {
            output.write(sample);
        }
    }
    samples.return_loan();
}

}  // namespace qel::monitoring::collector::processors::detail

#endif
