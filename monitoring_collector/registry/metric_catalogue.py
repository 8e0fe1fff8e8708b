#!/usr/bin/env python3
"""Generates the collector's metric catalogue (six table classes with their name accessors and
label accessors) from the metric data file shared with the monitoring library.

Usage: metric_catalogue.py <metrics.csv> <output.hpp> <output.cpp>
A malformed line, an unknown class, kind or value type, a repeated id or a name without its
class prefix stops the build."""
import os
import sys

# The data file is parsed (and every line checked) by the monitoring library's generator.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "monitoring"))
import metric_table  # noqa: E402

# Table class, name prefix and own label accessors (accessor name, label text), in table order.
CLASSES = [
    ("application", "ApplicationMetrics", "dds_application_",
     [("hostname_label", "hostname"), ("process_id_label", "process_id"),
      ("application_guid_label", "application_guid"), ("controllability_url_label", "controllability_url")]),
    ("domain_participant", "ParticipantMetrics", "dds_domain_participant_",
     [("domain_id_label", "domain_id"), ("participant_guid_label", "participant_guid"),
      ("platform_label", "platform"), ("product_version_label", "product_version")]),
    ("topic", "TopicMetrics", "dds_topic_",
     [("topic_name_label", "topic_name"), ("registered_type_name_label", "registered_type_name")]),
    ("type", "TypeMetrics", "dds_type_", []),
    ("data_reader", "ReaderMetrics", "dds_data_reader_", []),
    ("data_writer", "WriterMetrics", "dds_data_writer_", []),
]
ENTITY_LABELS = [("guid_label", "guid"), ("owner_guid_label", "owner_guid"), ("dds_guid_label", "dds_guid"),
                 ("name_label", "name")]
KINDS = ["counter", "up_down_counter", "minimum_value", "maximum_value", "aggregation_value", "mean_value"]
VALUE_TYPES = ["int64", "double_precision"]


def accessor_name(cls, prefix, name):
    words = name[len(prefix):]
    # The application's logging levels are named without the suffix.
    if cls == "application" and words.startswith("logging_") and words.endswith("_level"):
        return words
    return words + "_metric"


def read_rows(path):
    rows = {c[0]: [] for c in CLASSES}
    prefixes = {c[0]: c[2] for c in CLASSES}
    for cls, value, name, kind, value_type, exempt in metric_table.read_records(path):
        if not name.startswith(prefixes[cls]):
            raise SystemExit("%s: %s lacks the prefix %s" % (path, name, prefixes[cls]))
        rows[cls].append((value, name, kind, value_type, exempt))
    return rows


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: metric_catalogue.py <metrics.csv> <output.hpp> <output.cpp>\n")
        return 2
    rows = read_rows(argv[1])
    h = ["// Generated from metrics.csv by metric_catalogue.py: do not edit.",
         "// The metric tables of the six resource classes that have metrics, and the label names.",
         "#ifndef QEL_MONITORING_COLLECTOR_UTILS_METRIC_TABLES_HPP",
         "#define QEL_MONITORING_COLLECTOR_UTILS_METRIC_TABLES_HPP",
         "",
         "#include <string>",
         "#include <vector>",
         "",
         "#include \"qel/monitoring/collector/export.hpp\"",
         "#include \"qel/monitoring/collector/utils/Metric.hpp\"",
         "",
         "namespace qel::monitoring::collector::utils {",
         "",
         "// The accessors common to every entity's labels.",
         "class QEL_COLLECTOR_API EntityMetrics {",
         "public:"]
    for acc, _ in ENTITY_LABELS:
        h.append("    static const std::string &%s();" % acc)
    h += ["};", ""]
    c = ["// Generated from metrics.csv by metric_catalogue.py: do not edit.",
         "#include \"qel/monitoring/collector/utils/MetricTables.hpp\"",
         "",
         "namespace qel::monitoring::collector::utils {",
         ""]
    for acc, text in ENTITY_LABELS:
        c.append("const std::string &EntityMetrics::%s()\n{\n    static const std::string value(\"%s\");\n    return value;\n}\n"
                 % (acc, text))
    for cls, table, prefix, labels in CLASSES:
        h += ["class QEL_COLLECTOR_API %s {" % table,
              "public:",
              "    // The table, built on the first call; never changed afterwards.",
              "    static const %s &instance();" % table,
              "",
              "    // The records in table order.",
              "    std::vector<Metric> metrics;",
              ""]
        for acc, _ in labels:
            h.append("    static const std::string &%s();" % acc)
        for _, name, _, _, _ in rows[cls]:
            h.append("    static const std::string &%s();" % accessor_name(cls, prefix, name))
        h += ["", "private:", "    %s();" % table, "};", ""]
        for acc, text in labels:
            c.append("const std::string &%s::%s()\n{\n    static const std::string value(\"%s\");\n    return value;\n}\n"
                     % (table, acc, text))
        for _, name, _, _, _ in rows[cls]:
            c.append("const std::string &%s::%s()\n{\n    static const std::string value(\"%s\");\n    return value;\n}\n"
                     % (table, accessor_name(cls, prefix, name), name))
        c.append("%s::%s()\n{\n    metrics.reserve(%d);" % (table, table, len(rows[cls])))
        for ident, name, kind, vt, exempt in rows[cls]:
            c.append("    metrics.push_back(Metric{0x%08Xu, %s(), MetricKind::%s, MetricValueType::%s, %s});" % (
                ident, accessor_name(cls, prefix, name), KINDS[kind], VALUE_TYPES[vt], "true" if exempt else "false"))
        c.append("}\n")
        c.append("const %s &%s::instance()\n{\n    static const %s table;\n    return table;\n}\n" % (table, table, table))
    h += ["}  // namespace qel::monitoring::collector::utils", "", "#endif", ""]
    c += ["}  // namespace qel::monitoring::collector::utils", ""]
    metric_table.write_if_changed(argv[2], "\n".join(h))
    metric_table.write_if_changed(argv[3], "\n".join(c))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
