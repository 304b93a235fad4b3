#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (warnings as errors) and the sanitizer build (ASan + UBSan),
# both against the real Secret Service of a private session bus.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"

# The wall time of each phase, printed at the end (also when a phase fails), so that every change sees its cost.
fases=()
fase() {
  local nombre=$1 inicio=$SECONDS
  shift
  echo "== $nombre"
  "$@"
  fases+=("$(printf '%-28s %4d:%02d' "$nombre" $(((SECONDS - inicio) / 60)) $(((SECONDS - inicio) % 60)))")
}
resumen_fases() {
  echo "== wall time of each phase"
  printf '%s\n' "${fases[@]}"
  printf '%-28s %4d:%02d\n' "total" $((SECONDS / 60)) $((SECONDS % 60))
}

fase "set-up" scripts/setup.sh

trabajos=$(nproc)
# CMake compiles through ccache with paths taken relative to the clone (cmake/compilacion.cmake), so that a clone in
# another folder reuses the cache; this run's hits and misses are printed at the end.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
ccache_antes=$(ccache --print-stats)
resumen_ccache() {
  echo "== compiler cache"
  awk -F'\t' 'FNR == NR { antes[$1] = $2; next } { ahora[$1] = $2 }
    END {
      printf "this run: %d hits, %d misses\n",
        ahora["direct_cache_hit"] + ahora["preprocessed_cache_hit"] - antes["direct_cache_hit"] - antes["preprocessed_cache_hit"],
        ahora["cache_miss"] - antes["cache_miss"]
    }' <(printf '%s\n' "$ccache_antes") <(ccache --print-stats)
  ccache -s
}
# Also when a build or a test fails.
trap 'resumen_ccache; resumen_fases' EXIT
construir() {
  local dir=$1
  shift
  # Both builds embed the interface the step above built, instead of installing and building it twice more.
  cmake -S . -B "$dir" -G Ninja -DTL_WERROR=ON -DTL_UI_DIST="$raiz/ui/dist" "$@" >/dev/null
  cmake --build "$dir" -j "$trabajos"
}

interfaz() {
  (cd ui && npm run --silent typecheck && npm run --silent lint && npm run --silent format:check && npm test --silent &&
    npm run --silent build >/dev/null)
}
formato() {
  git ls-files -z '*.cpp' '*.h' ':!:third_party' | xargs -0 clang-format --style=file --dry-run --Werror
}
fase "interface" interfaz
fase "C++ format" formato
fase "build" construir build
fase "build-asan" construir build-asan -DTL_SANITIZE=ON -DTL_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$raiz/tests/ubsan.supp
# libsecret and GLib keep process-wide caches alive until exit; they are not leaks of ours.
export LSAN_OPTIONS=suppressions=$raiz/tests/lsan.supp
# Most tests wait on other processes (programs, browsers, children) far more than they compute, so twice as many
# run as there are cores.
for dir in build build-asan; do
  fase "tests in $dir" tests/con-llavero.sh ctest --test-dir "$dir" --output-on-failure -j $((2 * trabajos)) --timeout 600
done
