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
