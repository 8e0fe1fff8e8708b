<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns a converter document into the routing service document that the routing
  engine inside the recording library runs.

  Each converter becomes a routing_service with one domain route holding two
  connections of the storage adapter ("input_storage" reads the recording,
  "output_storage" writes the converted one), a discovery session over the
  adapter's builtin stream, and the converter's sessions (storage input, storage
  output). A converter without sessions converts everything: one implicit
  session per domain participant. Participants only give domain ids and the
  types to register.

  Lines: "qel-filename" and "qel-linenumber" instructions carry the source file
  and line of every translated or copied element (every element inside a copy
  too), so that the engine's messages point into the tool document.
-->
<xsl:stylesheet version="1.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:qel="http://www.qel.com/recording/xslt"
                xmlns:saxon="http://icl.com/saxon"
                exclude-result-prefixes="qel saxon">

  <xsl:output method="xml" indent="yes"/>

  <xsl:param name="REPLAY_ADAPTER_PLUGIN_NAME_PARAM"/>
  <xsl:param name="RECORDER_ADAPTER_PLUGIN_NAME_PARAM"/>
  <xsl:param name="REPLAY_PROCESSOR_NAME_PARAM"/>
  <xsl:param name="REPLAY_TOPIC_FQN_PROPERTY_PARAM"/>
  <xsl:param name="REPLAY_TOPIC_DOMAIN_ID_PROPERTY_PARAM"/>
  <xsl:param name="REPLAY_BUILTIN_STREAM_NAME_PARAM"/>
  <xsl:param name="RECORDER_BUILTIN_DISCOVERY_NM_PARAM"/>
  <xsl:param name="RECORDER_CONNECTION_KIND_NAME_PARAM"/>
  <xsl:param name="RECORDER_CONNECTION_KIND_INPUT_VALUE_PARAM"/>
  <xsl:param name="RECORDER_CONNECTION_KIND_OUTPUT_VALUE_PARAM"/>

  <xsl:variable name="NAME_FQN_SEPARATOR" select="'::'"/>
  <xsl:variable name="RECORDER_STORAGEADAPTER_INPUT_CONNECTION_NAME" select="'input_storage'"/>
  <xsl:variable name="RECORDER_STORAGEADAPTER_OUTPUT_CONNECTION_NAME" select="'output_storage'"/>

  <!-- ================================================================ helpers -->

  <xsl:template name="line">
    <xsl:processing-instruction name="qel-filename"><xsl:value-of select="saxon:systemId()"/></xsl:processing-instruction>
    <xsl:processing-instruction name="qel-linenumber"><xsl:value-of select="saxon:line-number()"/></xsl:processing-instruction>
  </xsl:template>

  <!-- A copy of the context node, with its source line, and so is every element inside it: the
       generated text is laid out anew, so a shift of the copy's line would not find them. -->
  <xsl:template match="*" mode="copy">
    <xsl:call-template name="line"/>
    <xsl:copy>
      <xsl:copy-of select="@*"/>
      <xsl:apply-templates select="node()" mode="copy"/>
    </xsl:copy>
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

  <xsl:template name="check-participant">
    <xsl:param name="kind"/>
    <xsl:variable name="participant">
      <xsl:call-template name="participant"/>
    </xsl:variable>
    <xsl:if test="string-length($participant) = 0">
      <xsl:message terminate="yes">
        <xsl:value-of select="concat(../../@name, ': Error at line ', saxon:line-number(), ': Error parsing ', $kind, &quot; '&quot;,
                                     @name, &quot;':  No participant_ref or default_participant_ref specified in configuration of &quot;,
                                     $kind, ' or parent session ')"/>
      </xsl:message>
    </xsl:if>
  </xsl:template>

  <!-- Both sides CDR: the input is CDR (no sqlite input, no format, or an XCDR
       format) and the output's format is an XCDR one. -->
  <xsl:template name="is-cdr">
    <xsl:variable name="converter" select="ancestor-or-self::converter[1]"/>
    <xsl:variable name="input-format" select="$converter/input_storage/sqlite/storage_format"/>
    <xsl:choose>
      <xsl:when test="(not($input-format) or contains($input-format, 'XCDR'))
                      and contains($converter/output_storage/sqlite/storage_format, 'XCDR')">true</xsl:when>
      <xsl:otherwise>false</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="property-element">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <element>
      <name><xsl:value-of select="$name"/></name>
      <value><xsl:value-of select="$value"/></value>
    </element>
  </xsl:template>

  <!-- The FQN and domain id properties of the context topic or topic group; its
       participant must be one of the converter's domain participants. -->
  <xsl:template name="stream-properties">
    <xsl:variable name="participant">
      <xsl:call-template name="participant"/>
    </xsl:variable>
    <xsl:variable name="domain" select="ancestor::converter[1]/domain_participant[@name = $participant]"/>
    <xsl:if test="not($domain)">
      <xsl:message terminate="yes">
        <xsl:value-of select="concat($participant, &quot;: No 'domain_participant' found with that name. Error at line &quot;,
                                     saxon:line-number())"/>
      </xsl:message>
    </xsl:if>
    <property>
      <value>
        <xsl:call-template name="property-element">
          <xsl:with-param name="name" select="$REPLAY_TOPIC_FQN_PROPERTY_PARAM"/>
          <xsl:with-param name="value" select="concat($NAME_FQN_SEPARATOR, ../../@name, $NAME_FQN_SEPARATOR, ../@name,
                                                      $NAME_FQN_SEPARATOR, @name)"/>
        </xsl:call-template>
        <xsl:call-template name="property-element">
          <xsl:with-param name="name" select="$REPLAY_TOPIC_DOMAIN_ID_PROPERTY_PARAM"/>
          <xsl:with-param name="value" select="normalize-space($domain[1]/domain_id)"/>
        </xsl:call-template>
      </value>
    </property>
  </xsl:template>

  <xsl:template name="deny-filter">
    <deny_topic_name_filter>
      <xsl:choose>
        <xsl:when test="deny_topic_name_filter">
          <xsl:value-of select="concat($REPLAY_BUILTIN_STREAM_NAME_PARAM, ',', deny_topic_name_filter)"/>
        </xsl:when>
        <xsl:otherwise><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></xsl:otherwise>
      </xsl:choose>
    </deny_topic_name_filter>
  </xsl:template>

  <xsl:template name="stream-name">
    <stream_name>
      <xsl:choose>
        <xsl:when test="topic_name"><xsl:value-of select="topic_name"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="@name"/></xsl:otherwise>
      </xsl:choose>
    </stream_name>
  </xsl:template>

  <!-- ================================================================ root -->

  <xsl:template match="/dds">
    <dds>
      <xsl:copy-of select="@*"/>
      <xsl:for-each select="plugin_library[transformation_plugin]">
        <xsl:call-template name="line"/>
        <plugin_library>
          <xsl:copy-of select="@*"/>
          <xsl:apply-templates select="transformation_plugin" mode="copy"/>
        </plugin_library>
      </xsl:for-each>
      <types>
        <xsl:apply-templates select="types/*" mode="copy"/>
      </types>
      <xsl:apply-templates select="converter"/>
    </dds>
  </xsl:template>

  <!-- ================================================================ service -->

  <xsl:template match="converter">
    <xsl:variable name="cdr">
      <xsl:call-template name="is-cdr"/>
    </xsl:variable>
    <xsl:call-template name="line"/>
    <routing_service name="{@name}">
      <xsl:if test="@enabled">
        <xsl:attribute name="enabled"><xsl:value-of select="@enabled"/></xsl:attribute>
      </xsl:if>
      <xsl:call-template name="line"/>
      <domain_route name="{concat(@name, 'DomainRoute')}">
        <xsl:call-template name="line"/>
        <connection name="{$RECORDER_STORAGEADAPTER_INPUT_CONNECTION_NAME}" plugin_name="{$REPLAY_ADAPTER_PLUGIN_NAME_PARAM}">
          <xsl:apply-templates select="domain_participant/register_type" mode="copy"/>
          <property>
            <value>
              <xsl:call-template name="property-element">
                <xsl:with-param name="name" select="$RECORDER_CONNECTION_KIND_NAME_PARAM"/>
                <xsl:with-param name="value" select="$RECORDER_CONNECTION_KIND_INPUT_VALUE_PARAM"/>
              </xsl:call-template>
              <xsl:copy-of select="input_storage/plugin/property/value/element"/>
            </value>
          </property>
        </connection>
        <xsl:call-template name="line"/>
        <connection name="{$RECORDER_STORAGEADAPTER_OUTPUT_CONNECTION_NAME}" plugin_name="{$RECORDER_ADAPTER_PLUGIN_NAME_PARAM}">
          <property>
            <value>
              <xsl:call-template name="property-element">
                <xsl:with-param name="name" select="$RECORDER_CONNECTION_KIND_NAME_PARAM"/>
                <xsl:with-param name="value" select="$RECORDER_CONNECTION_KIND_OUTPUT_VALUE_PARAM"/>
              </xsl:call-template>
              <xsl:copy-of select="output_storage/plugin/property/value/element"/>
            </value>
          </property>
        </connection>
        <xsl:call-template name="line"/>
        <session name="{concat('Session@', $RECORDER_BUILTIN_DISCOVERY_NM_PARAM)}">
          <periodic_action>
            <period>
              <sec>0</sec>
              <nanosec>1000000</nanosec>
            </period>
          </periodic_action>
          <xsl:call-template name="disabled-entity-monitoring"/>
          <xsl:call-template name="line"/>
          <route name="{concat($RECORDER_BUILTIN_DISCOVERY_NM_PARAM, '#Route')}">
            <processor plugin_name="{$REPLAY_PROCESSOR_NAME_PARAM}"/>
            <route_types>true</route_types>
            <xsl:call-template name="line"/>
            <input connection="{$RECORDER_STORAGEADAPTER_INPUT_CONNECTION_NAME}">
              <creation_mode>IMMEDIATE</creation_mode>
              <stream_name><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></stream_name>
              <registered_type_name><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></registered_type_name>
            </input>
            <xsl:call-template name="line"/>
            <output connection="{$RECORDER_STORAGEADAPTER_OUTPUT_CONNECTION_NAME}">
              <creation_mode>IMMEDIATE</creation_mode>
              <stream_name><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></stream_name>
              <registered_type_name><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></registered_type_name>
            </output>
          </route>
        </session>
        <xsl:choose>
          <xsl:when test="session">
            <xsl:for-each select="session">
              <xsl:call-template name="line"/>
              <session name="{@name}">
                <xsl:call-template name="disabled-entity-monitoring"/>
                <xsl:apply-templates select="thread_pool" mode="copy"/>
                <xsl:apply-templates select="topic_group"/>
                <xsl:apply-templates select="topic"/>
              </session>
            </xsl:for-each>
          </xsl:when>
          <xsl:otherwise>
            <xsl:for-each select="domain_participant">
              <xsl:call-template name="implicit-session">
                <xsl:with-param name="cdr" select="$cdr"/>
              </xsl:call-template>
            </xsl:for-each>
          </xsl:otherwise>
        </xsl:choose>
      </domain_route>
    </routing_service>
  </xsl:template>

  <!-- Everything recorded in the context participant's domain. -->
  <xsl:template name="implicit-session">
    <xsl:param name="cdr"/>
    <xsl:variable name="session" select="concat('ImplicitSession_', @name)"/>
    <xsl:variable name="domain-id">
      <xsl:call-template name="property-element">
        <xsl:with-param name="name" select="$REPLAY_TOPIC_DOMAIN_ID_PROPERTY_PARAM"/>
        <xsl:with-param name="value" select="normalize-space(domain_id)"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:call-template name="line"/>
    <session name="{$session}">
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:call-template name="line"/>
      <auto_route name="ImplicitTopicGroup">
        <xsl:call-template name="line"/>
        <input connection="{$RECORDER_STORAGEADAPTER_INPUT_CONNECTION_NAME}">
          <property>
            <value>
              <xsl:call-template name="property-element">
                <xsl:with-param name="name" select="$REPLAY_TOPIC_FQN_PROPERTY_PARAM"/>
                <xsl:with-param name="value" select="concat($NAME_FQN_SEPARATOR, ../@name, $NAME_FQN_SEPARATOR, $session,
                                                            $NAME_FQN_SEPARATOR, 'ImplicitTopicGroup')"/>
              </xsl:call-template>
              <xsl:copy-of select="$domain-id"/>
            </value>
          </property>
          <allow_topic_name_filter>*</allow_topic_name_filter>
          <!-- The adapter's own builtin stream has its route in the discovery session. -->
          <deny_topic_name_filter><xsl:value-of select="$REPLAY_BUILTIN_STREAM_NAME_PARAM"/></deny_topic_name_filter>
          <creation_mode>ON_DOMAIN_MATCH</creation_mode>
        </input>
        <xsl:call-template name="line"/>
        <output connection="{$RECORDER_STORAGEADAPTER_OUTPUT_CONNECTION_NAME}">
          <property>
            <value>
              <xsl:copy-of select="$domain-id"/>
            </value>
          </property>
          <allow_topic_name_filter>*</allow_topic_name_filter>
        </output>
        <xsl:if test="$cdr = 'true'">
          <simple_route_optimization>FORCE_ENABLED</simple_route_optimization>
        </xsl:if>
      </auto_route>
    </session>
  </xsl:template>

  <!-- ================================================================ routes -->

  <xsl:template match="topic_group">
    <xsl:variable name="cdr">
      <xsl:call-template name="is-cdr"/>
    </xsl:variable>
    <xsl:call-template name="check-participant">
      <xsl:with-param name="kind" select="'topic_group'"/>
    </xsl:call-template>
    <xsl:variable name="properties">
      <xsl:call-template name="stream-properties"/>
    </xsl:variable>
    <xsl:call-template name="line"/>
    <auto_route name="{@name}">
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:if test="$cdr = 'true'">
        <simple_route_optimization>FORCE_ENABLED</simple_route_optimization>
      </xsl:if>
      <xsl:call-template name="line"/>
      <input connection="{$RECORDER_STORAGEADAPTER_INPUT_CONNECTION_NAME}">
        <xsl:copy-of select="$properties"/>
        <xsl:apply-templates select="allow_topic_name_filter" mode="copy"/>
        <xsl:call-template name="deny-filter"/>
        <creation_mode>ON_DOMAIN_MATCH</creation_mode>
      </input>
      <xsl:call-template name="line"/>
      <output connection="{$RECORDER_STORAGEADAPTER_OUTPUT_CONNECTION_NAME}">
        <xsl:copy-of select="$properties"/>
        <deny_topic_name_filter>*</deny_topic_name_filter>
        <deny_registered_type_name_filter>*</deny_registered_type_name_filter>
        <allow_topic_name_filter>*</allow_topic_name_filter>
        <creation_mode>ON_ROUTE_MATCH</creation_mode>
        <xsl:apply-templates select="transformation" mode="copy"/>
      </output>
    </auto_route>
  </xsl:template>

  <xsl:template match="topic">
    <xsl:variable name="cdr">
      <xsl:call-template name="is-cdr"/>
    </xsl:variable>
    <xsl:call-template name="check-participant">
      <xsl:with-param name="kind" select="'topic'"/>
    </xsl:call-template>
    <xsl:variable name="properties">
      <xsl:call-template name="stream-properties"/>
    </xsl:variable>
    <xsl:call-template name="line"/>
    <route name="{@name}">
      <route_types>true</route_types>
      <xsl:call-template name="disabled-entity-monitoring"/>
      <xsl:call-template name="line"/>
      <input connection="{$RECORDER_STORAGEADAPTER_INPUT_CONNECTION_NAME}">
        <xsl:copy-of select="$properties"/>
        <creation_mode>ON_DOMAIN_MATCH</creation_mode>
        <xsl:call-template name="stream-name"/>
        <xsl:apply-templates select="registered_type_name" mode="copy"/>
      </input>
      <xsl:call-template name="line"/>
      <output connection="{$RECORDER_STORAGEADAPTER_OUTPUT_CONNECTION_NAME}">
        <xsl:call-template name="stream-name"/>
        <xsl:apply-templates select="registered_type_name" mode="copy"/>
        <xsl:copy-of select="$properties"/>
        <xsl:for-each select="content_filter">
          <content_filter>
            <xsl:copy-of select="expression"/>
            <xsl:for-each select="parameter_list/param">
              <parameter><xsl:value-of select="."/></parameter>
            </xsl:for-each>
          </content_filter>
        </xsl:for-each>
      </output>
      <xsl:apply-templates select="transformation" mode="copy"/>
      <xsl:if test="$cdr = 'true' and not(transformation)">
        <simple_route_optimization>FORCE_ENABLED</simple_route_optimization>
      </xsl:if>
    </route>
  </xsl:template>

</xsl:stylesheet>
