<?xml version="1.0" encoding="UTF-8"?>
<!--
  Turns routing configuration XML into documents for the DDS QoS parser.

  - a "dds" root: its configuration variables, types and QoS libraries, and
    one empty QoS library named by VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM;
  - a QoS element (participant, publisher, subscriber, reader, writer): one
    profile named by VOZUVI_XMLSUPPORT_QOS_PROFILE_NAME_PARAM in that
    library, holding the element, with a topic_filter attribute set to
    VOZUVI_XMLSUPPORT_QOS_TOPIC_FILTER_NAME_PARAM when that is not empty and
    the element has none;
  - a "distributed_logger": the library holding a copy of it.

  Every copied element is framed by "qel-linenumber" processing
  instructions (its source line, then END-OF-XML-FRAGMENT) so that the QoS
  parser reports errors with the lines of the source file.
-->
<xsl:stylesheet version="1.0"
                xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common"
                xmlns:saxon="http://icl.com/saxon"
                extension-element-prefixes="exsl saxon"
                exclude-result-prefixes="exsl saxon">

  <xsl:output method="xml" indent="yes" encoding="UTF-8"/>

  <xsl:param name="VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM" select="''"/>
  <xsl:param name="VOZUVI_XMLSUPPORT_QOS_PROFILE_NAME_PARAM" select="''"/>
  <xsl:param name="VOZUVI_XMLSUPPORT_QOS_TOPIC_FILTER_NAME_PARAM" select="''"/>

  <xsl:template name="line-number">
    <xsl:param name="node" select="."/>
    <xsl:choose>
      <xsl:when test="function-available('saxon:line-number')">
        <xsl:for-each select="$node">
          <xsl:value-of select="saxon:line-number()"/>
        </xsl:for-each>
      </xsl:when>
      <xsl:otherwise>0</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A copy of an element between line-number markers. -->
  <xsl:template name="framed-copy">
    <xsl:processing-instruction name="qel-linenumber">
      <xsl:call-template name="line-number"/>
    </xsl:processing-instruction>
    <xsl:copy-of select="."/>
    <xsl:processing-instruction name="qel-linenumber">END-OF-XML-FRAGMENT</xsl:processing-instruction>
  </xsl:template>

  <xsl:template match="/">
    <xsl:apply-templates select="*" mode="root"/>
  </xsl:template>

  <xsl:template match="dds" mode="root">
    <dds>
      <xsl:copy-of select="@*"/>
      <xsl:for-each select="configuration_variables | types | qos_library">
        <xsl:call-template name="framed-copy"/>
      </xsl:for-each>
      <qos_library name="{$VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM}"/>
    </dds>
  </xsl:template>

  <xsl:template mode="root"
                match="participant_qos | domain_participant_qos | subscriber_qos
                       | publisher_qos | datareader_qos | datawriter_qos">
    <dds>
      <qos_library name="{$VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM}">
        <qos_profile name="{$VOZUVI_XMLSUPPORT_QOS_PROFILE_NAME_PARAM}">
          <xsl:processing-instruction name="qel-linenumber">
            <xsl:call-template name="line-number"/>
          </xsl:processing-instruction>
          <xsl:element name="{local-name()}">
            <xsl:copy-of select="@*"/>
            <xsl:if test="$VOZUVI_XMLSUPPORT_QOS_TOPIC_FILTER_NAME_PARAM != '' and not(@topic_filter)">
              <xsl:attribute name="topic_filter">
                <xsl:value-of select="$VOZUVI_XMLSUPPORT_QOS_TOPIC_FILTER_NAME_PARAM"/>
              </xsl:attribute>
            </xsl:if>
            <xsl:copy-of select="node()"/>
          </xsl:element>
          <xsl:processing-instruction name="qel-linenumber">END-OF-XML-FRAGMENT</xsl:processing-instruction>
        </qos_profile>
      </qos_library>
    </dds>
  </xsl:template>

  <xsl:template match="distributed_logger" mode="root">
    <dds>
      <qos_library name="{$VOZUVI_XMLSUPPORT_QOS_LIBRARY_NAME_PARAM}">
        <xsl:call-template name="framed-copy"/>
      </qos_library>
    </dds>
  </xsl:template>

  <xsl:template match="*" mode="root">
    <xsl:variable name="line">
      <xsl:call-template name="line-number"/>
    </xsl:variable>
    <xsl:message terminate="yes">Error at line <xsl:value-of select="$line"/>: Unexpected root element with tag=<xsl:value-of select="local-name()"/></xsl:message>
  </xsl:template>

</xsl:stylesheet>
