#!/usr/bin/env bash
# Rebuilds the seed corpus fuzz/seeds/ from the regression fixtures, the
# inputs kept from earlier fuzzing and the examples.  Each seed is one harness input: init.mdp, data.mdp,
# py-init.mdp and pyvec-init.mdp joined by lines "@@@@" (see ppm_fuzz.cpp).
# Every fixture is used twice: as it stands, and with burn-in 1 and output
# periods 1, so that the trace and prediction writers are reached within the
# few iterations that the harness runs.  The examples are cut to their first
# 30 observations.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/seeds
rm -rf "$out"
mkdir -p "$out"

# join DIR INIT_TEXT DATA_TEXT: writes the harness input to stdout.
join_parts() {
  local dir=$1 init=$2 data=$3
  printf '%s\n@@@@\n%s\n@@@@\n' "$init" "$data"
  [ -f "$dir/py-init.mdp" ] && cat "$dir/py-init.mdp"
  printf '\n@@@@\n'
  [ -f "$dir/pyvec-init.mdp" ] && cat "$dir/pyvec-init.mdp"
  return 0
}

fast_periods() {
  sed -e 's/^\( *ndiscard \).*/\11/' -e 's/^\( *npi \).*/\11/' \
      -e 's/^\( *npredupdate \).*/\11/' -e 's/^\( *nreinit \).*/\14/'
}

for dir in tests/fixtures/regression/*/; do
  name=$(basename "$dir")
  join_parts "$dir" "$(cat "$dir/init.mdp")" "$(cat "$dir/data.mdp")" > "$out/$name"
  join_parts "$dir" "$(fast_periods < "$dir/init.mdp")" "$(cat "$dir/data.mdp")" > "$out/$name-fast"
done

# The inputs that once found faults, as they stand.
for dir in tests/fixtures/fuzz-regressions/*/; do
  join_parts "$dir" "$(cat "$dir/init.mdp")" "$(cat "$dir/data.mdp")" > "$out/regression-$(basename "$dir")"
done

for dir in examples/*/; do
  name=$(basename "$dir")
  init=$(sed -e 's/^\( *n \).*/\130/' "$dir/init.mdp" | fast_periods)
  if grep -q '^ *censoring 1' "$dir/init.mdp"; then
    data=$(head -n 30 "$dir/data.mdp")
  else
    data=$(head -n 31 "$dir/data.mdp")
  fi
  join_parts "$dir" "$init" "$data" > "$out/example-$name"
done
ls "$out" | wc -l
