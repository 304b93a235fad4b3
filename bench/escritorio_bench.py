#!/usr/bin/python3
"""Round trip of a small command from the page to the core and back (`dulvo_salir_cancelar`, synchronous, through
the bridge and the dispatcher), against a plain fetch of a small static asset from the same scheme, both timed in the
page of the real shell under a virtual display; then the time a second launch takes to hand over and end. Run on a private session bus with a keyring (tests/con-llavero.sh):

    tests/con-llavero.sh bench/escritorio_bench.py build-shell/tests/e2e/tirsa-dulvo-prueba [vueltas]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

programa = sys.argv[1]
vueltas = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
hogar = tempfile.mkdtemp(prefix="tl-bench-")
lector, escritor = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(escritor), "-nolisten", "tcp"], pass_fds=[escritor],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(escritor)
with os.fdopen(lector) as f:
    pantalla = ":" + f.readline().strip()
informe = os.path.join(hogar, "informe.jsonl")
entorno = dict(os.environ, HOME=hogar, XDG_DATA_HOME=os.path.join(hogar, "datos"), DISPLAY=pantalla,
               TL_E2E_INFORME=informe, TL_E2E_GUION=json.dumps({"nombre": "medir", "vueltas": vueltas}),
               WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
p = subprocess.Popen([programa], env=entorno, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
medida = None
segunda_ms = None
try:
    fin = time.monotonic() + 120
    while medida is None and time.monotonic() < fin:
        time.sleep(0.2)
        if os.path.exists(informe):
            with open(informe) as f:
                medida = next((json.loads(l) for l in f if '"medida"' in l), None)
    # A second launch hands over to the running instance and ends: how long the owner waits for the window.
    inicio = time.monotonic()
    if subprocess.run([programa], env=entorno, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                      timeout=60).returncode == 0:
        segunda_ms = (time.monotonic() - inicio) * 1000
finally:
    p.terminate()
    p.wait()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(hogar, ignore_errors=True)
if medida is None:
    sys.exit("sin medida")
print("vueltas: %d" % medida["vueltas"])
print("comando (página → núcleo → página): %.3f ms por llamada" % medida["comandoMs"])
print("fetch de un activo del mismo esquema: %.3f ms por pedido" % medida["activoMs"])
print("razón comando/activo: %.2f" % (medida["comandoMs"] / medida["activoMs"]))
if segunda_ms is not None:
    print("segundo arranque (entrega a la instancia abierta): %.0f ms" % segunda_ms)
