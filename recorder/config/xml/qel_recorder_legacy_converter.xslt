<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns an older recorder configuration (recorder elements) into a current
  recording service configuration (recording_service elements). Used by
  "xmlconvert record". Settings that have no current counterpart are reported
  as warnings and left out.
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
      <xsl:copy-of select="qos_library"/>
      <xsl:for-each select="recorder/domain_type_config/domain_group/element">
        <xsl:call-template name="type-includes">
          <xsl:with-param name="xml" select="type_config/xml"/>
        </xsl:call-template>
      </xsl:for-each>
      <xsl:apply-templates select="recorder"/>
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

  <!-- ================================================================ recorder -->

  <xsl:template match="recorder">
    <xsl:if test="verbosity">
      <xsl:message>Warning: Recording Service does not  currently support 'verbosity' in XML. However, you can specify -verbosity at  the command-line.</xsl:message>
    </xsl:if>
    <xsl:if test="normalize-space(auto_start_mode) = 'DISCOVERY_RECORD_ENABLED'">
      <xsl:message>Warning: Recording Service does not currently support 'DISCOVERY_RECORD_ENABLED.' Recording Service configured as enabled.</xsl:message>
    </xsl:if>
    <xsl:if test="security">
      <xsl:message>Warning: Recording Service does not yet support 'security'</xsl:message>
    </xsl:if>
    <xsl:variable name="modes" select="domain/deserialize_mode"/>
    <xsl:if test="$modes[normalize-space(.) != normalize-space($modes[1])]">
      <xsl:message>Warning: Recording Service does not currently support multiple deserialization modes in a single recording. Parsing first occurence, rest occurences will be ignored.</xsl:message>
    </xsl:if>
    <xsl:for-each select="domain_type_config/domain_group/element/domain_filter/element">
      <xsl:message>Warning: Cannot automatically register types to domain_participant(s) matching domain_filters containing wildcards</xsl:message>
      <xsl:message>You may need to manually specify register_type for domain_participants that use types loaded from external files.</xsl:message>
    </xsl:for-each>
    <recording_service name="{@name}">
      <xsl:if test="normalize-space(auto_start) = 'false' or (auto_start and number(auto_start) = 0)
                    or normalize-space(auto_start_mode) = 'RECORD_DISABLED'">
        <xsl:attribute name="enabled">false</xsl:attribute>
      </xsl:if>
      <xsl:apply-templates select="remote_access"/>
      <xsl:apply-templates select="recorder_database"/>
      <xsl:apply-templates select="domain"/>
      <session name="Session">
        <xsl:for-each select="record_group">
          <xsl:variable name="group" select="."/>
          <xsl:for-each select="domain_ref/element">
            <xsl:variable name="domain" select="ancestor::recorder[1]/domain[@name = normalize-space(current())]"/>
            <xsl:if test="$domain">
              <xsl:for-each select="$group/topic_ref/element">
                <xsl:variable name="topics" select="ancestor::recorder[1]/topic_group[@name = normalize-space(current())]"/>
                <topic_group participant_ref="{$domain/@name}">
                  <xsl:if test="$topics">
                    <xsl:attribute name="name">
                      <xsl:value-of select="concat($group/@name, $domain/@name, $topics/@name)"/>
                    </xsl:attribute>
                    <allow_topic_name_filter><xsl:value-of select="$topics/topics/topic_expr"/></allow_topic_name_filter>
                    <xsl:if test="$topics/topics/exemption">
                      <deny_topic_name_filter><xsl:value-of select="$topics/topics/exemption"/></deny_topic_name_filter>
                    </xsl:if>
                  </xsl:if>
                </topic_group>
              </xsl:for-each>
            </xsl:if>
          </xsl:for-each>
        </xsl:for-each>
      </session>
    </recording_service>
  </xsl:template>

  <xsl:template match="remote_access">
    <administration>
      <xsl:if test="remote_access_domain">
        <xsl:variable name="domain" select="normalize-space(remote_access_domain)"/>
        <domain_id>
          <xsl:choose>
            <xsl:when test="string(number($domain)) != 'NaN'"><xsl:value-of select="$domain"/></xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="normalize-space(../domain[normalize-space(@name) = $domain]/domain_id)"/>
            </xsl:otherwise>
          </xsl:choose>
        </domain_id>
      </xsl:if>
      <xsl:copy-of select="distributed_logger | participant_qos | publisher_qos | subscriber_qos
                           | datareader_qos | datawriter_qos"/>
    </administration>
  </xsl:template>

  <!-- ================================================================ storage -->

  <xsl:template match="recorder_database">
    <xsl:if test="path_separator">
      <xsl:message>Warning: Recording Service does not currently  support 'path_separator'</xsl:message>
    </xsl:if>
    <xsl:if test="create_index">
      <xsl:message>Warning: Recording Service no longer supports  'create_index'</xsl:message>
    </xsl:if>
    <xsl:if test="self_contained">
      <xsl:message>Warning: Replay Service no longer supports 'self_contained'</xsl:message>
    </xsl:if>
    <xsl:if test="builtin_topic_metadata_fields">
      <xsl:message>Warning: Recording Service does not currently  support 'builtin_topic_metadata_fields'</xsl:message>
    </xsl:if>
    <xsl:if test="user_topic_metadata_fields">
      <xsl:message>Warning: Recording Service does not currently support 'user_topic_metadata_fields'</xsl:message>
    </xsl:if>
    <xsl:if test="sqlite_pragmas">
      <xsl:message>Warning: Recording Service does not currently support 'sqlite_pragmas'</xsl:message>
    </xsl:if>
    <xsl:variable name="name" select="normalize-space(database_name)"/>
    <xsl:variable name="mode" select="normalize-space(../domain[1]/deserialize_mode)"/>
    <storage>
      <sqlite>
        <storage_format>
          <xsl:choose>
            <xsl:when test="$mode = 'QELDDS_DESERIALIZEMODE_AUTOMATIC' or $mode = 'QELDDS_DESERIALIZEMODE_ALWAYS'">JSON_SQLITE</xsl:when>
            <xsl:otherwise>XCDR_AUTO</xsl:otherwise>
          </xsl:choose>
        </storage_format>
        <xsl:choose>
          <xsl:when test="not(max_file_segments) and not(max_file_size)">
            <xsl:if test="contains($name, '.')">
              <xsl:variable name="suffix">
                <xsl:call-template name="after-last-dot">
                  <xsl:with-param name="text" select="$name"/>
                </xsl:call-template>
              </xsl:variable>
              <file><xsl:value-of select="substring($name, 1, string-length($name) - string-length($suffix) - 1)"/></file>
              <file_suffix><xsl:value-of select="$suffix"/></file_suffix>
            </xsl:if>
          </xsl:when>
          <xsl:otherwise>
            <xsl:variable name="first">
              <xsl:choose>
                <xsl:when test="segment_number"><xsl:value-of select="number(segment_number)"/></xsl:when>
                <xsl:otherwise>0</xsl:otherwise>
              </xsl:choose>
            </xsl:variable>
            <fileset>
              <filename_expression>
                <xsl:choose>
                  <xsl:when test="max_file_segments">
                    <xsl:value-of select="concat($name, '_%auto:', $first, '-', number(max_file_segments) + $first - 1, '%')"/>
                  </xsl:when>
                  <!-- Without a segment count the numbering has no upper bound. -->
                  <xsl:otherwise>
                    <xsl:value-of select="concat($name, '_%auto:', $first, '%')"/>
                  </xsl:otherwise>
                </xsl:choose>
              </filename_expression>
              <xsl:if test="set_number">
                <execution_dir_expression><xsl:value-of select="concat('%auto:', normalize-space(set_number), '%')"/></execution_dir_expression>
              </xsl:if>
              <xsl:if test="rollover">
                <rollover>
                  <enabled><xsl:value-of select="normalize-space(rollover)"/></enabled>
                  <xsl:if test="max_file_size">
                    <file_size_limit><xsl:value-of select="normalize-space(max_file_size)"/></file_size_limit>
                  </xsl:if>
                </rollover>
              </xsl:if>
            </fileset>
          </xsl:otherwise>
        </xsl:choose>
        <overwrite_policy_kind>
          <xsl:variable name="overwrite" select="normalize-space(overwrite)"/>
          <xsl:choose>
            <xsl:when test="$overwrite = 'true' or (string(number($overwrite)) != 'NaN' and number($overwrite) != 0)">OVERWRITE</xsl:when>
            <xsl:otherwise>DO_NOT_TOUCH</xsl:otherwise>
          </xsl:choose>
        </overwrite_policy_kind>
      </sqlite>
      <xsl:if test="flush_period">
        <flush_period>
          <sec><xsl:value-of select="normalize-space(flush_period)"/></sec>
        </flush_period>
      </xsl:if>
    </storage>
  </xsl:template>

  <xsl:template name="after-last-dot">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, '.')">
        <xsl:call-template name="after-last-dot">
          <xsl:with-param name="text" select="substring-after($text, '.')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ================================================================ domains -->

  <xsl:template match="domain">
    <xsl:variable name="name" select="@name"/>
    <domain_participant name="{@name}">
      <xsl:copy-of select="domain_id | participant_qos"/>
      <xsl:for-each select="../domain_type_config/domain_group/element[normalize-space(domain_filter/element[1]) = $name]">
        <xsl:for-each select="type_config/type/element">
          <xsl:variable name="type" select="normalize-space(type_name)"/>
          <xsl:for-each select="registered_type_name/element">
            <register_type name="{normalize-space(.)}" type_ref="{$type}">
              <registered_name><xsl:value-of select="normalize-space(.)"/></registered_name>
            </register_type>
          </xsl:for-each>
        </xsl:for-each>
      </xsl:for-each>
    </domain_participant>
  </xsl:template>

</xsl:stylesheet>
