#!/usr/bin/env bash
# Writes the fenced C code of a Markdown page as C files, for compilers to
# check what a reader copies: doc-snippets.sh PAGE.md DIR makes DIR/1.c,
# DIR/2.c, ... and prints their names. A block whose first line is an
# #include starts a new file; any other block goes on the file before it, so
# a guide may show one program a piece at a time.
set -euo pipefail
page=$1 dir=$2
mkdir -p "$dir"
awk -v dir="$dir" '
  /^```c[[:space:]]*$/ { inside = 1; first = 1; next }
  inside && /^```/     { inside = 0; next }
  inside {
    if (first && /^#include/) { n++; file = dir "/" n ".c"; print file }
    first = 0
    if (n == 0) { print FILENAME ": a C block before any #include" > "/dev/stderr"; exit 1 }
    print > file
  }
' "$page"
