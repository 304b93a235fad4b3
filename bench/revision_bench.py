#!/usr/bin/python3
"""The final review of a reply against one pass of its amount and link patterns over the material: the review of a
30-sentence, 2,000-character reply against 420,000 characters of material (bench/revision_bench.cpp), and
`grep -P -o` running the amount pattern and then the link pattern once over the same material. Prints both times
(best of the runs), the review that reads the material again for every piece, and the ratio ours/grep:

    bench/revision_bench.py build/bench/revision_bench [runs]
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
dir_ = tempfile.mkdtemp(prefix="tl-bench-revision-")
entorno = dict(os.environ, LC_ALL="C.UTF-8")


def grep_ms(patron, entrada):
    """Best wall time in ms of one `grep -P -o` pass, output discarded."""
    mejor = None
    for _ in range(vueltas):
        with open(entrada, "rb") as f:
            inicio = time.monotonic()
            r = subprocess.run(["grep", "-P", "-o", "-f", patron], stdin=f, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env=entorno, timeout=300)
            ms = (time.monotonic() - inicio) * 1000
        if r.returncode not in (0, 1):
            sys.exit("grep -P salió con %d: %s" % (r.returncode, r.stderr.decode(errors="replace").strip()[:200]))
        mejor = ms if mejor is None else min(mejor, ms)
    return mejor


try:
    subprocess.run([programa, "--escribir", dir_], check=True)
    salida = subprocess.run([programa, "--benchmark_format=json", "--benchmark_min_time=0.5"], check=True,
                            capture_output=True, text=True).stdout
    nuestros = {b["name"]: b for b in json.loads(salida)["benchmarks"]}
    fuente = os.path.join(dir_, "fuente.txt")
    importe = grep_ms(os.path.join(dir_, "importe.pcre"), fuente)
    enlace = grep_ms(os.path.join(dir_, "enlace.pcre"), fuente)
    grep = importe + enlace
    revision = nuestros["Revision/real_time"]
    cada_vez = nuestros["RevisionLeyendoCadaVez/real_time"]["real_time"]
    print("material: %d bytes; respuesta: %d oraciones, %d caracteres" %
          (os.path.getsize(fuente), revision["oraciones"], revision["caracteres"]))
    print("  grep -P importes %8.1f ms + enlaces %8.1f ms = %8.1f ms" % (importe, enlace, grep))
    print("  revisión          %8.1f ms  razón revisión/grep %5.2f" % (revision["real_time"], revision["real_time"] / grep))
    print("  leyendo cada vez  %8.1f ms  razón %5.2f" % (cada_vez, cada_vez / grep))
finally:
    shutil.rmtree(dir_, ignore_errors=True)
