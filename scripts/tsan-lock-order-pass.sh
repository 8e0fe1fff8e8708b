#!/usr/bin/env bash
# A lock-order pass over a thread-sanitizer build (make test SANITIZE=thread builds build-thread).
# The suite's own runs leave out what libraries built without the sanitizer do
# (ignore_noninstrumented_modules), and with it a lock-order inversion whose closing lock is taken
# inside such a library (the DDS library's, civetweb's) goes unreported. This pass runs the suite
# with that option off and data-race reports off, so that only lock-order inversions are
# reported, and lists them: first the cycles that hold a lock of the project's own code, then
# those made only of a library's own mutexes (that library's matter).
# Usage: scripts/tsan-lock-order-pass.sh [build dir] [ctest arguments...]   (default: build-thread)
# Exits 1 when a cycle holds a lock of the project's code.
set -uo pipefail

build_dir=${1:-build-thread}
shift || true
if [ ! -f "$build_dir/CTestTestfile.cmake" ] || [ ! -f "$build_dir/tsan_environment.cmake" ]; then
  echo "tsan-lock-order-pass: $build_dir is not a thread-sanitizer build (make test SANITIZE=thread)" >&2
  exit 2
fi
build_dir=$(cd "$build_dir" && pwd)
out=$(mktemp -d /tmp/tsan-lock-order.XXXXXX)
# Every data-race report is left out in this pass only: it looks at lock order alone.
printf 'race:*\n' >"$out/races-off.txt"
echo "tsan-lock-order-pass: reports in $out"
(cd "$build_dir" &&
  TSAN_OPTIONS="suppressions=$out/races-off.txt ignore_noninstrumented_modules=0 exitcode=0 log_path=$out/report" \
    ctest -j "$(nproc)" --timeout 900 "$@") >"$out/ctest.log" 2>&1
echo "tsan-lock-order-pass: ctest: $(grep -E '^[0-9]+% tests passed' "$out/ctest.log" | tail -1)"

python3 - "$out" <<'PY'
import os, re, sys, collections
out = sys.argv[1]
frame = re.compile(r'\s+#(\d+) (.*?) (\S+?)(?::(\d+))?(?::\d+)? \((\S+)\+0x[0-9a-f]+\)')
project, library = collections.Counter(), collections.Counter()
for name in sorted(os.listdir(out)):
    if not name.startswith('report'):
        continue
    text = open(os.path.join(out, name), errors='replace').read()
    for rep in re.split(r'(?m)^==================\n', text):
        if 'lock-order-inversion' not in rep:
            continue
        sites, own = [], False
        for sec in re.split(r'\n\s*\n', rep):
            if 'acquired here while holding' not in sec:
                continue
            frames = [m.groups() for m in map(frame.match, sec.splitlines()) if m]
            # The first frame above the lock call: the project's code, or a library's own lock.
            caller = next((f for f in frames if not f[4].startswith('libtsan') and '/c++/' not in f[2]
                           and 'gthr' not in f[2]), None)
            if caller and caller[4].startswith(('libddsc', 'libcivetweb')):
                where = next((f for f in frames if re.match(r'/work/[^/]+/', f[2])), caller)
            else:
                own = True
                where = caller
            if where:
                path = re.sub(r'^/work/[^/]+/', '', where[2])
                sites.append(f"{where[1]} {path}:{where[3]}")
        key = ' | '.join(sorted(set(sites)))
        (project if own else library)[key] += 1
print(f"cycles holding a lock of the project's code: {sum(project.values())} reports, {len(project)} sites")
for key, n in project.most_common():
    print(f"  {n:4d}  {key}")
print(f"cycles of library mutexes only: {sum(library.values())} reports, {len(library)} sites")
for key, n in library.most_common():
    print(f"  {n:4d}  {key}")
sys.exit(1 if project else 0)
PY
