# Shared by the tests of scripts/run-app.sh. Sourced, not run.

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
# eventually SECONDS COMMAND...: true once the command succeeds within the time.
eventually() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
# has_line FILE PATTERN: a line of the file (carriage returns aside) matches.
has_line() { tr -d '\r' <"$1" | grep -qE "$2"; }
# The popover: the shown window titled Corvamote that is 364 pixels wide (a
# tooltip of its page carries the title too).
popover() {
  local window
  for window in $(xdotool search --onlyvisible --name '^Corvamote$' 2>/dev/null); do
    xdotool getwindowgeometry "$window" 2>/dev/null | grep -q 'Geometry: 364x' && { echo "$window"; return 0; }
  done
  return 1
}
popover_shown() { popover >/dev/null; }
# The recording strip (HUD) shows while a recording runs.
strip_shown() { xdotool search --onlyvisible --name '^Corvamote Live Notes$' >/dev/null 2>&1; }
# The sign-in page is there once its Continue button is painted (blue).
page_painted() {
  local pixel
  pixel=$(import -window "$(popover)" -crop 1x1+181+339 -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*srgb(\([0-9]*\),[0-9]*,\([0-9]*\)).*/\1 \2/p')
  [ -n "$pixel" ] && [ "${pixel% *}" -lt 150 ] && [ "${pixel#* }" -gt 150 ]
}
