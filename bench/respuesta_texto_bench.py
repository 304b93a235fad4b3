#!/usr/bin/python3
"""The reply text readers against their peers on the same inputs: the phone, e-mail and amount searches over a
1 MiB hostile text against `grep -P -o` with the same patterns, and the folds over a 10 MiB Spanish text against
`uconv -x 'Any-Lower; Latin-ASCII'`. Prints each time (best of the runs) and the peer/ours ratio:

    bench/respuesta_texto_bench.py build/bench/respuesta_texto_bench [runs]

A peer that stops with an error (grep's backtracking limit) or runs past its ceiling is reported as such.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

programa = sys.argv[1]
vueltas = int(sys.argv[2]) if len(sys.argv) > 2 else 3
TECHO_S = 300
dir_ = tempfile.mkdtemp(prefix="tl-bench-texto-")
entorno = dict(os.environ, LC_ALL="C.UTF-8")


def medir(argv, entrada):
    """Best wall time in ms of the command over `vueltas` runs, output discarded; or a failure text."""
    mejor = None
    for _ in range(vueltas):
        with open(entrada, "rb") as f:
            inicio = time.monotonic()
            try:
                r = subprocess.run(argv, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=entorno,
                                   timeout=TECHO_S)
            except subprocess.TimeoutExpired:
                return None, "más de %d s" % TECHO_S
            ms = (time.monotonic() - inicio) * 1000
        if r.returncode not in (0, 1):
            return ms, "salió con %d: %s" % (r.returncode, r.stderr.decode(errors="replace").strip()[:120])
        mejor = ms if mejor is None else min(mejor, ms)
        if ms > 10000:  # one run of a slow peer says enough
            break
    return mejor, ""


try:
    subprocess.run([programa, "--escribir", dir_], check=True)
    salida = subprocess.run([programa, "--benchmark_format=json", "--benchmark_min_time=0.5"], check=True,
                            capture_output=True, text=True).stdout
    nuestros = {b["name"]: b for b in json.loads(salida)["benchmarks"]}
    adversario = os.path.join(dir_, "adversario.txt")
    texto = os.path.join(dir_, "texto.txt")

    print("búsquedas sobre 1 MiB hostil (y su crecimiento desde 256 KiB):")
    for nombre, patron in (("Telefonos", "telefono"), ("TelefonosPatron", "telefono"), ("Correos", "correo"),
                           ("Importes", "importe")):
        chico = nuestros[nombre + "/262144/real_time"]
        grande = nuestros[nombre + "/1048576/real_time"]
        propio = grande["real_time"]
        ms, falla = medir(["grep", "-P", "-o", "-f", os.path.join(dir_, patron + ".pcre")], adversario)
        linea = "  %-15s nuestro %8.1f ms (x%.1f al cuadruplicar)" % (nombre, propio, propio / chico["real_time"])
        if ms is None:
            linea += "  grep -P: %s" % falla
        else:
            linea += "  grep -P %9.1f ms  razón %6.1f%s" % (ms, ms / propio, ("  (" + falla + ")") if falla else "")
        print(linea)

    print("pliegues sobre 10 MiB de texto:")
    ms, falla = medir(["uconv", "-f", "utf-8", "-t", "utf-8", "-x", "Any-Lower; Latin-ASCII"], texto)
    print("  uconv -x 'Any-Lower; Latin-ASCII' %8.1f ms%s" % (ms, ("  (" + falla + ")") if falla else ""))
    for nombre in ("MinusculasSinTildes", "PlanoConEnie", "Normalizar"):
        propio = nuestros[nombre + "/real_time"]["real_time"]
        print("  %-20s nuestro %8.1f ms  razón %6.1f" % (nombre, propio, ms / propio))
finally:
    shutil.rmtree(dir_, ignore_errors=True)
