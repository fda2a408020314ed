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
  timeout 900 dbus-run-session -- bash -c '
    set -euo pipefail
    # A password on stdin creates and unlocks the login collection without a prompt.
    printf "morvalen-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$BIN" --gtest_filter="LibsecretStore.ContractAgainstTheSessionKeyring:LibsecretStore.LockedCollectionGivesAnError:LibsecretStore.SetReplacesTheEntryInAnotherCollection"
  ' 2> >(grep -v "Failed to set fd limit" >&2)

# A session bus of its own that activates nothing: no Secret Service on it.
cat >"$tmp/bare-bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
env -i PATH="$PATH" HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" MORVALEN_BUS_WITHOUT_SECRETS=1 \
  timeout 120 dbus-run-session --config-file="$tmp/bare-bus.conf" -- \
  "$bin" --gtest_filter="LibsecretStore.ABusWithoutTheServiceNamesIt" 2> >(grep -v "Failed to set fd limit" >&2)

# The unlock prompt in the real window: the system prompter under Xvfb, answered
# by typing the password after 30 s.
prompt_bin=build/morvalen
type_tool=build/tests/host/morvalen_type_keys
[[ -x $prompt_bin && -x $type_tool ]] || { echo "keyring: $prompt_bin or $type_tool is not built" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "keyring: WebKitWebDriver is missing" >&2; exit 1; }
rm -rf "$tmp/home" && mkdir -m 700 "$tmp/home"
env -i PATH="$PATH" HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" \
  XDG_CONFIG_HOME="$tmp/home/.config" XDG_RUNTIME_DIR="$tmp/run" \
  MORVALEN_BIN="$(pwd)/$prompt_bin" MORVALEN_TYPE_KEYS="$(pwd)/$type_tool" MORVALEN_KEYRING_PASSWORD=morvalen-test \
  timeout 1200 xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- bash -c '
    set -euo pipefail
    printf "morvalen-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    node --test tests/window/keyring_prompt.test.mjs
  ' 2> >(grep -v "Failed to set fd limit" >&2)
