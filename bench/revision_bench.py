#!/usr/bin/python3
"""The final review of a reply against one pass of its amount and link patterns over the material: the review of a
30-sentence, 2,000-character reply against 420,000 characters of material (bench/revision_bench.cpp), and
`grep -P -o` running the amount pattern and then the link pattern once over the same material, its matches written
to a file. Prints every repetition: the review of a changed material, the review of an unchanged one (its facts
kept from the turn before), grep, and the ratio review/grep:

    bench/revision_bench.py build/bench/revision_bench [runs]
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pares  # noqa: E402

programa = sys.argv[1]
vueltas = int(sys.argv[2]) if len(sys.argv) > 2 else 5
dir_ = tempfile.mkdtemp(prefix="tl-bench-revision-")
entorno = dict(os.environ, LC_ALL="C.UTF-8")


def grep_ms(patron, entrada):
    ms, falla = pares.correr_peer(["grep", "-P", "-o", "-f", patron], entrada, entorno)
    if falla or ms is None:
        sys.exit("grep -P: %s" % (falla or "sin tiempo"))
    return ms


try:
    subprocess.run([programa, "--escribir", dir_], check=True)
    nuestros = pares.repeticiones(programa, vueltas)
    fuente = os.path.join(dir_, "fuente.txt")
    revision = nuestros["Revision/real_time"]
    guardado = nuestros["RevisionMaterialSinCambios/real_time"]
    print("material: %d bytes; respuesta: %d oraciones, %d caracteres" %
          (os.path.getsize(fuente), revision[0]["oraciones"], revision[0]["caracteres"]))
    razones = []
    for k in range(vueltas):
        importe = grep_ms(os.path.join(dir_, "importe.pcre"), fuente)
        enlace = grep_ms(os.path.join(dir_, "enlace.pcre"), fuente)
        grep = importe + enlace
        nuestro = revision[k]["real_time"]
        razones.append(nuestro / grep)
        print("  vuelta %d: revisión %8.1f ms  sin cambios %8.1f ms  grep -P importes %7.1f + enlaces %7.1f = "
              "%8.1f ms  razón revisión/grep %5.2f" % (k + 1, nuestro, guardado[k]["real_time"], importe, enlace, grep,
                                                      nuestro / grep))
    razones.sort()
    print("  mediana de la razón revisión/grep %5.2f" % razones[len(razones) // 2])
finally:
    shutil.rmtree(dir_, ignore_errors=True)
