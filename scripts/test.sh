#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (warnings as errors) and the sanitizer build (ASan + UBSan),
# both against the real Secret Service of a private session bus.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"

# The wall time and the processor time of each phase, printed at the end (also when a phase fails), so that every
# change sees its cost. A phase runs in an `||` list, where `set -e` does not stop a function: the functions below
# chain their steps with `&&`.
fases=()
registro_cpu=$(mktemp)
# Sets `cpu` to the processor seconds of this shell's ended children. `times` must run in this shell itself: in a
# pipeline or a command substitution it would be a new process's, which has no children yet.
cpu_hijos() {
  times >"$registro_cpu"
  cpu_de "$registro_cpu"
}
# The same from what `times` wrote to a file.
cpu_de() {
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); s += p[1] * 60 + p[2] }; printf "%d", s }' "$1")
}
linea_fase() {
  printf '%-36s %4d:%02d %8d\n' "$1" $(($2 / 60)) $(($2 % 60)) "$3"
}
fase() {
  local nombre=$1 inicio=$SECONDS cpu_inicio estado=0
  cpu_hijos
  cpu_inicio=$cpu
  shift
  echo "== $nombre"
  "$@" || estado=$?
  cpu_hijos
  fases+=("$(linea_fase "$nombre" $((SECONDS - inicio)) $((cpu - cpu_inicio)))$([ $estado = 0 ] || echo " failed")")
  return $estado
}
resumen_fases() {
  echo "== wall time (min:s) and processor time (s, user and system) of each phase"
  printf '%s\n' "${fases[@]}"
  cpu_hijos
  linea_fase "total" $SECONDS "$cpu"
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
# Jobs that run beside the phases (below) are stopped with their children when the run ends, also when a build or a
# test fails; each has usually ended by then, and a failed kill must not turn a passing run into a failure.
declare -A fondo_pid fondo_inicio
trap 'for p in "${fondo_pid[@]}"; do kill -- -"$p" 2>/dev/null || true; done; dejar_de_servir; resumen_ccache; resumen_fases' EXIT
# A run stopped by a signal ends through the same trap.
trap 'exit 130' INT
trap 'exit 143' TERM
construir() {
  local dir=$1
  shift
  # Both builds embed the interface the step above built, instead of installing and building it twice more.
  cmake -S . -B "$dir" -G Ninja -DTL_WERROR=ON -DTL_UI_DIST="$raiz/ui/dist" "$@" >/dev/null &&
    cmake --build "$dir" -j "$trabajos"
}

# Runs each command in the background and fails when any of them failed, after all have ended.
a_la_vez() {
  local procesos=() estado=0 orden proceso
  for orden in "$@"; do
    bash -c "$orden" &
    procesos+=($!)
  done
  for proceso in "${procesos[@]}"; do
    wait "$proceso" || estado=1
  done
  return $estado
}
# One clang-format per core, each on a share of the files: xargs fails when any of them finds a file out of format.
formato() {
  git ls-files -z '*.cpp' '*.h' ':!:third_party' |
    xargs -0 -P "$trabajos" -n 64 clang-format --style=file --dry-run --Werror
}
# A job that runs beside the phases at the lowest priority, so that it takes mostly the time they leave idle (the
# suites wait on programs far more than they compute), in a session of its own (a failing run stops it with all its
# children), its output in a log shown when it fails. Its processor time is counted in the phase during which it
# ends; its own line gives it too.
en_fondo() {
  local nombre=$1 orden=$2
  fondo_inicio[$nombre]=$SECONDS
  mkdir -p build-fondo
  # The job may change folders: the file of its processor time is named from the root.
  setsid nice -n 19 bash -c "$orden"'
    estado=$?; times >"$0"; exit $estado' "$raiz/build-fondo/$nombre.cpu" >"build-fondo/$nombre.log" 2>&1 &
  fondo_pid[$nombre]=$!
}
esperar_fondo() {
  local nombre=$1
  if ! wait "${fondo_pid[$nombre]}"; then
    tail -n 80 "build-fondo/$nombre.log"
    return 1
  fi
  cpu_de "build-fondo/$nombre.cpu"
  fases+=("$(linea_fase "$nombre (from its start)" $((SECONDS - fondo_inicio[$nombre])) "$cpu")")
}
# Both builds embed the bundle; the interface's checks and tests need nothing of the core and run beside the suites.
fase "interface build" bash -c "cd ui && npm run --silent build >/dev/null"
fase "C++ format" formato
fase "build" construir build

# Opening a store derives its key with OpenSSL, which allocates and frees a small block on each of the derivation's
# rounds; behind ASan's default 256 MB quarantine each of those lands on fresh pages, some three seconds per opening.
# With 32 MB a freed block still stays out of reuse, and a late use of it reported, until 32 MB more have been freed.
# The tests' own code traps on undefined behaviour (tests/CMakeLists.txt): handle_sigill has ASan report the trap
# with its stack.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=32:handle_sigill=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$raiz/tests/ubsan.supp
# libsecret and GLib keep process-wide caches alive until exit; they are not leaks of ours.
export LSAN_OPTIONS=suppressions=$raiz/tests/lsan.supp
# Most tests wait on other processes (programs, browsers, children) far more than they compute, so twice as many
# run as there are cores (a later -j among the arguments overrides it).
suite() {
  tests/con-llavero.sh ctest --test-dir "$1" --output-on-failure -j $((2 * trabajos)) --timeout 600 "${@:2}"
}
# Each test program of a build serves its tests beside its suite, as forks of one started copy of itself
# (tests/lanzadera): a short test then costs a third less processor time under the sanitizers (of some 90 ms) and
# half without (of 25), which its program's start-up took. A test whose program has no server runs the program.
servidores=()
servir() {
  local programa
  TL_LANZADERA=$(mktemp -d "${TMPDIR:-/tmp}/tl-lanzadera-XXXXXX")
  export TL_LANZADERA
  for programa in "$1"/tests/pruebas*; do
    [ -f "$programa" ] && [ -x "$programa" ] || continue
    "$programa" --tl-servir "$TL_LANZADERA/${programa##*/}" >"$TL_LANZADERA/${programa##*/}.log" 2>&1 &
    servidores+=($!)
  done
}
dejar_de_servir() {
  [ ${#servidores[@]} -gt 0 ] || return 0
  kill "${servidores[@]}" 2>/dev/null || true
  wait "${servidores[@]}" 2>/dev/null || true
  rm -rf "$TL_LANZADERA"
  unset TL_LANZADERA
  servidores=()
}
# A suite with its build's programs serving it. The servers are stopped within the suite's phase: a served test's
# processor time reaches this shell only through its server's end.
suite_servida() {
  local estado=0
  servir "$1"
  suite "$@" || estado=$?
  dejar_de_servir
  return $estado
}
# Beside the normal suite: the sanitizer build and the interface's checks and tests (some seven processor-minutes),
# both at the lowest priority. The screen tests lose nothing by it: their fakes answer within the page's own event
# loop, which runs in order however long it waits for a core. The tests that start a channel child against its
# deadline of a few seconds (label `hijo`) missed it beside the interface's checks even so (the type check and the
# linter load thousands of files at their start): they run first, with only the compiler beside them, and the
# interface's checks end before the sanitizer suite, which starts with its own. The type check and the linter run as
# one process (ui/scripts/comprobar.mjs) beside the format check, each keeping about one core busy.
export raiz trabajos
en_fondo "build-asan" "$(declare -f construir); construir build-asan -DTL_SANITIZE=ON -DTL_BENCH=OFF"
fase "channel child tests in build" suite_servida build -L hijo
export -f a_la_vez
en_fondo "interface checks" 'cd ui && a_la_vez "npm run --silent check" "npm run --silent format:check" &&
  npm test --silent'
# Three times as many tests as cores: the real window's stories, which wait on their programs for minutes, take
# three places from the start, and with twice as many the cores were idle a tenth of the suite.
fase "other tests in build" suite_servida build -LE hijo -j $((3 * trabajos))
fase "interface checks (rest)" esperar_fondo "interface checks"
fase "build-asan (rest)" esperar_fondo "build-asan"
# Nothing runs beside the sanitizer suite, whose longest tests (the driven window's, the channel lanes') mostly wait
# on their programs: with twice as many tests as cores they held every place through the first half of the suite,
# the cores nearly half idle; four times as many keep them busy and end the suite a quarter sooner.
fase "tests in build-asan" suite_servida build-asan -j $((4 * trabajos))
