#!/usr/bin/python3
"""The reply text readers against their peers on the same inputs: the phone, e-mail and amount searches over a
1 MiB hostile text against `grep -P -o` with the same patterns, and the folds over a 10 MiB Spanish text against
`uconv -x 'Any-Lower; Latin-ASCII'`, each peer's output written to a file. Prints every repetition, ours beside the
peer's, and the peer/ours ratio:

    bench/respuesta_texto_bench.py build/bench/respuesta_texto_bench [runs]

A peer that stops with an error (grep's backtracking limit) or runs past its ceiling is reported as such.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pares  # noqa: E402

programa = sys.argv[1]
vueltas = int(sys.argv[2]) if len(sys.argv) > 2 else 3
TECHO_S = 300
dir_ = tempfile.mkdtemp(prefix="tl-bench-texto-")
entorno = dict(os.environ, LC_ALL="C.UTF-8")


def par(ms, falla, propio):
    if ms is None:
        return "  %s" % falla
    return " %9.1f ms  razón %6.1f%s" % (ms, ms / propio, ("  (" + falla + ")") if falla else "")


try:
    subprocess.run([programa, "--escribir", dir_], check=True)
    nuestros = pares.repeticiones(programa, vueltas)
    adversario = os.path.join(dir_, "adversario.txt")
    texto = os.path.join(dir_, "texto.txt")

    print("búsquedas sobre 1 MiB hostil (y su crecimiento desde 256 KiB):")
    for nombre, patron in (("Telefonos", "telefono"), ("TelefonosPatron", "telefono"), ("Correos", "correo"),
                           ("Importes", "importe")):
        lento = False
        for k in range(vueltas):
            chico = nuestros[nombre + "/262144/real_time"][k]["real_time"]
            propio = nuestros[nombre + "/1048576/real_time"][k]["real_time"]
            linea = "  %-15s vuelta %d: nuestro %8.1f ms (x%.1f al cuadruplicar)  grep -P" % (
                nombre, k + 1, propio, propio / chico)
            if lento:  # one run of a slow or failing peer says enough
                print(linea + "  (no se repite)")
                continue
            ms, falla = pares.correr_peer(["grep", "-P", "-o", "-f", os.path.join(dir_, patron + ".pcre")],
                                          adversario, entorno, TECHO_S)
            lento = ms is None or ms > 10000 or bool(falla)
            print(linea + par(ms, falla, propio))

    print("pliegues sobre 10 MiB de texto, contra uconv -x 'Any-Lower; Latin-ASCII':")
    for k in range(vueltas):
        ms, falla = pares.correr_peer(["uconv", "-f", "utf-8", "-t", "utf-8", "-x", "Any-Lower; Latin-ASCII"], texto,
                                      entorno, TECHO_S)
        for nombre in ("MinusculasSinTildes", "PlanoConEnie", "Normalizar"):
            propio = nuestros[nombre + "/real_time"][k]["real_time"]
            print("  %-20s vuelta %d: nuestro %8.1f ms  uconv%s" % (nombre, k + 1, propio, par(ms, falla, propio)))
finally:
    shutil.rmtree(dir_, ignore_errors=True)
