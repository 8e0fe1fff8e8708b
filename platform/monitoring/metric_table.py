#!/usr/bin/env python3
"""Generates the monitoring library's metric table (a C++ include) from metrics.csv.

Usage: metric_table.py <metrics.csv> <output.inc>
Each record becomes {class id, metric id, "name", kind, value type, filter-exempt}; a malformed
line, an unknown class, kind or value type, or a repeated id stops the build."""
import sys

CLASSES = {
    "application": "QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID",
    "domain_participant": "QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID",
    "topic": "QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID",
    "type": "QEL_MONITORING_TYPE_RESOURCE_CLASS_ID",
    "data_reader": "QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID",
    "data_writer": "QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID",
}
KINDS = ["counter", "up_down_counter", "minimum_value", "maximum_value", "aggregation_value", "mean_value"]
VALUE_TYPES = ["int64", "double"]


def read_lines(path):
    """(line number, comma-separated fields) of every line of a data file that is neither empty
    nor a comment (starting with "#")."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if line and not line.startswith("#"):
                yield number, line.split(",")


def read_records(path):
    """The records of the data file as (class, id, name, kind index, value type index, exempt);
    SystemExit with the line for a malformed line, an unknown word or a repeated id."""
    records = []
    seen = set()
    for number, fields in read_lines(path):
        if len(fields) != 6:
            raise SystemExit("%s:%d: expected 6 fields" % (path, number))
        cls, ident, name, kind, value_type, exempt = fields
        if cls not in CLASSES or kind not in KINDS or value_type not in VALUE_TYPES or exempt not in ("yes", "no"):
            raise SystemExit("%s:%d: unknown class, kind, value type or exemption" % (path, number))
        value = int(ident, 0)
        if value in seen:
            raise SystemExit("%s:%d: id %s repeated" % (path, number, ident))
        seen.add(value)
        records.append((cls, value, name, KINDS.index(kind), VALUE_TYPES.index(value_type), exempt == "yes"))
    return records


def write_if_changed(path, text):
    """Writes the file only when its content differs, so that nothing rebuilds needlessly."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: metric_table.py <metrics.csv> <output.inc>\n")
        return 2
    rows = []
    for cls, value, name, kind, value_type, exempt in read_records(argv[1]):
        rows.append("    {%s, 0x%08Xu, \"%s\", %d, %d, %s}," % (
            CLASSES[cls], value, name, kind, value_type, "true" if exempt else "false"))
    write_if_changed(argv[2], "// Generated from metrics.csv by metric_table.py: do not edit.\n" + "\n".join(rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
