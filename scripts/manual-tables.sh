#!/usr/bin/env bash
# manual-tables.sh [--check] [BUILD]
#
# Brings the generated tables of the manual pages (docs/manual/<plugin>.md) up to date
# with the built plug-ins in BUILD (default build/release) and the preset lists
# (presets/<plugin>.txt):
#
#   <!-- controls: begin ... -->  `zem-host info <Plugin> --markdown`
#   <!-- controls: end -->
#   <!-- presets: begin ... -->   one row per preset: its name, file and settings
#   <!-- presets: end -->
#
# Every column but the last is rewritten; the last (the prose: what a control does to
# the sound, what a preset is for) is kept, matched by the row's first cell.
# With --check nothing is written: the script fails, showing the difference, when a page
# is not what it would write, when a row has no prose yet, or when a page shows no picture
# (an image in docs/ that exists).
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
build=build/release
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    -*) echo "manual-tables: unknown option $arg" >&2; exit 2 ;;
    *) build=$arg ;;
  esac
done
tool=$build/bin/zem-host
[ -x "$tool" ] || { echo "manual-tables: $tool is missing; build first (cmake --build --preset release)" >&2; exit 1; }
export ZEM_VST_PATH=$build/vst  # plug-in names resolve to this build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The preset list as a table: | Preset | Settings | What it is for |
preset_table() {
  awk '
    function flush() {
      if (name == "") return
      file = tolower(name); gsub(/[^a-z0-9]+/, "-", file); gsub(/^-+|-+$/, "", file)
      printf "| %s | `%s.fxp` | %s | |\n", name, file, settings
    }
    BEGIN { print "| Preset | File | Settings | What it is for |"; print "|---|---|---|---|" }
    /^[ \t]*(#|$)/ { next }
    /^\[.*\]$/ { flush(); name = substr($0, 2, length($0) - 2); settings = ""; next }
    {
      eq = index($0, "=")
      setting = substr($0, 1, eq - 1) " " substr($0, eq + 1)
      gsub(/[<>|*_`\\]/, "\\\\&", setting)
      settings = settings == "" ? setting : settings "; " setting
    }
    END { flush() }' "$1"
}

failed=0
for page in docs/manual/*.md; do
  base=$(basename "$page" .md)
  plugin="$(tr '[:lower:]' '[:upper:]' <<< "${base:0:1}")${base:1}"
  "$tool" info "$plugin" --markdown > "$work/controls.md"
  if [ -f "presets/$base.txt" ]; then
    preset_table "presets/$base.txt" > "$work/presets.md"
  else
    : > "$work/presets.md"
  fi
  awk -v controls="$work/controls.md" -v presets="$work/presets.md" -v page="$page" -v missing="$work/missing" '
    function cells(line, out,   n, i) {
      gsub(/\\\|/, "\001", line)
      n = split(line, out, "|")
      for (i = 1; i <= n; ++i) { gsub(/\001/, "\\|", out[i]); gsub(/^[ \t]+|[ \t]+$/, "", out[i]) }
      return n
    }
    function is_row(line) { return line ~ /^\|/ && line !~ /^\|[-| ]+\|$/ }
    # The generated table with the kept prose in its last column.
    function emit(file, block,   line, c, n, i, row, header) {
      header = 1
      while ((getline line < file) > 0) {
        if (!is_row(line) || header) { print line; if (is_row(line)) header = 0; continue }
        n = cells(line, c)
        row = "|"
        for (i = 2; i < n - 1; ++i) row = row " " c[i] " |"
        prose = (block SUBSEP c[2]) in kept ? kept[block, c[2]] : ""
        if (prose == "") print page ": " block ": no prose for " c[2] >> missing
        print row " " prose " |"
      }
      close(file)
    }
    match($0, /^<!-- (controls|presets): begin/) {
      block = substr($0, 6); sub(/:.*/, "", block)
      print; inside = 1; seen[block] = 1; next
    }
    inside && $0 ~ ("^<!-- " block ": end -->$") {
      emit(block == "controls" ? controls : presets, block)
      print; inside = 0; next
    }
    inside { if (is_row($0)) { n = cells($0, c); if (c[2] != "Control" && c[2] != "Preset") kept[block, c[2]] = c[n - 1] } next }
    { print }
    END {
      if (inside) print page ": the " block " table has no end marker" >> missing
      if (!seen["controls"]) print page ": no controls table (<!-- controls: begin -->)" >> missing
      if (!seen["presets"]) print page ": no presets table (<!-- presets: begin -->)" >> missing
    }' "$page" > "$work/page.md"

  pictures=$(grep -o '](\.\./[^)]*\.png)' "$page" | sed 's/^](\.\.\///; s/)$//' || true)
  [ -n "$pictures" ] || echo "$page: shows no picture (![...](../<name>.png))" >> "$work/missing"
  for picture in $pictures; do
    [ -f "docs/$picture" ] || echo "$page: the picture docs/$picture does not exist (scripts/demo-run.sh --docs draws it)" >> "$work/missing"
  done

  if [ "$check" = 1 ]; then
    if ! diff -u "$page" "$work/page.md" > "$work/diff"; then
      echo "manual-tables: $page does not match the built $plugin or presets/$base.txt:" >&2
      cat "$work/diff" >&2
      failed=1
    fi
  elif ! cmp -s "$page" "$work/page.md"; then
    cp "$work/page.md" "$page"
    echo "manual-tables: rewrote the tables of $page"
  fi
done

if [ -s "$work/missing" ]; then
  cat "$work/missing" >&2
  failed=1
fi
if [ "$failed" = 1 ]; then
  if [ "$check" = 1 ]; then
    echo "manual-tables: run 'scripts/manual-tables.sh $build' to rewrite the tables, then write the prose the rows lack" >&2
  fi
  exit 1
fi
