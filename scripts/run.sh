#!/usr/bin/env bash
# Sets up, builds and runs Tirsa Dulvo.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"
scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target tirsa-dulvo

programa=(build/app/tirsa-dulvo "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Sin pantalla: la ventana se abre en una pantalla virtual (Xvfb); Ctrl+C para salir."
  programa=(xvfb-run -a "${programa[@]}")
fi

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # No desktop session: run in a private session with a throw-away keyring and data folder, so that a key made
  # here can never stand in for the user's own.
  demo=$(mktemp -d "${TMPDIR:-/tmp}/tirsa-dulvo-XXXXXX")
  echo "Sin sesión de escritorio: se usa un llavero y una carpeta de datos de prueba en $demo"
  exec env HOME="$demo" XDG_DATA_HOME="$demo/datos" tests/con-llavero.sh "${programa[@]}"
fi
exec "${programa[@]}"
