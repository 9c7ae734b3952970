#!/usr/bin/env bash
# Checks that every include under src/ points down the layers:
#   app -> upload -> accounts
#   app, upload -> library -> recording
#   all of them -> platform (the interfaces, src/platform/*.h) -> core
# A backend (src/platform/<backend>/, the fakes too) includes only its own
# folder, the platform interfaces and core. src/main.cpp puts the program
# together and may include anything; so may tests/, bench/ and fuzz/, which
# are not checked. Prints each include that points up or sideways and fails.
#
# Usage: scripts/check-includes.sh [source folder, default src]
set -euo pipefail
label=${1:-src}
src=${1:-"$(dirname "$0")/../src"}

# The folders each folder may include besides itself.
declare -A allowed=(
  [core]=""
  [platform]="core"
  [backend]="platform core"
  [recording]="platform core"
  [library]="recording platform core"
  [accounts]="platform core"
  [upload]="accounts library recording platform core"
  [app]="upload accounts library recording platform core"
)

# The layer of a path relative to src/: "platform/x.h" is the interfaces,
# "platform/<backend>/..." that backend's folder.
layer_of() {
  case $1 in
    platform/*/*) local rest=${1#platform/}; echo "platform/${rest%%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

failures=0
while IFS= read -r -d '' file; do
  relative=${file#"$src"/}
  [ "$relative" = main.cpp ] && continue
  from=$(layer_of "$relative")
  case $from in
    platform/*) rule=backend ;;
    *) rule=$from ;;
  esac
  if [ -z "$from" ] || [ -z "${allowed[$rule]+set}" ]; then
    echo "$label/$relative: in no known folder; add its folder to scripts/check-includes.sh" >&2
    failures=$((failures + 1))
    continue
  fi
  while IFS=: read -r line included; do
    to=$(layer_of "$included")
    # A bare name is a file of the same folder.
    [ -z "$to" ] || [ "$to" = "$from" ] && continue
    [[ " ${allowed[$rule]} " == *" $to "* ]] && continue
    echo "$label/$relative:$line: includes \"$included\" ($to); $from may include only: ${allowed[$rule]:-nothing else}" >&2
    failures=$((failures + 1))
  done < <(awk -F'"' '/^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ { print FNR ":" $2 }' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) -print0)

if [ "$failures" -gt 0 ]; then
  echo "check-includes: $failures include(s) point up or sideways" >&2
  exit 1
fi
echo "check-includes: every include points down"
