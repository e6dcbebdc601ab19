#!/bin/sh
# A user that cannot read the state directory notes it as there, not as
# absent, and still sees a file added to it.
#   host_state_test.sh CMAKE HOST_STATE_SCRIPT
set -eu
[ "$(id -u)" = 0 ] || { echo "skipped: needs root, to take the note as another user"; exit 77; }
cmake=$1 script=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 0755 "$scratch"
mkdir -m 0700 "$scratch/state" && echo x > "$scratch/state/records"
mkdir "$scratch/notes" && chown nobody "$scratch/notes"
# A copy, since the checkout may lie where nobody cannot read.
cp "$script" "$scratch/host_state.cmake" && chmod 0644 "$scratch/host_state.cmake"
note() {
  setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups "$cmake" -DMODE="$1" \
    -DDIR="$scratch/state" -DNOTE="$scratch/notes/note" -P "$scratch/host_state.cmake"
}
fail() { echo "host_state_test: $*" >&2; exit 1; }

note record
! grep -q '^absent$' "$scratch/notes/note" || fail "a directory it cannot read is noted absent"
note check || fail "an unchanged directory is taken as changed"
echo y > "$scratch/state/other"
! note check 2>/dev/null || fail "a file added to a directory it cannot read goes unseen"
echo "a directory nobody cannot read is noted, and a change in it seen"
