#!/usr/bin/env bash
# Runs the command blocks of README.md that carry a "<!-- readme-check: NAME -->" line before
# them, on a built tree, and checks that they do what the README says next to them.
#
#   scripts/readme-check.sh [build directory, default: build] [NAME...]
#
# Each marked block runs as written, from a scratch directory that holds "build" (wrappers of the
# build's programs that record every call's exit status and output) and "examples" (the
# checkout's), with the wrappers first on PATH, so `build/bin/x`, `../build/bin/x` and a bare `x`
# all reach the same programs; `curl` is wrapped too and records each answer's HTTP status. The
# services a block talks to are started beside it by the block's case below. When the system
# allows it (unprivileged user and network namespaces), everything runs in a network namespace of
# its own with only a loopback interface, so the README's fixed domain ids and ports meet nothing
# else on this host, and in a process namespace of its own, so that nothing it started outlives
# it. What a case leaves running (all of it when the case fails half-way) is ended before the next
# case and at the end. Exit status: 0 when every case passed, 1 otherwise, 2 for a bad command line,
# 77 when READMECHECK_REQUIRE_NAMESPACE is set and no namespace can be made (ctest: skipped).
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $# -gt 0 ]] && shift
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
if [[ ! -x "$build/bin/routing_service" ]]; then
    echo "readme-check: $build/bin/routing_service is missing (build first)" >&2
    exit 2
fi

# A network namespace of our own (loopback only), when the system lets us make one; with it, where
# the system allows, a process namespace whose every process the kernel ends once this script has
# ended, however it ended (ctest kills a test at its time-out): its first process is the shell that
# runs the script and waits for it, and unshare kills that shell when it is killed itself.
if [[ -z "${READMECHECK_IN_NAMESPACE:-}" ]]; then
    if unshare -rn --pid --kill-child --mount-proc ip link set lo up 2>/dev/null; then
        exec env READMECHECK_IN_NAMESPACE=1 unshare -rn --pid --kill-child --mount-proc \
            bash -c 'ip link set lo up && "$0" "$@"; exit $?' "$0" "$build" "$@"
    fi
    if unshare -rn ip link set lo up 2>/dev/null; then
        exec env READMECHECK_IN_NAMESPACE=1 unshare -rn bash -c 'ip link set lo up && exec "$0" "$@"' \
            "$0" "$build" "$@"
    fi
    if [[ -n "${READMECHECK_REQUIRE_NAMESPACE:-}" ]]; then
        # Under ctest the README's fixed domains and ports would meet the tests running beside.
        echo "readme-check: no private network namespace here; skipped" >&2
        exit 77
    fi
    echo "readme-check: no private network namespace here; running on the host's loopback" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/readme-check.XXXXXX")
# Every process this run starts, and every process those start, inherits the run's mark and the
# mark of the case it belongs to, through the environment: what a case leaves running is found by
# it, whoever its parent is now (a program the block started with "&" outlives its shell).
export READMECHECK_RUN=$work
# The processes whose environment holds the text given (NAME=value), this script and its
# subshells apart: one pid a line. Builtins only, so that it finds no process of its own.
marked() {
    local want=$1 dir pid entry
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
        while IFS= read -r -d '' entry; do
            if [[ $entry == "$want" ]]; then
                echo "$pid"
                break
            fi
        done 2>/dev/null <"$dir/environ"
    done
}
# Ends the processes marked with the text given: SIGTERM (a service stops on it), SIGKILL for
# those still there after 30 s. Names the programs of the build among them.
end_marked() {
    local want=$1 i pid names=""
    local -a left
    mapfile -t left < <(marked "$want")
    [[ ${#left[@]} -eq 0 ]] && return 0
    for pid in "${left[@]}"; do
        case "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" in
            "$build/bin/"*) names+=" $(cat "/proc/$pid/comm" 2>/dev/null)($pid)" ;;
        esac
    done
    [[ -n "$names" ]] && echo "readme-check: ending what ${current:-the run} left running:$names"
    kill -TERM "${left[@]}" 2>/dev/null
    kill -CONT "${left[@]}" 2>/dev/null
    for ((i = 0; i < 300; i++)); do
        mapfile -t left < <(marked "$want")
        [[ ${#left[@]} -eq 0 ]] && return 0
        sleep 0.1
    done
    echo "readme-check: killing what did not end on SIGTERM: ${left[*]}"
    kill -KILL "${left[@]}" 2>/dev/null
}
cleanup() {
    current=""
    end_marked "READMECHECK_RUN=$work"
    wait 2>/dev/null
    if [[ -n "${READMECHECK_KEEP:-}" ]]; then
        echo "readme-check: kept $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# ---- blocks ------------------------------------------------------------------------------------

# The block after the marker NAME: a fenced block, or an indented one (its first line's
# indentation removed).
block() {
    awk -v want="$1" '
        state == 0 && $0 ~ "^ *<!-- readme-check: " want " -->$" { state = 1; next }
        state == 1 && /^[[:space:]]*$/ { next }
        state == 1 && /^```/ { state = 2; next }
        state == 1 { match($0, /^ +/); indent = RLENGTH; if (indent < 4) exit 1; state = 3 }
        state == 2 && /^```/ { exit }
        state == 2 { print; next }
        state == 3 {
            if ($0 ~ /^[[:space:]]*$/) { blank = blank "\n"; next }
            if (substr($0, 1, indent) != sprintf("%" indent "s", "")) exit
            printf "%s", blank; blank = ""
            print substr($0, indent + 1)
        }
    ' "$repo/README.md"
}

# Runs the block NAME from the scratch directory (or the directory given second); its output goes
# to $work/NAME.out.
run_block() {
    local name=$1 dir=${2:-$work/run}
    local text
    text=$(block "$name")
    if [[ -z "$text" ]]; then
        fail "README.md has no block marked '$name'"
        return 1
    fi
    printf '%s\n' "$text" >"$work/$name.sh"
    (cd "$dir" && PATH="$work/run/build/bin:$PATH" bash "$work/$name.sh") >"$work/$name.out" 2>&1
}

# ---- wrappers ----------------------------------------------------------------------------------

calls="$work/calls"   # one line per call: number, exit status (curl: HTTP status), program, arguments
mkdir -p "$work/run/build/bin" "$work/outputs"
ln -s "$repo/examples" "$work/run/examples"
: >"$calls"
# The wrapper of every program: its output is kept, its call and exit status recorded. Written
# with the shell's own printf (one file per program, no process each), made executable at once.
# A call's number is its line in the calls file, taken when it ends, under a lock: calls that run
# at once (a block's "&" lines) each get a line and an output of their own.
wrapper=$(cat <<'EOF'
#!/usr/bin/env bash
name=${0##*/}
out=$(mktemp "@OUTPUTS@/running.XXXXXX")
hook="READMECHECK_HOOK_$name"
if [[ -n "${!hook:-}" ]]; then
    "${!hook}" "@REAL@" "$@" >"$out" 2>&1
else
    "@REAL@" "$@" >"$out" 2>&1
fi
rc=$?
{
    flock 9
    n=$(( $(wc -l <"@CALLS@") + 1 ))
    mv "$out" "@OUTPUTS@/$n"
    printf '%s %s %s %s\n' "$n" "$rc" "$name" "$(printf '%s' "$*" | tr '\n' ' ')" >>"@CALLS@"
} 9>>"@CALLS@.lock"
cat "@OUTPUTS@/$n"
exit $rc
EOF
)
wrapper=${wrapper//@CALLS@/$calls}
wrapper=${wrapper//@OUTPUTS@/$work/outputs}
for real in "$build"/bin/* "$(command -v sqlite3)"; do
    printf '%s\n' "${wrapper//@REAL@/$real}" >"$work/run/build/bin/${real##*/}"
done
cat >"$work/run/build/bin/curl" <<EOF
#!/usr/bin/env bash
out=\$(mktemp "$work/outputs/running.XXXXXX")
code=\$("$(command -v curl)" -sS -o "\$out" -w '%{http_code}' "\$@")
{
    flock 9
    n=\$(( \$(wc -l <"$calls") + 1 ))
    mv "\$out" "$work/outputs/\$n"
    printf '%s %s curl %s\n' "\$n" "\$code" "\$(printf '%s' "\$*" | tr '\n' ' ')" >>"$calls"
} 9>>"$calls.lock"
cat "$work/outputs/\$n"
echo
EOF
chmod +x "$work/run/build/bin"/*

# The calls made since mark (a line count of $calls): "status program arguments" lines.
mark() { wc -l <"$calls"; }
calls_since() { tail -n +"$(( $1 + 1 ))" "$calls" | cut -d' ' -f2-; }
output_of_call() { cat "$work/outputs/$1"; }
output_of_call_file() { echo "$work/outputs/$1"; }

# ---- results -----------------------------------------------------------------------------------

failures=0
current=""
fail() {
    echo "FAIL [$current] $*"
    failures=$((failures + 1))
}
expect_calls() {  # mark, then one "status program" pattern per expected call, in order
    local from=$1
    shift
    local got
    mapfile -t got < <(calls_since "$from")
    if [[ ${#got[@]} -ne $# ]]; then
        fail "expected $# calls, got ${#got[@]}:"
        printf '    %s\n' "${got[@]}"
        return
    fi
    local i=0 want
    for want in "$@"; do
        # shellcheck disable=SC2053
        if [[ "${got[$i]}" != $want* ]]; then
            fail "call $((i + 1)): expected '$want ...', got '${got[$i]}'"
            echo "    output: $(output_of_call "$((from + i + 1))" | head -c 400)"
        fi
        i=$((i + 1))
    done
}
expect_file_contains() {  # file, text
    if ! grep -qF -- "$2" "$1" 2>/dev/null; then
        fail "$(basename "$1") does not say '$2'"
        [[ -f "$1" ]] && sed 's/^/    /' "$1" | tail -n 15
    fi
}
# Waits (at most the seconds given) for a file to say a text.
wait_for() {
    local file=$1 text=$2 seconds=${3:-30} i
    for ((i = 0; i < seconds * 10; i++)); do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "no '$text' in $(basename "$file") within $seconds s"
    return 1
}
# Waits (at most the seconds given) for a process to end; its exit status in $ended.
wait_exit() {
    local pid=$1 seconds=${2:-30} i
    for ((i = 0; i < seconds * 10; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            ended=$?
            return 0
        fi
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    ended=timeout
    return 1
}
start() {  # log file, program and arguments: runs from the scratch directory in the background
    local log=$1
    shift
    (cd "$work/run" && exec "$@") >"$log" 2>&1 &
    started=$!
}
stop() {  # pid: SIGINT, then the exit status in $ended
    kill -INT "$1" 2>/dev/null
    wait_exit "$1" 120
}

bin="$build/bin"

# ---- cases -------------------------------------------------------------------------------------

# Record, replay and convert with the shipped files: the recorder stores what the demo publisher
# writes until SIGINT, the replay delivers it to domain 1, the conversion makes JSON rows that
# sqlite3 reads; a conversion of another domain fails with 1 and leaves that output as it was.
case_record_replay_convert() {
    # The block's recorder runs while the demo publisher writes, then gets SIGINT. The block's
    # replay starts stopped at its breakpoint on the recording's beginning (-debugMode, with
    # administration) and goes on once the subscriber has matched its writer: the replay's writers
    # are volatile and write the first sample as soon as they are made, so a subscriber that a
    # loaded machine lets match them later would miss it (one run in ten beside stress-ng did).
    record_hook() {
        local real=$1
        shift
        if [[ "${1:-}" == replay ]]; then
            "$real" "$@" -debugMode -remoteAdministrationDomainId 9 &
            local replay=$! i
            for ((i = 0; i < 600; i++)); do
                grep -qF "a writer matched on domain 1" "$READMECHECK_REPLAYED" 2>/dev/null && break
                kill -0 "$replay" 2>/dev/null || break
                sleep 0.1
            done
            "$bin/recording_shell" -domainId 9 -timeout 60 update /replay_services/Replay/playback/b:continue ||
                echo "readme-check: the replay did not go on"
            wait "$replay"
            return
        fi
        if [[ "${1:-}" != record ]]; then
            "$real" "$@"
            return
        fi
        "$real" "$@" &
        local pid=$!
        # The publisher waits for the recorder's reader, and before it ends for its acknowledgements.
        # The wait for the reader only ends a hang: a loaded machine starts the recorder slowly.
        "$bin/demo_publisher" 0 DemoReadings 6 100 60 || echo "readme-check: the publisher found no recorder"
        kill -INT "$pid"
        wait "$pid"
    }
    export -f record_hook
    export bin
    export READMECHECK_HOOK_recording_service=record_hook READMECHECK_REPLAYED=$work/replayed.txt
    start "$work/replayed.txt" "$bin/demo_subscriber" 1 DemoReadings 6 60 matched
    local subscriber=$started
    local from
    from=$(mark)
    run_block record-replay-convert
    unset READMECHECK_HOOK_recording_service
    expect_calls "$from" "0 recording_service record" "0 recording_service replay" "0 recording_service convert"
    if grep -qF "replacing the recording" "$work/record-replay-convert.out"; then
        fail "the first run says it replaced a recording"
    fi
    wait_exit "$subscriber" 30
    [[ "$ended" == 0 ]] || fail "demo_subscriber 1 ended with $ended"
    expect_file_contains "$work/replayed.txt" "6 samples received, sensor disposed"

    from=$(mark)
    run_block converted-samples
    expect_calls "$from" "0 sqlite3"
    local rows
    rows=$(grep -c '"sensor_id"' "$work/converted-samples.out")
    [[ "$rows" == 6 ]] || fail "sqlite3 printed $rows converted samples, not 6"

    # Another domain: nothing converted, exit 1, the earlier output still there.
    (cd "$work/run" && "$bin/recording_service" convert -cfgFile examples/recording/convert.xml \
        -cfgName Convert -DDOMAIN_ID=5) >"$work/convert-other.txt" 2>&1
    local status=$?
    [[ $status == 1 ]] || fail "a conversion of domain 5 ended with $status, not 1"
    expect_file_contains "$work/convert-other.txt" "the recording holds domain 0"
    from=$(mark)
    run_block converted-samples
    rows=$(grep -c '"sensor_id"' "$work/converted-samples.out")
    [[ "$rows" == 6 ]] || fail "after a conversion of domain 5, sqlite3 printed $rows converted samples, not 6"

    # The block again in the same directory: the recording and the conversion are replaced, each
    # said at the default verbosity, and replay and conversion find the new recording alone.
    export READMECHECK_HOOK_recording_service=record_hook READMECHECK_REPLAYED=$work/replayed-again.txt
    start "$work/replayed-again.txt" "$bin/demo_subscriber" 1 DemoReadings 6 60 matched
    subscriber=$started
    from=$(mark)
    run_block record-replay-convert
    unset READMECHECK_HOOK_recording_service
    expect_calls "$from" "0 recording_service record" "0 recording_service replay" "0 recording_service convert"
    expect_file_contains "$(output_of_call_file "$((from + 1))")" \
        "WARN [/recording_services/Record|START] Overwrite policy OVERWRITE: replacing the recording in ./recording"
    expect_file_contains "$(output_of_call_file "$((from + 3))")" \
        "Overwrite policy OVERWRITE: replacing the recording in converted"
    # A replaced recording is no failure: neither run calls anything an error.
    local n
    for n in 1 3; do
        if grep -q "ERROR" "$(output_of_call_file "$((from + n))")"; then
            fail "the second run's call $n logged an error: $(grep "ERROR" "$(output_of_call_file "$((from + n))")" | head -3)"
        fi
    done
    wait_exit "$subscriber" 30
    [[ "$ended" == 0 ]] || fail "the second demo_subscriber 1 ended with $ended"
    expect_file_contains "$work/replayed-again.txt" "6 samples received, sensor disposed"
    run_block converted-samples
    rows=$(grep -c '"sensor_id"' "$work/converted-samples.out")
    [[ "$rows" == 6 ]] || fail "after the second run sqlite3 printed $rows converted samples, not 6"
}

# The legacy-storage line with admin.xml: the example publisher, whose type holds a string, finds
# no reader of the service and exits 1; the service says why at its default verbosity.
case_persistence_legacy_storage() {
    mkdir -p "$work/run/legacy_data"
    start "$work/legacy.txt" "$bin/persistence_service" -cfgFile examples/persistence/admin.xml \
        -cfgName administered -storage 1 -storageDir legacy_data
    local service=$started
    wait_for "$work/legacy.txt" "QEL Persistence Service started" 60 || return
    local from
    from=$(mark)
    run_block persistence-legacy-storage
    expect_calls "$from" "1 persistence_publisher"
    expect_file_contains "$work/legacy.txt" "Detected unbounded type 'PersistenceDemo::Reading' for topic 'LegReadings'."
    stop "$service"
    [[ "$ended" == 0 ]] || fail "the persistence service ended with $ended after SIGINT"
}

# The recording shell's lines against the shipped record_admin.xml: each answered, the last one
# ends the recorder; a shell outside the allow-list gets no reply and one line in the recorder's log.
case_recording_admin() {
    # The block's shells wait 10 s (their default) for the recorder's reply, which a loaded
    # machine (a rollover's new file beside stress-ng --hdd) may take longer to give: here that
    # wait only ends a hang.
    shell_hook() {
        local real=$1
        shift
        "$real" -timeout 120 "$@"
    }
    export -f shell_hook
    export READMECHECK_HOOK_recording_shell=shell_hook
    start "$work/recorder.txt" "$bin/recording_service" record -cfgFile examples/recording/admin/record_admin.xml \
        -cfgName Record
    local recorder=$started
    # Up and answering: a shell of the allow-list is answered.
    (cd "$work/run" && "$bin/recording_shell" -domainId 7 -participantName ops_probe -timeout 120 \
        update /recording_services/Record:flush) >"$work/probe.txt" 2>&1 || fail "the recorder does not answer"
    # Outside the allow-list: no reply, and one line in the recorder's log. The shell's time
    # covers its match with the recorder too ("no tool answers" when that has not come): 60 s.
    (cd "$work/run" && "$bin/recording_shell" -domainId 7 -timeout 60 update /recording_services/Record:flush) \
        >"$work/refused.txt" 2>&1
    local status=$?
    [[ $status == 3 ]] || fail "a shell outside the allow-list ended with $status, not 3"
    expect_file_contains "$work/refused.txt" "no reply in time"
    wait_for "$work/recorder.txt" "not in allowed_requesters" 60
    local from
    from=$(mark)
    run_block recording-admin
    unset READMECHECK_HOOK_recording_shell
    expect_calls "$from" "0 recording_shell" "0 recording_shell" "0 recording_shell" "0 recording_shell" \
        "0 recording_shell"
    wait_exit "$recorder" 120
    [[ "$ended" == 0 ]] || fail "the recorder ended with $ended after its delete"
    local lines
    lines=$(grep -c "not in allowed_requesters" "$work/recorder.txt")
    [[ "$lines" == 1 ]] || fail "the recorder logged $lines lines for the refused shell, not 1"
    [[ -f "$work/run/recording/metadata.db" ]] || fail "record_admin.xml made no recording/metadata.db"
}

# The routing shell against route_with_administration.xml: the configuration read, unloaded,
# loaded from a file (my.xml) and saved; GET answers the configuration whatever element it names,
# a state sub-resource and an unknown entity are error replies.
case_routing_admin() {
    cp "$repo/examples/routing_admin/route_with_administration.xml" "$work/run/my.xml"
    start "$work/router.txt" "$bin/routing_service" -cfgFile examples/routing_admin/route_with_administration.xml \
        -cfgName DemoRouter
    local router=$started
    local from
    from=$(mark)
    run_block routing-admin
    expect_calls "$from" "0 routing_shell" "0 routing_shell" "0 routing_shell" "0 routing_shell"
    expect_file_contains "$work/routing-admin.out" "<routing_service name=\"DemoRouter\""
    [[ -s "$work/run/DemoRouter_saved.xml" ]] || fail "save wrote no DemoRouter_saved.xml"
    (cd "$work/run" && "$bin/routing_shell" -domainId 3 -appName DemoRouter get DemoRouter::nope) \
        >"$work/get-nope.txt" 2>&1
    local status=$?
    [[ $status == 0 ]] || fail "get DemoRouter::nope ended with $status, not 0"
    expect_file_contains "$work/get-nope.txt" "<routing_service name=\"DemoRouter\""
    local resource
    for resource in /routing_services/DemoRouter/state \
        /routing_services/DemoRouter/domain_routes/DomainZeroToOne/sessions/Session/routes/Readings/state; do
        (cd "$work/run" && "$bin/routing_shell" -domainId 3 -appName DemoRouter get "$resource") \
            >"$work/get-state.txt" 2>&1
        status=$?
        [[ $status == 1 ]] || fail "get $resource ended with $status, not 1"
        expect_file_contains "$work/get-state.txt" "unsupported resource"
    done
    (cd "$work/run" && "$bin/routing_shell" -domainId 3 -appName DemoRouter delete DemoRouter::nope) \
        >"$work/delete-nope.txt" 2>&1
    status=$?
    [[ $status == 1 ]] || fail "delete DemoRouter::nope ended with $status, not 1"
    expect_file_contains "$work/delete-nope.txt" "failed to find XML entity nope"
    stop "$router"
    [[ "$ended" == 0 ]] || fail "the routing service ended with $ended after SIGINT"
}

# Routes created, paused, resumed, updated and deleted in a running service, then the service
# disabled and deleted: every command answered OK, and the service ends with status 0.
case_routing_admin_routes() {
    mkdir -p "$work/routes"
    cp "$repo"/examples/routing_admin/alarm_route*.xml "$work/routes/"
    start "$work/router-routes.txt" "$bin/routing_service" -cfgFile \
        examples/routing_admin/route_with_administration.xml -cfgName DemoRouter
    local router=$started
    local from
    from=$(mark)
    run_block routing-admin-routes "$work/routes"
    expect_calls "$from" "0 routing_shell" "0 routing_shell" "0 routing_shell" "0 routing_shell" "0 routing_shell" \
        "0 routing_shell" "0 routing_shell"
    wait_exit "$router" 30
    [[ "$ended" == 0 ]] || fail "the routing service ended with $ended after its delete"
}

# The REST block against the shapes example: every request succeeds, top to bottom.
case_rest() {
    start "$work/web.txt" "$bin/web_integration_service" -cfgFile examples/web_integration/shapes_configuration.xml \
        -cfgName ShapesDemo
    local web=$started
    wait_for "$work/web.txt" "Listening on 127.0.0.1:8080" 30
    local from
    from=$(mark)
    run_block rest
    expect_calls "$from" "2?? curl" "2?? curl" "2?? curl" "2?? curl" "2?? curl" "2?? curl" "2?? curl"
    from=$(mark)
    run_block rest-samples
    expect_calls "$from" "204 curl" "204 curl" "204 curl" "204 curl" "200 curl" "200 curl" "200 curl"
    stop "$web"
    [[ "$ended" == 0 ]] || fail "the web integration service ended with $ended after SIGINT"
}

# The four launchers made monitored applications, one way each, beside the collector of
# collector.xml: each line's service runs until its participants are in the collector's Prometheus
# scrape (labelled with the service's process id), then gets SIGINT and must end with status 0.
case_monitoring_services() {
    # my_route.xml: the routing demo with the monitoring library copied in beside <routing_service>.
    {
        sed -n '1,/<dds>/p' "$repo/examples/routing/route_between_domains.xml"
        sed -n '/<qos_library/,/<\/qos_library>/p' "$repo/examples/monitoring/monitoring_profile.xml"
        sed -n '/<dds>/,$p' "$repo/examples/routing/route_between_domains.xml" | tail -n +2 |
            sed 's/<routing_service name="DemoRouter">/<routing_service name="Router">/'
    } >"$work/run/my_route.xml"
    grep -q '<routing_service name="Router">' "$work/run/my_route.xml" || fail "my_route.xml names no Router"
    start "$work/collector.txt" "$bin/collector_service" -cfgFile examples/collector/collector.xml -cfgName Collector
    local collector=$started
    wait_for "$work/collector.txt" "collector 'Collector' running" 120 || return
    # Each service runs until the collector shows it (the time limit only ends a hang).
    monitored_hook() {
        local real=$1
        shift
        "$real" "$@" &
        local pid=$! until=$((SECONDS + 150))
        while ((SECONDS < until)); do
            if "$real_curl" -s http://127.0.0.1:9100/metrics |
                grep -q "^dds_domain_participant_presence{.*process_id=\"$pid\""; then
                echo "readme-check: reached the collector"
                break
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -INT "$pid" 2>/dev/null
        wait "$pid"
    }
    export -f monitored_hook
    export real_curl
    real_curl=$(command -v curl)
    local program
    for program in routing_service recording_service persistence_service web_integration_service; do
        export "READMECHECK_HOOK_$program=monitored_hook"
    done
    local from
    from=$(mark)
    run_block monitoring-services
    for program in routing_service recording_service persistence_service web_integration_service; do
        unset "READMECHECK_HOOK_$program"
    done
    expect_calls "$from" "0 routing_service" "0 recording_service record" "0 persistence_service" \
        "0 web_integration_service"
    local i
    for i in 1 2 3 4; do
        expect_file_contains "$(output_of_call_file "$((from + i))")" "readme-check: reached the collector"
    done
    [[ -d "$work/run/run/persistence_data" ]] || fail "the block made no run/persistence_data"
    stop "$collector"
    [[ "$ended" == 0 ]] || fail "the collector ended with $ended after SIGINT"
}

# The collector's DDS exporter with a monitored program and a listener on domain 3, as the block
# runs them: the publisher starts once the collector runs and the listener listens (the block's
# own sleep only orders them on an idle machine); the listener shows the publisher and its
# writer's statistics, forwarded by the collector. The background collector and listener are
# stopped after the block.
case_collector_dds() {
    background_hook() {  # the program's output in $work/<program>.txt, its pid in $work/<program>.pid
        local real=$1 name=${1##*/}
        shift
        "$real" "$@" >"$work/$name.txt" 2>&1 &
        local pid=$!
        echo "$pid" >"$work/$name.pid"
        wait "$pid"
        local status=$?
        cat "$work/$name.txt"
        return $status
    }
    publisher_hook() {
        local real=$1 i
        shift
        for ((i = 0; i < 600; i++)); do
            grep -qF "collector 'DdsCollector' running" "$work/collector_service.txt" 2>/dev/null &&
                grep -qF "listening on monitoring domain 3" "$work/monitoring_listener.txt" 2>/dev/null && break
            sleep 0.1
        done
        "$real" "$@"
    }
    export -f background_hook publisher_hook
    export work
    export READMECHECK_HOOK_collector_service=background_hook READMECHECK_HOOK_monitoring_listener=background_hook
    export READMECHECK_HOOK_monitored_publisher=publisher_hook
    local from
    from=$(mark)
    run_block collector-dds
    unset READMECHECK_HOOK_collector_service READMECHECK_HOOK_monitoring_listener READMECHECK_HOOK_monitored_publisher
    expect_calls "$from" "0 monitored_publisher"
    local program pid
    for program in monitoring_listener collector_service; do
        pid=$(cat "$work/$program.pid" 2>/dev/null)
        [[ -n "$pid" ]] || { fail "$program did not start"; continue; }
        # The listener takes SIGTERM (a background job of a script ignores SIGINT).
        [[ $program == monitoring_listener ]] && kill -TERM "$pid" || kill -INT "$pid"
    done
    local i
    for ((i = 0; i < 300; i++)); do
        [[ $(calls_since "$from" | wc -l) -ge 3 ]] && break
        sleep 0.1
    done
    local -a got
    mapfile -t got < <(calls_since "$from")
    printf '%s\n' "${got[@]}" | grep -q "^0 collector_service" || fail "the collector did not end with 0: ${got[*]}"
    expect_file_contains "$work/monitoring_listener.txt" "MonitoredPublisher"
    expect_file_contains "$work/monitoring_listener.txt" "samples written"
}

# The collector's REST control with a monitored program whose writer the collector has seen: every
# request answered 2xx (a change 204: the program acknowledged it).
case_collector_rest() {
    start "$work/collector.txt" "$bin/collector_service" -cfgFile examples/collector/collector.xml -cfgName Collector
    local collector=$started
    wait_for "$work/collector.txt" "collector 'Collector' running" 60 || return
    start "$work/publisher.txt" "$bin/monitored_publisher" 0 2 120
    local publisher=$started i
    for ((i = 0; i < 600; i++)); do
        curl -s http://127.0.0.1:9100/metrics | grep -q "^dds_data_writer_presence" && break
        sleep 0.1
    done
    local from
    from=$(mark)
    run_block collector-rest
    expect_calls "$from" "204 curl" "204 curl" "200 curl" "204 curl" "204 curl" "200 curl" "200 curl"
    kill -TERM "$publisher"
    wait_exit "$publisher" 30
    stop "$collector"
    [[ "$ended" == 0 ]] || fail "the collector ended with $ended after SIGINT"
}

# The legacy block from a copy of examples/recording/legacy (it writes beside the example files): a
# small 5.1+ recording replayed and converted, each with status 0; sqlite3 finds its 20 samples
# and the disposal that ends it in the converted recording.
case_legacy_recording() {
    local home=$work/legacy-home
    mkdir -p "$home/examples/recording/legacy"
    cp "$repo"/examples/recording/legacy/*.xml "$home/examples/recording/legacy/"
    ln -s "$work/run/build" "$home/build"
    local from
    from=$(mark)
    run_block legacy-recording "$home"
    expect_calls "$from" "0 make_legacy_recording" "0 recording_service replay" "0 recording_service convert"
    local db=$home/examples/recording/legacy/converted/converted.db rows
    rows=$(sqlite3 -readonly "$db" 'SELECT SampleInfo_valid_data, COUNT(*) FROM [Readings@0] GROUP BY 1' 2>&1 |
        tr '\n' ' ')
    [[ "$rows" == "0|1 1|20 " ]] ||
        fail "the converted recording holds '$rows' (valid data|rows) in Readings@0, not 20 samples and a disposal"
}

# Runs the program detached from the block, which goes on (the README runs it in a terminal of
# its own, or with "&") once the program's output says $READMECHECK_READY when that is set (at
# most 60 s), as a user waits for it: its output in $work/detached/<name>.<n>.txt, its pid in
# .pid and, once it ended, its exit status in .status. Stopped by the case (stop_detached).
detached_hook() {
    local real=$1 name=${1##*/}
    shift
    mkdir -p "$work/detached"
    # The block's "&" lines run their programs at once: each claims its number with a directory
    # of its own (mkdir succeeds for one of them).
    local n=0
    until mkdir "$work/detached/$name.$n.claimed" 2>/dev/null; do n=$((n + 1)); done
    local base="$work/detached/$name.$n"
    : >"$base.txt"
    (
        "$real" "$@" >"$base.txt" 2>&1 &
        echo $! >"$base.pid"
        wait $!
        echo $? >"$base.status"
    ) &
    local i
    for ((i = 0; i < 100 && ! -s "$base.pid"; i++)); do sleep 0.05; done
    for ((i = 0; i < 600 && ${#READMECHECK_READY} > 0; i++)); do
        grep -qF -- "$READMECHECK_READY" "$base.txt" && break
        [[ -s "$base.status" ]] && break
        sleep 0.1
    done
    echo "readme-check: $name runs detached ($base.txt)"
}
# SIGINT to a detached program; its exit status in $ended (timeout when it did not end in 120 s).
stop_detached() {
    local base=$work/detached/$1 i
    kill -INT "$(cat "$base.pid" 2>/dev/null)" 2>/dev/null
    for ((i = 0; i < 1200; i++)); do
        [[ -s "$base.status" ]] && { ended=$(cat "$base.status"); return 0; }
        sleep 0.1
    done
    kill -KILL "$(cat "$base.pid" 2>/dev/null)" 2>/dev/null
    ended=timeout
    return 1
}

# The websocket block: the service started as written (here detached, the next line run once it
# listens), the endpoints created (204); then the page the text opens is served and a session on
# ws1 is upgraded (101).
case_websockets() {
    export -f detached_hook
    export work
    export READMECHECK_HOOK_web_integration_service=detached_hook READMECHECK_READY="Listening on 127.0.0.1:8080"
    local from
    from=$(mark)
    run_block websockets
    unset READMECHECK_HOOK_web_integration_service READMECHECK_READY
    expect_calls "$from" "0 web_integration_service" "204 curl"
    local code
    code=$(curl -s -o "$work/page.html" -w '%{http_code}' http://127.0.0.1:8080/websocket.html)
    [[ "$code" == 200 ]] || fail "websocket.html answered $code, not 200"
    code=$(curl -s -o /dev/null -w '%{http_code}' --http1.1 --max-time 5 -H 'Connection: Upgrade' \
        -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' \
        http://127.0.0.1:8080/dds/websocket/ws1)
    [[ "$code" == 101 ]] || fail "the websocket handshake on /dds/websocket/ws1 answered $code, not 101"
    stop_detached web_integration_service.0
    [[ "$ended" == 0 ]] || fail "the web integration service ended with $ended after SIGINT"
}

# Two synchronising persistence services started with "&" as written: both start, and both end
# with status 0 on SIGINT.
case_persistence_sync() {
    export -f detached_hook
    export work
    export READMECHECK_HOOK_persistence_service=detached_hook
    local from
    from=$(mark)
    run_block persistence-sync
    unset READMECHECK_HOOK_persistence_service
    # The block's "&" leaves the two calls running: each is recorded once its service is detached.
    local i
    for ((i = 0; i < 1200; i++)); do
        [[ $(calls_since "$from" | wc -l) -ge 2 ]] && break
        sleep 0.1
    done
    expect_calls "$from" "0 persistence_service" "0 persistence_service"
    local n
    for n in 0 1; do
        wait_for "$work/detached/persistence_service.$n.txt" "QEL Persistence Service started" 120
    done
    for n in 0 1; do
        stop_detached "persistence_service.$n"
        [[ "$ended" == 0 ]] || fail "persistence service $n ended with $ended after SIGINT"
    done
    [[ -s "$work/run/sync_data/A/PSGroupInfo.db" && -s "$work/run/sync_data/B/PSGroupInfo.db" ]] ||
        fail "the services made no PSGroupInfo.db in sync_data/A and sync_data/B"
}

all_cases=(record_replay_convert recording_admin routing_admin routing_admin_routes rest persistence_legacy_storage
    monitoring_services collector_dds collector_rest legacy_recording websockets persistence_sync)
cases=("${all_cases[@]}")
if [[ $# -gt 0 ]]; then
    cases=("$@")
fi
for c in "${cases[@]}"; do
    if ! declare -F "case_$c" >/dev/null; then
        echo "readme-check: no case '$c' (cases: ${all_cases[*]})" >&2
        exit 2
    fi
done
for c in "${cases[@]}"; do
    current=$c
    before=$failures
    begin=$SECONDS
    export READMECHECK_CASE="$work:$c"
    "case_$c"
    # Whatever the case left running (all of it when it failed half-way) ends before the next.
    end_marked "READMECHECK_CASE=$work:$c"
    if [[ $failures -eq $before ]]; then
        echo "ok   [$c] ($((SECONDS - begin)) s)"
    fi
done
if [[ $failures -ne 0 ]]; then
    echo "readme-check: $failures failures"
    exit 1
fi
echo "readme-check: every marked block does what the README says"

