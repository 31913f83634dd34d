#!/bin/sh
# Include graph of app/: one arrow "from -> to (n)" per pair of folders, from the
# '#include "app/...' lines; a file directly in app/ counts as the folder "state", a module in a
# folder below a subsystem's as "<folder>/<sub>" (fast_index/commands), a test file as
# "<folder>/tests".
cd "${1:-$(dirname "$0")/..}"
grep -rHo '#include "app/[^"]*"' app --include=*.cpp --include=*.h |
  sed -E 's#^app/##; s#:\#include "app/# #; s#"$##' |
  awk '
    function node(p,   n, a, d, i) { n = split(p, a, "/"); if (n == 1) return "state";
      d = a[1]; i = 2; if (n >= 3 && a[2] != "tests") { d = d "/" a[2]; i = 3 }
      if (n > i && a[i] == "tests") return d "/tests"; return d }
    { from = node($1); to = node($2); sub("/tests$", "", to);
      if (from != to && from != to "/tests") count[from " -> " to]++ }
    END { for (k in count) print k " (" count[k] ")" }' | sort
