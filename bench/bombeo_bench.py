#!/usr/bin/python3
"""How long a customer's text takes from the simulated channel child to the interface: an event is dropped where the
child takes it from, and the clock stops when the windowless program (the pump of a running program) prints the
interface's notice for the landed message. Texts go one at a time, so each figure is the live path's own latency.
Run on a private session bus with a keyring (tests/con-llavero.sh):

    tests/con-llavero.sh bench/bombeo_bench.py build/app/bombeo_prueba [mensajes]
"""
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

programa = sys.argv[1]
mensajes = int(sys.argv[2]) if len(sys.argv) > 2 else 50
hogar = tempfile.mkdtemp(prefix="tl-bench-")
entorno = dict(os.environ, HOME=hogar, XDG_DATA_HOME=os.path.join(hogar, "datos"))
entrada = os.path.join(hogar, "datos", "com.belmo.tirsaDulvo", "canal", "entrada")
lineas = queue.Queue()
p = subprocess.Popen([programa, "--sembrar"], env=entorno, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                     text=True)
threading.Thread(target=lambda: [lineas.put(json.loads(l)) for l in p.stdout], daemon=True).start()


def esperar(condicion, limite):
    fin = time.monotonic() + limite
    while time.monotonic() < fin:
        try:
            l = lineas.get(timeout=max(0.0, fin - time.monotonic()))
        except queue.Empty:
            break
        if condicion(l):
            return l
    return None


tiempos = []
try:
    if esperar(lambda l: l.get("evento") == "listo", 60) is None:
        sys.exit("el programa no arrancó")
    os.makedirs(entrada, exist_ok=True)
    for i in range(mensajes + 1):
        evento = {"record": {"key": {"remoteJid": "50688887777@s.whatsapp.net", "fromMe": False, "id": "BENCH%d" % i},
                             "message": {"conversation": "hola %d" % i}, "messageTimestamp": 1765868400}}
        with open(os.path.join(entrada, "b%d.tmp" % i), "w") as f:
            json.dump(evento, f)
        inicio = time.monotonic()
        os.rename(os.path.join(entrada, "b%d.tmp" % i), os.path.join(entrada, "b%d.json" % i))
        aviso = esperar(lambda l: l.get("evento") == "dulvo://transporte" and "clase" not in l.get("carga", {}), 60)
        if aviso is None:
            sys.exit("el mensaje %d no llegó" % i)
        if i > 0:  # the first one also waits for the child to start
            tiempos.append((time.monotonic() - inicio) * 1000)
            print("  texto %3d: %6.1f ms" % (i, tiempos[-1]))
        # The simulated child looks for new texts every 50 ms: spaced by a multiple of that, every text would meet
        # the child at the same point of its wait. The golden-ratio steps spread the texts over the whole wait.
        time.sleep(0.2 + 0.05 * ((i * 0.6180339887) % 1.0))
finally:
    p.terminate()
    p.wait()
    shutil.rmtree(hogar, ignore_errors=True)
tiempos.sort()
print("mensajes: %d" % len(tiempos))
print("del canal a la interfaz: mediana %.0f ms, p90 %.0f ms, máximo %.0f ms" % (
    statistics.median(tiempos), tiempos[int(len(tiempos) * 0.9) - 1], tiempos[-1]))
