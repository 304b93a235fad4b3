#!/usr/bin/python3
"""How fast a burst of customers' texts reaches the store: the texts are queued where the simulated channel child
takes them from, all at once, and the clock stops when the windowless program (the pump of a running program) has
printed the interface's notice for the last of them. Each burst size runs in a fresh data folder; the child's
restarts during a burst are counted from the event log. A burst ten times larger should land at about the same rate.
The agent is automatic and the fake engine (tests/fakes/motor.js as ~/.local/bin/claude) answers, so the reply
workers wait out their conversations' bursts while the burst lands, as they do in use. The sizes take turns for
`vueltas` repetitions, each printed with the ratio of the larger burst's rate to the smaller's.
Run on a private session bus with a keyring (tests/con-llavero.sh):

    tests/con-llavero.sh bench/rafaga_bench.py build/app/bombeo_prueba [--vueltas N] [textos ...]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

programa = sys.argv[1]
resto = sys.argv[2:]
vueltas = 1
if resto[:1] == ["--vueltas"]:
    vueltas = int(resto[1])
    resto = resto[2:]
tamanos = [int(n) for n in resto] or [500, 5000]
MOTOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fakes", "motor.js")


def texto(i, n):
    return {"record": {"key": {"remoteJid": "5068%07d@s.whatsapp.net" % (i % 97), "fromMe": False,
                               "id": "RAFAGA%d-%d" % (n, i)},
                       "message": {"conversation": "¿Tienen la talla %d en azul?" % i},
                       "messageTimestamp": 1765868400 + i, "pushName": "Cliente %d" % (i % 97)}}


def rafaga(n):
    """Lands a burst of `n` texts; gives (seconds, child restarts)."""
    hogar = tempfile.mkdtemp(prefix="tl-bench-")
    datos = os.path.join(hogar, "datos", "com.belmo.tirsaDulvo")
    entrada = os.path.join(datos, "canal", "entrada")
    entorno = dict(os.environ, HOME=hogar, XDG_DATA_HOME=os.path.join(hogar, "datos"))
    os.makedirs(os.path.join(hogar, ".local", "bin"))
    os.symlink(os.path.abspath(MOTOR), os.path.join(hogar, ".local", "bin", "claude"))
    os.makedirs(os.path.join(hogar, ".codex", "cache"))
    with open(os.path.join(hogar, ".codex", "cache", "escenario.json"), "w") as f:
        json.dump({"modo": "fijo", "respuesta": "¡Hola! Abrimos a las 9."}, f)
    p = subprocess.Popen([programa, "--sembrar", "--responder"], env=entorno, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True)
    cambio = threading.Condition()
    visto = {"listo": False, "nuevos": set()}

    def leer():
        for linea in p.stdout:
            l = json.loads(linea)
            with cambio:
                if l.get("evento") == "listo":
                    visto["listo"] = True
                elif l.get("evento") == "dulvo://transporte" and "clase" not in l.get("carga", {}):
                    visto["nuevos"].add(l["carga"].get("mensajeId"))
                cambio.notify_all()

    threading.Thread(target=leer, daemon=True).start()

    def esperar(condicion, limite):
        with cambio:
            return cambio.wait_for(condicion, timeout=limite)

    try:
        if not esperar(lambda: visto["listo"], 60):
            sys.exit("el programa no arrancó")
        # One text first, so that the child is up and pumping before the clock starts.
        os.makedirs(entrada, exist_ok=True)
        with open(os.path.join(entrada, ".previo.tmp"), "w") as f:
            json.dump(texto(0, 0), f)
        os.rename(os.path.join(entrada, ".previo.tmp"), os.path.join(entrada, "previo.json"))
        if not esperar(lambda: len(visto["nuevos"]) >= 1, 90):
            sys.exit("el primer mensaje no llegó")
        # The burst is written aside and then moved in, so the child finds it queued whole.
        cola = os.path.join(datos, "canal", "cola-bench")
        os.makedirs(cola)
        for i in range(n):
            with open(os.path.join(cola, "r%06d.json" % i), "w") as f:
                json.dump(texto(i, n), f)
        inicio = time.monotonic()
        for i in range(n):
            os.rename(os.path.join(cola, "r%06d.json" % i), os.path.join(entrada, "r%06d.json" % i))
        if not esperar(lambda: len(visto["nuevos"]) >= n + 1, 900):
            sys.exit("%d de %d mensajes llegaron" % (len(visto["nuevos"]) - 1, n))
        segundos = time.monotonic() - inicio
    finally:
        p.terminate()
        p.wait()
        try:
            with open(os.path.join(datos, "e7c_bitacora.log"), encoding="utf-8", errors="replace") as f:
                arranques = sum('evento="canal_arranque"' in l for l in f)
        except OSError:
            arranques = 0
        shutil.rmtree(hogar, ignore_errors=True)
    return segundos, max(0, arranques - 1)


razones = []
for k in range(vueltas):
    tasas = {}
    for n in tamanos:
        segundos, reinicios = rafaga(n)
        tasas[n] = n / segundos
        print("vuelta %d: %d textos: %.0f mensajes/s (%.1f s), reinicios del hijo: %d" % (
            k + 1, n, tasas[n], segundos, reinicios))
    if len(tamanos) == 2:
        razones.append(tasas[tamanos[1]] / tasas[tamanos[0]])
        print("vuelta %d: %d frente a %d: %.2f de la tasa" % (k + 1, tamanos[1], tamanos[0], razones[-1]))
if len(razones) > 1:
    razones.sort()
    print("mediana: %.2f de la tasa" % razones[len(razones) // 2])
