<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns a replay service document into the routing service document that the
  routing engine inside the recording library runs.

  Each replay_service becomes a routing_service with one domain route: a
  participant per domain_participant, an input connection that reads the
  recording and an idle output connection of the storage adapter, a discovery
  session over the adapter's builtin stream, and a route per topic and an auto
  route per topic group (storage input, DDS output). Sessions run a periodic
  action at the playback fidelity.

  Lines: "qel-filename" and "qel-linenumber" instructions carry the source file
  and line of every translated or copied element (every element inside a copy
  too, and the translated elements that take their text from one tool element),
  so that the engine's messages point into the tool document.
-->
<xsl:stylesheet version="1.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:qel="http://www.qel.com/recording/xslt"
                xmlns:saxon="http://icl.com/saxon"
                exclude-result-prefixes="qel saxon">

  <xsl:output method="xml" indent="yes"/>

  <xsl:param name="REPLAY_ADAPTER_PLUGIN_NAME_PARAM"/>
  <xsl:param name="REPLAY_ADAPTER_INPUT_CONNECTION_NAME_PARAM"/>
  <xsl:param name="REPLAY_ADAPTER_OUTPUT_CONNECTION_NAME_PARAM"/>
  <xsl:param name="REPLAY_PROCESSOR_NAME_PARAM"/>
  <xsl:param name="REPLAY_TOPIC_FQN_PROPERTY_PARAM"/>
  <xsl:param name="REPLAY_TOPIC_DOMAIN_ID_PROPERTY_PARAM"/>
  <xsl:param name="REPLAY_BUILTIN_STREAM_NAME_PARAM"/>
  <xsl:param name="RECORDER_CONNECTION_KIND_NAME_PARAM"/>
  <xsl:param name="RECORDER_CONNECTION_KIND_OUTPUT_VALUE_PARAM"/>
  <xsl:param name="RECORDER_BUILTIN_DISCOVERY_NM_PARAM"/>

  <xsl:variable name="NAME_FQN_SEPARATOR" select="'::'"/>
  <xsl:variable name="REPLAY_FIDELITY_SAMPLING_PERIOD_DEFAULT_NANOS" select="'1000000'"/>

  <!-- ================================================================ helpers -->

  <xsl:template name="line">
    <xsl:processing-instruction name="qel-filename"><xsl:value-of select="saxon:systemId()"/></xsl:processing-instruction>
    <xsl:processing-instruction name="qel-linenumber"><xsl:value-of select="saxon:line-number()"/></xsl:processing-instruction>
  </xsl:template>

  <!-- The file and line of a tool element (when given) for the translated element that follows. -->
  <xsl:template name="line-of">
    <xsl:param name="node"/>
    <xsl:for-each select="$node[1]">
      <xsl:call-template name="line"/>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="end-of-fragment">
    <xsl:processing-instruction name="qel-linenumber">END-OF-XML-FRAGMENT</xsl:processing-instruction>
  </xsl:template>

  <!-- A copy of the context node, with its source line, and so is every element inside it: the
       generated text is laid out anew, so a shift of the copy's line would not find them. -->
  <xsl:template match="*" mode="copy">
    <xsl:call-template name="line"/>
    <xsl:copy>
      <xsl:copy-of select="@*"/>
      <xsl:apply-templates select="node()" mode="copy"/>
    </xsl:copy>
    <xsl:call-template name="end-of-fragment"/>
  </xsl:template>

  <xsl:template match="text() | comment() | processing-instruction()" mode="copy">
    <xsl:copy/>
  </xsl:template>

  <xsl:template name="disabled-entity-monitoring">
    <entity_monitoring>
      <enabled>false</enabled>
    </entity_monitoring>
  </xsl:template>

  <xsl:template name="participant">
    <xsl:choose>
      <xsl:when test="@participant_ref">
        <xsl:value-of select="@participant_ref"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="../@default_participant_ref"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Stops the translation when a topic or topic group has no participant. -->
  <xsl:template name="check-participant">
    <xsl:param name="kind"/>
    <xsl:param name="of"/>
    <xsl:variable name="participant">
      <xsl:call-template name="participant"/>
    </xsl:variable>
    <xsl:if test="string-length($participant) = 0">
      <xsl:message terminate="yes">
        <xsl:value-of select="concat(../../@name, ': Error at line ', saxon:line-number(), ': Error parsing ', $kind, &quot; '&quot;,
                                     @name, &quot;':  No participant_ref or default_participant_ref specified in configuration of &quot;,
                                     $of, ' or parent session ')"/>
      </xsl:message>
    </xsl:if>
  </xsl:template>

  <!-- Whether the recording holds CDR: no sqlite storage, no storage_format, or an XCDR format. -->
  <xsl:template name="is-cdr">
    <xsl:variable name="service" select="ancestor::replay_service[1]"/>
    <xsl:choose>
      <xsl:when test="not($service/storage/sqlite/storage_format)">true</xsl:when>
      <xsl:when test="contains($service/storage/sqlite/storage_format, 'XCDR')">true</xsl:when>
      <xsl:otherwise>false</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="periodic-action">
    <xsl:param name="service"/>
    <xsl:variable name="period" select="$service/playback/fidelity/sampling_period"/>
    <!-- At the lines of the sampling period and of its parts, when it is given. -->
    <xsl:call-template name="line-of">
      <xsl:with-param name="node" select="$period"/>
    </xsl:call-template>
    <periodic_action>
      <xsl:call-template name="line-of">
        <xsl:with-param name="node" select="$period"/>
      </xsl:call-template>
      <period>
        <xsl:choose>
          <xsl:when test="$period/sec or $period/nanosec">
            <xsl:apply-templates select="$period/sec | $period/nanosec" mode="copy"/>
          </xsl:when>
          <xsl:otherwise>
            <sec>0</sec>
            <nanosec><xsl:value-of select="$REPLAY_FIDELITY_SAMPLING_PERIOD_DEFAULT_NANOS"/></nanosec>
          </xsl:otherwise>
        </xsl:choose>
      </period>
    </periodic_action>
  </xsl:template>

  <!-- The FQN and domain id properties of the context topic, stream or topic group. -->
  <xsl:template name="stream-properties">
    <xsl:variable name="participant">
      <xsl:call-template name="participant"/>
    </xsl:variable>
    <xsl:variable name="domain" select="ancestor::replay_service[1]/domain_participant[@name = $participant]"/>
    <property>
      <value>
        <element>
          <name><xsl:value-of select="$REPLAY_TOPIC_FQN_PROPERTY_PARAM"/></name>
          <value><xsl:value-of select="concat($NAME_FQN_SEPARATOR, ../../@name, $NAME_FQN_SEPARATOR, ../@name,
                                              $NAME_FQN_SEPARATOR, @name)"/></value>
        </element>
        <element>
          <name><xsl:value-of select="$REPLAY_TOPIC_DOMAIN_ID_PROPERTY_PARAM"/></name>
          <value>
            <xsl:choose>
              <xsl:when test="$domain"><xsl:value-of select="normalize-space($domain[1]/domain_id)"/></xsl:when>
              <xsl:otherwise>0</xsl:otherwise>
            </xsl:choose>
          </value>
        </element>
      </value>
    </property>
  </xsl:template>

  <!-- The writer QoS of a replayed topic: instances are never disposed when the
       replay unregisters them. -->
  <xsl:template name="writer-data-lifecycle">
    <writer_data_lifecycle>
      <autodispose_unregistered_instances>false</autodispose_unregistered_instances>
    </writer_data_lifecycle>
  </xsl:template>

  <xsl:template name="writer-qos">
    <xsl:choose>
      <xsl:when test="datawriter_qos">
        <xsl:call-template name="line-of">
          <xsl:with-param name="node" select="datawriter_qos"/>
        </xsl:call-template>
        <datawriter_qos>
          <xsl:copy-of select="datawriter_qos/@*"/>
          <xsl:if test="not(datawriter_qos/writer_data_lifecycle)">
            <xsl:call-template name="writer-data-lifecycle"/>
          </xsl:if>
          <xsl:for-each select="datawriter_qos/*">
            <xsl:choose>
              <xsl:when test="self::writer_data_lifecycle">
                <xsl:call-template name="line"/>
                <xsl:call-template name="writer-data-lifecycle"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:apply-templates select="." mode="copy"/>
              </xsl:otherwise>
            </xsl:choose>
          </xsl:for-each>
        </datawriter_qos>
      </xsl:when>
      <xsl:otherwise>
        <datawriter_qos>
          <xsl:call-template name="writer-data-lifecycle"/>
        </datawriter_qos>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="type-filters">
    <xsl:if test="allow_type_name_filter">
      <xsl:call-template name="line-of">
        <xsl:with-param name="node" select="allow_type_name_filter"/>
      </xsl:call-template>
      <allow_registered_type_name_filter><xsl:value-of select="allow_type_name_filter"/></allow_registered_type_name_filter>
    </xsl:if>
    <xsl:if test="deny_type_name_filter">
      <xsl:call-template name="line-of">
        <xsl:with-param name="node" select="deny_type_name_filter"/>
      </xsl:call-template>
      <deny_registered_type_name_filter><xsl:value-of select="deny_type_name_filter"/></deny_registered_type_name_filter>
    </xsl:if>
  </xsl:template>

  <!-- ================================================================ root -->

  <xsl:template match="/dds">
    <dds>
      <xsl:copy-of select="@*"/>
      <xsl:apply-templates select="qos_library | types" mode="copy"/>
      <xsl:for-each select="plugin_library">
        <xsl:call-template name="line"/>
        <plugin_library name="{@name}">
          <xsl:apply-templates select="adapter_plugin | transformation_plugin" mode="copy"/>
        </plugin_library>
      </xsl:for-each>
      <xsl:apply-templates select="replay_service"/>
    </dds>
  </xsl:template>

  <!-- ================================================================ service -->

  <xsl:template match="replay_service">
    <xsl:variable name="service" select="."/>
    <xsl:call-template name="line"/>
    <routing_service name="{@name}">
      <xsl:if test="@enabled">
        <xsl:attribute name="enabled"><xsl:value-of select="@enabled"/></xsl:attribute>
      </xsl:if>
      <xsl:apply-templates select="administration | monitoring" mode="copy"/>
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:call-template name="line"/>
      <domain_route name="DomainRoute">
        <xsl:call-template name="disabled-entity-monitoring"/>
        <xsl:for-each select="domain_participant">
          <xsl:call-template name="line"/>
          <participant name="{@name}">
            <xsl:apply-templates select="*" mode="copy"/>
          </participant>
        </xsl:for-each>
        <xsl:apply-templates select="connection" mode="copy"/>
        <xsl:call-template name="line"/>
        <connection name="{$REPLAY_ADAPTER_INPUT_CONNECTION_NAME_PARAM}" plugin_name="{$REPLAY_ADAPTER_PLUGIN_NAME_PARAM}">
          <xsl:apply-templates select="domain_participant/register_type" mode="copy"/>
          <xsl:apply-templates select="storage/plugin/property" mode="copy"/>
        </connection>
        <xsl:call-template name="line"/>
        <connection name="{$REPLAY_ADAPTER_OUTPUT_CONNECTION_NAME_PARAM}" plugin_name="{$REPLAY_ADAPTER_PLUGIN_NAME_PARAM}">
          <property>
            <value>
              <element>
                <name><xsl:value-of select="$RECORDER_CONNECTION_KIND_NAME_PARAM"/></name>
                <value><xsl:value-of select="$RECORDER_CONNECTION_KIND_OUTPUT_VALUE_PARAM"/></value>
              </element>
            </value>
          </property>
        </connection>
        <xsl:call-template name="line"/>
        <session name="{concat('Session@', $RECORDER_BUILTIN_DISCOVERY_NM_PARAM)}">
          <xsl:call-template name="disabled-entity-monitoring"/>
          <xsl:call-template name="periodic-action">
            <xsl:with-param name="service" select="$service"/>
          </xsl:call-template>
          <route name="DiscoveryRoute">
            <xsl:call-template name="disabled-entity-monitoring"/>
            <route_types>true</route_types>
            <xsl:call-template name="line"/>
            <input connection="{$REPLAY_ADAPTER_INPUT_CONNECTION_NAME_PARAM}">
              <creation_mode>IMMEDIATE</creation_mode>
              <stream_name><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></stream_name>
              <registered_type_name><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></registered_type_name>
            </input>
            <xsl:call-template name="line"/>
            <output connection="{$REPLAY_ADAPTER_OUTPUT_CONNECTION_NAME_PARAM}">
              <creation_mode>IMMEDIATE</creation_mode>
              <stream_name><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></stream_name>
              <registered_type_name><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></registered_type_name>
            </output>
            <processor plugin_name="{$REPLAY_PROCESSOR_NAME_PARAM}"/>
          </route>
        </session>
        <xsl:for-each select="session">
          <xsl:call-template name="line"/>
          <session name="{@name}">
            <xsl:call-template name="disabled-entity-monitoring"/>
            <xsl:call-template name="periodic-action">
              <xsl:with-param name="service" select="$service"/>
            </xsl:call-template>
            <xsl:apply-templates select="publisher_qos | thread_pool" mode="copy"/>
            <xsl:apply-templates select="topic_group"/>
            <xsl:apply-templates select="topic"/>
            <xsl:apply-templates select="stream"/>
          </session>
        </xsl:for-each>
      </domain_route>
    </routing_service>
    <xsl:call-template name="end-of-fragment"/>
  </xsl:template>

  <!-- ================================================================ routes -->

  <xsl:template match="topic_group">
    <xsl:variable name="cdr">
      <xsl:call-template name="is-cdr"/>
    </xsl:variable>
    <xsl:call-template name="check-participant">
      <xsl:with-param name="kind" select="'topic_group'"/>
      <xsl:with-param name="of" select="'topic_group'"/>
    </xsl:call-template>
    <xsl:call-template name="line"/>
    <auto_route name="{@name}">
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:apply-templates select="publish_with_original_info | publish_with_original_timestamp" mode="copy"/>
      <xsl:if test="$cdr = 'true'">
        <simple_route_optimization>FORCE_ENABLED</simple_route_optimization>
      </xsl:if>
      <xsl:call-template name="line"/>
      <dds_output>
        <xsl:attribute name="participant"><xsl:call-template name="participant"/></xsl:attribute>
        <xsl:apply-templates select="allow_topic_name_filter | deny_topic_name_filter" mode="copy"/>
        <xsl:call-template name="type-filters"/>
        <creation_mode>ON_ROUTE_MATCH</creation_mode>
        <xsl:apply-templates select="on_delete_wait_for_ack_timeout" mode="copy"/>
        <xsl:call-template name="writer-qos"/>
        <xsl:apply-templates select="transformation" mode="copy"/>
      </dds_output>
      <xsl:call-template name="line"/>
      <input connection="{$REPLAY_ADAPTER_INPUT_CONNECTION_NAME_PARAM}">
        <xsl:call-template name="stream-properties"/>
        <xsl:apply-templates select="allow_topic_name_filter" mode="copy"/>
        <!-- The adapter's own builtin stream is never replayed as user data. -->
        <deny_topic_name_filter>
          <xsl:choose>
            <xsl:when test="deny_topic_name_filter">
              <xsl:value-of select="concat($REPLAY_BUILTIN_STREAM_NAME_PARAM, ',', deny_topic_name_filter)"/>
            </xsl:when>
            <xsl:otherwise><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></xsl:otherwise>
          </xsl:choose>
        </deny_topic_name_filter>
        <xsl:call-template name="type-filters"/>
        <creation_mode>ON_DOMAIN_MATCH</creation_mode>
      </input>
      <processor plugin_name="{$REPLAY_PROCESSOR_NAME_PARAM}"/>
    </auto_route>
  </xsl:template>

  <xsl:template match="topic | stream">
    <xsl:variable name="cdr">
      <xsl:call-template name="is-cdr"/>
    </xsl:variable>
    <xsl:if test="self::topic">
      <xsl:call-template name="check-participant">
        <xsl:with-param name="kind" select="'topic'"/>
        <xsl:with-param name="of" select="'topic'"/>
      </xsl:call-template>
    </xsl:if>
    <xsl:call-template name="line"/>
    <route name="{@name}">
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:apply-templates select="publish_with_original_info | publish_with_original_timestamp" mode="copy"/>
      <route_types>true</route_types>
      <processor plugin_name="{$REPLAY_PROCESSOR_NAME_PARAM}"/>
      <xsl:choose>
        <xsl:when test="self::topic">
          <xsl:call-template name="line"/>
          <dds_output>
            <xsl:attribute name="participant"><xsl:call-template name="participant"/></xsl:attribute>
            <xsl:call-template name="line-of">
              <xsl:with-param name="node" select="topic_name"/>
            </xsl:call-template>
            <topic_name>
              <xsl:choose>
                <xsl:when test="topic_name"><xsl:value-of select="topic_name"/></xsl:when>
                <xsl:otherwise><xsl:value-of select="@name"/></xsl:otherwise>
              </xsl:choose>
            </topic_name>
            <xsl:apply-templates select="on_delete_wait_for_ack_timeout | registered_type_name" mode="copy"/>
            <xsl:call-template name="writer-qos"/>
            <xsl:if test="not(datawriter_qos)">
              <creation_mode>ON_ROUTE_MATCH</creation_mode>
            </xsl:if>
          </dds_output>
        </xsl:when>
        <xsl:otherwise>
          <xsl:call-template name="line"/>
          <output connection="{@connection_ref}">
            <xsl:apply-templates select="stream_name | registered_type_name | property" mode="copy"/>
          </output>
        </xsl:otherwise>
      </xsl:choose>
      <xsl:call-template name="line"/>
      <input connection="{$REPLAY_ADAPTER_INPUT_CONNECTION_NAME_PARAM}">
        <xsl:if test="self::topic or normalize-space(wait_for_stream_match) = 'true'">
          <creation_mode>ON_DOMAIN_MATCH</creation_mode>
        </xsl:if>
        <stream_name>
          <xsl:choose>
            <xsl:when test="topic_name or stream_name">
              <xsl:value-of select="concat(topic_name, stream_name)"/>
            </xsl:when>
            <xsl:otherwise><xsl:value-of select="@name"/></xsl:otherwise>
          </xsl:choose>
        </stream_name>
        <xsl:apply-templates select="registered_type_name" mode="copy"/>
        <xsl:call-template name="stream-properties"/>
      </input>
      <xsl:apply-templates select="transformation" mode="copy"/>
      <xsl:if test="$cdr = 'true' and not(transformation)">
        <simple_route_optimization>FORCE_ENABLED</simple_route_optimization>
      </xsl:if>
    </route>
  </xsl:template>

</xsl:stylesheet>
