#!/usr/bin/env bash
# A short fuzzing run of the input files (about a minute): installs AFL++
# when it is missing, builds the harness fuzz/ppm_fuzz with the sanitizers,
# and runs it seeded with fuzz/seeds.  Fails on any crash (a sanitizer
# report, a signal, or a failure without a message, see fuzz/ppm_fuzz.cpp),
# and on any input that AFL++ timed out on and that still does not finish
# within a generous limit when run again.
#
# The mutations follow a fixed seed (-s 1), so that a CI run repeats the
# same campaign as far as its time allows instead of a new one each time.
#
# Usage: scripts/fuzz-smoke.sh [SECONDS [BUILD_DIR]]   (defaults 60, build-afl)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-afl}

scripts/install-deps.sh --with-extras afl++ clang
CXX=afl-clang-fast++ cmake -S . -B "$build" -DPPMCOV_FUZZ=ON -DPPMCOV_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Release > /dev/null
AFL_QUIET=1 cmake --build "$build" -j "$(nproc)" --target ppm_fuzz

out=$(mktemp -d)
scratch=$(mktemp -d -p "$( [ -w /dev/shm ] && echo /dev/shm || echo /tmp )")
trap 'rm -rf "$out" "$scratch"' EXIT

export ASAN_OPTIONS=abort_on_error=1:symbolize=0:allocator_may_return_null=1:detect_leaks=1:hard_rss_limit_mb=2048:max_allocation_size_mb=1024
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0:print_stacktrace=1
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1
export PPM_FUZZ_TMP=$scratch

timeout $((seconds + 180)) afl-fuzz -s 1 -i fuzz/seeds -o "$out" -x fuzz/ppm.dict -t 3000 -m none \
  -G 65536 -V "$seconds" -- "$build/ppm_fuzz" @@ > "$out/afl.log" 2>&1 || {
  tail -n 30 "$out/afl.log" >&2
  echo "afl-fuzz did not run to its end" >&2
  exit 1
}

stats=$out/default/fuzzer_stats
echo "fuzz smoke: $(grep -E '^execs_done' "$stats" | tr -s ' ') in ${seconds}s," \
  "$(grep -E '^corpus_count' "$stats" | tr -s ' ')"

status=0
for crash in "$out"/default/crashes/id*; do
  [ -e "$crash" ] || continue
  status=1
  echo "crash: $crash" >&2
  cat -v "$crash" | head -c 2000 >&2
  echo >&2
  ASAN_OPTIONS=${ASAN_OPTIONS/symbolize=0/symbolize=1} PPM_FUZZ_VERBOSE=1 \
    "$build/ppm_fuzz" "$crash" 2>&1 | tail -n 40 >&2 || true
done
for hang in "$out"/default/hangs/id*; do
  [ -e "$hang" ] || continue
  if ! timeout 30 "$build/ppm_fuzz" "$hang" > /dev/null 2>&1; then
    status=1
    echo "hang: $hang does not finish within 30 s" >&2
    cat -v "$hang" | head -c 2000 >&2
  fi
done
exit "$status"
