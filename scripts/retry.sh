#!/usr/bin/env bash
# Runs a command that fetches from a package registry, up to three times: a connection that breaks
# off in the middle of an answer (npm's "Invalid response body ... ECONNRESET") is not one the
# tools retry by themselves. The command must be safe to run again (npm ci starts afresh).
set -uo pipefail
for attempt in 1 2 3; do
  "$@" && exit 0
  status=$?
  if [ "$attempt" -lt 3 ]; then
    echo "retry: '$1' failed with status $status; trying again in $((attempt * 10)) s" >&2
    sleep $((attempt * 10))
  fi
done
exit "$status"
