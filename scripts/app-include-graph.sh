#!/bin/sh
# Include graph of app/: one arrow "from -> to (n)" per pair of folders, from the
# '#include "app/...' lines; a file directly in app/ counts as the folder "state", a test file as
# "<folder>/tests".
cd "${1:-$(dirname "$0")/..}"
grep -rHo '#include "app/[^"]*"' app --include=*.cpp --include=*.h |
  sed -E 's#^app/##; s#:\#include "app/# #; s#"$##' |
  awk '
    function node(p,   n, a) { n = split(p, a, "/"); if (n == 1) return "state";
      if (n > 2 && a[2] == "tests") return a[1] "/tests"; return a[1] }
    { from = node($1); to = node($2); sub("/tests$", "", to);
      if (from != to && from != to "/tests") count[from " -> " to]++ }
    END { for (k in count) print k " (" count[k] ")" }' | sort
