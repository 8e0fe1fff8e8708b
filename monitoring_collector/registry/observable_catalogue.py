#!/usr/bin/env python3
"""Generates the collector's observable catalogue and observable entities from observables.csv:
the eight table classes with their name accessors, the eight entity classes with their members,
setters and accessors, the parser's update operation of each class (the registered type's is
written by hand) and the registry's per-class snapshot generators.

Usage: observable_catalogue.py <observables.csv> <tables.hpp> <tables.cpp> <entities.hpp> <entities.cpp>
A malformed line, an unknown table or type, a repeated word in a table, an id naming two words or
a word with two ids in one table stops the build."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "monitoring"))
import metric_table  # noqa: E402

# Per table, in catalogue order: table class, name prefix, entity class, entity kind, event record,
# union member, class id constant, prefix of the snapshot's messages, parser update operation
# (None: written by hand), snapshot generator, text logged when the resource has no entity,
# whether the event record has `dds_guid`.
CLASSES = [
    ("application", "ApplicationObservables", "dds_application_", "ObservableApplication", 0, "ApplicationEvent",
     "application", "QEL_MONITORING_APPLICATION_RESOURCE_CLASS_ID", "application_event", "application_observable",
     "generate_application_observable", "Application observables information during a snapshot generation", False),
    ("domain_participant", "ParticipantObservables", "dds_domain_participant_", "ObservableParticipant", 1,
     "ParticipantEvent", "domain_participant", "QEL_MONITORING_DOMAIN_PARTICIPANT_RESOURCE_CLASS_ID",
     "participant_event", "participant_observable", "generate_participant_observable",
     "Participant observables information during a snapshot generation", True),
    ("subscriber", "SubscriberObservables", "dds_subscriber_", "ObservableSubscriber", 3, "SubscriberEvent",
     "subscriber", "QEL_MONITORING_SUBSCRIBER_RESOURCE_CLASS_ID", "subscriber_event", "subscriber_observable",
     "generate_subscriber_observable", "Subscriber observables information during a snapshot generation", True),
    ("data_reader", "ReaderObservables", "dds_data_reader_", "ObservableDataReader", 5, "DataReaderEvent",
     "data_reader", "QEL_MONITORING_DATA_READER_RESOURCE_CLASS_ID", "datareader_event", "reader_observable",
     "generate_datareader_observable", "Data reader observables information during a snapshot generation", True),
    ("publisher", "PublisherObservables", "dds_publisher_", "ObservablePublisher", 2, "PublisherEvent",
     "publisher", "QEL_MONITORING_PUBLISHER_RESOURCE_CLASS_ID", "publisher_event", "publisher_observable",
     "generate_publisher_observable", "Publisher observables information during a snapshot generation", True),
    ("data_writer", "WriterObservables", "dds_data_writer_", "ObservableDataWriter", 6, "DataWriterEvent",
     "data_writer", "QEL_MONITORING_DATA_WRITER_RESOURCE_CLASS_ID", "datawriter_event", "writer_observable",
     "generate_datawriter_observable", "Data Writer observables information during a snapshot generation", True),
    ("topic", "TopicObservables", "dds_topic_", "ObservableTopic", 4, "TopicEvent", "topic",
     "QEL_MONITORING_TOPIC_RESOURCE_CLASS_ID", "topic_event", "topic_observable", "generate_topic_observable",
     "Topic observables information during a snapshot generation", True),
    ("type", "TypeObservables", "dds_type_", "ObservableRegisteredType", 7, "RegisteredTypeEvent", "type",
     "QEL_MONITORING_TYPE_RESOURCE_CLASS_ID", "type_event", None, "generate_type_observable",
     "Type observables information during a snapshot generation", False),
]
# The websocket filter of each class: function name and whether it takes the registry resource.
FILTERS = {
    "application": ("filter_application_event_data", False),
    "domain_participant": ("filter_participant_event_data", True),
    "subscriber": ("filter_subscriber_event_data", True),
    "data_reader": ("filter_reader_event_data", True),
    "publisher": ("filter_publisher_event_data", True),
    "data_writer": ("filter_writer_event_data", True),
    "topic": ("filter_topic_event_data", True),
    "type": ("filter_type_event_data", False),
}
SCALARS = {"int32": "DDS_Long", "uint32": "DDS_UnsignedLong", "uint64": "DDS_UnsignedLongLong"}
SUFFIX = "_qel_sentinel"


def read_rows(path):
    tables = {c[0]: [] for c in CLASSES}
    words_of_id = {}
    for number, fields in metric_table.read_lines(path):
        if len(fields) not in (4, 5):
            raise SystemExit("%s:%d: expected 4 or 5 fields" % (path, number))
        table, word, ident, kind = fields[:4]
        member = fields[4] if len(fields) == 5 else word
        if table not in tables:
            raise SystemExit("%s:%d: unknown table %s" % (path, number, table))
        if not word.isidentifier() or not member.isidentifier() or not (kind == "-" or kind == "string" or
                                                                        kind in SCALARS or kind.isidentifier()):
            raise SystemExit("%s:%d: malformed word, member or type" % (path, number))
        value = int(ident, 0)
        if any(w == word for w, _, _, _ in tables[table]):
            raise SystemExit("%s:%d: %s repeated in %s" % (path, number, word, table))
        if words_of_id.setdefault(value, word) != word:
            raise SystemExit("%s:%d: id %s names %s and %s" % (path, number, ident, words_of_id[value], word))
        tables[table].append((word, value, kind, member))
    return tables


def records(rows):
    """(word, id, library type, entity member) of the members an entity holds as library records."""
    return [r for r in rows if r[2] not in ("-", "string") and r[2] not in SCALARS]


def member_type(kind):
    if kind == "string":
        return "detail::HeldString"
    if kind in SCALARS:
        return "detail::HeldValue<%s>" % SCALARS[kind]
    return "detail::HeldRecord<DDS_Monitoring_%s>" % kind


def generate_tables(tables):
    h = ["// Generated from observables.csv by observable_catalogue.py: do not edit.",
         "// The observable tables of the eight resource classes and their name accessors.",
         "#ifndef QEL_MONITORING_COLLECTOR_ADAPTERS_OBSERVABLE_TABLES_HPP",
         "#define QEL_MONITORING_COLLECTOR_ADAPTERS_OBSERVABLE_TABLES_HPP",
         "",
         "#include <string>",
         "#include <vector>",
         "",
         "#include \"Monitoring.h\"",
         "#include \"qel/monitoring/collector/adapters/Observable.hpp\"",
         "#include \"qel/monitoring/collector/export.hpp\"",
         "",
         "namespace qel::monitoring::collector::service {",
         "class FilterManager;",
         "class Resource;",
         "}  // namespace qel::monitoring::collector::service",
         "",
         "namespace qel::monitoring::collector::adapters {",
         ""]
    c = ["// Generated from observables.csv by observable_catalogue.py: do not edit.",
         "#include \"qel/monitoring/collector/adapters/ObservableTables.hpp\"",
         "",
         "namespace qel::monitoring::collector::adapters {",
         ""]
    for cls in CLASSES:
        key, table, prefix = cls[0], cls[1], cls[2]
        rows = tables[key]
        h += ["class QEL_COLLECTOR_API %s {" % table,
              "public:",
              "    // The table, built on the first call; never changed afterwards.",
              "    static const %s &instance();" % table,
              "",
              "    // The records in catalogue order.",
              "    std::vector<Observable> observables;",
              ""]
        for word, _, _, _ in rows:
            h.append("    static const std::string &%s();" % word)
            c.append("const std::string &%s::%s()\n{\n    static const std::string value(\"%s%s%s\");\n    return value;\n}\n"
                     % (table, word, prefix, word, SUFFIX))
        h += ["", "private:", "    %s();" % table, "};", ""]
        c.append("%s::%s()\n{\n    observables.reserve(%d);" % (table, table, len(rows)))
        for word, value, _, _ in rows:
            c.append("    observables.push_back(Observable{0x%xu, %s()});" % (value, word))
        c.append("}\n")
        c.append("const %s &%s::instance()\n{\n    static const %s table;\n    return table;\n}\n" % (table, table, table))
    h += ["// The websocket filters: a new record of the class (owned by the caller) holding `dds_guid`",
          "// (the event's, else the resource's user-resource GUID) and a copy of every member of the",
          "// event that the filter allows; null when no allowed member is present. A failed creation or",
          "// copy throws ServiceException."]
    for cls in CLASSES:
        name, with_resource = FILTERS[cls[0]]
        h.append("QEL_COLLECTOR_API DDS_Monitoring_%s *%s(const service::FilterManager &filter, %sconst DDS_Monitoring_%s *event);"
                 % (cls[5], name, "const service::Resource &resource, " if with_resource else "", cls[5]))
    h += ["", "}  // namespace qel::monitoring::collector::adapters", "", "#endif", ""]
    c += ["}  // namespace qel::monitoring::collector::adapters", ""]
    return "\n".join(h), "\n".join(c)


def generate_entities_header(tables):
    h = ["// Generated from observables.csv by observable_catalogue.py: do not edit.",
         "// The observable entities of the eight resource classes: one optional member per observable",
         "// an entity holds, its setter (named like the member) and its accessor (null while absent).",
         "#ifndef QEL_MONITORING_COLLECTOR_SERVICE_OBSERVABLE_ENTITIES_HPP",
         "#define QEL_MONITORING_COLLECTOR_SERVICE_OBSERVABLE_ENTITIES_HPP",
         "",
         "#include <cstdint>",
         "#include <memory>",
         "#include <string>",
         "",
         "#include \"MonitoringPlugin.h\"",
         "#include \"qel/monitoring/collector/export.hpp\"",
         "#include \"qel/monitoring/collector/service/ObservableEntity.hpp\"",
         "#include \"qel/monitoring/collector/service/TypeMap.hpp\"",
         "",
         "namespace qel::monitoring::collector::service {",
         "",
         "namespace detail {",
         "// The functions of every monitoring-library record an entity holds."]
    kinds = []
    for cls in CLASSES:
        for _, _, kind, _ in records(tables[cls[0]]):
            if kind not in kinds:
                kinds.append(kind)
    for kind in kinds:
        t = "DDS_Monitoring_" + kind
        h.append("inline const RecordOps<%s> %s_ops{\"%s\", &%s_initialize, &%s_finalize, &%s_copy,\n"
                 "    &%sPluginSupport_create_data};" % (t, kind, t, t, t, t, t))
    h += ["}  // namespace detail", ""]
    for cls in CLASSES:
        key, entity, kind_value = cls[0], cls[3], cls[4]
        rows = [r for r in tables[key] if r[2] != "-"]
        h += ["class QEL_COLLECTOR_API %s : public ObservableEntity {" % entity,
              "public:",
              "    static constexpr std::int32_t KIND = %d;" % kind_value,
              "    %s() : ObservableEntity(KIND) {}" % entity,
              ""]
        for word, _, kind, member in rows:
            if kind == "string":
                h.append("    void %s(const char *value) { %s_.set(value); }" % (member, member))
                h.append("    const std::string *%s() const { return %s_.get(); }" % (member, member))
            elif kind in SCALARS:
                h.append("    void %s(%s value) { %s_.set(value); }" % (member, SCALARS[kind], member))
                h.append("    const %s *%s() const { return %s_.get(); }" % (SCALARS[kind], member, member))
            else:
                h.append("    void %s(const DDS_Monitoring_%s &value) { %s_.set(value, \"%s\"); }"
                         % (member, kind, member, member))
                h.append("    const DDS_Monitoring_%s *%s() const { return %s_.get(); }" % (kind, member, member))
        if key == "type":
            h += ["",
                  "    // Holds the identifier built from `octets` unless one is held already.",
                  "    void type_identifier(const DDS_OctetSeq &octets);",
                  "    const utils::TypeIdentifier *type_identifier() const { return type_identifier_.get(); }"]
        h += ["", "private:"]
        if key == "type":
            h.append("    std::unique_ptr<utils::TypeIdentifier> type_identifier_;")
        for word, _, kind, member in rows:
            init = "{detail::%s_ops}" % kind if kind not in SCALARS and kind != "string" else ""
            h.append("    %s %s_%s;" % (member_type(kind), member, init))
        h += ["};", ""]
    h += ["}  // namespace qel::monitoring::collector::service", "", "#endif", ""]
    return "\n".join(h)


def snapshot_member(cls, word, value, kind, member):
    prefix = cls[8]
    writer = cls[0] == "data_writer"
    test = "filter.is_allowed(0x%xu)" % value
    if kind == "string":
        return ["    if (%s && !sample.put_string(out.%s, entity->%s(), \"%s->%s\")) {" % (test, word, member, prefix, word),
                "        return nullptr;", "    }"]
    if kind in SCALARS:
        return ["    if (%s && !sample.put_value(out.%s, entity->%s(), \"%s->%s\", %s)) {"
                % (test, word, member, prefix, word, "QEL_LOG_FAILED_TO_CREATE_TEMPLATE" if writer
                   else "QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE"), "        return nullptr;", "    }"]
    return ["    if (%s && !sample.put_record(out.%s, entity->%s(), detail::%s_ops, \"%s->%s\")) {"
            % (test, word, member, kind, prefix, word), "        return nullptr;", "    }"]


def generate_entities_source(tables):
    c = ["// Generated from observables.csv by observable_catalogue.py: do not edit.",
         "#include \"qel/monitoring/collector/service/ObservableEntities.hpp\"",
         "",
         "#include \"qel/monitoring/collector/adapters/EventFilters.hpp\"",
         "#include \"qel/monitoring/collector/adapters/MonitoringEventParser.hpp\"",
         "#include \"qel/monitoring/collector/adapters/ObservableTables.hpp\"",
         "#include \"qel/monitoring/collector/service/ObservableSnapshot.hpp\"",
         "#include \"qel/monitoring/collector/service/ResourceMap.hpp\"",
         "",
         "namespace qel::monitoring::collector {",
         ""]
    # The parser's update operations.
    for cls in CLASSES:
        key, entity, record, update = cls[0], cls[3], cls[5], cls[9]
        if update is None:
            continue
        c += ["void adapters::MonitoringEventParser::%s(service::Resource &resource, const DDS_Monitoring_%s &event)"
              % (update, record),
              "{",
              "    auto &entity = service::detail::entity_of<service::%s>(resource, \"%s\");" % (entity, update)]
        for word, _, kind, member in tables[key]:
            if kind == "-":
                continue
            # Strings are passed as the event's character pointer, everything else by reference.
            value = ("event.%s" if kind == "string" else "*event.%s") % word
            c += ["    if (event.%s != nullptr) {" % word, "        entity.%s(%s);" % (member, value), "    }"]
        c += ["}", ""]
    # The registry's per-class snapshot generators.
    for cls in CLASSES:
        key, entity, record, union, class_id, prefix, generate, missing, has_guid = (
            cls[0], cls[3], cls[5], cls[6], cls[7], cls[8], cls[10], cls[11], cls[12])
        c += ["DDS_Monitoring_Event *service::ResourceMap::%s(const FilterManager &filter, const Resource &resource)"
              % generate,
              "{",
              "    std::lock_guard<std::recursive_mutex> lock(mutex);",
              "    const auto *entity = dynamic_cast<const %s *>(resource.observable.get());" % entity,
              "    if (entity == nullptr) {",
              "        detail::log_snapshot_failure(\"%s\", QEL_LOG_FAILED_TO_FIND_TEMPLATE, \"%s\");" % (generate, missing),
              "        return nullptr;",
              "    }"]
        if key == "type":
            c += ["    const RegisteredType *registered = find_registered_type(*entity, resource);",
                  "    if (registered == nullptr) {",
                  "        return nullptr;",
                  "    }"]
        c += ["    detail::SnapshotSample sample(\"%s\", resource, %s);" % (generate, class_id),
              "    if (!sample.create()) {",
              "        return nullptr;",
              "    }",
              "    DDS_Monitoring_%s &out = sample.get()->value._u.%s;" % (record, union)]
        if has_guid:
            c += ["    if (!sample.put_dds_guid(out.dds_guid, \"%s\")) {" % prefix,
                  "        return nullptr;",
                  "    }"]
        for word, value, kind, member in tables[key]:
            if kind != "-":
                c += snapshot_member(cls, word, value, kind, member)
            elif key == "type" and word in ("type_object_v1", "type_object_v2"):
                c += ["    if (filter.is_allowed(0x%xu) && !sample.put_type_object(out.%s, registered->%s, \"%s->%s\")) {"
                      % (value, word, word, prefix, word), "        return nullptr;", "    }"]
        c += ["    return sample.release();", "}", ""]
    c += generate_filters(tables)
    c += ["}  // namespace qel::monitoring::collector", ""]
    return "\n".join(c)


def generate_filters(tables):
    c = []
    for cls in CLASSES:
        key, record = cls[0], cls[5]
        name, with_resource = FILTERS[key]
        t = "DDS_Monitoring_" + record
        c += ["%s *adapters::%s(const service::FilterManager &filter, %sconst %s *event)"
              % (t, name, "const service::Resource &resource, " if with_resource else "", t),
              "{",
              "    detail::FilteredRecord<%s> out(\"%s\", &%sPluginSupport_create_data, &%sPluginSupport_destroy_data,"
              % (t, name, t, t),
              "                                  \"filtered_event with %sPluginSupport_create_data\");" % t,
              "    bool kept = false;"]
        if cls[12]:
            c.append("    detail::filter_guid(\"%s\", out->dds_guid, event->dds_guid, resource);" % name)
        for word, value, kind, _ in tables[key]:
            what = "filtered_event->" + word
            if kind == "-":
                if key == "type" and word in ("type_object_v1", "type_object_v2"):
                    expr = "detail::filter_type_object(\"%s\", out->%s, event->%s, \"%s\")" % (name, word, word, what)
                else:
                    continue
            elif kind == "string":
                expr = "detail::filter_string(\"%s\", out->%s, event->%s, \"%s\")" % (name, word, word, what)
            elif kind in SCALARS:
                tmpl = ("QEL_LOG_FAILED_TO_CREATE_TEMPLATE" if key == "data_writer"
                        else "QEL_LOG_FAILED_TO_ALLOCATE_TEMPLATE")
                expr = "detail::filter_value(\"%s\", out->%s, event->%s, \"%s\", %s)" % (name, word, word, what, tmpl)
            else:
                expr = "detail::filter_record(\"%s\", out->%s, event->%s, service::detail::%s_ops, \"%s\")" % (
                    name, word, word, kind, what)
            c += ["    if (event->%s != nullptr && filter.is_allowed(0x%xu)) {" % (word, value),
                  "        %s;" % expr,
                  "        kept = true;",
                  "    }"]
        c += ["    return kept ? out.release() : nullptr;", "}", ""]
    return c


def main(argv):
    if len(argv) != 6:
        sys.stderr.write("usage: observable_catalogue.py <observables.csv> <tables.hpp> <tables.cpp> "
                         "<entities.hpp> <entities.cpp>\n")
        return 2
    tables = read_rows(argv[1])
    th, tc = generate_tables(tables)
    metric_table.write_if_changed(argv[2], th)
    metric_table.write_if_changed(argv[3], tc)
    metric_table.write_if_changed(argv[4], generate_entities_header(tables))
    metric_table.write_if_changed(argv[5], generate_entities_source(tables))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
