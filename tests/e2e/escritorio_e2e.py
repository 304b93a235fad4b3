#!/usr/bin/python3
"""End-to-end tests of the desktop shell: the real executable (and the same shell over a test page) under a virtual
display of its own, driven with xdotool and X11 client messages. Run on a private session bus with a keyring
(tests/con-llavero.sh); paths come from the environment (TL_EJECUTABLE, TL_EJECUTABLE_PRUEBA, TL_CAPTURAS)."""
import base64
import ctypes
import functools
import hashlib
import http.server
import json
import math
import os
import shutil
import signal
import socket
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zlib

EJECUTABLE = os.environ["TL_EJECUTABLE"]
# The release program's code with the test seams (the updater's address and key, WebDriver automation).
ENSAYO = os.environ["TL_EJECUTABLE_ENSAYO"]
PRUEBA = os.environ["TL_EJECUTABLE_PRUEBA"]
BOMBEO = os.environ["TL_BOMBEO_PRUEBA"]
LECTOR = os.environ["TL_LECTOR_SQLCIPHER"]
CAPTURAS = os.environ.get("TL_CAPTURAS", tempfile.gettempdir())
DATOS = "com.belmo.tirsaDulvo"
CUENTA_LLAVERO = "uuytd-guctlm-l9"
ULTIMA_MIGRACION = 74
RAIZ = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# One budget for every wait on a positive signal: it only runs out when the signal never comes, and a two-core
# machine under load can take minutes where a quiet one takes seconds.
PLAZO = 180.0


def esperar(condicion, limite=PLAZO, paso=0.1):
    fin = time.monotonic() + limite
    while time.monotonic() < fin:
        valor = condicion()
        if valor:
            return valor
        time.sleep(paso)
    return condicion()


class Ajeno(http.server.BaseHTTPRequestHandler):
    """A page of another origin: every request it gets is a navigation that should never have happened."""
    visitas = []

    def do_GET(self):
        Ajeno.visitas.append(self.path)
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"<p>ajeno</p>")

    def log_message(self, *args):
        pass


class X11:
    """WM_DELETE_WINDOW, as a window manager sends it when the user closes a window."""

    class Evento(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("relleno", ctypes.c_char * 96)]

    @staticmethod
    def cerrar(pantalla, ventana):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(pantalla.encode())
        e = X11.Evento()
        e.type = 33  # ClientMessage
        e.window = ventana
        e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        e.format = 32
        e.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(d, ventana, 0, 0, ctypes.byref(e))
        x.XFlush(d)
        x.XCloseDisplay(d)


class Firmante:
    """A minisign key made at test time: its public key text and signature files (Ed25519 over BLAKE2b-512)."""

    def __init__(self):
        from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
        from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
        self.clave = Ed25519PrivateKey.generate()
        self.id = os.urandom(8)
        publica = self.clave.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        self.publica = "untrusted comment: minisign public key\n%s\n" % base64.b64encode(
            b"Ed" + self.id + publica).decode()

    def firmar(self, datos, comentario="timestamp:1 file:paquete"):
        firma = self.clave.sign(hashlib.blake2b(datos, digest_size=64).digest())
        global_ = self.clave.sign(firma + comentario.encode())
        return "untrusted comment: firma\n%s\ntrusted comment: %s\n%s\n" % (
            base64.b64encode(b"ED" + self.id + firma).decode(), comentario, base64.b64encode(global_).decode())


class Silencioso(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class SitioHttps:
    """A folder served over HTTPS on 127.0.0.1 with a certificate made here, until `cerrar`."""

    def __init__(self, carpeta):
        self.carpeta = carpeta
        self.cert, self.llave = os.path.join(carpeta, "..", "srv.pem"), os.path.join(carpeta, "..", "srv.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=srv", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", self.llave, "-out", self.cert], check=True, capture_output=True)
        self.servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                        functools.partial(Silencioso, directory=carpeta))
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(self.cert, self.llave)
        self.servidor.socket = contexto.wrap_socket(self.servidor.socket, server_side=True)
        threading.Thread(target=self.servidor.serve_forever, daemon=True).start()
        self.base = "https://127.0.0.1:%d/" % self.servidor.server_address[1]

    def cerrar(self):
        self.servidor.shutdown()
        self.servidor.server_close()


class Escritorio(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        lector, escritor = os.pipe()
        # What the display server says goes with a failure's message: a refused connection is explained there.
        cls.registro_xvfb = tempfile.NamedTemporaryFile(prefix="tl-xvfb-", suffix=".txt")
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(escritor), "-screen", "0", "1600x1000x24", "-nolisten",
                                     "tcp"], pass_fds=[escritor], stdout=subprocess.DEVNULL,
                                    stderr=cls.registro_xvfb)
        os.close(escritor)
        with os.fdopen(lector) as f:
            cls.pantalla = ":" + f.readline().strip()
        cls.servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Ajeno)
        threading.Thread(target=cls.servidor.serve_forever, daemon=True).start()
        cls.ajeno = "http://127.0.0.1:%d" % cls.servidor.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.servidor.shutdown()
        cls.xvfb.terminate()
        cls.xvfb.wait()
        cls.registro_xvfb.close()

    def setUp(self):
        self.hogar = tempfile.mkdtemp(prefix="tl-e2e-")
        self.procesos = []
        self.informe = os.path.join(self.hogar, "informe.jsonl")
        Ajeno.visitas.clear()

    def tearDown(self):
        for p in self.procesos:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.hogar, ignore_errors=True)

    def entorno(self, guion=None):
        e = dict(os.environ)
        e.update(HOME=self.hogar, XDG_DATA_HOME=os.path.join(self.hogar, "datos"), DISPLAY=self.pantalla,
                 TL_E2E_INFORME=self.informe, TL_E2E_GUION=json.dumps(guion or {}), TL_E2E_SENALES=self.hogar,
                 # Only tests switch these: WebKit's sandbox cannot run as root in a container, and Xvfb has no GL.
                 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1", WEBKIT_DISABLE_COMPOSITING_MODE="1",
                 # No test reads the accessibility tree, and on a loaded machine GTK's first call to the
                 # accessibility bus, made on the main thread, can wait out D-Bus's 25 s reply timeout. An empty
                 # address keeps WebKit's page process off that bus too: on a loaded machine its registry's late
                 # start there came with pages that answered no click for minutes.
                 NO_AT_BRIDGE="1", WEBKIT_A11Y_BUS_ADDRESS="",
                 # The release program has no seam for the maker's hosts (its update check, the cloud): every
                 # download it makes goes through curl, sent here to a closed local proxy, so that no test leaves
                 # the machine; the tests' own servers on the loopback interface are reached directly.
                 https_proxy="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9",
                 no_proxy="127.0.0.1,localhost", NO_PROXY="127.0.0.1,localhost")
        return e

    def lanzar(self, programa, guion=None, **entorno):
        intentos = 3
        for intento in range(intentos):
            with open(os.path.join(self.hogar, "errores-%d.txt" % len(self.procesos)), "w") as errores:
                p = subprocess.Popen([programa], env=dict(self.entorno(guion), **entorno), stdout=subprocess.DEVNULL,
                                     stderr=errores)
            self.procesos.append(p)
            # On a loaded machine the virtual display now and then refuses a connection, and the program rightly
            # ends with 101 ("no hay pantalla"); that is the test bed failing, so the launch is tried again once
            # another client gets through to the display. A program with a window on the display, shown or not,
            # got past that point.
            esperar(lambda: p.poll() is not None or self.ventanas(p, visibles=False))
            if p.poll() != 101 or intento == intentos - 1:
                return p
            esperar(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=self.entorno(),
                                           capture_output=True).returncode == 0)
        return p

    def rechazados(self):
        """The pids of the launches the display refused: `lanzar` tried again, but each logged its own start."""
        return {str(q.pid) for q in self.procesos if q.poll() == 101}

    def datos(self, *partes):
        return os.path.join(self.hogar, "datos", DATOS, *partes)

    def lineas(self):
        try:
            with open(self.informe) as f:
                return [json.loads(l) for l in f if l.strip()]
        except FileNotFoundError:
            return []

    def evento(self, nombre, cuantos=1, limite=PLAZO):
        hallados = esperar(lambda: [l for l in self.lineas() if l.get("evento") == nombre][:cuantos]
                           if len([l for l in self.lineas() if l.get("evento") == nombre]) >= cuantos else None,
                           limite)
        self.assertTrue(hallados, "sin '%s' en %s\n%s" % (nombre, self.lineas(), self.errores()))
        return hallados[-1]

    def senal(self, nombre):
        """The test's word to a page waiting in `prueba_senal`."""
        open(os.path.join(self.hogar, nombre), "w").close()

    def guardado_en_disco(self, valor, codificacion="utf-16-le"):
        """Whether the page's local storage has reached its files (WebKit keeps the keys as UTF-8, the values as
        UTF-16)."""
        carpeta = self.datos("webkit", "datos", "localstorage")
        try:
            nombres = os.listdir(carpeta)
        except FileNotFoundError:
            return False
        for nombre in nombres:
            try:
                with open(os.path.join(carpeta, nombre), "rb") as f:
                    if valor.encode(codificacion) in f.read():
                        return True
            except OSError:
                pass
        return False

    def bitacora(self):
        """The program's event log as it stands, for a failure's message."""
        try:
            with open(self.datos("e7c_bitacora.log"), errors="replace") as f:
                return f.read()[-6000:]
        except FileNotFoundError:
            return ""

    def errores(self):
        """What the launched programs wrote to stderr, for a failure's message."""
        textos = []
        for i in range(len(self.procesos)):
            try:
                with open(os.path.join(self.hogar, "errores-%d.txt" % i), errors="replace") as f:
                    textos.append("--- stderr %d ---\n%s" % (i, f.read()[-4000:]))
            except FileNotFoundError:
                pass
        with open(self.registro_xvfb.name, errors="replace") as f:
            textos.append("--- Xvfb ---\n%s" % f.read()[-2000:])
        return "\n".join(textos)

    def ventanas(self, proceso, visibles=True):
        filtro = ["--onlyvisible", "--pid", str(proceso.pid), "--name", "."] if visibles else ["--pid", str(proceso.pid)]
        r = subprocess.run(["xdotool", "search"] + filtro, env=self.entorno(), capture_output=True, text=True)
        return [int(v) for v in r.stdout.split()]

    def visibles(self, proceso):
        return self.ventanas(proceso)

    def ventana(self, proceso):
        v = esperar(lambda: self.visibles(proceso))
        if not v:
            todas = subprocess.run(["xdotool", "search", "--pid", str(proceso.pid)], env=self.entorno(),
                                   capture_output=True, text=True)
            self.fail("la ventana no apareció (estado %s, ventanas del proceso: %r %r)\n%s" % (
                proceso.poll(), todas.stdout, todas.stderr, self.errores()))
        return v[0]

    def geometria(self, ventana):
        r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(ventana)], env=self.entorno(),
                           capture_output=True, text=True)
        return dict(l.split("=") for l in r.stdout.split())

    def teclas(self, ventana, teclas):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(ventana)], env=self.entorno(), check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", teclas], env=self.entorno(), check=True)

    def terminar(self, proceso):
        proceso.send_signal(signal.SIGTERM)
        self.assertEqual(proceso.wait(60), 0)

    # ---- tests ----

    def test_the_window_shows_the_embedded_interface_at_its_configured_size(self):
        p = self.lanzar(EJECUTABLE)
        v = self.ventana(p)
        titulo = subprocess.run(["xdotool", "getwindowname", str(v)], env=self.entorno(), capture_output=True,
                                text=True).stdout.strip()
        self.assertEqual(titulo, "Tirsa Dulvo")
        g = self.geometria(v)
        self.assertEqual((g["WIDTH"], g["HEIGHT"]), ("1200", "800"))
        self.marca_lista()  # the interface has drawn itself: now the picture shows it
        subprocess.run(["/usr/bin/python3", "-c", CAPTURA, os.path.join(CAPTURAS, "escritorio-ventana.png")],
                       env=self.entorno(), check=True)
        # Smaller than the minimum is refused by the window's own size hints.
        subprocess.run(["xdotool", "windowsize", "--sync", str(v), "400", "300"], env=self.entorno(), timeout=10)
        g = esperar(lambda: self.geometria(v) if int(self.geometria(v)["WIDTH"]) >= 900 else None)
        self.assertTrue(g and int(g["WIDTH"]) >= 900 and int(g["HEIGHT"]) >= 600, g)
        self.terminar(p)

    def test_the_bridge_answers_the_main_frame_and_nobody_else(self):
        p = self.lanzar(PRUEBA, {"nombre": "puente", "ajeno": self.ajeno})
        r = self.evento("puente")
        self.assertEqual(r["exit"], {"ok": False, "texto": "Command plugin:process|exit not allowed by ACL"})
        self.assertEqual(r["setFocus"], {"ok": False, "texto": "Command plugin:window|set_focus not allowed by ACL"})
        self.assertEqual(r["setTitle"], {"ok": True, "valor": None})
        self.assertEqual(r["version"], {"ok": True, "valor": "0.21.28"})
        self.assertEqual(r["noExiste"], {"ok": False, "texto": "Command dulvo_no_existe not found"})
        self.assertEqual(r["bandeja"], {"ok": True, "valor": None})
        self.assertTrue(r["bandejaMala"]["texto"].startswith(
            "invalid args `textos` for command `dulvo_bandeja_estado`: "), r["bandejaMala"])
        self.assertTrue(r["bytesIguales"])
        self.assertEqual(r["json"], {"a": [1, "ñ", None], "b": {"c": True}})
        # The frame of another origin reached neither the page's API nor, through the scheme, any command.
        self.assertEqual(r["intruso"]["api"], "bloqueado")
        self.assertEqual(r["intruso"]["propia"], "undefined")
        self.assertTrue(r["intruso"]["fetch"].startswith("fallo"), r["intruso"])
        subprocess.run(["/usr/bin/python3", "-c", CAPTURA, os.path.join(CAPTURAS, "escritorio-pagina-de-prueba.png")],
                       env=self.entorno(), check=True)
        sigo = self.evento("sigo")
        self.assertEqual(sigo["origen"], "tirsa://localhost")
        self.assertEqual([l for l in self.lineas() if l.get("evento") == "intruso"], [])
        # No frame, window or top-level navigation to another origin was ever loaded.
        self.assertEqual(Ajeno.visitas, [])
        v = self.ventana(p)
        titulo = subprocess.run(["xdotool", "getwindowname", str(v)], env=self.entorno(), capture_output=True,
                                text=True).stdout.strip()
        self.assertEqual(titulo, "Título de prueba")
        self.terminar(p)

    def test_texts_that_are_not_utf8_reach_the_page_repaired_and_the_program_lives_on(self):
        p = self.lanzar(PRUEBA, {"nombre": "bytes"})
        r = self.evento("bytes")
        self.assertFalse(r["fallo"]["ok"], r)
        self.assertEqual(r["fallo"]["texto"], "next: JSON path error near '\ufffd'")
        self.assertEqual(r["fila"], {"ok": True, "valor": [{"x": "\ufffd"}]})
        self.assertEqual(r["emitir"], {"ok": True, "valor": None})
        self.assertEqual(r["recibido"], {"texto": "a\ufffdb"})
        self.assertEqual(r["sigue"], {"ok": True, "valor": {"a": 1}})
        self.assertIsNone(p.poll())
        self.terminar(p)

    def test_payloads_nested_too_deep_are_refused_as_argument_errors(self):
        # About as deep as the page's own JSON writer goes (the test bridge's tests send 100,000 levels).
        p = self.lanzar(PRUEBA, {"nombre": "hondo", "niveles": 30000})
        r = self.evento("hondo")
        self.assertEqual(r["alLimite"], {"ok": True, "profundidad": 512})
        hondo = "invalid args `p` for command `prueba_eco`: recursion limit exceeded"
        self.assertEqual(r["pasado"], {"ok": False, "texto": hondo})
        self.assertEqual(r["hondo"], {"ok": False, "texto": hondo})
        self.assertEqual(r["sigue"], {"ok": True, "valor": {"a": 1}})
        self.terminar(p)

    def test_the_pages_web_storage_is_owner_only(self):
        # What an earlier run left open to others is closed too.
        viejo = self.datos("webkit", "datos", "viejo")
        os.makedirs(viejo, mode=0o755)
        os.chmod(self.datos("webkit"), 0o755)
        with open(os.path.join(viejo, "archivo"), "w") as f:
            f.write("x")
        os.chmod(os.path.join(viejo, "archivo"), 0o644)

        def abiertos():
            """Every folder not 0700 and every file not 0600 under the web view's storage, the folder included."""
            raiz = self.datos("webkit")
            rutas = [raiz] + [os.path.join(d, n) for d, carpetas, archivos in os.walk(raiz) for n in carpetas + archivos]
            malos = []
            for ruta in rutas:
                modo = os.lstat(ruta).st_mode
                if (stat.S_ISDIR(modo) and modo & 0o777 != 0o700) or (stat.S_ISREG(modo) and modo & 0o777 != 0o600):
                    malos.append("%s %o" % (os.path.relpath(ruta, self.datos()), modo & 0o777))
            return malos

        p = self.lanzar(PRUEBA, {"nombre": "nada", "marca": "propia"})
        self.evento("cargada")
        # The page's storage is written by WebKit's own processes, in their own time.
        self.assertTrue(esperar(lambda: self.guardado_en_disco("propia")), "la marca no llegó al disco")
        self.assertEqual(abiertos(), [])
        self.terminar(p)
        # Also what WebKit wrote on its way out.
        self.assertEqual(abiertos(), [])
        self.assertGreater(sum(len(a) for _, _, a in os.walk(self.datos("webkit"))), 1)

    def test_local_storage_survives_a_restart_of_the_program(self):
        p = self.lanzar(PRUEBA, {"nombre": "nada", "marca": "primera"})
        self.assertIsNone(self.evento("cargada")["guardado"])
        self.assertTrue(esperar(lambda: self.guardado_en_disco("primera")), "la marca no llegó al disco")
        self.terminar(p)
        p = self.lanzar(PRUEBA, {"nombre": "nada", "marca": "segunda"})
        self.assertEqual(self.evento("cargada", 2)["guardado"], "primera")
        self.terminar(p)

    def test_closing_hides_and_a_second_launch_brings_the_window_back(self):
        p = self.lanzar(EJECUTABLE)
        v = self.ventana(p)
        X11.cerrar(self.pantalla, v)
        self.assertTrue(esperar(lambda: not self.visibles(p)), "la ventana sigue visible")

        def estado_guardado():
            try:
                with open(self.datos(".window-state.json")) as f:
                    return json.load(f)["main"]
            except (FileNotFoundError, json.JSONDecodeError, KeyError):
                return None
        estado = esperar(estado_guardado)
        self.assertIsNotNone(estado, "sin .window-state.json")
        self.assertEqual((estado["ancho"], estado["alto"]), (1200, 800))
        self.assertEqual(os.stat(self.datos(".window-state.json")).st_mode & 0o777, 0o600)
        # How quickly it hands over is measured by bench/escritorio_bench.py.
        segunda = self.lanzar(EJECUTABLE)
        self.assertEqual(segunda.wait(60), 0)
        # The program kept running while hidden: its window is what comes back.
        self.assertTrue(esperar(lambda: self.visibles(p)), "la ventana no volvió")
        self.assertIsNone(p.poll())
        self.assertEqual(os.stat(self.datos("instancia.sock")).st_mode & 0o777, 0o600)
        # The second launch went through the start-up too: two `arranque` lines, two pids (and one more for each
        # launch the display refused before `lanzar` tried again).
        with open(self.datos("e7c_bitacora.log")) as f:
            pids = [l.split(" pid=")[1].split()[0] for l in f if 'evento="arranque"' in l]
        self.assertEqual(sorted(x for x in pids if x not in self.rechazados()),
                         sorted([str(p.pid), str(segunda.pid)]))
        self.terminar(p)

    def test_a_second_quit_request_within_ten_seconds_quits(self):
        p = self.lanzar(PRUEBA, {"nombre": "salir"})
        self.evento("escuchando")
        v = self.ventana(p)
        self.teclas(v, "ctrl+q")
        self.assertIsNone(self.evento("salir-pedido")["payload"])
        # The program was still there to take the second request: its window had the focus for the keys.
        self.teclas(v, "ctrl+q")
        self.assertEqual(p.wait(60), 0)
        self.assertEqual(len([l for l in self.lineas() if l.get("evento") == "salir-pedido"]), 1)

    def canal_vivo(self):
        """The pid of the channel child named by its pid file, when that process runs."""
        try:
            with open(self.datos("canal", "canal.pid")) as f:
                pid = int(f.read().split()[0])
            os.kill(pid, 0)
            return pid
        except (OSError, ValueError, IndexError):
            return None

    def sembrar_un_canal_vinculado(self):
        """A store with a linked channel, made by the windowless program with the same keychain and data folder."""
        sembrador = subprocess.Popen([BOMBEO, "--sembrar"], env=self.entorno(), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.assertIn('"listo"', sembrador.stdout.readline())
        self.assertTrue(esperar(self.canal_vivo), "el canal del sembrador no arrancó")
        sembrador.terminate()
        self.assertEqual(sembrador.wait(60), 0)

    def test_quitting_kills_a_channel_child_that_ignores_the_polite_stop(self):
        self.sembrar_un_canal_vinculado()
        with open(self.datos("canal", "ensayo.json"), "w") as f:
            json.dump({"ignorar_term": True}, f)

        # Only the simulated child can be told to ignore the stop: the test-only twin starts that one.
        p = self.lanzar(ENSAYO)
        hijo = esperar(self.canal_vivo)
        self.assertTrue(hijo, "la bomba de la aplicación no arrancó el canal\n%s" % self.errores())
        self.terminar(p)
        # The child is gone before the program is: killed after its grace period, not left behind.
        with self.assertRaises(ProcessLookupError):
            os.kill(hijo, 0)
        with open(self.datos("e7c_bitacora.log")) as f:
            paradas = [l for l in f if 'evento="canal_parada"' in l and "pid=%d" % hijo in l]
        self.assertEqual(len(paradas), 1, paradas)
        self.assertIn("forzado=true", paradas[0])

    def test_the_release_program_runs_the_shipped_whatsapp_child_which_stays_up_without_whatsapp(self):
        # A store whose channel counts as linked, so that the program asks its child to connect at once.
        self.sembrar_un_canal_vinculado()
        esperar(lambda: not self.canal_vivo())

        p = self.lanzar(EJECUTABLE)
        hijo = esperar(self.canal_vivo)
        self.assertTrue(hijo, "la bomba de la aplicación no arrancó el canal\n%s" % self.errores())
        with open("/proc/%d/cmdline" % hijo, "rb") as f:
            orden = f.read().split(b"\0")
        self.assertTrue(orden[1].endswith(b"/Resources/sidecar/canal.mjs"), orden)
        self.assertTrue(os.path.exists(self.datos("canal", "canal.hs.json")))
        # A minute of trying to reach WhatsApp without it: the same child all along, and no restart.
        self.assertFalse(esperar(lambda: self.canal_vivo() != hijo, 60), "el canal terminó o se reinició")
        self.terminar(p)
        with self.assertRaises(ProcessLookupError):
            os.kill(hijo, 0)
        with open(self.datos("e7c_bitacora.log")) as f:
            bitacora = f.read()
        self.assertNotIn('evento="canal_reinicio"', bitacora)
        self.assertLess(bitacora.count('evento="canal_'), 20, bitacora)

    def test_a_restart_request_re_executes_the_program(self):
        p = self.lanzar(PRUEBA, {"nombre": "reiniciar"})
        self.evento("guardando")
        self.assertTrue(esperar(lambda: self.guardado_en_disco("reiniciada")), "la marca no llegó al disco")
        self.senal("guardada")
        self.evento("reiniciando")
        segunda = self.evento("cargada", 2)
        self.assertEqual(segunda["guardado"], "reiniciada")
        self.assertIsNone(p.poll())
        with open(self.datos("e7c_bitacora.log")) as f:
            pids = [l.split(" pid=")[1].split()[0] for l in f if 'evento="arranque"' in l]
        self.assertEqual([x for x in pids if x not in self.rechazados()], [str(p.pid)] * 2)
        self.terminar(p)

    def test_an_update_found_at_start_is_installed_and_the_program_restarts_as_the_new_version(self):
        carpeta = os.path.join(self.hogar, "programa")
        sitio = os.path.join(self.hogar, "sitio")
        os.makedirs(carpeta)
        os.makedirs(sitio)
        programa = os.path.join(carpeta, "tirsa-dulvo")
        shutil.copy2(ENSAYO, programa)
        # The next version: the same program with its version label changed, byte for byte.
        with open(ENSAYO, "rb") as f:
            nuevo = f.read().replace(b"0.21.28", b"0.21.29")
        firmante = Firmante()
        https = SitioHttps(sitio)
        self.addCleanup(https.cerrar)
        with open(os.path.join(sitio, "paquete"), "wb") as f:
            f.write(nuevo)
        manifiesto = json.dumps({"version": "0.21.29", "notes": "", "pub_date": "2026-12-17T00:00:00Z",
                                 "platforms": {"linux-x86_64": {
                                     "url": https.base + "paquete",
                                     "signature": base64.b64encode(firmante.firmar(nuevo).encode()).decode()}}})
        with open(os.path.join(sitio, "latest.json"), "w") as f:
            f.write(manifiesto)
        with open(os.path.join(sitio, "latest.json.minisig"), "w") as f:
            f.write(firmante.firmar(manifiesto.encode()))

        p = self.lanzar(programa, TL_ACTUALIZADOR_ENDPOINT=https.base + "latest.json",
                        TL_ACTUALIZADOR_CLAVE=base64.b64encode(firmante.publica.encode()).decode(),
                        CURL_CA_BUNDLE=https.cert)
        primera = self.marca_lista()
        self.assertEqual(primera["pid"], p.pid)
        os.remove(self.datos("e1a_ui_ready.json"))
        v = self.ventana(p)

        def version_en_disco():
            r = subprocess.run([programa, "--version"], capture_output=True, text=True)
            return r.stdout.strip()

        # The gate holds the frame with the focus on "Actualizar y reiniciar": Return installs.
        def instalada():
            if version_en_disco() == "0.21.29":
                return True
            try:
                self.teclas(v, "Return")
            except subprocess.CalledProcessError:
                pass  # the window went away under the key: the program is re-executing itself
            return False
        self.assertTrue(esperar(instalada, PLAZO, 2.0), "no se instaló la versión nueva\n%s" % self.errores())
        # The same process now runs the new file: the image it executes is the one on disk, not a deleted one.
        self.assertEqual(self.marca_lista(proceso=p)["pid"], p.pid)
        imagen = "/proc/%d/exe" % p.pid
        self.assertEqual(os.readlink(imagen), programa)
        self.assertEqual(os.stat(imagen).st_ino, os.stat(programa).st_ino)
        with open(self.datos("e7c_bitacora.log")) as f:
            pids = [l.split(" pid=")[1].split()[0] for l in f if 'evento="arranque"' in l]
        self.assertEqual([x for x in pids if x not in self.rechazados()], [str(p.pid)] * 2)
        with open(programa + ".anterior", "rb") as f, open(ENSAYO, "rb") as g:
            self.assertEqual(f.read(), g.read(), "la versión anterior se guarda al lado")
        self.terminar(p)

    def captura_de(self, ventana):
        """The window's picture, as PNG bytes."""
        g = self.geometria(ventana)
        ruta = os.path.join(self.hogar, "captura.png")
        subprocess.run(["/usr/bin/python3", "-c", CAPTURA_VENTANA, ruta, g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]],
                       env=self.entorno(), check=True)
        with open(ruta, "rb") as f:
            return f.read()

    def color_en_el_centro(self, ventana):
        g = self.geometria(ventana)
        x, y = int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + int(g["HEIGHT"]) // 2
        r = subprocess.run(["/usr/bin/python3", "-c", COLOR, str(x), str(y)], env=self.entorno(), capture_output=True,
                           text=True, check=True)
        return tuple(int(c) for c in r.stdout.split())

    def fondo_al_abrir(self, ventana, esperado, contrario):
        """The page's background as it first shows at the window's centre: `esperado` once seen, unless the other
        theme's background showed before it. The inbox draws its panes there a moment later, so only the first
        colours the page paints tell its theme."""
        vistos = []

        def mirar():
            vistos.append(self.color_en_el_centro(ventana))
            return vistos[-1] in (esperado, contrario)

        esperar(mirar)
        return vistos[-1]

    def marca_lista(self, limite=PLAZO, proceso=None):
        """The interface's ready mark; with `proceso`, the wait ends as soon as that process has ended."""
        def leer():
            if proceso is not None and proceso.poll() is not None:
                return {"terminado": proceso.returncode}
            try:
                with open(self.datos("e1a_ui_ready.json")) as f:
                    return json.load(f)
            except (FileNotFoundError, json.JSONDecodeError):
                return None
        marca = esperar(leer, limite)
        self.assertIsNotNone(marca, "la interfaz no informó que está lista\n%s" % self.errores())
        self.assertNotIn("terminado", marca, "el programa terminó sin informar que está listo: %s\n%s"
                         % (marca.get("terminado"), self.errores()))
        return marca

    def test_the_interface_reports_ready_with_both_themes_measured(self):
        p = self.lanzar(EJECUTABLE)
        marca = self.marca_lista()
        self.assertEqual(list(marca), ["arch", "exe", "pid", "theme", "ui_rendered", "version_shown"])
        self.assertEqual(marca["pid"], p.pid)
        self.assertEqual(marca["exe"], os.path.realpath(EJECUTABLE))
        self.assertEqual(marca["arch"], os.uname().machine)
        self.assertIs(marca["ui_rendered"], True)
        self.assertIsInstance(marca["version_shown"], str)
        self.assertEqual(marca["theme"], {
            "light": {"theme": "light", "bgApp": "#f8fafc", "textPrimary": "#1e293b",
                      "bodyBackground": "rgb(248, 250, 252)"},
            "dark": {"theme": "dark", "bgApp": "#1e1e1e", "textPrimary": "#d4d4d4",
                     "bodyBackground": "rgb(30, 30, 30)"},
            "switches": True})
        # Measuring flipped the theme only for a moment: the window shows the light theme of a light computer.
        self.assertEqual(self.fondo_al_abrir(self.ventana(p), (248, 250, 252), (30, 30, 30)), (248, 250, 252))
        self.terminar(p)

    def test_a_dark_computer_starts_the_window_dark(self):
        p = self.lanzar(EJECUTABLE, GTK_THEME="Adwaita:dark")
        self.assertTrue(self.marca_lista()["theme"]["switches"])
        self.assertEqual(self.fondo_al_abrir(self.ventana(p), (30, 30, 30), (248, 250, 252)), (30, 30, 30))
        self.terminar(p)

    def leer_base(self, consulta):
        """The rows' first column, read with SQLCipher alone and the key the keychain holds; None when unreadable."""
        clave = subprocess.run(["secret-tool", "lookup", "service", DATOS, "account", CUENTA_LLAVERO],
                               capture_output=True, text=True).stdout
        if not clave or not os.path.exists(self.datos("dulvo.db")):
            return None
        r = subprocess.run([LECTOR, self.datos("dulvo.db"), consulta], input=clave, capture_output=True, text=True)
        return r.stdout.splitlines() if r.returncode == 0 else None

    def marca_bombeo(self):
        try:
            with open(self.datos("e3j_bombeo.json")) as f:
                return json.load(f)
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def test_a_first_start_brings_the_store_to_the_newest_schema(self):
        p = self.lanzar(EJECUTABLE)
        version = esperar(lambda: self.leer_base("PRAGMA user_version") == [str(ULTIMA_MIGRACION)])
        self.assertTrue(version, "la base quedó en %r\n%s" % (self.leer_base("PRAGMA user_version"), self.errores()))
        historia = self.leer_base("SELECT name FROM dulvo_schema_migrations ORDER BY id")
        self.assertEqual(len(historia), ULTIMA_MIGRACION)
        self.assertEqual((historia[0], historia[-1]), ("001_bitacora", "074_indice_de_palabras"))
        # The pump, which found no schema at its first cycles, now finds one.
        marca = esperar(lambda: (m := self.marca_bombeo()) and m["estado"] != "sin esquema todavía" and m)
        self.assertTrue(marca, "el bombeo sigue en %r" % self.marca_bombeo())
        self.terminar(p)

    def test_the_content_policy_refuses_an_inline_script(self):
        p = self.lanzar(PRUEBA, {"nombre": "en-linea"})
        r = self.evento("en-linea")
        self.assertEqual((r["ejecutado"], r["directiva"]), (False, "script-src-elem"))
        self.terminar(p)

    def test_control_equals_enlarges_the_interface_and_remembers_it(self):
        p = self.lanzar(EJECUTABLE)
        self.marca_lista()
        v = self.ventana(p)
        antes = self.captura_de(v)
        self.teclas(v, "ctrl+equal")
        # The level is stored only once the web view has taken it.
        self.assertTrue(esperar(lambda: self.guardado_en_disco("tirsa-dulvo-zoom", "utf-8") and
                                self.guardado_en_disco("1.1")), self.errores())
        self.assertNotEqual(self.captura_de(v), antes)
        self.terminar(p)
        # The next start applies the stored level again.
        p = self.lanzar(EJECUTABLE)
        self.marca_lista()
        v = self.ventana(p)
        self.assertTrue(esperar(lambda: self.captura_de(v) != antes))
        self.terminar(p)

    def test_runtime_info_answers_the_page(self):
        p = self.lanzar(PRUEBA, {"nombre": "proceso"})
        r = self.evento("proceso")["respuesta"]
        # The page's report passes through an unordered JSON object, so only the names can be compared here.
        self.assertEqual(sorted(r), sorted(["exe", "path_env", "launched_from_gui", "ppid", "arch", "pid", "codesign_flags",
                                   "node_jit", "node_by_name", "node_daemon_pid", "heartbeat_path", "report_path",
                                   "run_nonce", "python_probe", "embeddings_probe", "embeddings_stage", "cli_native",
                                   "cli_shebang_gui_path", "cli_shebang_con_node"]))
        self.assertEqual((r["pid"], r["ppid"], r["exe"]), (p.pid, os.getpid(), os.path.realpath(PRUEBA)))
        self.assertEqual(r["report_path"], self.datos("e1f_report.json"))
        self.terminar(p)


def hijos_de(pid):
    """The live children of `pid` (a zombie has ended), by pid, with their command lines."""
    hijos = {}
    for nombre in os.listdir("/proc"):
        if not nombre.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % nombre) as f:
                campos = f.read().rsplit(")", 1)[1].split()
            if int(campos[1]) != pid or campos[0] == "Z":
                continue
            with open("/proc/%s/cmdline" % nombre, "rb") as f:
                hijos[int(nombre)] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except (OSError, IndexError, ValueError):
            pass
    return hijos


def vivo(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def con_entorno(preparar):
    """Marks a WebDriver case whose program starts with the variables `preparar(caso)` gives, the case's folder
    already made."""
    def marcar(caso):
        caso.preparar_entorno = preparar
        return caso
    return marcar


def modelo_con_descarga_lenta(caso):
    """The tiny embeddings model in the program's model folder, its tokenizer grown to 8 MiB with trailing spaces (JSON
    all the same), published on a loopback HTTPS host that serves it slowly; the program trusts both."""
    carpeta = caso.datos("modelos", "bge-m3")
    subprocess.run(["/usr/bin/python3", os.path.join(RAIZ, "tests", "fakes", "modelo_diminuto.py"), carpeta],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(carpeta, "tokenizer.json"), "ab") as f:
        f.write(b" " * (8 << 20))
    publicado = os.path.join(caso.hogar, "publicado")
    os.makedirs(publicado)
    archivos = []
    for nombre in ["modelo.onnx", "tokenizer.json", "tokenizer_config.json"]:
        with open(os.path.join(carpeta, nombre), "rb") as f:
            datos = f.read()
        with open(os.path.join(publicado, nombre), "wb") as f:
            f.write(datos)
        archivos.append({"remoto": nombre, "tamano": len(datos), "huella": hashlib.sha256(datos).hexdigest()})
    cert, clave = os.path.join(caso.hogar, "cert.pem"), os.path.join(caso.hogar, "clave.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", clave, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    caso.registro_descargas = os.path.join(caso.hogar, "descargas.txt")
    servidor = subprocess.Popen(["/usr/bin/node", os.path.join(RAIZ, "tests", "fakes", "descargas.js"), publicado,
                                 cert, clave, caso.registro_descargas], stdout=subprocess.PIPE, text=True)
    caso.procesos.append(servidor)
    puerto = int(servidor.stdout.readline())
    pines = os.path.join(caso.hogar, "pines.json")
    with open(pines, "w") as f:
        json.dump({"base": "https://127.0.0.1:%d/lento/" % puerto, "archivos": archivos}, f)
    return {"TL_MODELO_PINES": pines, "CURL_CA_BUNDLE": cert}


class NubeFalsa:
    """The fake maker's cloud (tests/fakes/nube/servidor.js) in `carpeta`: its three HTTPS listeners on 127.0.0.1 behind
    a CA made at its start, and its plain-HTTP control port. It leaves when its standard input ends. `ajustes` is the
    file that aims the test-only program at it (TL_NUBE_PRUEBA)."""

    def __init__(self, carpeta):
        os.makedirs(carpeta, exist_ok=True)
        self.proceso = subprocess.Popen(["/usr/bin/node", os.path.join(RAIZ, "tests", "fakes", "nube", "servidor.js"),
                                         carpeta], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        linea = self.proceso.stdout.readline()
        try:
            puertos = json.loads(linea)
        except ValueError:
            self.cerrar()
            raise RuntimeError("la nube falsa no dijo sus puertos: %r" % linea)
        self.origenes = {k: "https://127.0.0.1:%d" % puertos[k] for k in ("hospedado", "api", "bandeja")}
        self.puerto_teselas = puertos["teselas"]
        self.puerto_control = puertos["control"]
        self.ajustes = os.path.join(carpeta, "nube.json")
        with open(self.ajustes, "w") as f:
            json.dump(dict(self.origenes, ca=puertos["ca"], certificado=os.path.join(carpeta, "cert.pem")), f)

    def control(self, metodo, ruta, cuerpo=None):
        datos = None if metodo == "GET" else json.dumps(cuerpo or {}).encode()
        pedido = urllib.request.Request("http://127.0.0.1:%d%s" % (self.puerto_control, ruta), data=datos,
                                        method=metodo)
        with urllib.request.urlopen(pedido, timeout=60) as r:
            return json.loads(r.read() or b"null")

    def registro(self):
        return self.control("GET", "/registro")

    def cerrar(self):
        self.proceso.stdin.close()
        self.proceso.wait()
        self.proceso.stdout.close()


class ProxyDeNombres:
    """An HTTP CONNECT proxy on 127.0.0.1 that leads each host name of `destinos` (name -> port) to that port on
    127.0.0.1 and refuses every other host: the window reaches the fake cloud under names without ports."""

    def __init__(self, destinos):
        self.destinos = destinos
        self.escucha = socket.create_server(("127.0.0.1", 0))
        self.puerto = self.escucha.getsockname()[1]
        threading.Thread(target=self.aceptar, daemon=True).start()

    def aceptar(self):
        while True:
            try:
                cliente, _ = self.escucha.accept()
            except OSError:
                return
            threading.Thread(target=self.atender, args=(cliente,), daemon=True).start()

    def atender(self, cliente):
        with cliente:
            pedido = b""
            while b"\r\n\r\n" not in pedido:
                trozo = cliente.recv(4096)
                if not trozo:
                    return
                pedido += trozo
            partes = pedido.split(b"\r\n", 1)[0].split()
            nombre = partes[1].decode().rsplit(":", 1)[0] if len(partes) == 3 and partes[0] == b"CONNECT" else None
            if nombre not in self.destinos:
                cliente.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection(("127.0.0.1", self.destinos[nombre])) as destino:
                cliente.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
                ida = threading.Thread(target=self.pasar, args=(cliente, destino), daemon=True)
                ida.start()
                self.pasar(destino, cliente)
                ida.join()

    @staticmethod
    def pasar(de, a):
        try:
            while True:
                datos = de.recv(65536)
                if not datos:
                    break
                a.sendall(datos)
            a.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def cerrar(self):
        self.escucha.close()


# The public map tile service the location dialog draws from.
HOST_TESELAS = "tile.openstreetmap.org"


def con_nube_falsa_por_nombre(caso):
    """As `con_nube_falsa`, but the window reaches the fake under host names without ports, through a proxy; the map's
    public tile host leads to the fake's tiles too."""
    entorno = con_nube_falsa(caso)
    nombres = {k: "%s.nube.prueba" % k for k in caso.nube.origenes}
    destinos = {nombres[k]: int(o.rsplit(":", 1)[1]) for k, o in caso.nube.origenes.items()}
    destinos[HOST_TESELAS] = caso.nube.puerto_teselas
    caso.proxy = ProxyDeNombres(destinos)
    caso.addCleanup(caso.proxy.cerrar)
    with open(caso.nube.ajustes) as f:
        ajustes = json.load(f)
    ajustes["ventana"] = dict({k: "https://" + n for k, n in nombres.items()},
                              proxy="http://127.0.0.1:%d" % caso.proxy.puerto, otros=[HOST_TESELAS])
    with open(caso.nube.ajustes, "w") as f:
        json.dump(ajustes, f)
    return entorno


def con_nube_falsa(caso):
    """The program's cloud, core and window alike, at a fake of the case's own."""
    caso.nube = NubeFalsa(os.path.join(caso.hogar, "nube"))
    caso.addCleanup(caso.nube.cerrar)
    return {"TL_NUBE_PRUEBA": caso.nube.ajustes}


def con_nube_falsa_y_motores(caso):
    """As `con_nube_falsa`, with the fake engine installed as the owner's `claude` and `codex`."""
    carpeta = os.path.join(caso.hogar, ".local", "bin")
    os.makedirs(carpeta)
    for nombre in ("claude", "codex"):
        os.symlink(os.path.join(RAIZ, "tests", "fakes", "motor.js"), os.path.join(carpeta, nombre))
    return con_nube_falsa(caso)


class VentanaAutomatizada(Escritorio):
    """The real program's window driven by WebKitWebDriver, which starts the program itself: what only the real
    window shows (its origin, the content policy, the refusals of the plug-in table, the zoom, the title)."""

    def setUp(self):
        super().setUp()
        # The case's own servers first: the driver's port, free for a moment only, must not go to one of them.
        preparar = getattr(getattr(self, self._testMethodName), "preparar_entorno", None)
        propio = preparar(self) if preparar else {}
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.puerto_driver = s.getsockname()[1]
        with open(os.path.join(self.hogar, "driver.txt"), "w") as errores:
            self.driver = subprocess.Popen(["/usr/bin/WebKitWebDriver", "--port=%d" % self.puerto_driver],
                                           # The update check that holds the frame at each start asks a
                                           # closed local port, not the maker's host, and is answered at once.
                                           env=dict(self.entorno(), TL_AUTOMATIZACION_DE_PRUEBA="1",
                                                    TL_ACTUALIZADOR_ENDPOINT="https://127.0.0.1:1/latest.json",
                                                    TL_DISPOSITIVOS_SIMULADOS="1", **propio),
                                           stdout=errores, stderr=subprocess.STDOUT)
        self.procesos.append(self.driver)
        self.assertTrue(esperar(lambda: self.driver_responde() or self.driver.poll() is not None)
                        and self.driver.poll() is None, "WebKitWebDriver no respondió (estado %s):\n%s" % (
                            self.driver.poll(), self.salida_del_driver()))
        r = self.pedir("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": ENSAYO, "args": []}}}})
        self.sesion = r["value"]["sessionId"]

    def tearDown(self):
        try:
            self.pedir("DELETE", "/session/" + self.sesion)
        except Exception:
            pass
        super().tearDown()

    def salida_del_driver(self):
        with open(os.path.join(self.hogar, "driver.txt"), errors="replace") as f:
            return f.read()[-3000:]

    def driver_responde(self):
        try:
            self.pedir("GET", "/status")
            return True
        except OSError:
            return False

    def pedir(self, metodo, ruta, cuerpo=None, tolerar=()):
        """One WebDriver request; an error named in `tolerar` comes back as {"error": …} instead of failing."""
        datos = None if cuerpo is None else json.dumps(cuerpo).encode()
        pedido = urllib.request.Request("http://127.0.0.1:%d%s" % (self.puerto_driver, ruta), data=datos,
                                        method=metodo, headers={"Content-Type": "application/json"})
        # A new session starts the program and waits for its window, which a loaded machine took over a minute for.
        try:
            with urllib.request.urlopen(pedido, timeout=PLAZO) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            texto = e.read()
            try:
                error = json.loads(texto)["value"]["error"]
            except (ValueError, KeyError, TypeError):
                error = None
            if error in tolerar:
                return {"error": error}
            self.fail("WebDriver %s %s: %s" % (metodo, ruta, texto[:2000]))

    def js(self, codigo, *args):
        return self.pedir("POST", "/session/%s/execute/sync" % self.sesion, {"script": codigo, "args": list(args)})["value"]

    def js_async(self, codigo):
        """`codigo` is the body of an async function; its result comes back."""
        envoltura = "const listo = arguments[arguments.length - 1]; (async () => { %s })().then(listo, (e) => listo({fallo: String(e)}));"
        return self.pedir("POST", "/session/%s/execute/async" % self.sesion, {"script": envoltura % codigo,
                                                                              "args": []})["value"]

    def pulsar(self, selector):
        # A control can be drawn anew between finding it and pressing it (a lazy area arriving, a list refreshed):
        # the press is tried again on the control found afresh until one lands.
        # A passing layer (a notice sliding in, a panel closing) can cover it for a moment too.
        pasajeros = ("no such element", "stale element reference", "element not interactable",
                     "element click intercepted")
        if not esperar(lambda: self.pulsar_una_vez(selector, pasajeros)):
            self.fail("no se pudo pulsar %s; encima está: %s" % (selector, self.js(
                "const b = document.querySelector(arguments[0]); if (!b) return 'nada';"
                " const r = b.getBoundingClientRect();"
                " const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
                " return e ? e.outerHTML.slice(0, 300) : 'nada';", selector)))

    def pulsar_una_vez(self, selector, pasajeros):
        r = self.pedir("POST", "/session/%s/element" % self.sesion, {"using": "css selector", "value": selector},
                       tolerar=pasajeros)
        if "error" in r:
            return False
        elemento = next(iter(r["value"].values()))
        # WebKit's driver scrolls the page but not a scrolling panel inside it: the owner scrolls the panel first.
        if "error" in self.pedir("POST", "/session/%s/execute/sync" % self.sesion,
                                 {"script": "arguments[0].scrollIntoView({block: 'center'});", "args": [r["value"]]},
                                 tolerar=pasajeros + ("javascript error",)):
            return False
        return "error" not in self.pedir("POST", "/session/%s/element/%s/click" % (self.sesion, elemento), {},
                                         tolerar=pasajeros)

    def test_a_first_start_without_an_agent_lands_on_the_guide_and_closes_the_other_areas(self):
        self.marca_lista()
        area = lambda: self.js("return document.querySelector('main').dataset.area;")
        self.assertTrue(esperar(lambda: area() == "activacion"), area())
        self.assertEqual(self.js("return [...document.querySelectorAll('nav button')].map((b) => "
                                 "[b.dataset.area, b.dataset.cerrada || null]);"),
                         [["activacion", None], ["operacion", "si"], ["probar", "si"], ["orvia", "si"],
                          ["feedback", None]])
        self.pulsar("nav [data-area=operacion]")
        self.assertEqual(area(), "operacion")
        self.assertIn("Para comenzar a usar Tirsa Dulvo primero tenés que",
                      self.js("return document.querySelector('main').textContent;"))
        self.pulsar("main .marco-enlace")
        self.assertEqual(area(), "activacion")

    def test_the_real_window_keeps_its_origin_policy_permissions_zoom_and_title(self):
        self.marca_lista()
        self.assertEqual(self.js("return [location.origin, document.title, window.isSecureContext];"),
                         ["tirsa://localhost", "Tirsa Dulvo", True])
        # A command the permission table does not grant is refused with its text.
        self.assertEqual(self.js_async(
            "try { await window.__TIRSA_DULVO__.invoke('plugin:process|exit', {code: 0}); return 'salió'; }"
            " catch (e) { return e; }"), "Command plugin:process|exit not allowed by ACL")
        # An inline script is refused by the policy the scheme serves.
        self.assertEqual(self.js_async(
            "const aviso = new Promise((r) => document.addEventListener('securitypolicyviolation',"
            " (e) => r(e.effectiveDirective), {once: true}));"
            "const s = document.createElement('script'); s.textContent = 'window.__enLinea = true;';"
            "document.head.appendChild(s); return [window.__enLinea === true, await aviso];"),
            [False, "script-src-elem"])
        # Control+= enlarges the text through the shell and remembers the level.
        self.pedir("POST", "/session/%s/actions" % self.sesion, {"actions": [{"type": "key", "id": "teclado", "actions": [
            {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "="},
            {"type": "keyUp", "value": "="}, {"type": "keyUp", "value": "\ue009"}]}]})
        self.assertTrue(esperar(lambda: self.js("return localStorage.getItem('tirsa-dulvo-zoom');") == "1.1"))

    def test_the_window_grants_its_page_the_devices_position(self):
        self.marca_lista()
        # With no location service here a granted request then fails as unavailable (2) or late (3); a refused one
        # fails as denied (1).
        codigo = self.js_async("""
            return await new Promise((r) => navigator.geolocation.getCurrentPosition(
                () => r(0), (e) => r(e.code), {timeout: 5000}));
            """)
        self.assertIn(codigo, [0, 2, 3])

    def sembrar_ana(self, automatic=0, cuenta=False):
        """Agent a1 with its linked channel (and the owner's account when asked), and Ana Mora's WhatsApp
        conversation cv1; the time the rows were made."""
        self.assertTrue(esperar(lambda: self.leer_base("PRAGMA user_version") == [str(ULTIMA_MIGRACION)]))
        antes = "2026-12-16T07:00:00.000Z"
        self.sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at)"
                 " VALUES ('a1', 'Agente', 'claude', 1, ?, ?)", antes, antes)
        self.sql("INSERT INTO dulvo_canal (id, agente_id, numero_propio, created_at, updated_at)"
                 " VALUES ('local', 'a1', '50670000000', ?, ?)", antes, antes)
        if cuenta:
            self.sql("INSERT INTO dulvo_cuenta (id, nombre, email, empresa, created_at, updated_at)"
                     " VALUES ('local', 'Duenia', 'duenia@muebles.test', 'Muebles Sol', ?, ?)", antes, antes)
        self.sql("INSERT INTO dulvo_contactos (id, canal, jid, name, phone, whatsapp, created_at, updated_at)"
                 " VALUES ('k1', 'whatsapp', '50688887777@s.whatsapp.net', 'Ana Mora', '50688887777',"
                 " '50688887777', ?, ?)", antes, antes)
        self.sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen,"
                 " last_interaction_at, created_at, updated_at) VALUES ('cv1', 'k1', 'a1', 'whatsapp', 'active', ?, 1,"
                 " ?, ?, ?)", automatic, antes, antes, antes)
        return antes

    def abrir_ana(self):
        """The page read again, the inbox's area and Ana Mora's conversation opened."""
        # Waited for until the new document has replaced the old one: a conversation opened, or a microphone pressed,
        # in the old page is lost when the reload lands, and the new page's composer is left idle.
        self.recargar()
        # The inbox's area is opened from the page, again until the conversation shows: a click the driver
        # synthesises while the frame lays out can land elsewhere.
        self.assertTrue(esperar(lambda: self.js("""
            if ([...document.querySelectorAll('.bandeja-lista *')].some((e) => e.textContent === 'Ana Mora')) {
              return true;
            }
            document.querySelector('nav [data-area=operacion]:not([data-cerrada])')?.click();
            return false;""")), "la conversación no está")
        self.js("[...document.querySelectorAll('.bandeja-lista *')].find((e) => e.textContent === 'Ana Mora')"
                ".click();")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-cabecera]')?.textContent.includes('Ana Mora')"),
                        "la conversación no se abrió")

    def foco(self):
        return self.js("const e = document.activeElement;"
                       " return e ? (e.getAttribute('aria-label') || e.textContent.trim()) : null;")

    # Every request of the window goes through the test's proxy: the location dialog's map draws the fake's tiles.
    @con_entorno(con_nube_falsa_por_nombre)
    def test_the_inbox_tools_work_by_keyboard_in_the_real_window_in_both_themes(self):
        self.marca_lista()
        antes = self.sembrar_ana(automatic=1, cuenta=True)
        self.sql("INSERT INTO dulvo_tags (id, agente_id, nombre, color, created_at, updated_at)"
                 " VALUES ('t1', 'a1', 'VIP', 'rojo', ?, ?)", antes, antes)
        for i, texto in enumerate(["Hola, ¿tienen mesas de roble?", "¿Y sillas?"], 1):
            self.sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic,"
                     " message_type, content, created_at, updated_at, orden) VALUES (?, 'cv1', 'a1', 'inbound',"
                     " 'received', 0, 'text', ?, ?, ?, ?)", "m%d" % i, texto, antes, antes, i)
        self.abrir_ana()

        # The band of an automatic conversation.
        self.assertTrue(self.esperar_js("[...document.querySelectorAll('[data-banda-ia] button')]"
                                        ".some((b) => b.textContent.trim() === 'Intervenir')"), "no está la banda")
        self.captura_en_ambos_temas("banda-automatico-ventana")

        # The tag selector: opened from the header, moved through by arrows, checked by Enter, left by Escape with
        # the focus back on its opener.
        opener = "[data-cabecera] [aria-label='Etiquetas de la conversación']"
        self.pulsar(opener)
        self.assertTrue(self.esperar_js("!!document.querySelector('[role=dialog][aria-label=\"Etiquetas de la"
                                        " conversación\"]')"), "no abrió el selector")
        self.assertTrue(self.esperar_js("!!document.querySelector('[role=menuitemcheckbox]')"), "no está la lista")
        self.tecla("\uE015")  # ArrowDown
        self.assertTrue(self.esperar_js("document.activeElement?.getAttribute('role') === 'menuitemcheckbox'"),
                        self.foco())
        self.tecla("\uE007")  # Enter
        self.assertTrue(esperar(lambda: self.leer_base("SELECT tag_id FROM dulvo_conversacion_tags") == ["t1"]),
                        "la etiqueta no quedó puesta")
        self.captura_en_ambos_temas("etiquetas-selector-ventana")
        self.tecla("\uE00C")  # Escape
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]')"
                                        " && document.activeElement === document.querySelector(%s)"
                                        % json.dumps(opener)), self.foco())

        # Forwarding: the message's menu, its check box taken by Space, the dialog, Escape back.
        self.js("document.querySelector('[data-burbuja=m1]').dispatchEvent(new MouseEvent('contextmenu',"
                " {bubbles: true, cancelable: true, clientX: 300, clientY: 300}));")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Reenviar")), "no está el menú del mensaje")
        casilla = "[data-mensaje-id=m2] [aria-label='Seleccionar mensaje para reenviar']"
        self.assertTrue(self.esperar_js("!!document.querySelector(%s)" % json.dumps(casilla)), "no hay casillas")
        self.js("document.querySelector(arguments[0]).focus();", casilla)
        self.tecla("\uE00D")  # Space
        self.assertTrue(self.esperar_js("document.querySelector(%s).getAttribute('aria-checked') === 'true'"
                                        " || document.querySelector(%s).checked === true"
                                        % (json.dumps(casilla), json.dumps(casilla))), "Espacio no marcó")
        self.js("[...document.querySelectorAll('[role=toolbar] button')].find((b) => b.textContent.trim() ==="
                " 'Reenviar').click();")
        self.assertTrue(self.esperar_js("document.querySelector('[role=dialog] .dialogo-titulo')?.textContent ==="
                                        " 'Reenviar mensajes (2)'"), "no abrió el diálogo de reenvío")
        self.captura_en_ambos_temas("reenvio-dialogo-ventana")
        self.tecla("\uE00C")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]')"), "Escape no cerró el diálogo")
        # Leaving the selection brings the composer back from under the forward bar.
        self.js("[...document.querySelectorAll('[role=toolbar] button')].find((b) => b.textContent.trim() ==="
                " 'Cancelar').click();")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=toolbar]')"
                                        " && !document.querySelector('.bandeja-compositor').hidden"),
                        "el compositor no volvió")

        # The tag manager, opened from the list's header.
        self.pulsar(".lista-cabecera-resto [aria-label=Etiquetas]")
        self.assertTrue(self.esperar_js("document.querySelector('[role=dialog] .dialogo-titulo')?.textContent ==="
                                        " 'Etiquetas'"), "no abrió el gestor de etiquetas")
        self.captura_en_ambos_temas("etiquetas-gestor-ventana")
        self.tecla("\uE00C")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]')"), "Escape no cerró el gestor")

        # Taken by the owner while a hand-over waits: the band shows the wait.
        self.sql("INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, motivo, tipo_condicion, evidencia,"
                 " created_at, updated_at) VALUES ('h1', 'cv1', 'a1', 'condiciones', 'Reclamo de cobro', 'queja',"
                 " '[\"me cobraron dos veces\"]', ?, ?)", antes, antes)
        self.assertTrue(esperar(lambda: self.pulsar_texto("Intervenir")), "no está Intervenir")
        self.assertTrue(self.esperar_js("/Esperando hace/.test(document.querySelector('[data-banda-ia]')"
                                        "?.textContent ?? '')"), "la banda no muestra la espera")
        self.captura_en_ambos_temas("banda-espera-ventana")
        self.herramientas_del_compositor()

    def herramientas_del_compositor(self):
        """The open conversation's composer, taken by the owner: its shortcut dialog, shortcut suggestions, sticker
        picker and location dialog by keyboard, in both themes, each ending in the store."""
        caja = ".compositor-caja"
        self.assertTrue(self.esperar_js("document.querySelector(%s)?.disabled === false" % json.dumps(caja)),
                        "el compositor no quedó libre")
        # What has the focus, as the owner finds it: a field by its example text, a control by its name.
        enfocado = lambda: self.js("const e = document.activeElement; return e ? (e.placeholder ||"
                                   " e.getAttribute('aria-label') || e.textContent.trim()) : null;")
        salidas = ("SELECT m.message_type AS tipo, m.content AS texto, m.media_size AS bytes FROM dulvo_outbox o"
                   " JOIN dulvo_mensajes m ON m.id = o.mensaje_id ORDER BY o.created_at, o.rowid")

        # The shortcut dialog from the composer's tab: Tab walks the form in order and stays inside it, Enter in a
        # field saves, Escape on a changed form asks first and Escape on the question keeps the form.
        pestana = ("[...document.querySelectorAll('.compositor-pestanas [role=tab]')]"
                   ".find((b) => b.textContent.trim() === 'Atajos')")
        self.js("%s.focus();" % pestana)
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("document.querySelector('[role=dialog] .dialogo-titulo')?.textContent ==="
                                        " 'Gestionar Atajos'"), "no abrió el gestor de atajos: %s %r" % (
                                            enfocado(), self.js("return %s?.outerHTML;" % pestana)))
        self.assertTrue(esperar(lambda: enfocado() == "Buscar atajos..."), enfocado())
        self.tecla("\ue004")
        self.assertEqual(enfocado(), "Nuevo")
        self.tecla("\ue007")
        self.assertTrue(esperar(lambda: enfocado() == "Ej: Saludo inicial"), "el formulario no tomó el foco: %s"
                        % enfocado())
        cuerpo = "Hola, te escribe Muebles Sol."
        recorrido = [enfocado()]
        for texto in ("Saludo", "hola", cuerpo, None, None, None):
            if texto:
                self.teclear(texto)
            self.tecla("\ue004")
            recorrido.append(enfocado())
        self.assertEqual(recorrido, ["Ej: Saludo inicial", "hola", "Escribe el mensaje que se enviará...",
                                     "Agregar imagen", "Cancelar", "Guardar Atajo", "Ej: Saludo inicial"])
        self.captura_en_ambos_temas("atajos-formulario-ventana")
        self.tecla("\ue007")
        atajos = "SELECT atajo, atajo_buscar, nombre, cuerpo FROM dulvo_atajos"
        self.assertTrue(esperar(lambda: self.consultar(atajos) == [
            {"atajo": "hola", "atajo_buscar": "hola", "nombre": "Saludo", "cuerpo": cuerpo}]), self.consultar(atajos))
        self.assertTrue(esperar(lambda: enfocado() == "Nuevo"), "el foco no volvió a Nuevo: %s" % enfocado())
        self.tecla("\ue007")
        self.assertTrue(esperar(lambda: enfocado() == "Ej: Saludo inicial"), enfocado())
        self.teclear("Otro")
        pregunta = "document.querySelector('[role=alertdialog] .dialogo-titulo')?.textContent === '¿Descartar los cambios?'"
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js(pregunta), "Escape no preguntó por los cambios")
        self.assertEqual(enfocado(), "Seguir editando")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=alertdialog]')"
                                        " && document.querySelector('.atajos-forma input')?.value === 'Otro'"),
                        "Escape en la pregunta no volvió al formulario")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js(pregunta), "Escape no volvió a preguntar")
        self.tecla("\ue004", "\ue008")
        self.assertEqual(enfocado(), "Descartar")
        self.tecla("\ue007")
        self.assertTrue(esperar(lambda: enfocado() == "Nuevo"), "el foco no volvió a Nuevo: %s" % enfocado())
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]') && document.activeElement === %s"
                                        % pestana), "Escape no cerró el gestor: %s" % enfocado())
        self.assertEqual(len(self.consultar(atajos)), 1)

        # The suggestions of "/" and a shortcut's start, chosen by Enter: the text goes out through the outbox.
        self.js("document.querySelector(%s).focus();" % json.dumps(caja))
        self.teclear("/sal")
        self.assertTrue(self.esperar_js("[...document.querySelectorAll('[data-sugerencias-atajos] [role=option]')]"
                                        ".map((o) => o.textContent).join('|').includes('Saludo')"), "no hay sugerencias")
        self.captura_en_ambos_temas("atajos-sugerencias-ventana")
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("document.querySelector(%s).value === %s" % (json.dumps(caja), json.dumps(cuerpo))),
                        self.js("return document.querySelector(arguments[0]).value;", caja))
        self.tecla("\ue007")
        self.assertTrue(esperar(lambda: self.consultar(salidas) == [{"tipo": "text", "texto": cuerpo, "bytes": None}]),
                        self.consultar(salidas))

        # The sticker picker: opened by Enter, its tabs walked by Tab, a sticker uploaded through the window's own
        # file field and sent by Enter; opened again, Escape closes it with the focus back on its button.
        carita = "document.querySelector(\"[aria-label='Emojis y stickers']\")"
        self.assertTrue(self.esperar_js("%s?.disabled === false" % carita), "no está el botón de los stickers")
        self.js("%s.focus();" % carita)
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-selector-carita]')"), "no abrió el selector")
        pestanas = []
        for _ in range(3):
            self.tecla("\ue004")
            pestanas.append(enfocado())
        self.assertEqual(pestanas, ["Emojis", "Stickers", "Mis stickers"])
        self.tecla("\ue007")
        self.assertTrue(self.texto_visible("Todavía no tenés stickers. Subí el primero."), "no abrió Mis stickers")
        # A real WebP, so that the window's own decoder draws it in its cell.
        webp = os.path.join(self.hogar, "gato.webp")
        subprocess.run(["convert", "-size", "96x96", "xc:orange", "-fill", "white", "-draw", "circle 48,48 48,20",
                        webp], check=True)
        self.escribir_en("[data-subir-sticker]", webp)
        self.assertTrue(self.esperar_js("document.querySelector(\"[data-mis-stickers] [aria-label='gato'] img\")"
                                        "?.naturalWidth === 96"),
                        "el sticker no se vio: %s" % self.js("return document.querySelector('[data-selector-carita]')"
                                                             "?.innerHTML;"))
        self.captura_en_ambos_temas("stickers-mios-ventana")
        self.assertEqual(enfocado(), "Mis stickers")
        self.tecla("\ue004")
        self.assertEqual(enfocado(), "Subir un sticker")
        self.tecla("\ue004")
        self.assertEqual(enfocado(), "gato")
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("!document.querySelector('[data-selector-carita]')"), "enviar no cerró el selector")
        self.assertTrue(esperar(lambda: self.consultar(salidas)[1:] == [{"tipo": "sticker", "texto": None,
                                                                         "bytes": os.path.getsize(webp)}]),
                        self.consultar(salidas))
        self.js("%s.focus();" % carita)
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-selector-carita]')"), "no volvió a abrir")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!document.querySelector('[data-selector-carita]') && document.activeElement"
                                        " === %s" % carita), "Escape no devolvió el foco: %s" % enfocado())

        # The location dialog: typed coordinates marked by Enter, sent as a location.
        self.js("document.querySelector(\".compositor-fila [aria-label='Enviar ubicación']\").focus();")
        self.tecla("\ue007")
        ubicacion = "document.querySelector(\"[role=dialog][aria-labelledby]\")"
        self.assertTrue(self.esperar_js("%s?.querySelector('.dialogo-titulo')?.textContent === 'Enviar una ubicación'"
                                        % ubicacion), "no abrió el diálogo de ubicación")
        self.assertTrue(esperar(lambda: enfocado() == "Por ejemplo: Parque Central, San José"), enfocado())
        self.assertTrue(self.esperar_js("[...%s.querySelectorAll('[role=application] img')].some((i) => i.complete"
                                        " && i.naturalWidth === 256)" % ubicacion), "el mapa no dibujó sus teselas")
        self.teclear("9.93,-84.08")
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("%s.querySelector('.ubicacion-estado')?.textContent === 'Punto marcado: 9.93,"
                                        " -84.08'" % ubicacion), "no marcó las coordenadas")
        self.captura_en_ambos_temas("ubicacion-dialogo-ventana")
        self.js("[...%s.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Enviar ubicación').click();"
                % ubicacion)
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]')"), "el diálogo no se cerró")
        self.assertTrue(esperar(lambda: self.consultar(salidas)[2:] == [{
            "tipo": "location", "texto": "[Se envió una ubicación] 9.93, -84.08 · https://www.google.com/maps?q=9.93,-84.08",
            "bytes": None}]), self.consultar(salidas))

    def recuperaciones_desde(self, pid):
        with open(self.datos("e7c_bitacora.log"), errors="replace") as f:
            return [l for l in f if 'evento="canal_recuperado"' in l and "pid_anterior=%d" % pid in l]

    def test_the_reception_notices_show_in_both_themes_and_reconnect_by_keyboard_in_the_real_window(self):
        self.marca_lista()
        # A linked child that has lost WhatsApp's side: the session stays saved, the events cannot be fetched, so
        # the pump's rounds fail.
        self.dejar_en_el_canal_ensayo({"rechazar": {"eventos": "sin_conexion"}})
        self.sembrar_ana(cuenta=True)
        self.dejar_en_el_canal("vinculado", {"accion": "vinculado", "numero": "50670000000", "nombre": "Tienda"})
        self.abrir_ana()
        alerta = "(document.querySelector('[data-avisos-recepcion] [role=alert]')?.textContent ?? '')"
        # The warning waits for a minute-long outage by the page's own clock, which the real window cannot move.
        self.assertTrue(self.esperar_js("%s.includes('WhatsApp no está recibiendo mensajes')" % alerta),
                        "no se avisó de la caída: %s" % self.bitacora())
        self.captura_en_ambos_temas("recepcion-caida-ventana")

        # "Volver a conectar" reached by Tab from the top of the page and pressed by Enter restarts the child.
        viejo = self.canal_vivo()
        self.assertTrue(viejo, "el canal no corre")
        self.js("document.activeElement?.blur();")
        self.assertTrue(self.tabular_hasta("button:Volver a conectar"), self.control_con_foco())
        self.tecla("\ue007")  # Enter
        self.assertTrue(esperar(lambda: len(self.recuperaciones_desde(viejo)) == 1), self.bitacora())
        self.assertTrue(esperar(lambda: self.canal_vivo() not in (None, viejo)), "el canal no volvió a arrancar")
        # The core said it recovered: the detail stays, and the button is offered again.
        self.assertTrue(self.esperar_js("[...document.querySelectorAll('[data-avisos-recepcion] button')]"
                                        ".some((b) => b.textContent.trim() === 'Volver a conectar' && !b.disabled)"
                                        " && %s.includes('La conexión guardada sigue en esta computadora.')" % alerta),
                        self.js("return %s;" % alerta))

        # WhatsApp then reports the credential revoked: the warning turns into the one that asks to link again.
        self.dejar_en_el_canal_ensayo({"clase": "auth"})
        self.assertTrue(self.esperar_js("%s.includes('Hay que vincular este WhatsApp de nuevo')" % alerta),
                        "no se avisó de la credencial muerta: %s" % self.js("return %s;" % alerta))
        self.assertTrue(self.esperar_js("[...document.querySelectorAll('[data-avisos-recepcion] button')]"
                                        ".some((b) => b.textContent.trim() === 'Escanear el código')"))
        self.captura_en_ambos_temas("recepcion-credencial-ventana")

    def test_a_link_beside_a_direction_control_reads_as_the_address_it_opens_and_asks_before_opening(self):
        # WebKit lays out bidirectional text on its own: the hostile texts are drawn by the real window's engine.
        with open(os.path.join(RAIZ, "tests", "fixtures", "ataques.json"), encoding="utf-8") as f:
            disfrazados = json.load(f)["enlaces_disfrazados"]
        self.marca_lista()
        antes = self.sembrar_ana(cuenta=True)
        for i, d in enumerate(disfrazados):
            self.sql("INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic,"
                     " message_type, content, created_at, updated_at, orden) VALUES (?, 'cv1', 'a1', 'inbound',"
                     " 'received', 0, 'text', ?, ?, ?, ?)", "b%d" % i, d["texto"], antes, antes, i + 1)
        self.abrir_ana()
        ultimo = "[data-burbuja=b%d] a" % (len(disfrazados) - 1)
        self.assertTrue(self.esperar_js("!!document.querySelector(%s)" % json.dumps(ultimo)), "el hilo no se abrió")
        self.captura("enlace-disfrazado.png")

        # The address reads left to right as it is: its first letter is drawn left of its host.
        izquierda, host = self.js("""
            const a = document.querySelector('[data-burbuja=b0] a');
            const nodo = document.createTreeWalker(a, NodeFilter.SHOW_TEXT).nextNode();
            const x = (k) => { const r = document.createRange(); r.setStart(nodo, k); r.setEnd(nodo, k + 1);
                               return r.getBoundingClientRect().left; };
            return [x(0), x(nodo.textContent.indexOf('evil'))];""")
        self.assertLess(izquierda, host)

        # Each such link asks first, naming the host it really opens.
        for i, d in enumerate(disfrazados):
            self.pulsar("[data-burbuja=b%d] a" % i)
            self.assertTrue(self.esperar_js("document.querySelector('[role=dialog] strong')?.textContent === %s"
                                            % json.dumps(d["host"])), "no preguntó antes de abrir %r" % d["texto"])
            self.assertTrue(self.pulsar_texto("No abrir"))
            self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]')"))

    def test_a_voice_note_is_recorded_from_the_simulated_microphone(self):
        self.marca_lista()
        self.sembrar_ana()
        # The child linked, keeping what it is asked to send.
        self.dejar_en_el_canal_ensayo({"testigo": os.path.join(self.hogar, "testigo.jsonl")})
        self.dejar_en_el_canal("vinculado", {"accion": "vinculado", "numero": "50670000000", "nombre": "Tienda"})
        self.abrir_ana()
        self.assertTrue(self.esperar_js("!!document.querySelector('[aria-label=\"Grabar una nota de voz\"]')"
                                        " && !document.querySelector('[aria-label=\"Grabar una nota de voz\"]')"
                                        ".disabled"), "no está el micrófono")

        # The simulated microphone records until the strip's clock shows two seconds or more.
        self.pulsar("[aria-label='Grabar una nota de voz']")
        self.assertTrue(self.esperar_js("((t) => !!t && t.split(':').reduce((a, x) => a * 60 + Number(x), 0) >= 2)"
                                        "(document.querySelector('.voz-reloj')?.textContent)"),
                        self.js("return document.querySelector('.compositor')?.textContent;"))
        self.captura_en_ambos_temas("voz-grabando-ventana")
        self.pulsar(".voz-tira button.primario")
        fila = esperar(lambda: self.leer_base(
            "SELECT media_mime || '|' || media_segundos || '|' || media_size || '|' || media_path"
            " FROM dulvo_mensajes WHERE message_type = 'audio'") or None)
        self.assertTrue(fila, "la nota no se guardó")
        mime, segundos, tamano, ruta = fila[0].split("|")
        self.assertEqual(mime, "audio/ogg; codecs=opus")
        self.assertGreaterEqual(int(segundos), 2)
        self.assertGreater(int(tamano), 1000)

        # The sealed file, read back through the core, is Ogg Opus that GStreamer decodes to about the note's
        # length of the simulated microphone's tone, not silence.
        leido = self.js_async("const b = new Uint8Array(await window.__TIRSA_DULVO__.invoke('dulvo_fs_leer',"
                              " {contenedor: 'medios', ruta: %s})); let t = '';"
                              " for (const x of b) t += String.fromCharCode(x); return btoa(t);" % json.dumps(ruta))
        self.assertIsInstance(leido, str, leido)
        nota = base64.b64decode(leido)
        self.assertEqual(nota[:4], b"OggS")
        duracion, volumen = self.decodificar_nota(nota)
        # At least most of the two seconds the strip showed (a loaded machine may drop some audio), and not much
        # more than the whole seconds the message states: the encoder hears of the stop only once the page and the
        # audio thread get to it, on a loaded machine some tenths of a second after the press, while a note that
        # also held the trial's audio, or its own twice, would be seconds longer.
        self.assertGreater(duracion, 1.5, "decodificada dura %.2f s" % duracion)
        self.assertLessEqual(duracion, int(segundos) + 1.5, "decodificada dura %.2f s" % duracion)
        self.assertGreater(volumen, 0.05)
        # The child was asked to send exactly those bytes, as a voice note.
        envio = esperar(lambda: [e for e in self.envios_al_hijo() if e.get("medio_bytes") is not None] or None)
        self.assertTrue(envio, "el hijo no recibió la nota: %r" % self.envios_al_hijo())
        self.assertEqual([e["medio_bytes"] for e in envio], [len(nota)])

    def decodificar_nota(self, ogg):
        """Seconds and loudness (root mean square over full scale) of an Ogg Opus file, decoded by GStreamer."""
        entrada, salida = os.path.join(self.hogar, "nota.ogg"), os.path.join(self.hogar, "nota.raw")
        with open(entrada, "wb") as f:
            f.write(ogg)
        subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + entrada, "!", "decodebin", "!",
                        "audioconvert", "!", "audioresample", "!", "audio/x-raw,format=S16LE,channels=1,rate=16000",
                        "!", "filesink", "location=" + salida], check=True, timeout=60)
        with open(salida, "rb") as f:
            crudo = f.read()
        muestras = struct.unpack("<%dh" % (len(crudo) // 2), crudo[:len(crudo) // 2 * 2])
        rms = math.sqrt(sum((m / 32768) ** 2 for m in muestras) / len(muestras)) if muestras else 0
        return len(crudo) / 32000, rms

    def esperar_js(self, condicion, limite=PLAZO):
        return esperar(lambda: self.js("return %s;" % condicion), limite)

    def pulsar_cuando_se_pueda(self, expresion, que):
        """Clicks the control the JS `expresion` finds once it is enabled: a section locked while it reads or saves
        would drop a press that came earlier."""
        self.assertTrue(self.esperar_js("%s?.disabled === false" % expresion), "%s no se habilitó" % que)
        self.js("%s.click();" % expresion)

    def pulsar_texto(self, texto):
        """Clicks the button whose text is `texto`; false when there is none."""
        return self.js("const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === "
                       "arguments[0]); if (b) b.click(); return !!b;", texto)

    def dejar_en_el_canal(self, nombre, evento):
        entrada = self.datos("canal", "entrada")
        os.makedirs(entrada, exist_ok=True)
        with open(os.path.join(entrada, nombre + ".tmp"), "w") as f:
            json.dump(evento, f)
        os.rename(os.path.join(entrada, nombre + ".tmp"), os.path.join(entrada, nombre + ".json"))

    def abrir_el_qr_de_whatsapp(self):
        """The guide's channel step up to the QR code that the phone scans."""
        # The step's button folds an open step: pressed only when the guide is elsewhere.
        if self.js("return document.querySelector('[data-guia=guia]')?.dataset.abierto;") != "canales":
            self.pulsar(".guia-paso[data-paso=canales] button")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-canal=whatsapp]')"))
        self.pulsar("[data-canal=whatsapp]")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Generar código")))
        # A child that takes more than the window's 30 s to show its first code makes the window stop asking and
        # offer "Volver a intentar", as it would to an owner on a slow computer; the owner's answer is to press it.
        self.assertTrue(esperar(lambda: self.js("return !!document.querySelector('svg.guia-qr');") or
                                (self.pulsar_texto("Volver a intentar") and False)), "no llegó el QR del canal")

    def test_after_linking_whatsapp_in_the_guide_a_customer_message_lands_in_the_store(self):
        self.marca_lista()
        self.assertTrue(self.esperar_js("!!document.querySelector('.guia-paso[data-paso=canales] button')"),
                        "la guía no apareció")
        self.abrir_el_qr_de_whatsapp()
        # The phone scans the code.
        self.dejar_en_el_canal("vinculado", {"accion": "vinculado", "numero": "50688887777", "nombre": "Muebles Sol"})
        dueno = esperar(lambda: self.leer_base("SELECT a.name FROM dulvo_canal c JOIN dulvo_agentes a "
                                               "ON a.id = c.agente_id WHERE c.id = 'local'") or None)
        self.assertEqual(dueno, ["Servicio al cliente"])
        self.assertTrue(self.esperar_js("document.querySelector('[data-guia=guia]')?.dataset.abierto === 'documentos'"),
                        "la guía no siguió con los documentos")
        # The new owner's inbox is still empty: its hint tells how each of the three steps stands now.
        self.pulsar("nav [data-area=operacion]")
        marcas = ("[...document.querySelectorAll('.pista-inicio [data-paso]')].map((p) => p.dataset.paso + '='"
                  " + p.querySelector('.pista-inicio-marca').textContent).join(' ')")
        self.assertTrue(self.esperar_js("%s === 'agente=Listo whatsapp=Listo conversaciones=Falta'" % marcas),
                        "la pista de la bandeja vacía: %r" % self.js("return %s;" % marcas))
        self.captura("pista-inicio.png")
        self.js("document.documentElement.dataset.theme = 'dark';")
        self.captura("pista-inicio-oscuro.png")
        self.js("document.documentElement.dataset.theme = 'light';")
        # The first customer's message.
        self.dejar_en_el_canal("cliente", {"record": {
            "key": {"remoteJid": "50677776666@s.whatsapp.net", "fromMe": False, "id": "3EB0GUIA01"},
            "message": {"conversation": "Hola, ¿tienen sillas de madera?"},
            "messageTimestamp": int(time.time()), "pushName": "Ana"}})
        contenido = esperar(lambda: self.leer_base("SELECT content FROM dulvo_mensajes "
                                                   "WHERE provider_message_id = '3EB0GUIA01'") or None)
        self.assertEqual(contenido, ["Hola, ¿tienen sillas de madera?"])

    def test_a_voice_note_in_ogg_opus_decodes_to_a_waveform_and_plays(self):
        # The note is made here, with GStreamer's own encoder: ticks every 200 ms, so that its bars differ.
        nota = os.path.join(self.hogar, "nota.ogg")
        subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=100", "wave=ticks",
                        "tick-interval=200000000", "!", "audioconvert", "!", "audioresample", "!", "opusenc", "!",
                        "oggmux", "!", "filesink", "location=" + nota], check=True, timeout=60)
        with open(nota, "rb") as f:
            datos = base64.b64encode(f.read()).decode()
        self.marca_lista()
        # The player's own steps: the window's audio decoder gives the samples its 65 bars are made of, and an
        # audio element plays the file from an object address when the owner presses play (a click: the window
        # plays no sound without one).
        r = self.js_async("""
            const bytes = Uint8Array.from(atob(%s), (c) => c.charCodeAt(0));
            const audio = await new AudioContext().decodeAudioData(bytes.buffer.slice(0));
            const muestras = audio.getChannelData(0);
            const bloque = Math.floor(muestras.length / 65);
            const barras = [];
            for (let b = 0; b < 65; b++) {
              let pico = 0;
              for (let i = b * bloque; i < (b + 1) * bloque; i++) pico = Math.max(pico, Math.abs(muestras[i]));
              barras.push(Math.max(0.12, Math.pow(pico, 0.55)));
            }
            const el = new Audio(URL.createObjectURL(new Blob([bytes], {type: "audio/ogg"})));
            window.__nota = el;
            const boton = document.createElement("button");
            boton.id = "tl-reproducir";
            boton.textContent = "Reproducir";
            boton.style.cssText = "position: fixed; top: 10px; left: 10px; z-index: 9999;";
            boton.onclick = () => el.play().catch((e) => { window.__falloNota = String(e); });
            document.body.appendChild(boton);
            return {duracion: audio.duration, altas: barras.filter((b) => b > 0.5).length,
                    bajas: barras.filter((b) => b < 0.2).length, soporte: el.canPlayType("audio/ogg; codecs=opus")};
            """ % json.dumps(datos))
        self.assertNotIn("fallo", r, r)
        # 100 buffers of 1,024 samples at the 48 kHz that Opus negotiates.
        self.assertAlmostEqual(r["duracion"], 100 * 1024 / 48000, delta=0.1)
        self.assertGreater(r["altas"], 0, r)
        self.assertGreater(r["bajas"], 0, r)
        self.assertIn(r["soporte"], ["maybe", "probably"])
        self.pulsar("#tl-reproducir")
        self.assertTrue(self.esperar_js("window.__falloNota || window.__nota.currentTime > 0.2"))
        self.assertEqual(self.js("return [window.__falloNota || null, window.__nota.paused];"), [None, False])


    def consultar(self, consulta):
        r = self.js_async("return await window.__TIRSA_DULVO__.invoke('dulvo_db_select', {sql: %s, params: []});"
                          % json.dumps(consulta))
        self.assertFalse(isinstance(r, dict) and "fallo" in r, r)
        return r

    def programa(self):
        """The pid of the program WebKitWebDriver started."""
        real = os.path.realpath(ENSAYO)
        for pid in hijos_de(self.driver.pid):
            try:
                if os.path.realpath("/proc/%d/exe" % pid) == real:
                    return pid
            except OSError:
                pass
        return None

    @con_entorno(modelo_con_descarga_lenta)
    def test_quitting_while_the_embeddings_sidecar_and_a_model_download_run_leaves_neither_behind(self):
        self.marca_lista()
        self.assertTrue(esperar(lambda: self.consultar("PRAGMA user_version") == [{"user_version": ULTIMA_MIGRACION}]))
        programa = self.programa()
        self.assertTrue(programa, hijos_de(self.driver.pid))
        # A document already cut into chunks without vectors: the indexer has them vectorised by the sidecar.
        ahora = "2026-12-18T07:00:00.000Z"
        self.sql("INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) "
                 "VALUES ('a1', 'Ana', 'claude', ?, ?)", ahora, ahora)
        self.sql("INSERT INTO dulvo_documentos (id, agente_id, name, local_path, mime_type, size, embedding_status, "
                 "embedding_chunks, created_at, updated_at) VALUES ('d1', 'a1', 'precios.txt', 'documentos/d1', "
                 "'text/plain', 11, 'indexed', 1, ?, ?)", ahora, ahora)
        self.sql("INSERT INTO dulvo_documento_chunks (documento_id, chunk_index, chunk_text, created_at) "
                 "VALUES ('d1', 0, 'hola precio', ?)", ahora)
        self.assertTrue(esperar(lambda: self.consultar("SELECT COUNT(*) AS n FROM dulvo_documento_vectores")
                                == [{"n": 1}]), self.bitacora())
        sidecar = [p for p, c in hijos_de(programa).items() if "embed.mjs" in c]
        self.assertEqual(len(sidecar), 1, hijos_de(programa))

        # The tokenizer goes missing and the owner asks for the model again: it is fetched slowly, with the
        # sidecar still up.
        os.remove(self.datos("modelos", "bge-m3", "tokenizer.json"))
        self.assertIs(self.js_async("return await window.__TIRSA_DULVO__.invoke('dulvo_modelo_reintentar');"), True)
        con_curl = esperar(lambda: (lambda h: h if any(c.startswith("/usr/bin/curl ") for c in h.values()) else None)(
            hijos_de(programa)))
        self.assertTrue(con_curl, self.bitacora())
        self.assertTrue(all(vivo(p) for p in sidecar))

        # WebKit's own helper processes end by themselves once the window is gone; the quit path owns the others.
        propios = {p: c for p, c in con_curl.items() if "WebKit" not in c}
        self.assertEqual(len([c for c in propios.values() if "embed.mjs" in c or c.startswith("/usr/bin/curl ")]), 2,
                         propios)
        os.kill(programa, signal.SIGTERM)
        self.assertTrue(esperar(lambda: not vivo(programa)), "el programa no terminó")
        for pid, cmd in propios.items():
            self.assertFalse(vivo(pid), "%d %s" % (pid, cmd))

    def sql(self, consulta, *params):
        """Runs one statement through the page's own bridge, as the interface does."""
        r = self.js_async("return await window.__TIRSA_DULVO__.invoke('dulvo_db_execute', {sql: %s, params: %s});"
                          % (json.dumps(consulta), json.dumps(list(params))))
        self.assertFalse(isinstance(r, dict) and "fallo" in r, r)
        return r

    def a_otra_ventana(self):
        """Another program's window takes the keyboard focus: the program's window is in the background."""
        otra = subprocess.Popen(["/usr/bin/python3", "-c", OTRA_VENTANA], env=self.entorno())
        self.procesos.append(otra)
        ids = esperar(lambda: subprocess.run(["xdotool", "search", "--name", "^Otra ventana$"], env=self.entorno(),
                                             capture_output=True, text=True).stdout.split())
        self.assertTrue(ids, "la otra ventana no apareció")
        subprocess.run(["xdotool", "windowfocus", "--sync", ids[0]], env=self.entorno(), check=True)

    def test_seventy_messages_in_the_background_notify_over_two_passes_and_title_the_window(self):
        servidor = ServidorAvisos(self.hogar, self.entorno())
        self.addCleanup(servidor.cerrar)
        self.marca_lista()
        ahora = "2026-12-16T07:00:00.000Z"
        self.assertTrue(self.esperar_js("document.querySelector('main')?.dataset.area === 'activacion'"))
        self.sql("INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, is_active, created_at, updated_at)"
                 " VALUES ('a1', 'Ana', 'claude', 0, 1, ?, ?)", ahora, ahora)
        for n, (numero, nombre) in enumerate([("50611110001", "Ana"), ("50611110002", "Beto"),
                                              ("50611110003", "Caro")], 1):
            self.sql("INSERT INTO dulvo_contactos (id, canal, jid, name, phone, created_at, updated_at)"
                     " VALUES (?, 'whatsapp', ?, ?, ?, ?, ?)", "k%d" % n, numero + "@s.whatsapp.net", nombre, numero,
                     ahora, ahora)
            self.sql("INSERT INTO dulvo_conversaciones (id, contacto_id, agente_id, canal, status, automatic, seen,"
                     " last_interaction_at, created_at, updated_at) VALUES (?, ?, 'a1', 'whatsapp', 'active', 0, 0,"
                     " ?, ?, ?)", "c%d" % n, "k%d" % n, ahora, ahora, ahora)
        self.a_otra_ventana()
        self.assertTrue(self.esperar_js("!document.hasFocus()"), "la ventana no perdió el foco")
        # The first pass has set its cursor. Then 70 messages land at once: 50 of two customers, then 20 of a third,
        # and a pass reads at most 50 rows.
        self.assertTrue(esperar(lambda: subprocess.run(["xdotool", "search", "--name", "^Tirsa Dulvo$"],
                                                       env=self.entorno(), capture_output=True).returncode == 0))
        self.sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 69)"
                 " INSERT INTO dulvo_mensajes (id, conversacion_id, agente_id, direction, status, automatic,"
                 " message_type, content, orden, created_at, updated_at)"
                 " SELECT 'm' || i, CASE WHEN i >= 50 THEN 'c3' WHEN i % 2 = 0 THEN 'c1' ELSE 'c2' END, 'a1',"
                 " 'inbound', 'received', 0, 'text', 'Mensaje ' || i, i + 1, ?, ? FROM n", ahora, ahora)
        self.sql("INSERT INTO dulvo_conversacion_no_leidos (conversacion_id, cantidad, updated_at)"
                 " VALUES ('c1', 25, ?), ('c2', 25, ?), ('c3', 20, ?)", ahora, ahora, ahora)
        esperados = [{"titulo": "Mensaje de Beto", "cuerpo": "Mensaje 49"},
                     {"titulo": "Mensaje de Ana", "cuerpo": "Mensaje 48"},
                     {"titulo": "Mensaje de Caro", "cuerpo": "Mensaje 69"}]
        self.assertTrue(esperar(lambda: len(servidor.avisos()) >= 3), servidor.avisos())
        # The first pass names the two customers of the first 50 rows, the newest first; the next pass the third.
        self.assertEqual(servidor.avisos(), esperados)
        titulo = lambda: subprocess.run(["xdotool", "search", "--name", r"^\(70\) Tirsa Dulvo$"], env=self.entorno(),
                                        capture_output=True, text=True).stdout.split()
        self.assertTrue(esperar(titulo), "el título de la ventana no llegó a (70)")
        subprocess.run(["/usr/bin/python3", "-c", CAPTURA, os.path.join(CAPTURAS, "avisos-titulo.png")],
                       env=self.entorno(), check=False)


    def captura(self, nombre):
        subprocess.run(["/usr/bin/python3", "-c", CAPTURA, os.path.join(CAPTURAS, nombre)], env=self.entorno(),
                       check=False)

    def envios_al_hijo(self):
        """What the child was asked to send (a name that does not start with "test", which would make it a case), in
        the log's whole lines: the child may be halfway through writing its next one."""
        try:
            with open(os.path.join(self.hogar, "testigo.jsonl")) as f:
                texto = f.read()
        except FileNotFoundError:
            return []
        return [json.loads(l) for l in texto[:texto.rfind("\n") + 1].splitlines() if l.strip()]

    def escribir_en(self, selector, texto):
        r = self.pedir("POST", "/session/%s/element" % self.sesion, {"using": "css selector", "value": selector})
        elemento = next(iter(r["value"].values()))
        self.pedir("POST", "/session/%s/element/%s/value" % (self.sesion, elemento), {"text": texto})

    def test_the_first_user_story_from_a_fresh_start_to_a_manual_reply(self):
        # The owner's engine: the fake claude, answering every prompt with the same text.
        os.makedirs(os.path.join(self.hogar, ".local", "bin"))
        os.symlink(os.path.join(RAIZ, "tests", "fakes", "motor.js"), os.path.join(self.hogar, ".local", "bin", "claude"))
        os.makedirs(os.path.join(self.hogar, ".codex", "cache"))
        with open(os.path.join(self.hogar, ".codex", "cache", "escenario.json"), "w") as f:
            # A reply grounded on the instructions, with its sources as the engine gives them.
            json.dump({"modo": "fijo", "respuesta": "¡Hola! Te escribe Muebles Sol.\n<<<FUENTES>>>\n[{\"frase\": "
                       "\"Te escribe Muebles Sol.\", \"fuente\": \"Indicaciones del negocio\", \"cita\": "
                       "\"Atendés a los clientes de Muebles Sol\"}]"}, f)
        self.marca_lista()
        self.js("location.reload();")
        self.marca_lista()

        # The guide: the engine step with the fake engine, which also makes the starter agent.
        self.assertTrue(self.esperar_js("!!document.querySelector('.guia-paso[data-paso=motor] button')"))
        self.pulsar(".guia-paso[data-paso=motor] button")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-motor=claude] input[type=radio]:enabled')"),
                        "claude no apareció como motor")
        self.pulsar("[data-motor=claude] input[type=radio]")
        self.assertTrue(self.esperar_js("document.querySelector('[data-motor=claude]')?.dataset.estado === "
                                        "'disponible'"), "el motor falso no quedó disponible")
        self.captura("historia-1-motor.png")

        # The agent's instructions from the shop's starter example.
        self.pulsar(".guia-paso[data-paso=agente] button")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Ver ejemplos")), "no están los ejemplos")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-ejemplo=muebles] button')"))
        self.pulsar("[data-ejemplo=muebles] button")
        self.pulsar_texto("Reemplazar mis instrucciones")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Guardar y continuar")))
        self.assertTrue(esperar(lambda: "Muebles Sol" in "".join(self.leer_base(
            "SELECT context FROM dulvo_agentes WHERE deleted_at IS NULL") or [])), "el ejemplo no se guardó")
        # The guide goes on to a step still missing (not back to its start) and says what it saved.
        self.assertTrue(self.esperar_js("document.querySelector('[data-guardado]')?.textContent.includes('Guardamos tu agente')"),
                        "la guía no dijo qué guardó")
        self.assertIn(self.js("return document.querySelector('[data-guia=guia]')?.dataset.abierto ?? null;"),
                      ("cuenta", "canales", "documentos"))
        self.captura("historia-1b-agente-guardado.png")

        # WhatsApp linked in the guide, the phone scanning the code; the child keeps what it is asked to send.
        self.dejar_en_el_canal_ensayo({"testigo": os.path.join(self.hogar, "testigo.jsonl")})
        self.abrir_el_qr_de_whatsapp()
        self.dejar_en_el_canal("vinculado", {"accion": "vinculado", "numero": "50688887777", "nombre": "Muebles Sol"})
        self.assertTrue(esperar(lambda: self.leer_base("SELECT agente_id FROM dulvo_canal") or None))
        self.captura("historia-2-whatsapp.png")
        # No cloud account: the owner answers by hand all the same.

        # A customer writes; the agent answers through the engine and the child sends it.
        self.dejar_en_el_canal("cliente", {"record": {
            "key": {"remoteJid": "50677776666@s.whatsapp.net", "fromMe": False, "id": "3EB0HIST01"},
            "message": {"conversation": "Hola, ¿tienen sillas de madera?"},
            "messageTimestamp": int(time.time()), "pushName": "Ana"}})
        respuesta = "¡Hola! Te escribe Muebles Sol."
        self.assertTrue(esperar(lambda: any(e.get("texto") == respuesta for e in self.envios_al_hijo())),
                        "la IA no contestó: %r %r\n%s" % (self.envios_al_hijo(), self.leer_base(
                            "SELECT direction || ' ' || status || ' ' || COALESCE(content, '') FROM dulvo_mensajes"),
                            self.bitacora()))

        self.assertTrue(esperar(lambda: "cerebro" in "".join(self.leer_base(
            "SELECT COALESCE(metadata, '') FROM dulvo_mensajes WHERE direction = 'outbound'") or [])))

        # The inbox shows the answer with its reasoning view.
        self.pulsar("nav [data-area=operacion]")
        self.assertTrue(self.esperar_js("[...document.querySelectorAll('.bandeja-lista *')]"
                                        ".some((e) => e.textContent === 'Ana')"), "la conversación no está en la lista")
        self.js("[...document.querySelectorAll('.bandeja-lista *')].find((e) => e.textContent === 'Ana').click();")
        self.assertTrue(self.esperar_js("document.querySelector('.bandeja-transcripto')?.textContent.includes(%s)"
                                        % json.dumps(respuesta)), "la respuesta no está en el hilo")
        # Opening the thread marks it read: its row loses the unread mark.
        self.assertTrue(self.esperar_js("document.querySelectorAll('.bandeja-lista [data-no-leida]').length === 0"),
                        "la fila sigue sin leer")
        # A click WebKit synthesises at a point the header has just moved away from is lost, so it is repeated until
        # the toggle reads pressed; it is never sent again once it took.
        boton = ".conv-acciones .cerebro-boton"
        presionado = lambda: self.js("return document.querySelector(%s)?.getAttribute('aria-pressed');" % json.dumps(boton))
        for _ in range(10):
            if presionado() != "true":
                self.pulsar(boton)
            if esperar(lambda: presionado() == "true", PLAZO / 10):
                break
        self.assertTrue(self.esperar_js("!!document.querySelector('.cerebro-alternar')"),
                        "sin vista del razonamiento: %r %r" % (
            self.js("return document.querySelector('.conv-acciones .cerebro-boton')?.getAttribute('aria-pressed');"),
            self.leer_base("SELECT automatic || ' ' || COALESCE(metadata, '-') FROM dulvo_mensajes WHERE direction = 'outbound'")))
        self.pulsar(".cerebro-alternar")
        self.assertTrue(self.esperar_js("!!document.querySelector('.cerebro-panel')"))
        self.captura("historia-3-respuesta-ia.png")

        # The owner takes over from the band above the composer and answers by hand.
        self.assertTrue(esperar(lambda: self.pulsar_texto("Intervenir")), "no está el botón Intervenir")
        self.assertTrue(self.esperar_js("!document.querySelector('.compositor-caja')?.disabled"))
        self.assertFalse(self.js("return !!document.querySelector('[data-borradores-error]');"),
                         "aviso de borrador sin que fallara una escritura")
        manual = "Soy Marta, la dueña: te las guardo hasta el sábado."
        self.escribir_en(".compositor-caja", manual + "\ue007")
        self.assertTrue(esperar(lambda: any(e.get("texto") == manual for e in self.envios_al_hijo())),
                        "la respuesta manual no salió: %r" % self.envios_al_hijo())
        self.assertEqual(self.leer_base("SELECT automatic FROM dulvo_mensajes WHERE content = '%s'" % manual), ["0"])
        self.captura("historia-4-respuesta-manual.png")

        # The child refuses the next send without saying whether it left: the thread says so and offers both ways;
        # the owner gives it up, then retries it once the child takes sends again, and it leaves once.
        testigo = os.path.join(self.hogar, "testigo.jsonl")
        self.dejar_en_el_canal_ensayo({"testigo": testigo, "rechazar": {"enviar": "prueba"}})
        rechazado = "¿Te sirve retirarlas el sábado a las 10?"
        self.escribir_en(".compositor-caja", rechazado + "\ue007")
        burbuja = ("[...document.querySelectorAll('.bandeja-transcripto [data-burbuja]')]"
                   ".find((b) => b.textContent.includes(%s))" % json.dumps(rechazado))
        self.assertTrue(self.esperar_js("!!%s?.querySelector('.hilo-ambiguo')" % burbuja),
                        "el envío rechazado no quedó en «No se sabe si salió»: %r" % self.leer_base(
                            "SELECT estado || ' ' || COALESCE(last_error, '') FROM dulvo_outbox"))
        self.captura("historia-5-envio-incierto.png")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Dar por no enviado")))
        con_reintento = ("[...(%s)?.querySelectorAll('button') ?? []].some((b) => b.textContent === 'Reintentar')"
                         % burbuja)
        self.assertTrue(self.esperar_js(con_reintento), "el envío dado por no enviado no ofrece Reintentar")
        self.captura("historia-5b-no-salio.png")
        self.assertFalse(any(e.get("texto") == rechazado for e in self.envios_al_hijo()), "el envío rechazado salió")
        self.dejar_en_el_canal_ensayo({"testigo": testigo})
        # The bubble's own button: the page has other "Reintentar" buttons, out of sight.
        self.assertTrue(self.js("const b = [...(%s)?.querySelectorAll('button') ?? []].find((b) => b.textContent === "
                                "'Reintentar'); b?.click(); return !!b;" % burbuja))
        self.assertTrue(esperar(lambda: any(e.get("texto") == rechazado for e in self.envios_al_hijo())),
                        "el reintento no salió: %r" % self.envios_al_hijo())
        self.assertTrue(self.esperar_js("(%s)?.querySelector('[data-marca]')?.title.startsWith('Entregado a WhatsApp')"
                                        % burbuja), "el reintento no quedó entregado: %r" % self.js(
                                            "return (%s)?.querySelector('[data-marca]')?.title ?? null;" % burbuja))
        self.assertEqual([e.get("texto") for e in self.envios_al_hijo()].count(rechazado), 1)
        self.captura("historia-5c-reintentado.png")

        # The owner hands the conversation back to the agent through the list's selection.
        mas = "document.querySelector('.bandeja-lista [aria-label=\"Más opciones\"]').click();"
        self.js(mas)
        self.assertTrue(esperar(lambda: self.pulsar_texto("Seleccionar conversaciones")), "no está la selección")
        self.js("[...document.querySelectorAll('.bandeja-lista *')].find((e) => e.textContent === 'Ana').click();")
        self.assertTrue(self.esperar_js("document.querySelector('.lista-seleccion-cuenta')?.textContent === "
                                        "'1 seleccionados'"), "la fila no quedó seleccionada")
        self.js(mas)
        self.assertTrue(esperar(lambda: self.pulsar_texto("Devolver al agente")), "no está Devolver al agente")
        self.assertTrue(esperar(lambda: self.leer_base("SELECT automatic FROM dulvo_conversaciones") == ["1"]),
                        "la conversación no volvió al agente")
        # The open thread's band follows: the agent answers again and the owner can step in.
        self.assertTrue(self.esperar_js("[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === "
                                        "'Intervenir')"), "la banda sigue diciendo que la atiende una persona")
        self.captura("historia-6-devuelta.png")

        # The same screen dark, then at 150 %: it still fits the window.
        self.pulsar("[aria-label='Cambiar al tema oscuro']")
        self.assertTrue(self.esperar_js("document.documentElement.getAttribute('data-theme') === 'dark'"),
                        "no cambió a oscuro")
        self.captura("historia-7-oscuro.png")
        control_mas = [{"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "="},
                       {"type": "keyUp", "value": "="}, {"type": "keyUp", "value": "\ue009"}]
        for _ in range(4):
            self.pedir("POST", "/session/%s/actions" % self.sesion,
                       {"actions": [{"type": "key", "id": "teclado", "actions": control_mas}]})
        self.assertTrue(self.esperar_js("localStorage.getItem('tirsa-dulvo-zoom') === '1.5'"), "el zoom no llegó a 150 %")
        self.assertTrue(self.esperar_js("document.documentElement.scrollWidth <= document.documentElement.clientWidth"
                                        " && document.documentElement.scrollHeight <= document.documentElement.clientHeight"),
                        "a 150 % la página no entra en la ventana")
        self.captura("historia-8-oscuro-150.png")
        # At 150 % a WebDriver click does not reach this button, so it is pressed from the page.
        self.js("document.querySelector(\"[aria-label='Cambiar al tema claro']\").click();")
        self.assertTrue(self.esperar_js("document.documentElement.getAttribute('data-theme') !== 'dark'"),
                        "no volvió a claro")
        self.assertTrue(self.esperar_js("document.documentElement.scrollWidth <= document.documentElement.clientWidth"
                                        " && document.documentElement.scrollHeight <= document.documentElement.clientHeight"),
                        "a 150 % en claro la página no entra en la ventana")
        self.captura("historia-9-claro-150.png")

    def tecla(self, valor, *modificadores):
        """One key pressed through WebDriver, with the modifiers held around it."""
        acciones = ([{"type": "keyDown", "value": m} for m in modificadores] +
                    [{"type": "keyDown", "value": valor}, {"type": "keyUp", "value": valor}] +
                    [{"type": "keyUp", "value": m} for m in reversed(modificadores)])
        self.pedir("POST", "/session/%s/actions" % self.sesion,
                   {"actions": [{"type": "key", "id": "teclado", "actions": acciones}]})

    def teclear(self, texto):
        """A word typed in one WebDriver action, key after key."""
        acciones = [a for letra in texto for a in ({"type": "keyDown", "value": letra}, {"type": "keyUp", "value": letra})]
        self.pedir("POST", "/session/%s/actions" % self.sesion,
                   {"actions": [{"type": "key", "id": "teclado", "actions": acciones}]})

    def test_a_new_owner_goes_through_the_agent_settings_by_keyboard(self):
        ahora = "2026-12-16T07:00:00.000Z"
        self.marca_lista()
        # A first start lands on the guide once the store is ready.
        self.assertTrue(self.esperar_js("document.querySelector('main')?.dataset.area === 'activacion'"))
        self.sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at)"
                 " VALUES ('a1', 'Ana', 'claude', 1, ?, ?)", ahora, ahora)
        self.js("location.reload();")
        self.marca_lista()
        self.assertTrue(self.esperar_js("!!document.querySelector(\"[aria-label='Abrir la configuración']\")"),
                        "no está el botón de la configuración")
        self.pulsar("[aria-label='Abrir la configuración']")
        riel = lambda nombre: ("[...document.querySelectorAll('.ajustes-riel button')].find((b) => "
                               "b.textContent.trim() === %s)" % json.dumps(nombre))
        # The four tabs of the agent's settings, each open in turn.
        for n, (nombre, pestana) in enumerate([("General", "general"), ("Recorrido del cliente", "journey"),
                                               ("Seguimiento", "seguimiento"), ("Traspaso", "traspaso")], 1):
            self.assertTrue(self.esperar_js("!!%s" % riel(nombre)), "no está la sección %s" % nombre)
            self.js("%s.click();" % riel(nombre))
            self.assertTrue(self.esperar_js("!!document.querySelector('.agente-formulario[data-pestana=%s]')"
                                            % pestana), "no abrió la pestaña %s" % pestana)
            self.captura("agente-%d-%s.png" % (n, pestana))

        # Every field of the hand-over tab is reached by Tab, in one pass, without a trap. A radio group and a row of
        # tabs are one stop each, reached at their chosen member.
        campos_js = ("[...document.querySelectorAll('.agente-formulario :is(input, select, textarea, button, "
                     "[contenteditable=true])')].filter((x) => !x.disabled && x.offsetParent !== null && "
                     "x.tabIndex >= 0 && (x.type !== 'radio' || x.checked))")
        campos = self.js("return %s.length;" % campos_js)
        self.assertGreater(campos, 5)
        self.js("%s[0].focus();" % campos_js)
        vistos = set()
        for _ in range(campos * 3):
            vistos.add(self.js("return %s.indexOf(document.activeElement);" % campos_js))
            if len(vistos - {-1}) == campos:
                break
            self.tecla("\ue004")
        self.assertEqual(len(vistos - {-1}), campos, "Tab no recorrió todos los campos: %r de %d" % (
            sorted(vistos), campos))

        # The journey editor by keyboard: typing, undo and redo by keys, Escape closes only the editor and gives the
        # focus back to the button that opened it.
        self.js("%s.click();" % riel("Recorrido del cliente"))
        agregar = "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Agregar recorrido')"
        self.assertTrue(self.esperar_js("!!%s" % agregar), "no está Agregar recorrido")
        self.js("%s.focus();" % agregar)
        self.tecla("\ue007")
        area = "document.querySelector('[role=dialog] .tiptap')"
        self.assertTrue(self.esperar_js("%s === document.activeElement" % area), "el editor no tomó el foco")
        self.teclear("Saludar")
        self.assertTrue(self.esperar_js("%s.textContent === 'Saludar'" % area))
        # The editor's history groups keystrokes closer than half a second, so how much one undo takes back depends
        # on how fast the driver typed; it must take back the end of the word, and redo must give it back whole.
        self.tecla("z", "\ue009")
        self.assertTrue(self.esperar_js("'Saludar'.startsWith(%s.textContent) && %s.textContent !== 'Saludar'"
                                        % (area, area)), "Control+Z no deshizo")
        self.tecla("z", "\ue009", "\ue008")
        self.assertTrue(self.esperar_js("%s.textContent === 'Saludar'" % area), "Control+Mayús+Z no rehízo")
        self.captura("agente-editor-claro.png")
        # The header's theme button, under the settings window.
        self.js("document.querySelector(\"[aria-label='Cambiar al tema oscuro']\").click();")
        self.assertTrue(self.esperar_js("document.documentElement.getAttribute('data-theme') === 'dark'"),
                        "no cambió a oscuro")
        self.js("%s.focus();" % area)
        self.captura("agente-editor-oscuro.png")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog] .tiptap')"), "Escape no cerró el editor")
        self.assertEqual(self.js("return document.activeElement?.textContent.trim() ?? null;"), "Agregar recorrido")
        self.assertTrue(self.js("return !!document.querySelector('.ajustes-riel');"),
                        "Escape cerró también la configuración")

        # The skills, files and prices sections in both themes; a skill switched on by Space, and a save that finds
        # the skill changed elsewhere opens the comparison panel.
        self.js("document.querySelector(\"[aria-label='Cambiar al tema claro']\").click();")
        self.assertTrue(self.esperar_js("document.documentElement.getAttribute('data-theme') !== 'dark'"),
                        "no volvió al tema claro")
        self.sql("INSERT INTO dulvo_agente_habilidades (agente_id, clave, enabled, instructions, settings, revision,"
                 " updated_at) VALUES ('a1', 'crm', 0, 'Anotá los pedidos', '{}', 2, ?)", ahora)
        self.js("%s.click();" % riel("Habilidades"))
        crm = "document.querySelector('[data-habilidad=crm]')"
        self.assertTrue(self.esperar_js("!!%s?.textContent.includes('Versión 2')" % crm), "no leyó la habilidad")
        self.captura_en_ambos_temas("habilidades-ventana")
        interruptor = "%s.querySelector('[role=switch]')" % crm
        self.js("%s.focus();" % interruptor)
        self.tecla("\ue00d")  # Space
        self.assertTrue(self.esperar_js("%s.getAttribute('aria-checked') === 'true' || %s.checked === true"
                                        % (interruptor, interruptor)), "Espacio no activó la habilidad")
        self.sql("UPDATE dulvo_agente_habilidades SET instructions = 'Anotá cada pedido', revision = 3"
                 " WHERE clave = 'crm'")
        boton = "[...%s.querySelectorAll('button')].find((b) => b.textContent.trim() === %s)"
        self.js("%s.click();" % (boton % (crm, json.dumps("Guardar"))))
        self.assertTrue(self.esperar_js("%s.textContent.includes('Alguien guardó esta habilidad')" % crm),
                        "no vio el conflicto")
        self.js("%s.click();" % (boton % (crm, json.dumps("Revisar la versión guardada"))))
        self.assertTrue(self.esperar_js("%s.textContent.includes('Versión guardada: 3')" % crm),
                        "no abrió la comparación")
        self.js("%s.scrollIntoView({block: 'end'});" % crm)
        self.captura_en_ambos_temas("habilidades-comparar-ventana")
        # Taking the stored version leaves nothing unsaved to ask about on leaving the section.
        self.js("%s.click();" % (boton % (crm, json.dumps("Usar la guardada"))))
        self.assertTrue(self.esperar_js("!%s.textContent.includes('Cambios sin guardar')" % crm),
                        "la habilidad sigue con cambios")
        for nombre, listo in (("Documentos", "Todavía no hay archivos para enviar."),
                              ("Precios", "Ahora el agente toma los precios de tus documentos.")):
            self.js("%s.click();" % riel(nombre))
            self.assertTrue(self.esperar_js("document.body.textContent.includes(%s)" % json.dumps(listo)),
                            "no abrió %s" % nombre)
            self.captura_en_ambos_temas("%s-ventana" % nombre.lower())

    def captura_en_ambos_temas(self, nombre):
        """The window as it stands, light and then dark, and back to light."""
        self.captura("%s-claro.png" % nombre)
        for etiqueta, oscuro in (("Cambiar al tema oscuro", True), ("Cambiar al tema claro", False)):
            self.js("document.querySelector(arguments[0]).click();", "[aria-label='%s']" % etiqueta)
            self.assertTrue(self.esperar_js("(document.documentElement.getAttribute('data-theme') === 'dark') === %s"
                                            % ("true" if oscuro else "false")), "no cambió el tema")
            if oscuro:
                self.captura("%s-oscuro.png" % nombre)

    @con_entorno(con_nube_falsa)
    def test_a_new_owner_walks_the_guide_from_the_account_through_channels_and_documents(self):
        self.marca_lista()
        abierto = "document.querySelector('[data-guia=guia]')?.dataset.abierto"
        self.assertTrue(self.esperar_js("%s === 'cuenta'" % abierto), "la guía no abrió la cuenta")
        self.assertEqual(self.js("return document.querySelector('.guia-porcentaje')?.textContent;"), "17%")
        codigo = self.pedir_el_codigo("guia-cuenta")

        # The code boxes by keyboard: a digit moves on, Backspace in the empty box after it takes it back, the arrows
        # move, and a paste of the mailed text fills all six, which checks the code once.
        caja = lambda n: CAJA_CODIGO % n
        self.assertTrue(self.caja_enfocada(1), "el foco no está en la primera caja: %s" % self.foco())
        self.teclear("9")
        self.assertTrue(self.caja_enfocada(2), "el dígito no pasó a la segunda caja: %s" % self.foco())
        self.assertEqual(self.js("return %s.value;" % caja(1)), "9")
        self.tecla("\ue003")
        self.assertTrue(self.esperar_js("%s.value === '' && document.activeElement === %s" % (caja(1), caja(1))),
                        "Backspace no volvió a borrar la primera caja: %s" % self.foco())
        self.tecla("\ue014")
        self.assertTrue(self.caja_enfocada(2), "la flecha derecha no avanzó: %s" % self.foco())
        self.tecla("\ue012")
        self.assertTrue(self.caja_enfocada(1), "la flecha izquierda no volvió: %s" % self.foco())
        self.pegar("Tu código es %s-%s" % (codigo[:3], codigo[3:]),
                   "document.querySelector('[data-guia=guia]')?.dataset.abierto === 'canales'")
        self.cuenta_confirmada()
        self.captura_en_ambos_temas("guia-canales-inicio")

        self.abrir_el_qr_de_whatsapp()
        self.captura_en_ambos_temas("guia-whatsapp")
        self.dejar_en_el_canal("vinculado", {"accion": "vinculado", "numero": "50688887777", "nombre": "Muebles Sol"})
        self.assertTrue(self.esperar_js("%s === 'documentos'" % abierto), "la guía no siguió con los documentos")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]')"), "la ventana no se cerró")
        self.captura_en_ambos_temas("guia-documentos")

        # The drop zone opens the picker by Enter and by Space; the picker itself is the system's, so the page stops
        # its opening and counts it.
        self.js("window.__selector = 0; document.addEventListener('click', (e) => { if (e.target instanceof "
                "HTMLInputElement && e.target.type === 'file') { e.preventDefault(); window.__selector++; } }, true);"
                "document.querySelector('.docs-zona').focus();")
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("window.__selector === 1"), "Enter no abrió el selector")
        self.tecla("\ue00d")
        self.assertTrue(self.esperar_js("window.__selector === 2"), "Espacio no abrió el selector")

        # The disconnection window, asked from the channels step and closed by Escape: nothing is disconnected. The
        # step reads the channel's state as it opens, and shows it unknown when the core answers later than the step
        # waits (a loaded machine): then the owner folds it and opens it again.
        en_canales = "document.querySelector('[data-guia=guia]')?.dataset.abierto === 'canales'"

        def pedir_desconexion():
            if not self.js("return %s;" % en_canales):
                self.pulsar(".guia-paso[data-paso=canales] button")
                self.esperar_js(en_canales)
            elif self.js("return document.querySelector('.guia-baldosa[data-canal=whatsapp]')?.dataset.estado;") \
                    == "no_se_sabe":
                self.pulsar(".guia-paso[data-paso=canales] button")
                self.esperar_js("!(%s)" % en_canales)
            return self.pulsar_texto("Desconectar WhatsApp")
        self.assertTrue(esperar(pedir_desconexion), "no está Desconectar WhatsApp: %s" % self.js(
            "return document.querySelector('.guia-baldosa[data-canal=whatsapp]')?.outerHTML ?? 'sin baldosa';"))
        self.assertTrue(self.esperar_js("!!document.querySelector('[role=alertdialog]')"), "no se abrió la ventana")
        self.captura_en_ambos_temas("guia-desconectar")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=alertdialog]')"), "Escape no la cerró")
        self.assertEqual(self.leer_base("SELECT count(*) FROM dulvo_canal WHERE id = 'local'"), ["1"])
        self.captura_en_ambos_temas("guia-canales")

    def escenario_motor(self, escenario):
        """What the fake engine answers from its next run on (each run reads the file afresh)."""
        carpeta = os.path.join(self.hogar, ".codex", "cache")
        os.makedirs(carpeta, exist_ok=True)
        with open(os.path.join(carpeta, "escenario.json.tmp"), "w") as f:
            json.dump(escenario, f)
        os.rename(os.path.join(carpeta, "escenario.json.tmp"), os.path.join(carpeta, "escenario.json"))

    def test_a_new_owner_tries_the_agent_in_probar_and_in_the_flow_editor_by_keyboard(self):
        # The owner's engine is the fake claude; a new owner picks it in the guide, which makes the starter agent.
        os.makedirs(os.path.join(self.hogar, ".local", "bin"))
        os.symlink(os.path.join(RAIZ, "tests", "fakes", "motor.js"), os.path.join(self.hogar, ".local", "bin", "claude"))
        respuesta = "Abrimos a las 9 de la mañana."
        self.escenario_motor({"modo": "fijo", "respuesta": respuesta})
        self.marca_lista()
        self.js("location.reload();")
        self.marca_lista()
        self.assertTrue(self.esperar_js("!!document.querySelector('.guia-paso[data-paso=motor] button')"))
        self.pulsar(".guia-paso[data-paso=motor] button")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-motor=claude] input[type=radio]:enabled')"),
                        "claude no apareció como motor")
        self.pulsar("[data-motor=claude] input[type=radio]")
        self.assertTrue(self.esperar_js("document.querySelector('[data-motor=claude]')?.dataset.estado === "
                                        "'disponible'"), "el motor falso no quedó disponible")
        self.pulsar(".guia-paso[data-paso=agente] button")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Ver ejemplos")), "no están los ejemplos")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-ejemplo=muebles] button')"))
        self.pulsar("[data-ejemplo=muebles] button")
        self.pulsar_texto("Reemplazar mis instrucciones")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Guardar y continuar")))
        self.assertTrue(esperar(lambda: "Muebles Sol" in "".join(self.leer_base(
            "SELECT context FROM dulvo_agentes WHERE deleted_at IS NULL") or [])), "el ejemplo no se guardó")

        # "Probar" opens once the agent exists; the engine box checks the engine by itself.
        self.assertTrue(self.esperar_js("!!document.querySelector('nav [data-area=probar]:not([data-cerrada])')"),
                        "Probar sigue cerrada")
        self.pulsar("nav [data-area=probar]")
        campo = "document.querySelector(\"[aria-label='Tu mensaje de prueba']\")"
        self.assertTrue(self.esperar_js("!!%s" % campo), "no está el campo de prueba")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-caja-motor]')?.textContent.includes("
                                        "'El motor de IA está listo para responder.')"), "la caja del motor no quedó lista")
        self.captura_en_ambos_temas("probar-vacio-ventana")
        conteos = ("SELECT (SELECT COUNT(*) FROM dulvo_mensajes) || ' ' || (SELECT COUNT(*) FROM dulvo_outbox) || ' ' ||"
                   " (SELECT COUNT(*) FROM dulvo_conversaciones)")
        antes = self.leer_base(conteos)

        # Shift+Enter breaks the line without sending: the draft keeps both lines. Enter sends it whole.
        self.js("%s.focus();" % campo)
        self.teclear("uno")
        self.tecla("\ue007", "\ue008")
        self.teclear("dos")
        self.assertTrue(self.esperar_js("%s.value === 'uno\\ndos'" % campo), self.js("return %s.value;" % campo))
        self.tecla("\ue007")
        agente = ("[...document.querySelectorAll('[data-turno=agente]')].some((b) => b.textContent.includes(%s))"
                  % json.dumps(respuesta))
        self.assertTrue(self.esperar_js(agente), "sin la respuesta del agente: %r" % self.js(
            "return document.querySelector('main').textContent;"))
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-notas]')?.textContent.trim()"), "sin notas")
        self.assertEqual(self.js("return [%s.value, [...document.querySelectorAll('[data-turno=cliente]')]"
                                 ".map((b) => b.innerText.includes('uno\\ndos'))];" % campo), ["", [True]])
        self.assertEqual(self.leer_base(conteos), antes, "la prueba guardó o envió algo")
        # The chat keeps the customers' look in the dark theme, the reasoning record under a bubble included: a
        # record drawn with the dark theme's panel under the bubble's dark text cannot be read.
        colores = ("const c = getComputedStyle(document.querySelector('.probar-chat .cerebro-panel'));"
                   " return [c.backgroundColor, c.color];")
        claros = self.js(colores)
        self.js("document.querySelector(\"[aria-label='Cambiar al tema oscuro']\").click();")
        self.assertTrue(self.esperar_js("document.documentElement.getAttribute('data-theme') === 'dark'"))
        self.assertEqual(self.js(colores), claros)
        self.js("document.querySelector(\"[aria-label='Cambiar al tema claro']\").click();")
        self.assertTrue(self.esperar_js("document.documentElement.getAttribute('data-theme') !== 'dark'"))
        self.captura_en_ambos_temas("probar-conversacion-ventana")

        # An engine failure: its raw text never reaches the screen and the message goes back to the field.
        crudo = "fallo interno en /home/duenia/.config/secreto"
        self.escenario_motor({"modo": "stderr", "stderr": crudo, "codigo": 1})
        self.escribir_en("[aria-label='Tu mensaje de prueba']", "¿Y los domingos?\ue007")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-error]')?.textContent.trim()"),
                        "el fallo no se mostró")
        self.assertEqual(self.js("return [document.body.innerText.includes(%s), %s.value,"
                                 " document.querySelectorAll('[data-turno]').length];" % (json.dumps(crudo), campo)),
                         [False, "¿Y los domingos?", 2])
        self.captura_en_ambos_temas("probar-fallo-ventana")
        self.escenario_motor({"modo": "fijo", "respuesta": respuesta})

        # The flow editor, from the agent's settings.
        self.pulsar("[aria-label='Abrir la configuración']")
        general = ("[...document.querySelectorAll('.ajustes-riel button')].find((b) => b.textContent.trim() ==="
                   " 'General')")
        self.assertTrue(self.esperar_js("!!%s" % general), "no está la sección General")
        self.js("%s.click();" % general)
        self.assertTrue(esperar(lambda: self.pulsar_texto("Editor de flujos")), "no está el Editor de flujos")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-lienzo-tablero] .react-flow__viewport')"),
                        "el lienzo no se abrió")

        # Enter and Space on a palette entry each add their block.
        paleta = ("[...document.querySelectorAll('.lienzo-paleta-item')].find((e) => e.textContent.includes(%s))")
        bloques = "document.querySelectorAll('.react-flow__node [data-bloque=%s]').length"
        cerrar_panel = "[aria-label='Cerrar la configuración del bloque']"
        for nombre, tipo, tecla in (("Tarea", "TaskBlock", "\ue007"), ("Objetivo", "GoalBlock", "\ue00d")):
            self.js("%s.focus();" % (paleta % json.dumps(nombre)))
            self.tecla(tecla)
            self.assertTrue(self.esperar_js("%s === 1" % (bloques % tipo)), "%s no agregó %s" % (repr(tecla), nombre))
            self.assertTrue(self.esperar_js("!!document.querySelector('[data-panel-bloque]')"), "sin panel del bloque")
            self.pulsar(cerrar_panel)
            self.assertTrue(self.esperar_js("!document.querySelector('[data-panel-bloque]')"), "el panel no se cerró")
        self.assertTrue(esperar(lambda: (lambda n: n and '"task"' in n[0] and '"goal"' in n[0])(self.leer_base(
            "SELECT nodes FROM dulvo_agente_canvas"))), "el lienzo no se guardó con sus dos bloques")
        # The empty board fitted to its first block keeps blocks at their size at most.
        self.assertLessEqual(float(self.js("return /scale\\(([\\d.]+)\\)/.exec(document.querySelector("
                                           "'.react-flow__viewport').style.transform)[1];")), 1)

        # Delete asks first; Escape answers "keep it" and closes nothing else; Ctrl+Z brings a removed block back.
        pregunta = "document.querySelector('.lienzo-confirmar[role=alertdialog]')"
        # The block just added stays selected once its settings close: the keyboard reaches it without a pointer.
        self.assertTrue(self.js("return !!document.querySelector('.react-flow__node.selected [data-bloque=GoalBlock]');"),
                        "el bloque agregado no quedó seleccionado")
        self.js("document.activeElement?.blur();")
        self.tecla("\ue017")
        self.assertTrue(self.esperar_js("!!%s" % pregunta), "Suprimir no preguntó")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!%s" % pregunta), "Escape no cerró la pregunta")
        self.assertEqual(self.js("return [%s, !!document.querySelector('[data-lienzo-tablero]')];" % (bloques % "GoalBlock")),
                         [1, True])
        self.tecla("\ue017")
        self.assertTrue(self.esperar_js("!!%s" % pregunta), "Suprimir no volvió a preguntar")
        self.pulsar(".lienzo-confirmar button.primario")
        self.assertTrue(self.esperar_js("%s === 0" % (bloques % "GoalBlock")), "el bloque no se quitó")
        self.js("document.activeElement?.blur();")
        self.tecla("z", "\ue009")
        self.assertTrue(self.esperar_js("%s === 1" % (bloques % "GoalBlock")), "Control+Z no devolvió el bloque")

        # The agent's configuration over the canvas closes by Escape, leaving the canvas.
        self.pulsar(".lienzo-paleta > button")
        ventana = "document.querySelector('.agente-ventana-configurar')"
        self.assertTrue(self.esperar_js("!!%s" % ventana), "no abrió la configuración sobre el lienzo")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!%s && !!document.querySelector('[data-lienzo-tablero]')" % ventana),
                        "Escape no cerró la configuración sobre el lienzo")

        # The test panel beside the canvas answers through the same agent.
        self.js("[...document.querySelectorAll('.lienzo-barra button')].find((b) => b.textContent.includes('Probar'))"
                ".click();")
        compacto = ".probar-compacta [aria-label='Tu mensaje de prueba']"
        self.assertTrue(self.esperar_js("!!document.querySelector(%s)" % json.dumps(compacto)), "sin panel de prueba")
        self.escribir_en(compacto, "Hola\ue007")
        self.assertTrue(self.esperar_js("[...document.querySelectorAll('.probar-compacta [data-turno=agente]')]"
                                        ".some((b) => b.textContent.includes(%s))" % json.dumps(respuesta)),
                        "el panel de prueba no respondió")
        # The board settles: the block brought back is saved and the status says so.
        self.assertTrue(self.esperar_js("document.querySelector('[data-autoguardado]')?.dataset.autoguardado ==="
                                        " 'guardado'"), self.js("return document.querySelector('[data-autoguardado]')"
                                                                "?.dataset.autoguardado ?? null;"))
        self.assertEqual([n["data"]["formData"]["type"] for n in json.loads(self.leer_base(
            "SELECT nodes FROM dulvo_agente_canvas")[0])], ["task", "goal"])
        # The board's minimap and zoom buttons take each theme's surface colour, not a light patch on a dark board.
        colores = ("const d = document.createElement('div'); d.style.background = 'var(--color-bg-surface)';"
                   " document.body.append(d); const superficie = getComputedStyle(d).backgroundColor; d.remove();"
                   " return [superficie, ['.react-flow__minimap', '.react-flow__controls-button'].map((s) =>"
                   " getComputedStyle(document.querySelector(s)).backgroundColor)];")
        for etiqueta, oscuro in (("Cambiar al tema oscuro", "true"), ("Cambiar al tema claro", "false")):
            superficie, tablero = self.js(colores)
            self.assertEqual(tablero, [superficie, superficie])
            self.js("document.querySelector(arguments[0]).click();", "[aria-label='%s']" % etiqueta)
            self.assertTrue(self.esperar_js("(document.documentElement.getAttribute('data-theme') === 'dark') === %s"
                                            % oscuro))
        self.captura_en_ambos_temas("probar-lienzo-ventana")
        # Escape then closes the settings window itself, with the canvas in it.
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!document.querySelector('.ajustes-riel')"
                                        " && !document.querySelector('[data-lienzo-tablero]')"),
                        "Escape no cerró la configuración")

    def elegir_para_el_ingeniero(self, ruta):
        """A file chosen in the engineer's file picker: its path handed to the panel's own file field."""
        r = self.pedir("POST", "/session/%s/element" % self.sesion,
                       {"using": "css selector", "value": ".ingeniero-ventana input[type=file]"})
        elemento = next(iter(r["value"].values()))
        self.pedir("POST", "/session/%s/element/%s/value" % (self.sesion, elemento), {"text": ruta})

    def test_the_engineer_shrinks_a_large_image_with_the_windows_canvas_and_shows_its_answers(self):
        os.makedirs(os.path.join(self.hogar, ".local", "bin"))
        os.symlink(os.path.join(RAIZ, "tests", "fakes", "motor.js"), os.path.join(self.hogar, ".local", "bin", "claude"))
        imagenes = os.path.join(self.hogar, "imagenes.jsonl")
        self.escenario_motor({"modo": "guion", "imagenes": imagenes, "prosa": "Vi la captura.",
                              "cambios": [{"campo": "indicaciones", "despues": "Vendemos muebles de pino."}]})
        self.marca_lista()
        self.sembrar_ana()
        self.js("localStorage.setItem('tl.ingeniero.recorrido.v1', 'si'); location.reload();")
        self.marca_lista()
        self.assertTrue(self.esperar_js("!!document.querySelector('nav [data-area=probar]:not([data-cerrada])')"),
                        "Probar sigue cerrada")
        self.pulsar("nav [data-area=probar]")
        self.pulsar("[data-llamado-ingeniero]")
        self.assertTrue(self.esperar_js("document.querySelector('[data-ingeniero]')?.dataset.fase === 'listo'"),
                        "el ingeniero no abrió")

        # A transparent PNG of 1.5 MB: random pixels stored without compression, so that its JPEG is far smaller.
        ancho = alto = 620
        crudo = b"".join(b"\x00" + os.urandom(ancho * 4) for _ in range(alto))
        def trozo(tipo, datos):
            return (len(datos).to_bytes(4, "big") + tipo + datos
                    + (zlib.crc32(tipo + datos) & 0xFFFFFFFF).to_bytes(4, "big"))
        png = (b"\x89PNG\r\n\x1a\n"
               + trozo(b"IHDR", ancho.to_bytes(4, "big") + alto.to_bytes(4, "big") + bytes([8, 6, 0, 0, 0]))
               + trozo(b"IDAT", zlib.compress(crudo, 0)) + trozo(b"IEND", b""))
        self.assertGreater(len(png), 1_500_000)
        ruta_png = os.path.join(self.hogar, "captura.png")
        with open(ruta_png, "wb") as f:
            f.write(png)
        self.elegir_para_el_ingeniero(ruta_png)
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-adjunto=\"captura.png\"]')"),
                        "la imagen no quedó adjunta: %r" % self.js(
                            "return document.querySelector('.ingeniero-ventana')?.textContent;"))
        self.escribir_en("[aria-label='Mensaje para el ingeniero']", "Mirá la captura\ue007")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-turno=ingeniero]')"
                                        "?.textContent.includes('Vi la captura.')"), "el ingeniero no contestó")
        with open(imagenes) as f:
            vistas = [json.loads(l) for l in f if l.strip()]
        self.assertEqual(len(vistas), 1, vistas)
        tipo, tamano = vistas[0].removeprefix("imagenes=").split(":")
        self.assertEqual(tipo, "image/jpeg")
        self.assertLess(int(tamano), len(png))

        # A PNG that the canvas cannot make smaller goes as it is: each row repeats a short run of random pixels, which
        # compresses well, while every 8 × 8 block is noise to a JPEG.
        ancho = alto = 2048
        # (128 random pixels a row: over 2048 × 512 bytes however they compress, under half the size of their JPEG)
        filas = b"".join(b"\x00" + os.urandom(128 * 4) * (ancho // 128) for _ in range(alto))
        png = (b"\x89PNG\r\n\x1a\n"
               + trozo(b"IHDR", ancho.to_bytes(4, "big") + alto.to_bytes(4, "big") + bytes([8, 6, 0, 0, 0]))
               + trozo(b"IDAT", zlib.compress(filas, 9)) + trozo(b"IEND", b""))
        self.assertTrue(1_000_000 < len(png) < 3_500_000, len(png))
        ruta_png = os.path.join(self.hogar, "plano.png")
        with open(ruta_png, "wb") as f:
            f.write(png)
        self.elegir_para_el_ingeniero(ruta_png)
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-adjunto=\"plano.png\"]')"),
                        "la segunda imagen no quedó adjunta")
        self.escribir_en("[aria-label='Mensaje para el ingeniero']", "Y este plano\ue007")
        self.assertTrue(self.esperar_js("document.querySelectorAll('[data-turno=ingeniero]').length === 2"),
                        "el ingeniero no contestó la segunda")
        with open(imagenes) as f:
            vistas = [json.loads(l) for l in f if l.strip()]
        self.assertEqual(vistas[1:], ["imagenes=image/png:%d" % len(png)])

        # A 4 MB file that begins as a JPEG but that no canvas can draw stays as it is, over the 3,500,000 bytes.
        ruta_jpg = os.path.join(self.hogar, "foto.jpg")
        with open(ruta_jpg, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + os.urandom(4_000_000))
        self.elegir_para_el_ingeniero(ruta_jpg)
        self.assertTrue(self.esperar_js("!!document.querySelector('.ingeniero-ventana [role=alert]')?.textContent"
                                        ".includes('Esa imagen pesa demasiado para enviarla.')"),
                        "la imagen grande no se rechazó: %r" % self.js(
                            "return document.querySelector('.ingeniero-ventana')?.textContent;"))
        self.assertFalse(self.js("return !!document.querySelector('[data-adjunto=\"foto.jpg\"]');"))

        # The panel as the owner sees it, kept as pictures in both themes: a proposal with a contradiction, the
        # questions box, the side mode and the history of an applied change.
        ultimo = "[...document.querySelectorAll('[data-turno=ingeniero]')].at(-1)"
        turnos = "document.querySelectorAll('[data-turno=ingeniero]').length"
        def preguntar(texto, listo):
            antes = self.js("return %s;" % turnos)
            self.escribir_en("[aria-label='Mensaje para el ingeniero']", texto + "\ue007")
            self.assertTrue(self.esperar_js("%s === %d && !!%s.querySelector(%s)"
                                            % (turnos, antes + 1, ultimo, json.dumps(listo))),
                            "sin respuesta del ingeniero para %r" % texto)
        self.escenario_motor({"modo": "guion", "prosa": "Tu saludo no coincide con tus indicaciones.",
                              "cambios": [{"campo": "saludo", "despues": "¡Hola! Soy Ana, de Muebles Sol."}],
                              "contradicciones": [{"fuentes": ["Saludo", "Indicaciones del negocio"],
                                                   "detalle": "El saludo no nombra la tienda que nombran las"
                                                              " indicaciones."}]})
        preguntar("Revisá el saludo", "[data-propuesta][data-estado=pendiente]")
        self.assertTrue(self.esperar_js("!!%s.querySelector('[data-contradiccion]')" % ultimo), "sin contradicción")
        self.captura_en_ambos_temas("ingeniero-ventana-propuestas")
        self.escenario_motor({"modo": "guion", "prosa": "Antes de cambiarlo, una duda.",
                              "preguntas": [{"pregunta": "¿Desde cuándo vale?", "opciones": [
                                  {"titulo": "Desde ya", "detalle": "El agente lo usa en la próxima respuesta."},
                                  {"titulo": "Desde el lunes", "detalle": "Hasta entonces sigue como está."}]}]})
        preguntar("Cambialo también en los documentos", "[data-preguntas=pendiente]")
        self.captura_en_ambos_temas("ingeniero-ventana-preguntas")
        self.pulsar("[data-propuesta][data-estado=pendiente] button.primario")
        self.assertTrue(self.esperar_js("!!document.querySelector('[data-propuesta][data-estado=aplicada]')"),
                        "el cambio no se aplicó")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Reducir")), "no está Reducir")
        self.assertTrue(self.esperar_js("!!document.querySelector('.ingeniero-lateral')"), "no quedó al costado")
        self.captura_en_ambos_temas("ingeniero-lateral")
        self.js("[...document.querySelectorAll('[role=tab]')].find((b) => b.textContent.trim() === 'Historial')"
                ".click();")
        self.assertTrue(self.esperar_js("document.querySelectorAll('[data-version]').length === 1"),
                        "el historial no muestra la versión")
        self.captura_en_ambos_temas("ingeniero-historial")

    def recargar(self):
        """The page read again, waited for until the new document has replaced the old one."""
        self.js("window.__anterior = true; location.reload();")
        self.assertTrue(self.esperar_js("window.__anterior === undefined && document.readyState === 'complete'"
                                        " && !!document.querySelector('nav button')"), "la página no volvió a cargar")

    def sembrar_sesion_nube(self, expira_en, sub="u-1"):
        """The owner's verified account ana@ejemplo.com, cloud user u-1, and a session the fake minted for `sub`,
        stored as the page stores them once the schema is the newest. The page is to be read again to see them."""
        self.assertTrue(self.esperar_js("window.__TIRSA_DULVO__ !== undefined"))
        self.assertTrue(esperar(lambda: self.consultar("PRAGMA user_version") == [{"user_version": ULTIMA_MIGRACION}]))
        minted = self.nube.control("POST", "/sesion", {"sub": sub})
        ahora = "2026-12-18T07:00:00.000Z"
        self.sql("INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, remoto_id, created_at,"
                 " updated_at) VALUES ('local', 'Ana', 'ana@ejemplo.com', 'Tortas', ?, 'u-1', ?, ?)", ahora, ahora, ahora)
        self.sql("INSERT INTO dulvo_sesion (id, access_token, refresh_token, expira_en, created_at, updated_at)"
                 " VALUES ('local', ?, ?, ?, ?, ?)", minted["access_token"], minted["refresh_token"], expira_en, ahora,
                 ahora)
        return minted

    def abrir_en_la_configuracion(self, seccion):
        self.pulsar("[aria-label='Abrir la configuración']")
        self.assertTrue(esperar(lambda: self.js(
            "const b = [...document.querySelectorAll('nav button')].find((x) => x.textContent.trim() ==="
            " arguments[0]); if (b) b.click(); return !!b;", seccion)), "no está la sección %s" % seccion)

    def abrir_conexion_con_tirsa(self):
        self.abrir_en_la_configuracion("Conexión con Tirsa")

    def elegir(self, selector, valor):
        """A form control given a value as the owner's input does, so that the page's own handler sees it."""
        self.js("const e = document.querySelector(arguments[0]);"
                " const tipo = e instanceof HTMLSelectElement ? HTMLSelectElement : HTMLTextAreaElement;"
                " Object.getOwnPropertyDescriptor(tipo.prototype, 'value').set.call(e, arguments[1]);"
                " e.dispatchEvent(new Event(e instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true}));",
                selector, valor)

    def video_h264(self):
        """A small H.264 MP4 made here with GStreamer's x264enc."""
        ruta = os.path.join(self.hogar, "clip.mp4")
        subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=30", "!",
                        "video/x-raw,width=320,height=240,framerate=30/1", "!", "x264enc", "speed-preset=ultrafast",
                        "!", "mp4mux", "!", "filesink", "location=" + ruta], check=True)
        return ruta

    def texto_visible(self, texto):
        return self.esperar_js("document.body.innerText.includes(%s)" % json.dumps(texto))

    @con_entorno(con_nube_falsa)
    def test_the_window_reaches_the_fake_cloud_trusting_its_certificate_and_keeps_the_refreshed_session(self):
        self.marca_lista()
        # Expired a year ago: the account shows as connected only after a refresh at the fake's hosted back end.
        minted = self.sembrar_sesion_nube("2025-12-18T07:00:00.000Z")
        self.recargar()
        self.abrir_conexion_con_tirsa()
        self.assertTrue(self.texto_visible("Conectado como ana@ejemplo.com."),
                        "la cuenta no se vio conectada\n%s" % self.nube.registro())
        refrescos = [p for p in self.nube.registro() if p["servidor"] == "hospedado" and p["metodo"] == "POST"
                     and p["ruta"] == "/auth/v1/token?grant_type=refresh_token"]
        self.assertTrue(refrescos, self.nube.registro())
        # The page itself went to the fake, not only the core: its requests carry the window's own origin.
        self.assertTrue([p for p in self.nube.registro() if p["cabeceras"].get("origin") == "tirsa://localhost"],
                        self.nube.registro())
        fila = self.consultar("SELECT refresh_token FROM dulvo_sesion WHERE id = 'local'")
        self.assertEqual(len(fila), 1)
        self.assertNotEqual(fila[0]["refresh_token"], minted["refresh_token"], "la sesión renovada no se guardó")

        # The fake refusing the next refresh: the account reads as expired, not as connected.
        self.nube.control("POST", "/ruta", {"servidor": "hospedado", "metodo": "POST", "ruta": "/auth/v1/token",
                                            "estado": 400, "cuerpo": {"error": "invalid_grant"}})
        self.assertTrue(esperar(lambda: self.pulsar_texto("Volver a comprobar")), "no está Volver a comprobar")
        self.assertTrue(self.texto_visible("La conexión venció"), "la cuenta no se vio vencida")

    def abrir_conversacion_nube(self, conversacion, nombre):
        """Opens the inbox, then the cloud conversation of that name."""
        # Pressed again until the inbox shows: the guide may still be opening its first step on its own.
        self.assertTrue(esperar(lambda: self.js(
            "if (document.querySelector('main[data-area=operacion] .lista-panel')) return true;"
            " [...document.querySelectorAll('nav button')].find((x) => x.textContent.trim() === 'Operación')"
            "?.click(); return false;")), "la bandeja no se abrió: %r" % self.js("return document.body.innerText;"))
        # Pressed again until its thread shows: the list may be drawn anew under the first press.
        abrir = ("if (document.querySelector(arguments[0])) return true;"
                 " [...document.querySelectorAll('.lista-panel .lista-fila-abrir')]"
                 ".find((b) => b.textContent.includes(arguments[1]))?.click(); return false;")
        panel = ".nube-panel[data-conversacion='%s']" % conversacion
        self.assertTrue(esperar(lambda: self.js(abrir, panel, nombre)), "la conversación no se abrió: %r" % self.js(
            "return [document.querySelector('main')?.innerText,"
            " [...document.querySelectorAll('[data-fila]')].map((f) => f.outerHTML.slice(0, 200))];"))

    # The cloud panel's live stream read by WebKit's own fetch: events split across writes, a stream that drops.
    @con_entorno(con_nube_falsa)
    def test_the_cloud_panel_shows_a_live_message_split_across_writes_and_reloads_after_the_stream_drops(self):
        self.marca_lista()
        self.nube.control("POST", "/bandeja", {"conversaciones": {"c1": {
            "name": "Lucía Nube", "channel": "web", "automatic": False, "seen": True, "institution_id": "inst-1",
            "unix_epoch": 1765868000, "last_message_preview": "hola"}}})
        self.sembrar_sesion_nube("2099-01-01T00:00:00.000Z")
        self.js("localStorage.setItem('tirsa-dulvo-provision', arguments[0]);",
                json.dumps({"institutionId": "inst-1", "configurationId": "cfg-1"}))
        # The inbox opens once there is an agent; its AI is off, so nothing answers the customer here.
        ahora = "2026-12-18T07:00:00.000Z"
        self.sql("INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, is_active, created_at, updated_at)"
                 " VALUES ('a1', 'Ana', 'claude', 0, 1, ?, ?)", ahora, ahora)
        self.recargar()
        self.abrir_conversacion_nube("c1", "Lucía Nube")
        abiertos = lambda: self.nube.control("GET", "/sse/abiertos")
        self.assertTrue(esperar(lambda: abiertos()["abiertos"] == 1), "el aviso en vivo no se abrió")
        burbujas = "document.querySelectorAll('.nube-panel [data-mensaje=\"%s\"]').length"

        def avisar_en_trozos(texto):
            """A message the inbox stored, announced by one event that reaches the window in six writes, after a
            comment and an `event:` line."""
            m = self.nube.control("POST", "/bandeja/mensaje", {"conversacion": "c1", "mensaje": {"content": texto}})
            evento = {"type": "new_message", "data": dict(m["mensaje"], id="c1", institution_id="inst-1")}
            self.assertEqual(self.nube.control("POST", "/sse/evento", {"evento": evento, "partes": 6,
                                                                      "comentarios": True})["entregados"], 1)
            return m["mensaje"]["_id"]

        primero = avisar_en_trozos("¿Tienen tortas sin gluten?")
        self.assertTrue(self.esperar_js((burbujas + " === 1") % primero),
                        "el aviso en trozos no llegó: %r" % self.js(
                            "return document.querySelector('.nube-panel')?.innerText;"))
        self.assertIn("¿Tienen tortas sin gluten?", self.js(
            "return document.querySelector(arguments[0]).innerText;", '.nube-panel [data-mensaje="%s"]' % primero))

        # The stream drops and its next attempt is refused; a message comes while it is down, then the stream is let
        # back: the list is read again and shows it, and the new stream carries the next split event.
        intentos = lambda: len([p for p in self.nube.registro() if p["ruta"].startswith("/sse")])
        antes = intentos()
        self.nube.control("POST", "/ruta", {"servidor": "bandeja", "metodo": "GET", "ruta": "/sse", "estado": 503})
        self.assertEqual(self.nube.control("POST", "/sse/cerrar")["cerrados"], 1)
        self.assertTrue(esperar(lambda: intentos() > antes), "no volvió a intentar el aviso en vivo")
        self.nube.control("POST", "/bandeja/mensaje", {"conversacion": "c1",
                                                      "mensaje": {"content": "Escribí mientras no estabas"}})
        self.nube.control("POST", "/ruta", {"servidor": "bandeja", "metodo": "GET", "ruta": "/sse"})
        self.assertTrue(esperar(lambda: abiertos() == {"abiertos": 1, "conexiones": 2}),
                        "el aviso en vivo no volvió: %r" % abiertos())
        self.assertTrue(self.texto_visible("Escribí mientras no estabas"),
                        "la lista no se leyó de nuevo al volver\n%s" % self.nube.registro())
        segundo = avisar_en_trozos("¿Y para el sábado?")
        self.assertTrue(self.esperar_js((burbujas + " === 1") % segundo), "el aviso no llegó por el flujo nuevo")
        self.assertEqual(self.js("return %s;" % (burbujas % primero)), 1)
        self.captura_en_ambos_temas("ventana-nube-en-vivo")

    @con_entorno(con_nube_falsa_por_nombre)
    def test_a_cloud_threads_image_shows_from_the_fake_and_media_on_a_host_the_policy_does_not_name_end_unreadable(self):
        self.marca_lista()
        def trozo(tipo, datos):
            return (len(datos).to_bytes(4, "big") + tipo + datos
                    + (zlib.crc32(tipo + datos) & 0xFFFFFFFF).to_bytes(4, "big"))
        png = (b"\x89PNG\r\n\x1a\n" + trozo(b"IHDR", (8).to_bytes(4, "big") * 2 + bytes([8, 2, 0, 0, 0]))
               + trozo(b"IDAT", zlib.compress(b"".join(b"\x00" + b"\xc0\x30\x30" * 8 for _ in range(8))))
               + trozo(b"IEND", b""))
        for ruta, tipo, datos in (("/medios/torta.png", "image/png", png), ("/medios/lista.pdf", "application/pdf",
                                                                            b"%PDF-1.4\n%%EOF\n")):
            self.nube.control("POST", "/ruta", {"servidor": "bandeja", "metodo": "GET", "ruta": ruta,
                                                "archivo": {"tipo": tipo, "base64": base64.b64encode(datos).decode()}})
        # A host the proxy would lead to the fake too: only the window's content policy can keep the page from it.
        ajena = "otra.nube.prueba"
        self.proxy.destinos[ajena] = int(self.nube.origenes["bandeja"].rsplit(":", 1)[1])
        bandeja = "https://bandeja.nube.prueba"
        self.nube.control("POST", "/bandeja", {
            "conversaciones": {"ig1": {"name": "Nube Foto", "channel": "instagram", "automatic": False, "seen": True,
                                       "institution_id": "inst-1", "last_interaction_at": "2026-12-18T07:00:00.000Z",
                                       "last_message_preview": "la lista"}},
            "mensajes": {"ig1": [
                {"_id": "foto", "role": "user", "type": "image", "url": bandeja + "/medios/torta.png",
                 "unix_epoch": 1_766_041_000},
                {"_id": "lista", "role": "user", "type": "document", "url": bandeja + "/medios/lista.pdf",
                 "file_name": "lista.pdf", "unix_epoch": 1_766_041_100},
                {"_id": "nota", "role": "user", "type": "voice", "media_url": "https://%s/medios/nota.ogg" % ajena,
                 "unix_epoch": 1_766_041_200}]}})
        self.js("localStorage.setItem('tirsa-dulvo-provision', arguments[0]);",
                json.dumps({"institutionId": "inst-1", "configurationId": "cfg-1"}))
        self.sembrar_sesion_nube("2099-01-01T00:00:00.000Z")
        ahora = "2026-12-18T07:00:00.000Z"
        self.sql("INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, is_active, created_at, updated_at)"
                 " VALUES ('a1', 'Ana', 'claude', 0, 1, ?, ?)", ahora, ahora)
        self.recargar()
        self.js("window.__rechazos = []; document.addEventListener('securitypolicyviolation',"
                " (e) => window.__rechazos.push([e.effectiveDirective, e.blockedURI]));")
        self.abrir_conversacion_nube("ig1", "Nube Foto")
        burbuja = "document.querySelector('.nube-panel [data-mensaje=%s]')"
        self.assertTrue(self.esperar_js("(() => { const i = %s?.querySelector('img');"
                                        " return !!i && i.complete && i.naturalWidth === 8; })()" % (burbuja % "foto")),
                        "la imagen no se vio: %r" % self.js("return document.querySelector('.nube-panel')?.outerHTML"))
        self.assertTrue(self.esperar_js("%s?.querySelector('a[download]')?.href.startsWith('blob:')" % (burbuja % "lista")),
                        "el documento no se trajo")
        self.assertTrue(self.esperar_js("%s?.querySelector('[role=alert]')?.dataset.fallo === 'ilegible'"
                                        % (burbuja % "nota")), "el audio ajeno no terminó ilegible: %r" % self.js(
                                            "return %s?.outerHTML" % (burbuja % "nota")))
        self.assertIn("No se pudo traer este archivo.", self.js("return %s.innerText" % (burbuja % "nota")))
        self.assertIn(["connect-src", "https://%s/medios/nota.ogg" % ajena], self.js("return window.__rechazos"))
        self.assertFalse([p for p in self.nube.registro() if p["ruta"] == "/medios/nota.ogg"], "la página llegó a la nube")

    def borrador_tiktok_con_video(self):
        """A TikTok business account, the agent serving its posts without editorial approval, and a draft saved
        through the section's form with an x264 video that the window itself uploads to the fake."""
        self.marca_lista()
        usuario, cuenta = "7d1f3c52-0c55-4d7e-9a47-3f1f7c0a9b11", "0b8e5a4c-2d7f-4f0e-8c3a-5e6f7a8b9c01"
        p = self.nube.control("POST", "/tiktok/provision", {"sub": usuario})
        self.nube.control("POST", "/social/tiktok", {"accounts": [{
            "id": cuenta, "display_name": "Tortas Lirio", "state": "connected", "provider": "business",
            "capabilities": {"comments": {"available": True, "read": True, "reply": True},
                             "posts": {"available": True}}}]})
        self.js("localStorage.setItem('tirsa-dulvo-provision', arguments[0]);",
                json.dumps({"institutionId": p["institution_id"], "configurationId": p["configuration_id"]}))
        self.sembrar_sesion_nube("2099-01-01T00:00:00.000Z", sub=usuario)
        ahora = "2026-12-18T07:00:00.000Z"
        self.sql("INSERT INTO dulvo_agentes (id, name, cli, ai_enabled, is_active, context, created_at, updated_at)"
                 " VALUES ('a1', 'Ana', 'claude', 1, 1, 'Tortas Lirio.', ?, ?)", ahora, ahora)
        self.sql("INSERT INTO dulvo_agente_tiktok (agente_id, enabled, account_ids, mode, require_approval, updated_at)"
                 " VALUES ('a1', 1, ?, 'posts', 0, ?)", json.dumps([cuenta]), ahora)
        self.recargar()
        self.abrir_en_la_configuracion("TikTok")

        borradores = "section.tiktok-borradores"
        self.assertTrue(self.esperar_js("!!document.querySelector(%s)?.querySelector('option[value=\"%s\"]')"
                                        % (json.dumps(borradores), cuenta)), "la cuenta no llegó a los borradores")
        self.elegir(borradores + " select", cuenta)
        self.elegir(borradores + " textarea", "Torta de limón")
        self.escribir_en(borradores + " input[type=file]", self.video_h264())
        self.assertTrue(esperar(lambda: self.pulsar_texto("Guardar borrador")), "no se pudo guardar el borrador")
        self.assertTrue(self.texto_visible("Borrador guardado."),
                        "el borrador no se guardó\n%s" % self.nube.control("GET", "/tiktok/publicaciones"))
        # The window's own upload carried the file's bytes, once.
        self.assertEqual([x["size"] for x in self.nube.control("GET", "/tiktok/publicaciones")["subidas"]],
                         [os.path.getsize(os.path.join(self.hogar, "clip.mp4"))])
        return borradores

    @con_entorno(con_nube_falsa_por_nombre)
    def test_a_tiktok_draft_uploads_its_h264_video_which_the_consent_dialog_plays_and_keeps_the_keyboard_inside(self):
        borradores = self.borrador_tiktok_con_video()
        self.captura_en_ambos_temas("ventana-tiktok-seccion")
        self.js("document.querySelector(arguments[0]).scrollIntoView();", borradores)
        self.captura_en_ambos_temas("ventana-tiktok-borradores")
        self.assertTrue(esperar(lambda: self.pulsar_texto("Revisar y autorizar")), "no está Revisar y autorizar")

        dialogo = ".tiktok-dialogo[role=dialog]"
        # WebKit's own media stack decodes the H.264 video, read from the fake's signed storage address.
        self.assertTrue(self.esperar_js("!!document.querySelector(%s)" % json.dumps(dialogo + " video[data-visto=si]")),
                        "el video no se reprodujo: %s" % self.js(
                            "const v = document.querySelector(arguments[0] + ' video'); return v ? [v.src,"
                            " v.readyState, v.networkState, v.error && v.error.message] :"
                            " document.querySelector(arguments[0])?.innerText;", dialogo))
        self.captura_en_ambos_temas("ventana-tiktok-dialogo")
        # By keyboard the focus goes round the dialog's own controls, both ways, and Escape closes it.
        dentro = "!!document.activeElement?.closest(%s)" % json.dumps(dialogo)
        self.js("document.querySelector(arguments[0]).focus();", dialogo + " select")
        for modificadores in ((), ("\ue008",)):
            for _ in range(12):
                self.tecla("\ue004", *modificadores)
                self.assertTrue(self.js("return %s;" % dentro), "el foco salió del diálogo: %s" % self.foco())
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!document.querySelector(%s)" % json.dumps(dialogo)), "Escape no lo cerró")

    def control_con_foco(self):
        """The focused control as the owner reads it: its kind and the text of its label."""
        return self.js("const e = document.activeElement; if (!e || e === document.body) return null;"
                       " if (e instanceof HTMLSelectElement) return 'lista';"
                       " const etiqueta = e.closest('label');"
                       " return (e.type === 'checkbox' ? 'casilla:' : e.tagName.toLowerCase() + ':')"
                       " + (etiqueta ? etiqueta.textContent : e.textContent).trim();")

    def tabular_hasta(self, control):
        """Tab pressed until `control` has the focus; false when a whole round passes without it."""
        for _ in range(40):
            if self.control_con_foco() == control:
                return True
            self.tecla("\ue004")
        return False

    @con_entorno(con_nube_falsa_por_nombre)
    def test_the_tiktok_consent_is_chosen_and_given_by_keyboard_alone_and_the_cloud_gets_the_chosen_privacy(self):
        self.borrador_tiktok_con_video()
        self.assertTrue(esperar(lambda: self.pulsar_texto("Revisar y autorizar")), "no está Revisar y autorizar")
        dialogo = ".tiktok-dialogo[role=dialog]"
        self.assertTrue(self.esperar_js("!!document.querySelector(%s)" % json.dumps(dialogo + " video[data-visto=si]")),
                        "el video no cargó: %s" % self.js("return document.querySelector(arguments[0])?.innerText;",
                                                          dialogo))

        # Tab from where the dialog left the focus reaches every choice the creator allows (the video's own
        # controls take a few stops of their own on the way).
        vistos = []
        for _ in range(40):
            self.tecla("\ue004")
            actual = self.control_con_foco()
            if actual not in vistos:
                vistos.append(actual)
        eleccion = ["lista", "casilla:Permitir comentarios", "casilla:Permitir dúos",
                    "casilla:Promociona mi propia marca", "casilla:Contenido de marca pagado",
                    "casilla:Acepto publicar este contenido en TikTok"]
        self.assertEqual([x for x in vistos if x in eleccion], eleccion, vistos)
        # Stitching is off for this creator: its box is not a stop.
        self.assertNotIn("casilla:Permitir stitch", vistos)

        # The privacy by arrow keys on the closed list: Friends, the second of the creator's offers.
        self.assertTrue(self.tabular_hasta("lista"), self.control_con_foco())
        privacidad = "document.querySelector(%s).value" % json.dumps(dialogo + " select")
        for _ in range(2):
            self.tecla("\ue015")
        self.assertTrue(self.esperar_js("%s === 'MUTUAL_FOLLOW_FRIENDS'" % privacidad),
                        self.js("return %s;" % privacidad))
        # Duets by Space; the consent last, since any other change takes it back.
        self.assertTrue(self.tabular_hasta("casilla:Permitir dúos"), self.control_con_foco())
        self.tecla(" ")
        self.assertTrue(self.tabular_hasta("casilla:Acepto publicar este contenido en TikTok"), self.control_con_foco())
        self.tecla(" ")
        self.assertTrue(self.esperar_js("document.activeElement.checked === true"), "la casilla no se marcó")
        self.captura_en_ambos_temas("ventana-tiktok-consentimiento")
        # The submit button is a stop only once every gate is open; Enter on it gives the consent.
        self.assertTrue(self.esperar_js("![...document.querySelectorAll(%s)].find((b) => b.textContent.trim() ==="
                                        " 'Autorizar publicación').disabled" % json.dumps(dialogo + " button")),
                        "Autorizar publicación no se habilitó")
        self.assertTrue(self.tabular_hasta("button:Autorizar publicación"), self.control_con_foco())
        self.tecla("\ue007")
        consentimientos = lambda: self.nube.control("GET", "/tiktok/publicaciones")["consentimientos"]
        self.assertTrue(self.texto_visible("En la cola de publicación."), "no quedó en la cola\n%s" % consentimientos())
        self.assertEqual([{k: c.get(k) for k in ("privacy_level", "accepted", "allow_comments", "allow_duet",
                                                 "allow_stitch", "is_brand_organic", "is_branded_content")}
                          for c in consentimientos()],
                         [{"privacy_level": "MUTUAL_FOLLOW_FRIENDS", "accepted": True, "allow_comments": False,
                           "allow_duet": True, "allow_stitch": False, "is_brand_organic": False,
                           "is_branded_content": False}])

    @con_entorno(lambda caso: {"TL_MICROFONO_NEGADO": "1"})
    def test_a_refused_microphone_leaves_the_composer_idle_with_the_text_that_says_where_to_allow_it(self):
        self.marca_lista()
        self.sembrar_ana()
        self.abrir_ana()
        microfono = "[aria-label='Grabar una nota de voz']"
        self.assertTrue(self.esperar_js("document.querySelector(%s)?.disabled === false" % json.dumps(microfono)),
                        "no está el micrófono")
        aviso = ("[...document.querySelectorAll('[role=alert]')].some((a) => a.textContent.includes("
                 "'No diste permiso para usar el micrófono.'))")

        # A press the driver synthesises while the composer is drawn anew does nothing and shows nothing (twice in
        # some forty loaded runs): pressed again, until the notice shows, whenever one has shown nothing for a while.
        def pulsado():
            if not self.js("return %s;" % aviso):
                self.pulsar(microfono)
            return self.esperar_js(aviso, 10)
        self.assertTrue(esperar(pulsado), "no se dijo que faltaba el permiso (micrófono deshabilitado: %s): %s" % (
            self.js("return document.querySelector(arguments[0])?.disabled;", microfono),
            self.js("return document.querySelector('.compositor')?.textContent;")))
        self.captura_en_ambos_temas("voz-sin-permiso-ventana")
        # Nothing is recording and the owner may try again.
        self.assertTrue(self.js("return !document.querySelector('.voz-tira')"
                                " && document.querySelector(arguments[0]).disabled === false;", microfono))
        self.assertEqual(self.leer_base("SELECT count(*) FROM dulvo_mensajes WHERE message_type = 'audio'"), ["0"])

    @con_entorno(con_nube_falsa_y_motores)
    def test_the_cloud_channels_of_the_guide_and_the_agents_linkedin_pages_in_both_themes(self):
        self.marca_lista()
        self.sembrar_sesion_nube("2099-01-01T00:00:00.000Z")
        # The addresses the fake hands out name the inbox as the window knows it.
        self.nube.control("POST", "/origen-bandeja", {"origen": self.nube.origenes["bandeja"]})
        # The provision comes with an empty snippet, so that the window writes the two lines itself, and with a
        # configuration id holding the characters an attribute must escape.
        configuracion = 'cfg-"7&<b>\''
        self.nube.control("POST", "/ruta", {"servidor": "api", "metodo": "POST", "ruta": "/dulvo/v1/provision",
                                            "cuerpo": {"institution_id": "inst-7", "configuration_id": configuracion,
                                                       "snippet": ""}})
        self.recargar()
        # Pressed again until the step is open: the guide may still be opening its first step on its own.
        self.assertTrue(esperar(lambda: self.js(
            "if (document.querySelector('[data-guia=guia]')?.dataset.abierto === 'canales') return true;"
            " document.querySelector('.guia-paso[data-paso=canales] button')?.click(); return false;")),
            "la guía no abrió los canales")

        # Meta's window, read with the cloud's (empty) page list.
        facebook = "[data-canal=facebook]"
        self.assertTrue(self.esperar_js("document.querySelector(%s)?.dataset.estado === 'inactivo'"
                                        % json.dumps(facebook)), "Facebook no se leyó de la nube")
        self.pulsar(facebook)
        self.assertTrue(self.texto_visible("Todo listo para conectar"), "la ventana de Meta no está lista")
        self.captura_en_ambos_temas("ventana-redes-meta")
        # "Conectar con Facebook" by keyboard shows the warning, which holds the focus round its own buttons both
        # ways until Escape leaves it. Its "Entendido" is left alone: it would start the system's browser.
        self.assertTrue(self.tabular_hasta("button:Conectar con Facebook"), self.control_con_foco())
        self.tecla("\ue007")
        aviso = "document.querySelector('.meta-aviso[role=alertdialog]')"
        self.assertTrue(self.esperar_js("%s?.contains(document.activeElement)" % aviso), "el aviso no tomó el foco")
        self.assertEqual(self.js("return %s.querySelector('.dialogo-titulo').textContent;" % aviso),
                         "Antes de abrir Facebook")
        self.assertEqual(self.control_con_foco(), "button:Cancelar")
        for modificadores in ((), ("\ue008",)):
            vuelta = []
            for _ in range(2):
                self.tecla("\ue004", *modificadores)
                self.assertTrue(self.js("return %s.contains(document.activeElement);" % aviso),
                                "el foco salió del aviso: %s" % self.foco())
                vuelta.append(self.control_con_foco())
            self.assertEqual(vuelta, ["button:Entendido, abrir Facebook", "button:Cancelar"])
        self.captura_en_ambos_temas("ventana-redes-meta-aviso")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!%s" % aviso), "Escape no dejó el aviso")
        self.assertTrue(self.texto_visible("Todo listo para conectar"), "Escape cerró también la ventana de Meta")
        self.assertEqual(self.control_con_foco(), "button:Conectar con Facebook")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]')"), "Escape no cerró la ventana")

        # The web chat's window, opened from its tile on the provision Meta's window made. The snippet the window
        # shows, read back by WebKit's own parser, names the agent whole and loads the widget from the inbox.
        web = "document.querySelector('.web-ventana[role=dialog]')"
        self.pulsar("[data-canal=web]")
        self.assertTrue(self.esperar_js("%s?.querySelector('[data-pestana=colores]').getAttribute('aria-selected')"
                                        " === 'true'" % web), "la ventana del chat no abrió en Colores")
        self.captura_en_ambos_temas("ventana-web-colores")
        # The tabs are stops of the focus order, from the first, and Enter opens one.
        self.assertTrue(esperar(lambda: self.foco() == "Colores"), self.foco())
        for _ in range(3):
            self.tecla("\ue004")
        self.assertEqual(self.foco(), "Código")
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("!!%s.querySelector('[data-snippet]')?.value" % web), "sin el código")
        self.assertEqual(self.js(
            "const d = new DOMParser().parseFromString(%s.querySelector('[data-snippet]').value, 'text/html');"
            " return [d.querySelector('#trelvo-chat')?.dataset.agent, d.querySelector('script[defer]')?.src,"
            " d.body.children.length];" % web),
            [configuracion, self.nube.origenes["bandeja"] + "/static/trelvo-widget.js", 2])
        self.captura_en_ambos_temas("ventana-web-codigo")
        self.assertEqual(len([p for p in self.nube.registro() if p["servidor"] == "api" and p["metodo"] == "POST"
                              and p["ruta"] == "/dulvo/v1/provision"]), 1)
        self.posicion_sin_guardar_por_teclado(web)

        # LinkedIn and TikTok, offered by the fake's cloud API.
        conectar = ("[...document.querySelectorAll('button')]"
                    ".find((b) => b.textContent.trim() === 'Conectar LinkedIn')")
        self.assertTrue(self.esperar_js("!!%s" % conectar), "no se ofrece Conectar LinkedIn")
        # Both are stops of the focus order after the tiles, where the closed window left the focus. They are not
        # pressed: each would start the system's browser.
        self.assertTrue(self.js("return document.activeElement === document.querySelector('[data-canal=web]');"),
                        self.control_con_foco())
        for red in ("LinkedIn", "TikTok"):
            self.assertTrue(self.tabular_hasta("button:Conectar " + red), self.control_con_foco())
        self.js("%s.scrollIntoView();" % conectar)
        self.captura_en_ambos_temas("ventana-redes-social")

        # The agent's LinkedIn pages, one of them served by another agent.
        ahora = "2026-12-18T07:00:00.000Z"
        self.sql("INSERT INTO dulvo_agentes (id, name, cli, is_active, created_at, updated_at)"
                 " VALUES ('a1', 'Ana', 'claude', 1, ?, ?)", ahora, ahora)
        self.nube.control("POST", "/linkedin/pagina", {
            "account_id": "pg-1", "display_name": "Panadería Lirio",
            "others": [{"agent_id": "a2", "agent_name": "Beto", "comments_enabled": False, "posts_enabled": True}]})
        self.nube.control("POST", "/linkedin/pagina", {"account_id": "pg-2", "display_name": "Lirio Eventos"})
        self.recargar()
        self.abrir_en_la_configuracion("LinkedIn")
        self.assertTrue(self.texto_visible("Beto atiende las publicaciones."), "las páginas de LinkedIn no llegaron")
        self.assertTrue(self.texto_visible("Lirio Eventos"))
        self.captura_en_ambos_temas("ventana-linkedin")
        self.secciones_del_agente_por_teclado()

    def posicion_sin_guardar_por_teclado(self, web):
        """In the web chat's window, open on its code: the launcher's corner moved by keyboard, then Escape asks
        before losing it; the question is answered by Escape, by "Seguir editando" and at last by "Cerrar sin
        guardar", and nothing reached the cloud."""
        self.tecla("\ue004", "\ue008")
        self.assertEqual(self.foco(), "Posición")
        self.tecla("\ue007")
        esquina = "%s.querySelector('[data-dispositivo=desktop] .web-esquinas')" % web
        self.assertTrue(self.esperar_js("!!%s?.querySelector('[aria-pressed=true]')" % esquina),
                        "la posición no se leyó")
        self.assertTrue(self.tabular_hasta("button:Arriba a la izquierda"), self.control_con_foco())
        self.tecla("\ue00d")  # Space
        self.assertTrue(self.esperar_js("document.activeElement.getAttribute('aria-pressed') === 'true'"),
                        "la esquina no se eligió")
        pregunta = "document.querySelector('[role=alertdialog]')"
        for respuesta in ("\ue00c", "\ue007"):
            self.tecla("\ue00c")
            self.assertTrue(self.esperar_js("!!%s?.contains(document.activeElement)" % pregunta),
                            "Escape no preguntó antes de cerrar")
            self.assertEqual(self.js("return %s.querySelector('[data-pregunta-cierre]').textContent;" % pregunta),
                             "Hay cambios sin guardar en Posición. Si cerrás ahora, se pierden.")
            if respuesta == "\ue00c":
                self.captura_en_ambos_temas("ventana-web-cierre")
            # Escape, or Enter on "Seguir editando" where the question puts the focus, keeps the window.
            self.assertEqual(self.control_con_foco(), "button:Seguir editando")
            self.tecla(respuesta)
            self.assertTrue(self.esperar_js("!%s" % pregunta), "la pregunta no se cerró")
            self.assertTrue(self.js("return !!%s;" % web), "se cerró la ventana del chat")
            self.assertEqual(self.control_con_foco(), "button:Arriba a la izquierda")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!!%s?.contains(document.activeElement)" % pregunta), "no volvió a preguntar")
        self.tecla("\ue004")
        self.assertEqual(self.control_con_foco(), "button:Cerrar sin guardar")
        self.tecla("\ue007")
        self.assertTrue(self.esperar_js("!document.querySelector('[role=dialog]')"), "no se cerró sin guardar")
        self.assertEqual([p for p in self.nube.registro() if p["metodo"] == "PATCH"], [])

    def secciones_del_agente_por_teclado(self):
        """The agent Ana's LinkedIn, WhatsApp and engine sections, open in the settings: radios moved by arrows, the
        collapsible card by Enter, questions closed by Escape, and what each choice stores."""
        pagina = ("[...document.querySelectorAll('li.linkedin-pagina')].find((l) => l.textContent.includes(%s))"
                  % json.dumps("Panadería Lirio"))
        eventos = ("[...document.querySelectorAll('li.linkedin-pagina')].find((l) => l.textContent.includes(%s))"
                   % json.dumps("Lirio Eventos"))
        boton = "[...(%s).querySelectorAll('button')].find((b) => b.textContent.trim() === %s)"
        radio = "[...(%s).querySelectorAll('label')].find((l) => l.textContent.trim() === %s)?.querySelector('input')"

        # Panadería Lirio, whose posts Beto handles, is linked in the mode left free.
        self.pulsar_cuando_se_pueda(boton % (pagina, json.dumps("Vincular")), "Vincular")
        self.assertTrue(self.esperar_js("%s?.checked === true" % (radio % (pagina, json.dumps("Comentarios")))),
                        "la elección no empezó en Comentarios")
        self.assertEqual(self.js("return [%s.disabled, %s.disabled];" % (
            radio % (pagina, json.dumps("Publicaciones")), radio % (pagina, json.dumps("Comentarios y publicaciones")))),
            [True, True])
        self.pulsar_cuando_se_pueda(boton % (pagina, json.dumps("Vincular")), "Vincular")
        self.assertTrue(self.esperar_js("(%s).textContent.includes('Guardado.')" % pagina), "no se vinculó")
        guardada = lambda: [json.loads(f["datos"])["ajustes"] for f in self.consultar(
            "SELECT datos FROM dulvo_linkedin_local WHERE clase = 'pagina' AND clave = 'pg-1'")]
        self.assertEqual(guardada(), [{"comments_enabled": True, "posts_enabled": False, "posts_need_approval": True,
                                       "posts_per_week": 0}])

        # A pending choice: the arrows move its mode; Escape drops it.
        self.pulsar_cuando_se_pueda(boton % (eventos, json.dumps("Vincular")), "Vincular")
        ambos = radio % (eventos, json.dumps("Comentarios y publicaciones"))
        self.assertTrue(self.esperar_js("%s?.checked === true" % ambos), "la elección no empezó en ambos")
        self.js("%s.focus();" % ambos)
        self.tecla("\ue013")  # ArrowUp
        self.assertTrue(self.esperar_js("%s.checked === true" % (radio % (eventos, json.dumps("Publicaciones")))),
                        "la flecha no movió el modo")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!(%s).querySelector('[role=group]')" % eventos), "Escape no dejó la elección")
        # The unlink question takes the focus and Escape answers it, leaving the page linked.
        self.js("%s.click();" % (boton % (pagina, json.dumps("Desvincular"))))
        pregunta = "(%s).querySelector('[role=group][aria-label=%s]')" % (
            pagina, json.dumps("¿Dejar de atender Panadería Lirio con este agente?"))
        self.assertTrue(self.esperar_js("!!%s?.contains(document.activeElement)" % pregunta), "la pregunta no tomó el foco")
        self.captura_en_ambos_temas("ventana-linkedin-desvincular")
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!%s" % pregunta), "Escape no cerró la pregunta")
        self.assertEqual(len(guardada()), 1)
        # The card folds and unfolds by Enter on its heading.
        self.js("document.querySelector('details.agente-tarjeta > summary').focus();")
        for abierta in (False, True):
            self.tecla("\ue007")
            self.assertTrue(self.esperar_js("document.querySelector('details.agente-tarjeta').open === %s"
                                            % json.dumps(abierta)), "Enter no plegó la tarjeta")

        riel = "[...document.querySelectorAll('.ajustes-riel button')].find((b) => b.textContent.trim() === %s).click();"
        # WhatsApp: assigned to Ana; the question of taking it away closes by Escape and the assignment stays.
        self.js(riel % json.dumps("WhatsApp"))
        self.pulsar_cuando_se_pueda("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === %s)"
                                    % json.dumps("Asignar el WhatsApp a Ana"), "Asignar")
        self.assertTrue(esperar(lambda: self.consultar("SELECT agente_id FROM dulvo_canal") == [{"agente_id": "a1"}]),
                        "no se asignó")
        self.assertTrue(self.texto_visible("El WhatsApp lo atiende Ana."), "no dice quién lo atiende")
        self.captura_en_ambos_temas("ventana-agente-whatsapp")
        self.pulsar_cuando_se_pueda("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === %s)"
                                    % json.dumps("Quitar la asignación"), "Quitar la asignación")
        quitar = "document.querySelector(\".agente-canal-confirmar[aria-label='Quitar la asignación']\")"
        self.assertTrue(self.esperar_js("!!%s" % quitar), "no preguntó")
        self.js("%s.querySelector('button').focus();" % quitar)
        self.tecla("\ue00c")
        self.assertTrue(self.esperar_js("!%s" % quitar), "Escape no cerró la pregunta")
        self.assertEqual(self.consultar("SELECT agente_id FROM dulvo_canal"), [{"agente_id": "a1"}])

        # The engine: both fake engines found; the arrow moves the choice from Claude to ChatGPT, which is stored.
        self.js(riel % json.dumps("Motor de IA"))
        tarjeta = "document.querySelector('[data-motor=%s] input[type=radio]')"
        self.assertTrue(self.esperar_js("%s?.disabled === false && %s?.disabled === false && %s.checked"
                                        % (tarjeta % "claude", tarjeta % "codex", tarjeta % "claude")),
                        "los motores no quedaron para elegir: %s" % self.js(
                            "return [...document.querySelectorAll('[data-motor]')].map((m) => m.dataset.estado);"))
        self.captura_en_ambos_temas("ventana-agente-motor")
        self.js("%s.focus();" % (tarjeta % "claude"))
        self.tecla("\ue015")  # ArrowDown
        self.assertTrue(esperar(lambda: self.consultar("SELECT cli, cli_elegido FROM dulvo_agentes") == [
            {"cli": "codex", "cli_elegido": 1}]), self.consultar("SELECT cli, cli_elegido FROM dulvo_agentes"))
        self.assertTrue(self.js("return %s.checked;" % (tarjeta % "codex")))

    @con_entorno(con_nube_falsa)
    def test_the_guides_account_step_confirms_the_email_with_the_code_the_fake_mailed(self):
        self.marca_lista()
        abierto = "document.querySelector('[data-guia=guia]')?.dataset.abierto"
        self.assertTrue(self.esperar_js("%s === 'cuenta'" % abierto), "la guía no abrió la cuenta")
        codigo = self.pedir_el_codigo("ventana-guia-cuenta")
        # One digit at a time, each once its box holds the focus: typing moves it on.
        for n, digito in enumerate(codigo, 1):
            self.assertTrue(self.esperar_js("document.activeElement === %s" % (CAJA_CODIGO % n)),
                            "el foco no está en la caja %d: %s" % (n, self.foco()))
            self.teclear(digito)
        self.cuenta_confirmada()

    def pedir_el_codigo(self, captura):
        """The account step's form typed and sent by Enter, with shots of the form and of the code boxes in both
        themes; the code the fake mailed."""
        for nombre, texto in (("nombre", "Ana"), ("email", "Ana@Ejemplo.COM"), ("empresa", "Muebles Sol")):
            # The step may still be drawing its form.
            self.assertTrue(self.esperar_js("!!document.querySelector('[data-guia=guia] input[name=%s]')" % nombre),
                            "no está el campo %s" % nombre)
            self.escribir_en("[data-guia=guia] input[name=%s]" % nombre, texto)
            self.assertTrue(self.esperar_js("document.querySelector('[data-guia=guia] input[name=%s]').value === %s"
                                            % (nombre, json.dumps(texto))), nombre)
        self.captura_en_ambos_temas(captura)
        # Enter in the last field sends the form; the fake mails the code to the address as the page normalised it.
        self.tecla("\ue007")
        codigos = esperar(lambda: self.nube.control("GET", "/buzon?email=ana%40ejemplo.com"))
        self.assertTrue(codigos, "no llegó ningún código\n%s" % self.nube.registro())
        self.assertTrue(self.esperar_js("!!%s" % (CAJA_CODIGO % 1)), "no están las cajas del código")
        self.captura_en_ambos_temas(captura + "-codigo")
        return codigos[-1]

    def cuenta_confirmada(self):
        """The code checked once, the account verified under the lower-cased address with its session, and the guide
        on to the channels."""
        abierto = "document.querySelector('[data-guia=guia]')?.dataset.abierto"
        self.assertTrue(self.esperar_js("%s === 'canales'" % abierto), "la guía no siguió con los canales")
        self.assertEqual(len([p for p in self.nube.registro()
                              if p["servidor"] == "hospedado" and p["ruta"] == "/auth/v1/verify"]), 1)
        cuenta = self.consultar("SELECT email, verificado_en FROM dulvo_cuenta WHERE id = 'local'")
        self.assertEqual([c["email"] for c in cuenta], ["ana@ejemplo.com"])
        self.assertTrue(cuenta[0]["verificado_en"])
        self.assertEqual(len(self.consultar("SELECT id FROM dulvo_sesion")), 1)
        self.assertTrue(self.esperar_js("document.querySelector('.guia-paso[data-paso=cuenta]')?.dataset.estado"
                                        " === 'hecho'"), "el paso de la cuenta no quedó hecho")

    def pegar(self, texto, pegado):
        """`texto` pasted by Control+V from the system clipboard, which a GTK program of the test holds until the
        condition `pegado` (JavaScript) holds: the window asks the holder for the text after the key."""
        with subprocess.Popen(["/usr/bin/python3", "-c", PORTAPAPELES, texto], env=self.entorno(),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as dueno:
            try:
                self.assertEqual(dueno.stdout.readline().strip(), "listo", "el portapapeles no tomó el texto")
                self.tecla("v", "\ue009")
                self.assertTrue(self.esperar_js(pegado), "no se pegó %r" % texto)
            finally:
                dueno.stdin.close()

    def caja_enfocada(self, n):
        return self.esperar_js("document.activeElement === %s" % (CAJA_CODIGO % n))

    def dejar_en_el_canal_ensayo(self, ajustes):
        carpeta = self.datos("canal")
        os.makedirs(carpeta, exist_ok=True)
        with open(os.path.join(carpeta, "ensayo.json"), "w") as f:
            json.dump(ajustes, f)

class ServidorAvisos:
    """A notification server of the session bus that answers Notify, and `dbus-monitor` watching what the program
    sends it."""

    def __init__(self, carpeta, entorno):
        self.ruta = os.path.join(carpeta, "bus.txt")
        self.salida = open(self.ruta, "w")
        self.monitor = subprocess.Popen(["dbus-monitor", "--session",
                                         "interface='org.freedesktop.Notifications',member='Notify'"],
                                        env=entorno, stdout=self.salida, stderr=subprocess.DEVNULL)
        self.servidor = subprocess.Popen(["/usr/bin/python3", "-c", SERVIDOR_AVISOS], env=entorno, stdout=subprocess.PIPE,
                                         text=True)
        if self.servidor.stdout.readline().strip() != "listo":
            raise RuntimeError("el servidor de avisos no tomó su nombre")

    def avisos(self):
        """Each Notify call the monitor saw: its summary and body, in order."""
        with open(self.ruta) as f:
            texto = f.read()
        avisos = []
        for bloque in texto.split("method call")[1:]:
            cadenas = [l.strip()[len('string "'):-1] for l in bloque.splitlines() if l.strip().startswith('string "')]
            if len(cadenas) >= 4:
                avisos.append({"titulo": cadenas[2], "cuerpo": cadenas[3]})
        return avisos

    def cerrar(self):
        for p in (self.servidor, self.monitor):
            p.terminate()
            p.wait()
        self.servidor.stdout.close()
        self.salida.close()


OTRA_VENTANA = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
v = Gtk.Window(title="Otra ventana")
v.set_default_size(200, 100)
v.connect("destroy", Gtk.main_quit)
v.show_all()
Gtk.main()
"""


SERVIDOR_AVISOS = r"""
import sys
from gi.repository import Gio, GLib
XML = '''<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>'''
n = [0]
def llamada(con, emisor, ruta, interfaz, metodo, args, invocacion):
    if metodo == "Notify":
        n[0] += 1
        invocacion.return_value(GLib.Variant("(u)", (n[0],)))
    elif metodo == "GetCapabilities":
        invocacion.return_value(GLib.Variant("(as)", (["body"],)))
    elif metodo == "GetServerInformation":
        invocacion.return_value(GLib.Variant("(ssss)", ("prueba", "tl", "1", "1.2")))
    else:
        invocacion.return_value(None)
def en_bus(con, nombre):
    con.register_object("/org/freedesktop/Notifications", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], llamada)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, en_bus,
                 lambda con, nombre: print("listo", flush=True), lambda *a: sys.exit(1))
GLib.MainLoop().run()
"""

# The driven window shares the helpers of the other tests, not their cases.
for _nombre in [n for n in vars(Escritorio) if n.startswith("test_")]:
    setattr(VentanaAutomatizada, _nombre, None)

CAJA_CODIGO = "document.querySelector(\"[aria-label='Dígito %d']\")"

# Holds `argv[1]` on the system clipboard, says so, and keeps it until its standard input ends.
PORTAPAPELES = """
import sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  lambda *a: Gtk.main_quit())
print("listo", flush=True)
Gtk.main()
"""

CAPTURA = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
w = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height()).savev(sys.argv[1], "png", [], [])
"""

CAPTURA_VENTANA = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
x, y, w, h = (int(a) for a in sys.argv[2:6])
Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h).savev(sys.argv[1], "png", [], [])
"""

COLOR = """
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
x, y = int(sys.argv[1]), int(sys.argv[2])
p = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1).get_pixels()
print(p[0], p[1], p[2])
"""

if __name__ == "__main__":
    # "VentanaAutomatizada 2/3" runs the second of three parts of the class's cases, taken in turn by name: ctest
    # runs the parts side by side, so that the cases that wait out real minutes do not wait in a row.
    if len(sys.argv) == 3:
        clase, (k, n) = sys.argv[1], (int(x) for x in sys.argv[2].split("/"))
        nombres = unittest.defaultTestLoader.getTestCaseNames(globals()[clase])
        sys.argv[1:] = ["%s.%s" % (clase, x) for i, x in enumerate(nombres) if i % n == k - 1]
    unittest.main(verbosity=2)
