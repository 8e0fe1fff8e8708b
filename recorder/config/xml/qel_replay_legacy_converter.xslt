<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns an older replay configuration into a current replay service
  configuration. Used by "xmlconvert replay". Only the first replay_database of
  a service is converted; settings that have no current counterpart are
  reported as warnings and left out.
-->
<xsl:stylesheet version="1.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:qel="http://www.qel.com/recording/xslt"
                xmlns:saxon="http://icl.com/saxon"
                exclude-result-prefixes="qel saxon">

  <xsl:output method="xml" indent="yes"/>

  <!-- ================================================================ root -->

  <xsl:template match="/dds">
    <dds>
      <xsl:copy-of select="@*"/>
      <xsl:copy-of select="qos_library | types"/>
      <xsl:apply-templates select="replay_service"/>
    </dds>
  </xsl:template>

  <!-- A types element including every file of an XML type configuration. -->
  <xsl:template name="type-includes">
    <xsl:param name="xml"/>
    <xsl:if test="$xml/max_sequence or $xml/file_group/max_sequence">
      <xsl:message>Warning: Max sequence length can no longer be specified.</xsl:message>
    </xsl:if>
    <xsl:if test="$xml/max_string or $xml/file_group/max_string">
      <xsl:message>Warning: Max string length can no longer be specified.</xsl:message>
    </xsl:if>
    <types>
      <xsl:for-each select="$xml/file_group/element">
        <xsl:variable name="file" select="normalize-space(.)"/>
        <xsl:for-each select="$xml/path/element">
          <include file="{concat(normalize-space(.), '/', $file)}"/>
        </xsl:for-each>
      </xsl:for-each>
    </types>
  </xsl:template>

  <!-- ================================================================ service -->

  <xsl:template match="replay_service">
    <xsl:variable name="database" select="replay_database[1]"/>
    <xsl:variable name="start-mode" select="normalize-space(time_control/start_mode)"/>
    <xsl:if test="annotation">
      <xsl:message>Warning: Replay Service no longer supports 'annotation'</xsl:message>
    </xsl:if>
    <xsl:if test="auto_exit">
      <xsl:message>Warning: Replay Service does not yet support 'auto_exit'</xsl:message>
    </xsl:if>
    <xsl:if test="use_original_partitions">
      <xsl:message>Warning: Replay Service does not yet  support 'use_original_partitions'</xsl:message>
    </xsl:if>
    <xsl:if test="$start-mode != 'MANUAL' and $start-mode != 'AUTOMATIC'">
      <xsl:message>Warning: Replay Service does not yet  support '<xsl:value-of select="$start-mode"/>'</xsl:message>
    </xsl:if>
    <xsl:if test="count(replay_database) &gt; 1">
      <xsl:message>Warning: Multple replay_databases configured. Only replay_database '<xsl:value-of select="$database/@name"/>' will be converted</xsl:message>
    </xsl:if>
    <xsl:if test="$database/type_config/xml">
      <xsl:call-template name="type-includes">
        <xsl:with-param name="xml" select="$database/type_config/xml"/>
      </xsl:call-template>
    </xsl:if>
    <replay_service name="{@name}">
      <xsl:if test="$start-mode = 'MANUAL'">
        <xsl:attribute name="enabled">false</xsl:attribute>
      </xsl:if>
      <xsl:if test="administration">
        <administration>
          <xsl:copy-of select="administration/domain_id | administration/distributed_logger
                               | administration/participant_qos | administration/publisher_qos
                               | administration/subscriber_qos | administration/datareader_qos
                               | administration/datawriter_qos"/>
        </administration>
      </xsl:if>
      <xsl:apply-templates select="$database"/>
    </replay_service>
  </xsl:template>

  <!-- ================================================================ database -->

  <xsl:template match="replay_database">
    <xsl:variable name="participant" select="concat(@name, 'Participant')"/>
    <xsl:if test="path_separator">
      <xsl:message>Warning: Replay Service no longer supports 'path_separator'</xsl:message>
    </xsl:if>
    <xsl:if test="readonly">
      <xsl:message>Warning: Replay Service no longer supports 'readonly'</xsl:message>
    </xsl:if>
    <xsl:if test="security">
      <xsl:message>Warning: Replay Service does not yet  support 'security'</xsl:message>
    </xsl:if>
    <storage>
      <legacy>
        <xsl:if test="filename">
          <file_path><xsl:value-of select="normalize-space(filename)"/></file_path>
        </xsl:if>
        <xsl:if test="fileset">
          <file_path>
            <xsl:value-of select="concat(normalize-space(fileset/path_prefix), '_', normalize-space(fileset/set_number),
                                         '_', normalize-space(fileset/start_segment))"/>
          </file_path>
        </xsl:if>
        <xsl:if test="session/replay_topic/input">
          <domain_mapping>
            <xsl:for-each select="session/replay_topic/input">
              <domain_map legacy_domain_name="{normalize-space(domain_name)}" participant_ref="{$participant}"/>
            </xsl:for-each>
          </domain_mapping>
        </xsl:if>
      </legacy>
    </storage>
    <xsl:choose>
      <xsl:when test="../time_control">
        <xsl:if test="time_control">
          <xsl:message>Warning: 'time_control' set in both &lt;replay_service name="<xsl:value-of select="../@name"/>"&gt; and &lt;replay_database&gt;. Using values from &lt;replay_service&gt;</xsl:message>
        </xsl:if>
        <xsl:apply-templates select="../time_control"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:apply-templates select="time_control"/>
      </xsl:otherwise>
    </xsl:choose>
    <domain_participant name="{$participant}">
      <xsl:copy-of select="participant/domain_id | participant/participant_qos | memory_management"/>
      <xsl:for-each select="type_config/type/element">
        <xsl:variable name="type" select="normalize-space(type_name)"/>
        <xsl:for-each select="registered_type_name/element">
          <register_type name="{normalize-space(.)}" type_ref="{$type}"/>
        </xsl:for-each>
      </xsl:for-each>
    </domain_participant>
    <xsl:apply-templates select="session">
      <xsl:with-param name="participant" select="$participant"/>
    </xsl:apply-templates>
  </xsl:template>

  <xsl:template match="time_control">
    <xsl:if test="time_mode">
      <xsl:message>Warning: Replay Service no longer supports 'time_mode'</xsl:message>
    </xsl:if>
    <xsl:if test="start_offset">
      <xsl:message>Warning: Replay Service no longer supports 'start_offset'</xsl:message>
    </xsl:if>
    <xsl:if test="start_time or stop_time">
      <data_selection>
        <time_range>
          <xsl:if test="start_time">
            <begin_time><xsl:copy-of select="start_time/*"/></begin_time>
          </xsl:if>
          <xsl:if test="stop_time">
            <end_time><xsl:copy-of select="stop_time/*"/></end_time>
          </xsl:if>
        </time_range>
      </data_selection>
    </xsl:if>
    <xsl:if test="rate">
      <playback>
        <xsl:copy-of select="rate"/>
      </playback>
    </xsl:if>
  </xsl:template>

  <!-- ================================================================ sessions -->

  <xsl:template match="session">
    <xsl:param name="participant"/>
    <session name="{@name}" default_participant_ref="{$participant}">
      <xsl:copy-of select="publisher_qos"/>
      <xsl:if test="thread">
        <thread_pool>
          <xsl:copy-of select="thread/*"/>
        </thread_pool>
      </xsl:if>
      <xsl:for-each select="replay_topic">
        <xsl:if test="normalize-space(input/topic_name) != normalize-space(output/topic_name) and output/topic_name">
          <xsl:message>Warning: Different input and output 'topic_name' specified.  Using input values.</xsl:message>
        </xsl:if>
        <xsl:if test="normalize-space(input/type_name) != normalize-space(output/type_name) and output/type_name">
          <xsl:message>Warning: Different input and output 'type_name' specified.  Using input values.</xsl:message>
        </xsl:if>
        <xsl:if test="decryption_mode">
          <xsl:message>Warning: Security is not yet supported </xsl:message>
        </xsl:if>
        <xsl:if test="input/record_group_name">
          <xsl:message>Warning: Replay Service no longer  expects a 'record_group_name' in the table name.</xsl:message>
        </xsl:if>
        <xsl:if test="input/domain_name">
          <xsl:message>Warning: Replay Service no longer expects a 'domain_name' in the table name.</xsl:message>
        </xsl:if>
        <topic_group name="{@name}">
          <xsl:if test="input/topic_name">
            <allow_topic_name_filter><xsl:value-of select="normalize-space(input/topic_name)"/></allow_topic_name_filter>
          </xsl:if>
          <xsl:if test="input/type_name">
            <allow_type_name_filter><xsl:value-of select="normalize-space(input/type_name)"/></allow_type_name_filter>
          </xsl:if>
          <xsl:copy-of select="output/datawriter_qos"/>
        </topic_group>
      </xsl:for-each>
    </session>
  </xsl:template>

</xsl:stylesheet>
