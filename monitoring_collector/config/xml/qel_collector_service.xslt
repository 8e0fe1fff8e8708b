<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns a collector document into the routing service document that the
  collector runs on the routing engine.

  Every collector_service becomes a routing_service with one domain route: an
  input connection to the monitoring adapter, one output connection per
  exporter, and a session whose routes carry the event, periodic and logging
  telemetry through the collector's processors to the exporters. The QoS
  elements of the receiver and of the DDS exporter become profiles of the
  library "__InlineQosLibrary", which the connections name in their
  properties. QoS libraries of the document are kept.

  Lines: "qel-linenumber" instructions carry the source line of every copied
  element, so that the engine's messages point into the collector document.
-->
<xsl:stylesheet version="1.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:saxon="http://icl.com/saxon"
                exclude-result-prefixes="saxon">

  <xsl:output method="xml" indent="yes"/>
  <xsl:strip-space elements="*"/>

  <xsl:variable name="INLINE_LIBRARY" select="'__InlineQosLibrary'"/>
  <xsl:variable name="PROPERTY_PREFIX" select="'qel.monitoring.collector.'"/>
  <xsl:variable name="MONITORING_ADAPTER" select="'qel.monitoring.collector.MonitoringAdapter'"/>

  <!-- ================================================================ helpers -->

  <xsl:template name="line">
    <xsl:processing-instruction name="qel-linenumber"><xsl:value-of select="saxon:line-number()"/></xsl:processing-instruction>
  </xsl:template>

  <xsl:template name="end-of-fragment">
    <xsl:processing-instruction name="qel-linenumber">END-OF-XML-FRAGMENT</xsl:processing-instruction>
  </xsl:template>

  <!-- A copy of the context element between line markers. -->
  <xsl:template match="*" mode="copy">
    <xsl:call-template name="line"/>
    <xsl:copy-of select="."/>
    <xsl:call-template name="end-of-fragment"/>
  </xsl:template>

  <!-- One name/value entry of a connection's property list. -->
  <xsl:template name="property-element">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <element>
      <name><xsl:value-of select="$name"/></name>
      <value><xsl:value-of select="$value"/></value>
    </element>
  </xsl:template>

  <!-- The property naming an inline profile, written when its QoS element exists. -->
  <xsl:template name="profile-property">
    <xsl:param name="source"/>
    <xsl:param name="name"/>
    <xsl:param name="profile"/>
    <xsl:if test="$source">
      <xsl:call-template name="property-element">
        <xsl:with-param name="name" select="concat($PROPERTY_PREFIX, $name)"/>
        <xsl:with-param name="value" select="concat($INLINE_LIBRARY, '::', $profile)"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- An inline profile holding one QoS element: the source's base_name and
       copies of its child elements. -->
  <xsl:template name="profile">
    <xsl:param name="source"/>
    <xsl:param name="profile"/>
    <xsl:param name="qos"/>
    <xsl:if test="$source">
      <qos_profile name="{$profile}">
        <xsl:element name="{$qos}">
          <xsl:copy-of select="$source/@base_name"/>
          <xsl:apply-templates select="$source/*" mode="copy"/>
        </xsl:element>
      </qos_profile>
    </xsl:if>
  </xsl:template>

  <!-- An input or output of a route, its children in the order of the engine's
       schema. -->
  <xsl:template name="port">
    <xsl:param name="kind"/>
    <xsl:param name="name"/>
    <xsl:param name="connection"/>
    <xsl:param name="stream"/>
    <xsl:param name="type"/>
    <xsl:element name="{$kind}">
      <xsl:attribute name="name"><xsl:value-of select="$name"/></xsl:attribute>
      <xsl:attribute name="connection"><xsl:value-of select="$connection"/></xsl:attribute>
      <stream_name><xsl:value-of select="$stream"/></stream_name>
      <registered_type_name><xsl:value-of select="$type"/></registered_type_name>
      <creation_mode>IMMEDIATE</creation_mode>
    </xsl:element>
  </xsl:template>

  <xsl:template name="output-connection">
    <xsl:param name="name"/>
    <xsl:param name="plugin"/>
    <connection name="{$name}" plugin_name="{$plugin}"/>
  </xsl:template>

  <!-- ================================================================ document -->

  <xsl:template match="/">
    <xsl:apply-templates select="dds"/>
  </xsl:template>

  <!-- plugin_library is not carried: processor plug-in libraries are not yet
       available to the collector. configuration_variables were expanded when
       the documents were loaded. -->
  <xsl:template match="dds">
    <dds>
      <xsl:copy-of select="@*"/>
      <xsl:apply-templates select="qos_library" mode="copy"/>
      <qos_library name="{$INLINE_LIBRARY}">
        <xsl:apply-templates select="collector_service" mode="inline-qos"/>
      </qos_library>
      <xsl:apply-templates select="collector_service"/>
    </dds>
  </xsl:template>

  <!-- ========================================================= inline QoS -->

  <xsl:template match="collector_service" mode="inline-qos">
    <xsl:variable name="svc" select="string(@name)"/>
    <xsl:variable name="receiver" select="receivers/dds_receiver[1]"/>
    <xsl:variable name="dds" select="exporters/dds_exporter[1]"/>
    <xsl:call-template name="profile">
      <xsl:with-param name="source" select="$receiver/domain_participant_qos[1]"/>
      <xsl:with-param name="profile" select="concat($svc, '_InlineInputParticipantQos')"/>
      <xsl:with-param name="qos" select="'domain_participant_qos'"/>
    </xsl:call-template>
    <xsl:call-template name="profile">
      <xsl:with-param name="source" select="$receiver/subscriber_qos[1]"/>
      <xsl:with-param name="profile" select="concat($svc, '_InlineSubscriberQos')"/>
      <xsl:with-param name="qos" select="'subscriber_qos'"/>
    </xsl:call-template>
    <xsl:call-template name="profile">
      <xsl:with-param name="source" select="$receiver/event_datareader_qos[1]"/>
      <xsl:with-param name="profile" select="concat($svc, '_InlineEventDataReaderQos')"/>
      <xsl:with-param name="qos" select="'datareader_qos'"/>
    </xsl:call-template>
    <xsl:call-template name="profile">
      <xsl:with-param name="source" select="$receiver/periodic_datareader_qos[1]"/>
      <xsl:with-param name="profile" select="concat($svc, '_InlinePeriodicDataReaderQos')"/>
      <xsl:with-param name="qos" select="'datareader_qos'"/>
    </xsl:call-template>
    <xsl:call-template name="profile">
      <xsl:with-param name="source" select="$receiver/logging_datareader_qos[1]"/>
      <xsl:with-param name="profile" select="concat($svc, '_InlineLogDataReaderQos')"/>
      <xsl:with-param name="qos" select="'datareader_qos'"/>
    </xsl:call-template>
    <xsl:if test="$dds">
      <xsl:call-template name="profile">
        <xsl:with-param name="source" select="$dds/domain_participant_qos[1]"/>
        <xsl:with-param name="profile" select="concat($svc, '_InlineOutputParticipantQos')"/>
        <xsl:with-param name="qos" select="'domain_participant_qos'"/>
      </xsl:call-template>
      <xsl:call-template name="profile">
        <xsl:with-param name="source" select="$dds/publisher_qos[1]"/>
        <xsl:with-param name="profile" select="concat($svc, '_InlinePublisherQos')"/>
        <xsl:with-param name="qos" select="'publisher_qos'"/>
      </xsl:call-template>
      <xsl:call-template name="profile">
        <xsl:with-param name="source" select="$dds/event_datawriter_qos[1]"/>
        <xsl:with-param name="profile" select="concat($svc, '_InlineEventDataWriterQos')"/>
        <xsl:with-param name="qos" select="'datawriter_qos'"/>
      </xsl:call-template>
      <xsl:call-template name="profile">
        <xsl:with-param name="source" select="$dds/periodic_datawriter_qos[1]"/>
        <xsl:with-param name="profile" select="concat($svc, '_InlinePeriodicDataWriterQos')"/>
        <xsl:with-param name="qos" select="'datawriter_qos'"/>
      </xsl:call-template>
      <xsl:call-template name="profile">
        <xsl:with-param name="source" select="$dds/logging_datawriter_qos[1]"/>
        <xsl:with-param name="profile" select="concat($svc, '_InlineLogDataWriterQos')"/>
        <xsl:with-param name="qos" select="'datawriter_qos'"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- ===================================================== routing service -->

  <!-- The service's monitoring settings under the engine's element name. -->
  <xsl:template match="service_monitoring">
    <xsl:call-template name="line"/>
    <monitoring>
      <xsl:copy-of select="@*"/>
      <xsl:copy-of select="node()"/>
    </monitoring>
    <xsl:call-template name="end-of-fragment"/>
  </xsl:template>

  <xsl:template match="collector_service">
    <xsl:variable name="svc" select="string(@name)"/>
    <xsl:variable name="receiver" select="receivers/dds_receiver[1]"/>
    <xsl:variable name="dds" select="exporters/dds_exporter[1]"/>
    <xsl:variable name="prometheus" select="exporters/prometheus_exporter[1]"/>
    <xsl:variable name="loki" select="exporters/loki_exporter[1]"/>
    <xsl:variable name="otlp" select="exporters/otlp_exporter[1]"/>
    <xsl:variable name="websocket" select="exporters/websocket_exporter[1]"/>
    <xsl:variable name="otlp_metrics" select="boolean($otlp/http_metric_client)"/>
    <xsl:variable name="otlp_logs" select="boolean($otlp/http_log_client)"/>
    <xsl:variable name="dds_logs"
                  select="boolean($dds) and (not($dds/@enable_logs) or normalize-space($dds/@enable_logs) = 'true'
                                             or normalize-space($dds/@enable_logs) = '1')"/>
    <xsl:variable name="metrics_enabled" select="boolean($prometheus) or $otlp_metrics or boolean($dds)"/>
    <xsl:variable name="logs_enabled" select="boolean($loki) or $otlp_logs or $dds_logs"/>
    <xsl:variable name="input" select="concat($svc, '_InputConnection')"/>
    <xsl:variable name="dds_output" select="concat($svc, '_OutputConnection')"/>
    <xsl:variable name="websocket_output" select="concat($svc, '_websocket_OutputConnection')"/>
    <xsl:variable name="prometheus_output" select="concat($svc, '_prometheus_OutputConnection')"/>
    <xsl:variable name="loki_output" select="concat($svc, '_loki_OutputConnection')"/>
    <xsl:variable name="otlp_output" select="concat($svc, '_otlp_OutputConnection')"/>

    <xsl:call-template name="line"/>
    <routing_service name="{$svc}">
      <xsl:copy-of select="@group_name"/>
      <xsl:copy-of select="@enabled"/>
      <xsl:apply-templates select="service_monitoring[1]"/>
      <domain_route name="DomainRoute">

        <connection name="{$input}" plugin_name="{$MONITORING_ADAPTER}">
          <property>
            <value>
              <xsl:call-template name="property-element">
                <xsl:with-param name="name" select="concat($PROPERTY_PREFIX, 'mode')"/>
                <xsl:with-param name="value" select="'INPUT'"/>
              </xsl:call-template>
              <xsl:if test="$receiver/domain_id">
                <xsl:call-template name="property-element">
                  <xsl:with-param name="name" select="concat($PROPERTY_PREFIX, 'domain_id')"/>
                  <xsl:with-param name="value" select="normalize-space($receiver/domain_id[1])"/>
                </xsl:call-template>
              </xsl:if>
              <xsl:call-template name="profile-property">
                <xsl:with-param name="source" select="$receiver/domain_participant_qos"/>
                <xsl:with-param name="name" select="'participant_qos_profile'"/>
                <xsl:with-param name="profile" select="concat($svc, '_InlineInputParticipantQos')"/>
              </xsl:call-template>
              <xsl:call-template name="profile-property">
                <xsl:with-param name="source" select="$receiver/subscriber_qos"/>
                <xsl:with-param name="name" select="'subscriber_qos_profile'"/>
                <xsl:with-param name="profile" select="concat($svc, '_InlineSubscriberQos')"/>
              </xsl:call-template>
              <xsl:call-template name="profile-property">
                <xsl:with-param name="source" select="$receiver/event_datareader_qos"/>
                <xsl:with-param name="name" select="'event_datareader_qos_profile'"/>
                <xsl:with-param name="profile" select="concat($svc, '_InlineEventDataReaderQos')"/>
              </xsl:call-template>
              <xsl:call-template name="profile-property">
                <xsl:with-param name="source" select="$receiver/periodic_datareader_qos"/>
                <xsl:with-param name="name" select="'periodic_datareader_qos_profile'"/>
                <xsl:with-param name="profile" select="concat($svc, '_InlinePeriodicDataReaderQos')"/>
              </xsl:call-template>
              <xsl:call-template name="profile-property">
                <xsl:with-param name="source" select="$receiver/logging_datareader_qos"/>
                <xsl:with-param name="name" select="'logging_datareader_qos_profile'"/>
                <xsl:with-param name="profile" select="concat($svc, '_InlineLogDataReaderQos')"/>
              </xsl:call-template>
            </value>
          </property>
        </connection>

        <xsl:if test="$dds">
          <connection name="{$dds_output}" plugin_name="{$MONITORING_ADAPTER}">
            <property>
              <value>
                <xsl:call-template name="property-element">
                  <xsl:with-param name="name" select="concat($PROPERTY_PREFIX, 'mode')"/>
                  <xsl:with-param name="value" select="'OUTPUT'"/>
                </xsl:call-template>
                <xsl:if test="$dds/domain_id">
                  <xsl:call-template name="property-element">
                    <xsl:with-param name="name" select="concat($PROPERTY_PREFIX, 'domain_id')"/>
                    <xsl:with-param name="value" select="normalize-space($dds/domain_id[1])"/>
                  </xsl:call-template>
                </xsl:if>
                <xsl:call-template name="profile-property">
                  <xsl:with-param name="source" select="$dds/domain_participant_qos"/>
                  <xsl:with-param name="name" select="'participant_qos_profile'"/>
                  <xsl:with-param name="profile" select="concat($svc, '_InlineOutputParticipantQos')"/>
                </xsl:call-template>
                <xsl:call-template name="profile-property">
                  <xsl:with-param name="source" select="$dds/publisher_qos"/>
                  <xsl:with-param name="name" select="'publisher_qos_profile'"/>
                  <xsl:with-param name="profile" select="concat($svc, '_InlinePublisherQos')"/>
                </xsl:call-template>
                <xsl:call-template name="profile-property">
                  <xsl:with-param name="source" select="$dds/event_datawriter_qos"/>
                  <xsl:with-param name="name" select="'event_datawriter_qos_profile'"/>
                  <xsl:with-param name="profile" select="concat($svc, '_InlineEventDataWriterQos')"/>
                </xsl:call-template>
                <xsl:call-template name="profile-property">
                  <xsl:with-param name="source" select="$dds/periodic_datawriter_qos"/>
                  <xsl:with-param name="name" select="'periodic_datawriter_qos_profile'"/>
                  <xsl:with-param name="profile" select="concat($svc, '_InlinePeriodicDataWriterQos')"/>
                </xsl:call-template>
                <xsl:call-template name="profile-property">
                  <xsl:with-param name="source" select="$dds/logging_datawriter_qos"/>
                  <xsl:with-param name="name" select="'logging_datawriter_qos_profile'"/>
                  <xsl:with-param name="profile" select="concat($svc, '_InlineLogDataWriterQos')"/>
                </xsl:call-template>
              </value>
            </property>
          </connection>
        </xsl:if>
        <xsl:if test="$websocket">
          <xsl:call-template name="output-connection">
            <xsl:with-param name="name" select="$websocket_output"/>
            <xsl:with-param name="plugin" select="'qel.monitoring.collector.WebSocketAdapter'"/>
          </xsl:call-template>
        </xsl:if>
        <xsl:if test="$prometheus">
          <xsl:call-template name="output-connection">
            <xsl:with-param name="name" select="$prometheus_output"/>
            <xsl:with-param name="plugin" select="'qel.monitoring.collector.PrometheusAdapter'"/>
          </xsl:call-template>
        </xsl:if>
        <xsl:if test="$loki">
          <xsl:call-template name="output-connection">
            <xsl:with-param name="name" select="$loki_output"/>
            <xsl:with-param name="plugin" select="'qel.monitoring.collector.LokiAdapter'"/>
          </xsl:call-template>
        </xsl:if>
        <xsl:if test="$otlp">
          <xsl:call-template name="output-connection">
            <xsl:with-param name="name" select="$otlp_output"/>
            <xsl:with-param name="plugin" select="'qel.monitoring.collector.OtlpAdapter'"/>
          </xsl:call-template>
        </xsl:if>

        <session name="CollectorServiceSession">
          <thread_pool>
            <size>4</size>
          </thread_pool>

          <route name="EventRoute">
            <xsl:call-template name="port">
              <xsl:with-param name="kind" select="'input'"/>
              <xsl:with-param name="name" select="'input_event_dds'"/>
              <xsl:with-param name="connection" select="$input"/>
              <xsl:with-param name="stream" select="'DCPSEventStatusMonitoring'"/>
              <xsl:with-param name="type" select="'dds::monitoring::Event'"/>
            </xsl:call-template>
            <processor plugin_name="qel.monitoring.collector.EventProcessor"/>
            <xsl:if test="$dds">
              <xsl:call-template name="port">
                <xsl:with-param name="kind" select="'output'"/>
                <xsl:with-param name="name" select="'output_event_dds'"/>
                <xsl:with-param name="connection" select="$dds_output"/>
                <xsl:with-param name="stream" select="'DCPSEventStatusMonitoring'"/>
                <xsl:with-param name="type" select="'dds::monitoring::Event'"/>
              </xsl:call-template>
            </xsl:if>
            <xsl:if test="$prometheus">
              <xsl:call-template name="port">
                <xsl:with-param name="kind" select="'output'"/>
                <xsl:with-param name="name" select="'output_event_prometheus'"/>
                <xsl:with-param name="connection" select="$prometheus_output"/>
                <xsl:with-param name="stream" select="'DCPSEventStatusMonitoring'"/>
                <xsl:with-param name="type" select="'dds::monitoring::Event'"/>
              </xsl:call-template>
            </xsl:if>
            <xsl:if test="$otlp_metrics">
              <xsl:call-template name="port">
                <xsl:with-param name="kind" select="'output'"/>
                <xsl:with-param name="name" select="'output_event_otlp'"/>
                <xsl:with-param name="connection" select="$otlp_output"/>
                <xsl:with-param name="stream" select="'DCPSEventStatusMonitoring'"/>
                <xsl:with-param name="type" select="'dds::monitoring::Event'"/>
              </xsl:call-template>
            </xsl:if>
            <xsl:if test="$websocket">
              <xsl:call-template name="port">
                <xsl:with-param name="kind" select="'output'"/>
                <xsl:with-param name="name" select="'output_event_websocket'"/>
                <xsl:with-param name="connection" select="$websocket_output"/>
                <xsl:with-param name="stream" select="'DCPSEventStatusMonitoring'"/>
                <xsl:with-param name="type" select="'dds::monitoring::Event'"/>
              </xsl:call-template>
            </xsl:if>
          </route>

          <xsl:if test="$metrics_enabled">
            <route name="PeriodicRoute">
              <xsl:call-template name="port">
                <xsl:with-param name="kind" select="'input'"/>
                <xsl:with-param name="name" select="'input_periodic_dds'"/>
                <xsl:with-param name="connection" select="$input"/>
                <xsl:with-param name="stream" select="'DCPSPeriodicStatusMonitoring'"/>
                <xsl:with-param name="type" select="'dds::monitoring::Periodic'"/>
              </xsl:call-template>
              <processor plugin_name="qel.monitoring.collector.PeriodicProcessor"/>
              <xsl:if test="$dds">
                <xsl:call-template name="port">
                  <xsl:with-param name="kind" select="'output'"/>
                  <xsl:with-param name="name" select="'output_periodic_dds'"/>
                  <xsl:with-param name="connection" select="$dds_output"/>
                  <xsl:with-param name="stream" select="'DCPSPeriodicStatusMonitoring'"/>
                  <xsl:with-param name="type" select="'dds::monitoring::Periodic'"/>
                </xsl:call-template>
              </xsl:if>
              <xsl:if test="$prometheus">
                <xsl:call-template name="port">
                  <xsl:with-param name="kind" select="'output'"/>
                  <xsl:with-param name="name" select="'output_periodic_prometheus'"/>
                  <xsl:with-param name="connection" select="$prometheus_output"/>
                  <xsl:with-param name="stream" select="'DCPSPeriodicStatusMonitoring'"/>
                  <xsl:with-param name="type" select="'dds::monitoring::Periodic'"/>
                </xsl:call-template>
              </xsl:if>
              <xsl:if test="$otlp_metrics">
                <xsl:call-template name="port">
                  <xsl:with-param name="kind" select="'output'"/>
                  <xsl:with-param name="name" select="'output_periodic_otlp'"/>
                  <xsl:with-param name="connection" select="$otlp_output"/>
                  <xsl:with-param name="stream" select="'DCPSPeriodicStatusMonitoring'"/>
                  <xsl:with-param name="type" select="'dds::monitoring::Periodic'"/>
                </xsl:call-template>
              </xsl:if>
            </route>
          </xsl:if>

          <xsl:if test="$logs_enabled">
            <route name="LogRoute">
              <xsl:call-template name="port">
                <xsl:with-param name="kind" select="'input'"/>
                <xsl:with-param name="name" select="'input_log_dds'"/>
                <xsl:with-param name="connection" select="$input"/>
                <xsl:with-param name="stream" select="'DCPSLoggingStatusMonitoring'"/>
                <xsl:with-param name="type" select="'dds::monitoring::Logging'"/>
              </xsl:call-template>
              <processor plugin_name="qel.monitoring.collector.LogProcessor"/>
              <xsl:if test="$dds_logs">
                <xsl:call-template name="port">
                  <xsl:with-param name="kind" select="'output'"/>
                  <xsl:with-param name="name" select="'output_log_dds'"/>
                  <xsl:with-param name="connection" select="$dds_output"/>
                  <xsl:with-param name="stream" select="'DCPSLoggingStatusMonitoring'"/>
                  <xsl:with-param name="type" select="'dds::monitoring::Logging'"/>
                </xsl:call-template>
              </xsl:if>
              <xsl:if test="$loki">
                <xsl:call-template name="port">
                  <xsl:with-param name="kind" select="'output'"/>
                  <xsl:with-param name="name" select="'output_log_loki'"/>
                  <xsl:with-param name="connection" select="$loki_output"/>
                  <xsl:with-param name="stream" select="'DCPSLoggingStatusMonitoring'"/>
                  <xsl:with-param name="type" select="'dds::monitoring::Logging'"/>
                </xsl:call-template>
              </xsl:if>
              <xsl:if test="$otlp_logs">
                <xsl:call-template name="port">
                  <xsl:with-param name="kind" select="'output'"/>
                  <xsl:with-param name="name" select="'output_log_otlp'"/>
                  <xsl:with-param name="connection" select="$otlp_output"/>
                  <xsl:with-param name="stream" select="'DCPSLoggingStatusMonitoring'"/>
                  <xsl:with-param name="type" select="'dds::monitoring::Logging'"/>
                </xsl:call-template>
              </xsl:if>
            </route>
          </xsl:if>
        </session>
      </domain_route>
    </routing_service>
  </xsl:template>

</xsl:stylesheet>
