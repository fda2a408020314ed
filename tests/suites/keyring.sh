#!/usr/bin/env bash
# The secret store against a real gnome-keyring daemon in a private D-Bus session,
# with its own home, data and runtime folders.
set -euo pipefail
cd "$(dirname "$0")/../.."

bin=build/tests/morvalen_tests
[[ -x $bin ]] || { echo "keyring: $bin is not built" >&2; exit 1; }
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "keyring: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 700 "$tmp/run" "$tmp/home"

env -i PATH="$PATH" HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" \
  XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run" \
  MORVALEN_KEYRING_REQUIRED=1 BIN="$(pwd)/$bin" \
  timeout 120 dbus-run-session -- bash -c '
    set -euo pipefail
    # A password on stdin creates and unlocks the login collection without a prompt.
    printf "morvalen-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$BIN" --gtest_filter="LibsecretStore.ContractAgainstTheSessionKeyring:LibsecretStore.LockedCollectionGivesAnError:LibsecretStore.SetReplacesTheEntryInAnotherCollection"
  ' 2> >(grep -v "Failed to set fd limit" >&2)
