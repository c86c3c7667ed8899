#!/usr/bin/env bash
# Installs what the program needs, builds it (not the tests and benchmarks: scripts/test.sh installs
# and builds those) and starts it with the options given. What it is doing goes to standard error in
# short lines.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
app="${BUILD_DIR:-build}/Vantrel"
echo "run: building the program, its modules, plug-ins and data into $app/" >&2
# The build's step lines become a line per tenth done; anything else it says (warnings, errors) passes.
bash scripts/build.sh app 2>&1 | {
  shown=0
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]]; then
      tenth=$((BASH_REMATCH[1] * 10 / BASH_REMATCH[2]))
      if [ "$tenth" -gt "$shown" ]; then
        shown=$tenth
        echo "run: built $((tenth * 10))% (${BASH_REMATCH[1]} of ${BASH_REMATCH[2]} steps)"
      fi
    elif [ "$line" != "ninja: no work to do." ]; then
      printf '%s\n' "$line"
    fi
  done
} >&2
echo "run: starting $app/vantrel" >&2
exec "$app/vantrel" "$@"
