#!/usr/bin/env bash
# Makes docs/popover.png, the picture of the popover for the README: the real
# program, signed in to the project's stand-in services with a short history,
# on the sandbox's virtual display (scripts/sandbox.sh) under openbox. The
# popover is captured with ImageMagick and made small with pngquant and
# optipng. Look at the result before committing it.
#
# The program is built in a folder of its own (only the program), pointed at
# the stand-ins that this run starts; the history is written as the program
# stores it. Takes a few minutes the first time, seconds after.
#
#   scripts/make-screenshot.sh [BUILD_DIR]     (default: build-screenshot)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${CORVAMOTE_SANDBOX:-}" ] || exec scripts/sandbox.sh "$0" "$@"

build=${1:-build-screenshot}
out=docs/popover.png
work=$CORVAMOTE_SANDBOX
email_client=emailclient000000000000001
federated_client=federatedclient00000000001
username=ada
email=ada@example.com

for tool in node openbox xdotool xwininfo xprop gdbus import convert pngquant optipng curl; do
  command -v "$tool" >/dev/null || {
    echo "make-screenshot: needs $tool (scripts/install-deps.sh; pngquant and optipng: apt-get install pngquant optipng)" >&2
    exit 1
  }
done

pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop_all EXIT

# Starts a stand-in (tests/stand-ins) and sets `port` to the port it prints
# on its first line once it listens.
start_stand_in() {
  local name=$1 log="$work/$1.out"
  shift
  node "tests/stand-ins/$name/server.mjs" "$@" >"$log" 2>"$work/$name.err" &
  pids+=("$!")
  for _ in $(seq 100); do
    if [ "$(wc -l <"$log")" -ge 1 ]; then
      port=$(head -n 1 "$log")
      return
    fi
    sleep 0.1
  done
  echo "make-screenshot: the $name stand-in did not start" >&2
  cat "$work/$name.err" >&2
  exit 1
}

secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
start_stand_in cognito --email-client-id "$email_client" --federated-client-id "$federated_client" \
  --token-secret "$secret"
cognito="http://127.0.0.1:$port"
start_stand_in maker-api --token-secret "$secret"
maker="http://127.0.0.1:$port"

echo "make-screenshot: building the program in $build against the stand-ins"
cmake -S . -B "$build" \
  -DCORVAMOTE_API_BASE="$maker" \
  -DCORVAMOTE_COGNITO_ENDPOINT="$cognito" \
  -DCORVAMOTE_COGNITO_EMAIL_CLIENT_ID="$email_client" \
  -DCORVAMOTE_COGNITO_FEDERATED_CLIENT_ID="$federated_client" \
  -DCORVAMOTE_UPDATE_MANIFEST_URL="$maker/desktop-version.json" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log" >&2; exit 1; }
cmake --build "$build" -j "${JOBS:-4}" --target corvamote >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; exit 1; }

# The account: one team, signed in already (the tokens as the pool issues
# them at a sign-in), and three recordings of the past days.
curl -sf -X POST "$maker/__control/accounts" -d @- >/dev/null <<EOF
{"username": "$username",
 "me": {"accountID": "acct-ada", "profile": {"displayName": "Ada Lovelace", "email": "$email"}},
 "teams": {"teams": [{"id": "t1", "name": "Design Team"}]},
 "folders": {"t1": {"folders": [{"id": "f1", "name": "Research"}]}}}
EOF
tokens=$(curl -sf -X POST "$cognito/__control/sessions" -d "{\"username\":\"$username\",\"clientId\":\"$email_client\"}")
data="$XDG_DATA_HOME/Corvamote"
mkdir -p -m 0700 "$data/Recordings"
TOKENS=$tokens EMAIL=$email CLIENT=$email_client DATA=$data node --input-type=module <<'EOF'
import fs from 'node:fs';
const tokens = JSON.parse(process.env.TOKENS);
const data = process.env.DATA;
const now = Date.now();
fs.writeFileSync(`${data}/session.json`, JSON.stringify({
  access_token: tokens.AccessToken, refresh_token: tokens.RefreshToken, id_token: tokens.IdToken,
  expires_at_ms: now + 3600 * 1000, email: process.env.EMAIL, client_id: process.env.CLIENT,
}), { mode: 0o600 });
const day = 24 * 3600 * 1000;
const item = (id, title, ago, seconds, label, kind, state, error) => ({
  id, title, file_path: `${data}/Recordings/${id}.wav`, recorded_at_ms: now - ago, duration_seconds: seconds,
  destination_label: label, target_kind: kind, team_id: kind === 'team' ? 't1' : null, folder_id: null,
  live_notes: [], sync_state: state, sync_error: error,
});
fs.writeFileSync(`${data}/history.json`, JSON.stringify([
  item('rec-3', 'Weekly product sync', 2 * 3600 * 1000, 1930, 'Personal Space', 'personal', 'synced', null),
  item('rec-2', 'Customer call: onboarding', day, 482, 'Design Team', 'team', 'failed', 'Upload was interrupted.'),
  item('rec-1', 'Design review', 2 * day, 2655, 'Design Team', 'team', 'synced', null),
]));
EOF

# A desktop: a window manager.
openbox >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

LANG=C.UTF-8 LANGUAGE=en "$build/src/corvamote" >"$work/corvamote.log" 2>&1 &
program=$!
pids+=("$program")

# The popover is the program's window of 364 pixels' width.
popover=""
for _ in $(seq 200); do
  for id in $(xdotool search --name '^Corvamote$' 2>/dev/null); do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue  # a window may go as it is found
    if grep -q 'Width: 364' <<<"$info" && grep -q 'IsViewable' <<<"$info"; then popover=$id; fi
  done
  [ -n "$popover" ] && break
  sleep 0.1
done
[ -n "$popover" ] || { echo "make-screenshot: the popover did not show" >&2; cat "$work/corvamote.log" >&2; exit 1; }

# Signed in once the account and its teams have been read; then let the page
# draw the account.
signed_in=""
for _ in $(seq 200); do
  if curl -sf "$maker/__control/requests" | grep -q '/team/list'; then signed_in=yes; break; fi
  sleep 0.1
done
[ -n "$signed_in" ] || { echo "make-screenshot: the program did not read the account" >&2; cat "$work/corvamote.log" >&2; exit 1; }
sleep 3

# A window manager's frame can still be unsized when the popover is first
# placed, which puts it at the screen's corner, mostly off the screen. The
# tray icon's click (hide, show) places it again.
read -r screen_width screen_height <<<"$(xwininfo -root | awk '/Width:/ {w=$NF} /Height:/ {h=$NF} END {print w, h}')"
on_screen() {
  xwininfo -id "$popover" | awk -v sw="$screen_width" -v sh="$screen_height" '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
    END {exit !(x >= 0 && y >= 0 && x + w <= sw && y + h <= sh)}'
}
if ! on_screen; then
  echo "make-screenshot: the popover opened off the screen; the tray icon shows it again"
  for _ in 1 2; do
    gdbus call --session -d "org.kde.StatusNotifierItem-$program-1" -o /StatusNotifierItem \
      -m org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
    sleep 1
  done
  on_screen || { echo "make-screenshot: the popover is not on the screen" >&2; exit 1; }
fi

# The capture has no alpha channel: the transparent margin (6 pixels) and
# corners come out black. Keep the page's card (radius 16) and make the rest
# transparent again.
import -window "$popover" "$work/window.png"
convert "$work/window.png" -shave 6x6 +repage "$work/card.png"
read -r width height <<<"$(identify -format '%w %h' "$work/card.png")"
convert "$work/card.png" \
  \( -size "${width}x$height" xc:black -fill white -draw "roundrectangle 0,0 $((width - 1)),$((height - 1)) 16,16" \) \
  -alpha off -compose CopyOpacity -composite "PNG32:$work/popover.png"
mkdir -p "$(dirname "$out")"
pngquant --force --strip --speed 1 --quality 70-95 --output "$out" "$work/popover.png"
optipng -quiet -o5 "$out"
echo "make-screenshot: $out ($(stat -c %s "$out") bytes)"
