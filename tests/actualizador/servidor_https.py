#!/usr/bin/env python3
"""A static HTTPS server on 127.0.0.1 for the updater's tests: serves one folder with the given certificate, prints
"LISTO <port>" once it listens, and ends on SIGTERM."""
import argparse
import functools
import http.server
import signal
import ssl
import sys

p = argparse.ArgumentParser()
p.add_argument("--carpeta", required=True)
p.add_argument("--cert", required=True)
p.add_argument("--llave", required=True)
a = p.parse_args()


class Silencioso(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Silencioso, directory=a.carpeta))
contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
contexto.load_cert_chain(a.cert, a.llave)
servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
print("LISTO", servidor.server_address[1], flush=True)
servidor.serve_forever()
