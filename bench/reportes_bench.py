#!/usr/bin/python3
"""The next firing of 1,000 daily reports in 20 zones against Python's zoneinfo computing the same next instants
(the anchor's local date, then day by day the first local time, read with fold 0, strictly after the anchor) over
the same system tzdata. Checks that both give the same instants, then prints every repetition, ours beside
zoneinfo's, and the zoneinfo/ours ratio; a reports loop cycle is 15 s:

    bench/reportes_bench.py build/bench/reportes_bench [runs]
"""
import os
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pares  # noqa: E402

programa = sys.argv[1]
vueltas = int(sys.argv[2]) if len(sys.argv) > 2 else 3


def siguiente(hora, zona, ancla):
    z = ZoneInfo(zona)
    a = datetime.fromisoformat(ancla.replace("Z", "+00:00"))
    dia = a.astimezone(z).date()
    h, m = map(int, hora.split(":"))
    for k in range(401):
        d = dia + timedelta(days=k)
        t = datetime(d.year, d.month, d.day, h, m, tzinfo=z).astimezone(timezone.utc)
        if t > a:
            return t.strftime("%Y-%m-%dT%H:%M:%S.000Z")
    return "-"


with tempfile.NamedTemporaryFile(prefix="tl-bench-reportes-", suffix=".txt") as archivo:
    subprocess.run([programa, "--escribir", archivo.name], check=True)
    casos = [linea.split() for linea in open(archivo.name, encoding="utf-8")]

distintos = [c for c in casos if siguiente(c[0], c[1], c[2]) != c[3]]
if distintos:
    for c in distintos[:10]:
        print("distinto: %s %s %s: nuestro %s, zoneinfo %s" % (c[0], c[1], c[2], c[3], siguiente(c[0], c[1], c[2])))
    sys.exit(1)
print("%d reportes: los mismos instantes que zoneinfo" % len(casos))

nuestros = pares.repeticiones(programa, vueltas)
for k in range(vueltas):
    propio = nuestros["Siguiente1000/real_time"][k]["real_time"]
    inicio = time.monotonic()
    for c in casos:
        siguiente(c[0], c[1], c[2])
    ms = (time.monotonic() - inicio) * 1000
    print("  Siguiente1000 vuelta %d: nuestro %8.2f ms  zoneinfo %8.2f ms  razón %6.1f  (ciclo del bucle: 15000 ms)" % (
        k + 1, propio, ms, ms / propio))
