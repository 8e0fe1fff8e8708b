# Sourced by the benchmark scripts.
#
# loopback_config DIR: writes DIR/cyclone.xml, a Cyclone configuration on loopback with multicast
# off and the unicast peer 127.0.0.1, and points CYCLONEDDS_URI at it (ddsperf and the native
# peers run with it; the project's services keep their embedded configuration).
loopback_config() {
  cat > "$1/cyclone.xml" <<X
<CycloneDDS><Domain Id="any"><General><Interfaces><NetworkInterface name="lo"/></Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto</ParticipantIndex><Peers><Peer Address="127.0.0.1"/></Peers></Discovery></Domain></CycloneDDS>
X
  export CYCLONEDDS_URI=file://$1/cyclone.xml
}

# require_built WHAT FILE...: exits the benchmark (status 0) with a line when a file is not built.
require_built() {
  local what=$1 f
  shift
  for f in "$@"; do
    if [ ! -x "$f" ]; then echo "$f not built: $what skipped"; exit 0; fi
  done
}

# loopback_workdir: a work directory in $work, removed at exit, with the loopback configuration.
loopback_workdir() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  loopback_config "$work"
}

# Median of the numbers on standard input (0 when there are none).
median() { sort -g | awk '{v[NR]=$1} END {if (NR) print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; else print 0}'; }

# ddsperf_reader_config FILE DOMAIN [READER QOS]: writes FILE, a web integration service
# configuration "bench" with one reliable keep-all reader "app/p/sub/r" of ddsperf's keyed topic
# (DDSPerfRDataKS) on DOMAIN; READER QOS is more of the reader's QoS elements.
ddsperf_reader_config() {
  cat > "$1" <<X
<dds><types><struct name="KeyedSeq" extensibility="final"><member name="seq" type="uint32"/><member name="keyval" type="uint32" key="true"/><member name="baggage" type="uint8" sequenceMaxLength="-1"/></struct></types>
<web_integration_service name="bench"><application name="app"><domain_participant name="p" domain_id="$2">
<register_type name="KeyedSeq" type_ref="KeyedSeq"/><topic name="DDSPerfRDataKS" register_type_ref="KeyedSeq"/>
<subscriber name="sub"><data_reader name="r" topic_ref="DDSPerfRDataKS"><datareader_qos><reliability><kind>RELIABLE_RELIABILITY_QOS</kind></reliability><history><kind>KEEP_ALL_HISTORY_QOS</kind></history>${3:-}</datareader_qos></data_reader></subscriber>
</domain_participant></application></web_integration_service></dds>
X
}
