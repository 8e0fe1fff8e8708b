<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns a recording service document into the routing service document that the
  routing engine inside the recording library runs.

  Each recording_service becomes a routing_service with one domain route: a
  participant per domain_participant, one connection to the storage adapter,
  a route per topic and an auto route per topic group (DDS input, storage
  output), and a session that records the builtin discovery topics of every
  participant. QoS libraries, types and the transformation and adapter plug-ins
  are kept.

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

  <xsl:param name="RECORDER_ADAPTER_PLUGIN_NAME_PARAM"/>
  <xsl:param name="RECORDER_ADAPTER_CONNECTION_NAME_PARAM"/>
  <xsl:param name="RECORDER_PROCESSOR_NAME_PARAM"/>
  <xsl:param name="RECORDER_TOPIC_FQN_PROPERTY_PARAM"/>
  <xsl:param name="RECORDER_BUILTIN_DISCOVERY_NM_PARAM"/>

  <xsl:variable name="NAME_FQN_SEPARATOR" select="'::'"/>
  <xsl:variable name="MAX_BYTES_PROPERTY" select="'dds.data_reader.history.max_bytes'"/>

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

  <!-- The reader of a topic or topic group: its datareader_qos, with the recorder's defaults for
       what it leaves open (a datareader_qos built on a base profile is taken as it stands).
       - Reliability, durability, ownership and destination order: those of the topic's writers
         (the input is made when the first is discovered), so that a reliable writer is recorded
         by a reliable reader and a best-effort writer still matches.
       - History: KEEP_ALL, bounded by resource_limits (max_samples 8192) and by 64 MiB of
         serialized samples (the reader property "dds.data_reader.history.max_bytes", which the
         QoS may name itself) unless the QoS names a history or resource_limits of its own. The
         middleware's default keeps the last sample of each instance only, which a burst
         overwrites before the route takes it; every sample stays until it is stored
         instead. At the bound a reliable writer is held back until the recorder has stored
         what it holds (nothing lost, and what a stop must store stays small); a best-effort
         writer's samples are rejected, which the route reports as lost.
       A buffering recorder keeps its reader as configured: its history is its buffer. -->
  <xsl:template name="reader-qos">
    <xsl:variable name="buffering">
      <xsl:call-template name="buffering">
        <xsl:with-param name="service" select="ancestor::recording_service[1]"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="qos" select="datareader_qos"/>
    <xsl:choose>
      <xsl:when test="$buffering = 'true' or $qos/@base_name">
        <xsl:apply-templates select="$qos" mode="copy"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:for-each select="$qos">
          <xsl:call-template name="line"/>
        </xsl:for-each>
        <datareader_qos>
          <xsl:copy-of select="$qos/@*"/>
          <xsl:apply-templates select="$qos/node()[not(self::property)]" mode="copy"/>
          <xsl:if test="not($qos/history)">
            <history><kind>KEEP_ALL_HISTORY_QOS</kind></history>
            <xsl:if test="not($qos/resource_limits)">
              <resource_limits><max_samples>8192</max_samples></resource_limits>
            </xsl:if>
          </xsl:if>
          <xsl:choose>
            <xsl:when test="not($qos/history or $qos/resource_limits)">
              <xsl:call-template name="line-of">
                <xsl:with-param name="node" select="$qos/property"/>
              </xsl:call-template>
              <property>
                <xsl:copy-of select="$qos/property/@*"/>
                <xsl:call-template name="line-of">
                  <xsl:with-param name="node" select="$qos/property/value"/>
                </xsl:call-template>
                <value>
                  <xsl:copy-of select="$qos/property/value/@*"/>
                  <xsl:apply-templates select="$qos/property/value/node()" mode="copy"/>
                  <xsl:if test="not($qos/property/value/element[normalize-space(name) = $MAX_BYTES_PROPERTY])">
                    <element>
                      <name><xsl:value-of select="$MAX_BYTES_PROPERTY"/></name>
                      <value>67108864</value>
                    </element>
                  </xsl:if>
                </value>
              </property>
            </xsl:when>
            <xsl:otherwise>
              <xsl:apply-templates select="$qos/property" mode="copy"/>
            </xsl:otherwise>
          </xsl:choose>
        </datareader_qos>
        <xsl:if test="$qos">
          <xsl:call-template name="end-of-fragment"/>
        </xsl:if>
        <xsl:if test="not($qos/reliability or $qos/durability or $qos/ownership or $qos/destination_order)">
          <creation_mode>ON_DOMAIN_MATCH</creation_mode>
          <auto_configure_qos>true</auto_configure_qos>
        </xsl:if>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="disabled-entity-monitoring">
    <entity_monitoring>
      <enabled>false</enabled>
    </entity_monitoring>
  </xsl:template>

  <!-- The participant of a topic, stream or topic group: its own reference, else
       the session's default. -->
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

  <xsl:template name="fqn">
    <xsl:value-of select="concat($NAME_FQN_SEPARATOR, ../../@name, $NAME_FQN_SEPARATOR, ../@name,
                                 $NAME_FQN_SEPARATOR, @name)"/>
  </xsl:template>

  <xsl:template name="stream-properties">
    <xsl:param name="fqn"/>
    <property>
      <value>
        <element>
          <name><xsl:value-of select="$RECORDER_TOPIC_FQN_PROPERTY_PARAM"/></name>
          <value><xsl:value-of select="$fqn"/></value>
        </element>
      </value>
    </property>
  </xsl:template>

  <!-- Stops the translation when a topic or topic group has no participant. -->
  <xsl:template name="check-participant">
    <xsl:param name="kind"/>
    <xsl:variable name="participant">
      <xsl:call-template name="participant"/>
    </xsl:variable>
    <xsl:if test="string-length($participant) = 0">
      <xsl:message terminate="yes">
        <xsl:value-of select="concat(../../@name, ': Error at line ', saxon:line-number(), ': Error parsing ', $kind, &quot; '&quot;,
                                     @name, &quot;':  No participant_ref or default_participant_ref specified in configuration of topic or parent session &quot;)"/>
      </xsl:message>
    </xsl:if>
  </xsl:template>

  <!-- Whether the service stores CDR: no storage, a storage without sqlite or
       plugin, sqlite without storage_format, or an XCDR format. -->
  <xsl:template name="is-cdr">
    <xsl:param name="service"/>
    <xsl:choose>
      <xsl:when test="not($service/storage)">true</xsl:when>
      <xsl:when test="not($service/storage/sqlite) and not($service/storage/plugin)">true</xsl:when>
      <xsl:when test="$service/storage/sqlite and not($service/storage/sqlite/storage_format)">true</xsl:when>
      <xsl:when test="contains($service/storage/sqlite/storage_format, 'XCDR')">true</xsl:when>
      <xsl:otherwise>false</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="buffering">
    <xsl:param name="service"/>
    <xsl:choose>
      <xsl:when test="$service/storage/enable_buffering_mode">
        <xsl:value-of select="normalize-space($service/storage/enable_buffering_mode)"/>
      </xsl:when>
      <xsl:otherwise>false</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="enable-data-on-inputs">
    <xsl:variable name="buffering">
      <xsl:call-template name="buffering">
        <xsl:with-param name="service" select="ancestor::recording_service[1]"/>
      </xsl:call-template>
    </xsl:variable>
    <enable_data_on_inputs>
      <xsl:choose>
        <xsl:when test="$buffering = 'true'">false</xsl:when>
        <xsl:otherwise>true</xsl:otherwise>
      </xsl:choose>
    </enable_data_on_inputs>
  </xsl:template>

  <!-- ================================================================ root -->

  <xsl:template match="/dds">
    <dds>
      <xsl:copy-of select="@*"/>
      <xsl:apply-templates select="qos_library" mode="copy"/>
      <types>
        <xsl:apply-templates select="types/*" mode="copy"/>
      </types>
      <xsl:for-each select="plugin_library">
        <xsl:call-template name="line"/>
        <plugin_library name="{@name}">
          <xsl:apply-templates select="adapter_plugin | transformation_plugin" mode="copy"/>
        </plugin_library>
      </xsl:for-each>
      <xsl:apply-templates select="recording_service"/>
    </dds>
  </xsl:template>

  <!-- ================================================================ service -->

  <xsl:template match="recording_service">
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
            <enable_builtin_stream_readers>true</enable_builtin_stream_readers>
            <xsl:apply-templates select="*" mode="copy"/>
          </participant>
        </xsl:for-each>
        <xsl:apply-templates select="connection" mode="copy"/>
        <xsl:call-template name="line"/>
        <connection name="{$RECORDER_ADAPTER_CONNECTION_NAME_PARAM}" plugin_name="{$RECORDER_ADAPTER_PLUGIN_NAME_PARAM}">
          <xsl:apply-templates select="domain_participant/register_type" mode="copy"/>
          <xsl:apply-templates select="storage/plugin/property" mode="copy"/>
        </connection>
        <xsl:apply-templates select="session"/>
        <xsl:call-template name="line"/>
        <session name="{concat($RECORDER_BUILTIN_DISCOVERY_NM_PARAM, '#Session')}">
          <xsl:call-template name="disabled-entity-monitoring"/>
          <xsl:for-each select="domain_participant">
            <xsl:call-template name="discovery-route">
              <xsl:with-param name="topic" select="'DCPSParticipant'"/>
              <xsl:with-param name="type" select="'DDS_ParticipantBuiltinTopicData'"/>
            </xsl:call-template>
            <xsl:call-template name="discovery-route">
              <xsl:with-param name="topic" select="'DCPSPublication'"/>
              <xsl:with-param name="type" select="'DDS_PublicationBuiltinTopicData'"/>
            </xsl:call-template>
            <xsl:call-template name="discovery-route">
              <xsl:with-param name="topic" select="'DCPSSubscription'"/>
              <xsl:with-param name="type" select="'DDS_SubscriptionBuiltinTopicData'"/>
            </xsl:call-template>
          </xsl:for-each>
        </session>
      </domain_route>
    </routing_service>
  </xsl:template>

  <!-- The route that records one builtin discovery topic of the context participant. -->
  <xsl:template name="discovery-route">
    <xsl:param name="topic"/>
    <xsl:param name="type"/>
    <xsl:call-template name="line"/>
    <route name="{concat(@name, '@', $topic)}">
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:call-template name="line"/>
      <dds_input name="input" participant="{@name}">
        <topic_name><xsl:value-of select="$topic"/></topic_name>
        <registered_type_name><xsl:value-of select="$type"/></registered_type_name>
      </dds_input>
      <xsl:call-template name="line"/>
      <output name="output" connection="{$RECORDER_ADAPTER_CONNECTION_NAME_PARAM}">
        <stream_name><xsl:value-of select="$topic"/></stream_name>
        <registered_type_name><xsl:value-of select="$type"/></registered_type_name>
      </output>
    </route>
  </xsl:template>

  <!-- ================================================================ session -->

  <xsl:template match="session">
    <xsl:variable name="flush" select="../storage/flush_period"/>
    <xsl:call-template name="line"/>
    <session name="{@name}">
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:apply-templates select="subscriber_qos | thread_pool" mode="copy"/>
      <xsl:if test="$flush">
        <!-- At the lines of the flush period and of its parts. -->
        <xsl:call-template name="line-of">
          <xsl:with-param name="node" select="$flush"/>
        </xsl:call-template>
        <periodic_action>
          <xsl:call-template name="line-of">
            <xsl:with-param name="node" select="$flush"/>
          </xsl:call-template>
          <period>
            <xsl:call-template name="line-of">
              <xsl:with-param name="node" select="$flush/sec"/>
            </xsl:call-template>
            <sec><xsl:value-of select="$flush/sec"/></sec>
            <xsl:call-template name="line-of">
              <xsl:with-param name="node" select="$flush/nanosec"/>
            </xsl:call-template>
            <nanosec><xsl:value-of select="$flush/nanosec"/></nanosec>
          </period>
        </periodic_action>
      </xsl:if>
      <xsl:apply-templates select="topic_group"/>
      <xsl:apply-templates select="topic"/>
      <xsl:apply-templates select="stream"/>
    </session>
  </xsl:template>

  <!-- ================================================================ routes -->

  <xsl:template match="topic | stream">
    <xsl:variable name="cdr">
      <xsl:call-template name="is-cdr">
        <xsl:with-param name="service" select="ancestor::recording_service[1]"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:if test="self::topic">
      <xsl:call-template name="check-participant">
        <xsl:with-param name="kind" select="'topic'"/>
      </xsl:call-template>
    </xsl:if>
    <xsl:call-template name="line"/>
    <route name="{@name}">
      <xsl:call-template name="disabled-entity-monitoring"/>
      <route_types>true</route_types>
      <xsl:call-template name="enable-data-on-inputs"/>
      <xsl:choose>
        <xsl:when test="self::topic">
          <xsl:call-template name="line"/>
          <dds_input>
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
            <xsl:apply-templates select="registered_type_name" mode="copy"/>
            <xsl:call-template name="reader-qos"/>
            <xsl:apply-templates select="content_filter" mode="copy"/>
          </dds_input>
        </xsl:when>
        <xsl:otherwise>
          <xsl:call-template name="line"/>
          <input connection="{@connection_ref}">
            <xsl:apply-templates select="stream_name | registered_type_name | property" mode="copy"/>
          </input>
        </xsl:otherwise>
      </xsl:choose>
      <xsl:call-template name="line"/>
      <output connection="{$RECORDER_ADAPTER_CONNECTION_NAME_PARAM}" name="{@name}">
        <xsl:if test="self::topic">
          <xsl:call-template name="stream-properties">
            <xsl:with-param name="fqn"><xsl:call-template name="fqn"/></xsl:with-param>
          </xsl:call-template>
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
        <creation_mode>ON_ROUTE_MATCH</creation_mode>
      </output>
      <xsl:apply-templates select="transformation" mode="copy"/>
      <xsl:if test="$cdr = 'true' and not(transformation)">
        <simple_route_optimization>FORCE_ENABLED</simple_route_optimization>
      </xsl:if>
      <processor plugin_name="{$RECORDER_PROCESSOR_NAME_PARAM}"/>
    </route>
  </xsl:template>

  <xsl:template match="topic_group">
    <xsl:variable name="cdr">
      <xsl:call-template name="is-cdr">
        <xsl:with-param name="service" select="ancestor::recording_service[1]"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="check-participant">
      <xsl:with-param name="kind" select="'topic_group'"/>
    </xsl:call-template>
    <xsl:call-template name="line"/>
    <auto_route name="{@name}">
      <xsl:if test="@enabled">
        <xsl:attribute name="enabled"><xsl:value-of select="@enabled"/></xsl:attribute>
      </xsl:if>
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:call-template name="enable-data-on-inputs"/>
      <processor plugin_name="{$RECORDER_PROCESSOR_NAME_PARAM}"/>
      <xsl:call-template name="line"/>
      <dds_input>
        <xsl:attribute name="participant"><xsl:call-template name="participant"/></xsl:attribute>
        <xsl:apply-templates select="allow_topic_name_filter | deny_topic_name_filter" mode="copy"/>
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
        <xsl:call-template name="reader-qos"/>
        <xsl:apply-templates select="content_filter" mode="copy"/>
      </dds_input>
      <xsl:call-template name="line"/>
      <output connection="{$RECORDER_ADAPTER_CONNECTION_NAME_PARAM}" name="{@name}">
        <xsl:call-template name="stream-properties">
          <xsl:with-param name="fqn"><xsl:call-template name="fqn"/></xsl:with-param>
        </xsl:call-template>
        <xsl:apply-templates select="transformation" mode="copy"/>
        <!-- The input has already applied the group's topic and type filters; the
             storage output is created when a route matches. -->
        <allow_topic_name_filter>
          <xsl:choose>
            <xsl:when test="allow_type_name_filter"><xsl:value-of select="allow_type_name_filter"/></xsl:when>
            <xsl:otherwise>*</xsl:otherwise>
          </xsl:choose>
        </allow_topic_name_filter>
      </output>
      <xsl:if test="$cdr = 'true'">
        <simple_route_optimization>FORCE_ENABLED</simple_route_optimization>
      </xsl:if>
    </auto_route>
  </xsl:template>

</xsl:stylesheet>
