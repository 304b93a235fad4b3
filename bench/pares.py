"""What the Python benches share: a peer command timed the way its output is really used, and our Google Benchmark
programs run for one figure per repetition, so that every repetition can be printed beside its peer's."""
import json
import os
import subprocess
import tempfile
import time


def correr_peer(argv, entrada, entorno, techo_s=300):
    """Wall time in ms of one run of the peer, its standard output written to a real file (GNU grep, for one,
    stops at its first match when its output is /dev/null), and a failure text or ''. None for a run cut at the
    ceiling."""
    with open(entrada, "rb") as f, tempfile.TemporaryFile() as sumidero:
        inicio = time.monotonic()
        try:
            r = subprocess.run(argv, stdin=f, stdout=sumidero, stderr=subprocess.PIPE, env=entorno, timeout=techo_s)
        except subprocess.TimeoutExpired:
            return None, "más de %d s" % techo_s
        ms = (time.monotonic() - inicio) * 1000
    if r.returncode not in (0, 1):
        return ms, "salió con %d: %s" % (r.returncode, r.stderr.decode(errors="replace").strip()[:120])
    return ms, ""


def repeticiones(programa, vueltas, *extra):
    """Each benchmark's real times in ms, one per repetition, by benchmark name (without aggregates)."""
    salida = subprocess.run([programa, "--benchmark_format=json", "--benchmark_min_time=0.5",
                             "--benchmark_repetitions=%d" % vueltas, "--benchmark_report_aggregates_only=false",
                             "--benchmark_display_aggregates_only=false", *extra],
                            check=True, capture_output=True, text=True).stdout
    por_nombre = {}
    for b in json.loads(salida)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        por_nombre.setdefault(b["run_name"], []).append(b)
    return por_nombre

