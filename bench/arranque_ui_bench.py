#!/usr/bin/python3
"""Cold start of the real program under a virtual display, each on a fresh data folder: the time from launch to
`ui_ready` (the interface drawn and reported) and to a store migrated to the newest schema (read back with SQLCipher
alone, polled, so that figure is as coarse as one read, about 0.2 s), against the time the same shell takes from
launch to a loaded page of its own test table (the shell's test page reporting itself loaded). Both sides watch for
their signal the same way, a file looked at every 5 ms; the store's reads (a child process each) run in starts of
their own, which give only the migrated figure, so they never weigh on a start that is compared with the page.
Starts of the program and of the page take turns. Prints every repetition, the medians and the ratios. Run on a private session bus with a keyring (tests/con-llavero.sh):

    tests/con-llavero.sh bench/arranque_ui_bench.py build [vueltas]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

construccion = sys.argv[1]
vueltas = int(sys.argv[2]) if len(sys.argv) > 2 else 5
PROGRAMA = os.path.join(construccion, "app", "tirsa-dulvo")
PRUEBA = os.path.join(construccion, "tests", "e2e", "tirsa-dulvo-prueba")
LECTOR = os.path.join(construccion, "tests", "e2e", "lector_sqlcipher")
DATOS = "com.belmo.tirsaDulvo"
ULTIMA = "72"

lector, escritor = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(escritor), "-nolisten", "tcp"], pass_fds=[escritor],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(escritor)
with os.fdopen(lector) as f:
    pantalla = ":" + f.readline().strip()


def entorno(hogar, **mas):
    return dict(os.environ, HOME=hogar, XDG_DATA_HOME=os.path.join(hogar, "datos"), DISPLAY=pantalla,
                WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_COMPOSITING_MODE="1", **mas)


def version(hogar, clave):
    base = os.path.join(hogar, "datos", DATOS, "dulvo.db")
    if not os.path.exists(base):
        return None
    r = subprocess.run([LECTOR, base, "PRAGMA user_version"], input=clave, capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def clave():
    return subprocess.run(["secret-tool", "lookup", "service", DATOS, "account", "uuytd-guctlm-l9"],
                          capture_output=True, text=True).stdout


def programa(con_base):
    """Seconds from launch to ui_ready, and with `con_base` to the migrated store (else None)."""
    hogar = tempfile.mkdtemp(prefix="tl-bench-")
    marca = os.path.join(hogar, "datos", DATOS, "e1a_ui_ready.json")
    inicio = time.monotonic()
    p = subprocess.Popen([PROGRAMA], env=entorno(hogar), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    listo = migrado = None
    try:
        fin = inicio + 120
        k = None
        while (listo is None or (con_base and migrado is None)) and time.monotonic() < fin:
            if listo is None and os.path.exists(marca):
                listo = time.monotonic() - inicio
            if con_base and migrado is None:
                k = k or clave()
                if k and version(hogar, k) == ULTIMA:
                    migrado = time.monotonic() - inicio
            time.sleep(0.01 if con_base else 0.005)
    finally:
        p.terminate()
        p.wait()
        shutil.rmtree(hogar, ignore_errors=True)
    if listo is None or (con_base and migrado is None):
        sys.exit("sin medida: ui_ready %r, base %r" % (listo, migrado))
    return listo, migrado


def pagina_de_prueba():
    """Seconds from launch to the shell's test page reporting itself loaded."""
    hogar = tempfile.mkdtemp(prefix="tl-bench-")
    informe = os.path.join(hogar, "informe.jsonl")
    inicio = time.monotonic()
    p = subprocess.Popen([PRUEBA], env=entorno(hogar, TL_E2E_INFORME=informe,
                                               TL_E2E_GUION=json.dumps({"nombre": "ninguno"}),
                                               TL_E2E_SENALES=hogar),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cargada = None
    try:
        fin = inicio + 120
        while cargada is None and time.monotonic() < fin:
            if os.path.exists(informe):
                with open(informe) as f:
                    if any('"cargada"' in l for l in f):
                        cargada = time.monotonic() - inicio
            time.sleep(0.005)
    finally:
        p.terminate()
        p.wait()
        shutil.rmtree(hogar, ignore_errors=True)
    if cargada is None:
        sys.exit("la página de prueba no cargó")
    return cargada


medidas, paginas, migrados = [], [], []
print("arranques en frío: %d de cada uno" % vueltas)
try:
    pagina_de_prueba()  # the keychain's key is made by the first start of all; it is not part of a start
    for k in range(vueltas):
        listo, _ = programa(False)
        pagina = pagina_de_prueba()
        _, migrado = programa(True)
        medidas.append(listo)
        paginas.append(pagina)
        migrados.append(migrado)
        print("  vuelta %d: ui_ready %5.0f ms  página de prueba %5.0f ms  razón %.2f   base en la versión %s %5.0f ms  "
              "razón %.2f" % (k + 1, listo * 1000, pagina * 1000, listo / pagina, ULTIMA, migrado * 1000,
                              migrado / pagina))
finally:
    xvfb.terminate()
    xvfb.wait()

listo = statistics.median(medidas)
migrado = statistics.median(migrados)
pagina = statistics.median(paginas)
print("lanzamiento → ui_ready: %.0f ms (mediana)" % (listo * 1000))
print("lanzamiento → base en la versión %s: %.0f ms (mediana)" % (ULTIMA, migrado * 1000))
print("lanzamiento → página de prueba del mismo esquema cargada: %.0f ms (mediana)" % (pagina * 1000))
print("razón ui_ready/página: %.2f" % (listo / pagina))
print("razón base migrada/página: %.2f" % (migrado / pagina))
