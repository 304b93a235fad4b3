#!/usr/bin/python3
"""The material and term search of one reply turn against `grep -F -i -o` on the same text, at 1, 10 and 50 MB of
document text. Prints each time, the ours/grep ratio, and how each grows from 1 to 50 MB (linear is about 50):

    bench/cerebro_bench.py build/bench/cerebro_bench
"""
import json
import subprocess
import sys

salida = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=1"],
                        check=True, capture_output=True, text=True).stdout
tiempos = {}
for b in json.loads(salida)["benchmarks"]:
    nombre, mb = b["name"].split("/")[:2]
    tiempos[(nombre, int(mb))] = b["real_time"]
for mb in (1, 10, 50):
    nuestro, grep = tiempos[("Material_y_busqueda", mb)], tiempos[("Grep", mb)]
    print(f"{mb:3d} MB  material+búsqueda {nuestro:9.1f} ms  grep -F -i -o {grep:9.1f} ms  razón {nuestro / grep:5.2f}")
for nombre in ("Material_y_busqueda", "Grep"):
    print(f"{nombre}: 50 MB / 1 MB = {tiempos[(nombre, 50)] / tiempos[(nombre, 1)]:.1f}")
