#!/usr/bin/env bash
# Installs everything that building, running and testing need on Debian 12.
# Idempotent: when everything is already there it only checks, quietly, and returns.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)

paquetes=(
  # build
  g++ cmake ninja-build pkg-config ccache mold clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries of the core
  libssl-dev nlohmann-json3-dev libsecret-1-dev libglib2.0-dev
  libpcre2-dev libicu-dev libhowardhinnant-date-dev tzdata
  zlib1g-dev libzip-dev libqrencode-dev libidn2-dev
  # the reply review tells a site from two sentences joined by a full stop by the public suffix list
  libpsl-dev publicsuffix
  # plain-store fixtures and the read benchmark's peer; the text folds' peer (uconv)
  sqlite3 icu-devtools
  # the skill-mark splitter's benchmark peer
  pcre2-utils
  # the web chat icon benchmark's peer (convert -resize)
  imagemagick
  # the desktop shell: window, web view, tray, notifications
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  # its end-to-end tests: a virtual display, the WebKit driver, window tools
  xvfb xauth webkit2gtk-driver xdotool python3 python3-gi gir1.2-gtk-3.0
  # the window plays voice notes (Ogg/Opus) through GStreamer; its test makes one with gst-launch
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  # the window plays TikTok drafts' H.264 videos (libav's decoder); their tests make one with x264enc
  gstreamer1.0-libav gstreamer1.0-plugins-ugly
  # the interface's browser tests: Debian's Chromium, driven by Playwright (playwright-core, pinned in ui/), through
  # its headless shell
  chromium chromium-driver chromium-headless-shell
  # running and testing: the real Secret Service on a private session bus
  dbus gnome-keyring libsecret-tools
  # the login item's entry is checked with desktop-file-validate; links open through xdg-open
  desktop-file-utils xdg-utils
  # the engines' fence on Linux
  bubblewrap
  # node for the sidecars, the interface build and the cross-language tests
  nodejs
  # reading back the channel's linking QR codes in tests
  zbar-tools
  # the e-mail client's tests: a real SMTP server, certificates made at test time, and the benchmark's peer
  python3-aiosmtpd openssl swaks libnet-ssleay-perl
  # the document reader's benchmark peer
  docx2txt
  # the store's citable-data benchmark peer
  jq
  # the embeddings sidecar's test builds a tiny ONNX model and its expected vectors
  python3-onnx python3-numpy
  # the PDF reader's tests make their PDFs with real producers, compare with pdftotext and measure peak memory
  poppler-utils qpdf ghostscript img2pdf python3-cairo groff time
  # the scan reader's sidecar runs Debian's tesseract; its tests serve the Spanish and English data as downloads
  tesseract-ocr tesseract-ocr-spa tesseract-ocr-eng
  # the reports loop's test runs the program with its clock moved across a daylight-saving change
  faketime
)

faltan=()
for p in "${paquetes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done
if ! command -v npm >/dev/null 2>&1; then
  faltan+=(npm)
fi
if ((${#faltan[@]})); then
  echo "setup: installing ${faltan[*]}"
  sudo_=""
  [ "$(id -u)" -eq 0 ] || sudo_="sudo"
  $sudo_ env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo_ env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${faltan[@]}" >/dev/null
fi

# npm projects pinned by their lock files; reinstalled only when the lock file changes.
npm_ci() {
  local dir=$1 sello="$1/node_modules/.tl-lock.sha256" suma
  shift
  suma=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ -f "$sello" ] && [ "$(cat "$sello")" = "$suma" ]; then
    return 0
  fi
  echo "setup: npm ci in ${dir#"$raiz"/}"
  # The lock file pins every package to its version and digest, so a package already in npm's cache is taken from
  # there without asking the registry again (a third of the interface's install on two cores).
  (cd "$dir" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error "$@" >/dev/null)
  echo "$suma" > "$sello"
}
# The three installs share nothing but npm's cache, which takes concurrent writers: side by side they take about the
# longest one's time (8 s instead of 12 on two cores).
npm_ci "$raiz/third_party/sqlcipher" &
instalaciones=($!)
npm_ci "$raiz/ui" &
instalaciones+=($!)
# The sidecars' runtime libraries and the pinned Node.js that runs them. None of their install scripts runs: ONNX
# Runtime's would fetch GPU libraries from outside the package registry (its CPU library ships inside the package),
# and the WhatsApp library's only checks the version of the Node.js that runs npm, which on Debian 12 is older than
# the bundle's own.
npm_ci "$raiz/Resources/sidecar" --ignore-scripts &
instalaciones+=($!)
estado=0
for instalacion in "${instalaciones[@]}"; do
  wait "$instalacion" || estado=1
done
exit $estado
