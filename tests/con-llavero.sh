#!/usr/bin/env bash
# Runs a command on a private session bus with an unlocked GNOME keyring of its own, so that tests talk to the real
# Secret Service without ever touching the user's keyring. Everything is removed afterwards.
set -euo pipefail
if [ "${TL_DENTRO_DEL_BUS:-}" != 1 ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tl-llavero-XXXXXX")
  trap 'rm -rf "$dir"' EXIT
  set +e
  # dbus-daemon complains when it may not raise its file limit (containers): harmless, so it is filtered out.
  TL_DENTRO_DEL_BUS=1 TL_LLAVERO_DIR="$dir" dbus-run-session -- "$0" "$@" 2> >(grep --line-buffered -v 'Failed to set fd limit' >&2)
  codigo=$?
  set -e
  exit $codigo
fi

# The keyring daemon keeps its files in its own XDG_DATA_HOME; the password only unlocks this throw-away keyring.
# Its control socket goes under a runtime folder of this run's own, so that keyrings of suites running side by side
# never find each other.
mkdir -m 700 "$TL_LLAVERO_DIR/run"
XDG_DATA_HOME="$TL_LLAVERO_DIR/keyring" HOME="$TL_LLAVERO_DIR" XDG_RUNTIME_DIR="$TL_LLAVERO_DIR/run" \
  gnome-keyring-daemon --unlock --components=secrets --daemonize <<< "llavero-de-pruebas" >/dev/null
# Waits until the keyring answers on the bus; the bound only stops a keyring that never comes up.
# Asking the keyring anything before its daemon owns the name would make the bus start a second, locked one through
# activation; so first wait for the name, asking only the bus itself.
listo=0
for _ in $(seq 600); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true &&
     gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/aliases/default \
       --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked >/dev/null 2>&1; then
    listo=1
    break
  fi
  sleep 0.1
done
if [ "$listo" != 1 ]; then
  echo "con-llavero: the keyring did not answer on the session bus" >&2
  exit 1
fi
unset TL_DENTRO_DEL_BUS TL_LLAVERO_DIR
"$@"
