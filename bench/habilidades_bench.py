#!/usr/bin/python3
"""The skill-mark splitter on 1 MiB replies packed with unclosed marks (bench/habilidades_bench.cpp) against
`pcre2grep -c` running the mark's pattern, in UTF mode with Unicode classes, once over the same text. Prints both
times (best of the runs) and the ratio ours/pcre2grep for each shape of reply:

    bench/habilidades_bench.py build/bench/habilidades_bench [runs]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

programa = sys.argv[1]
vueltas = int(sys.argv[2]) if len(sys.argv) > 2 else 5
dir_ = tempfile.mkdtemp(prefix="tl-bench-habilidades-")
FORMAS = ["objeto y ]", "cadena hasta la próxima", "abierto al fin de línea"]


def pcre2grep_ms(entrada):
    """Best wall time in ms of one `pcre2grep -c` pass."""
    mejor = None
    for _ in range(vueltas):
        inicio = time.monotonic()
        r = subprocess.run(["pcre2grep", "-u", "-c", "-f", os.path.join(dir_, "marca.pcre"), entrada],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
        ms = (time.monotonic() - inicio) * 1000
        if r.returncode not in (0, 1):
            sys.exit("pcre2grep salió con %d: %s" % (r.returncode, r.stderr.decode(errors="replace").strip()[:200]))
        mejor = ms if mejor is None else min(mejor, ms)
    return mejor


try:
    subprocess.run([programa, "--escribir", dir_], check=True)
    salida = subprocess.run([programa, "--benchmark_format=json", "--benchmark_min_time=0.5"], check=True,
                            capture_output=True, text=True).stdout
    nuestros = json.loads(salida)["benchmarks"]
    for forma, nombre in enumerate(FORMAS):
        entrada = os.path.join(dir_, "respuesta%d.txt" % forma)
        grep = pcre2grep_ms(entrada)
        separar = nuestros[forma]["real_time"]
        print("%-26s %d bytes: separar %8.1f ms  pcre2grep -c %8.1f ms  razón %5.2f" %
              (nombre, os.path.getsize(entrada), separar, grep, separar / grep))
finally:
    shutil.rmtree(dir_, ignore_errors=True)
