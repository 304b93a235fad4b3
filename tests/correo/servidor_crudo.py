#!/usr/bin/python3
"""A scripted SMTP peer for what a well-behaved server never does. Serves one connection on 127.0.0.1 and a free
port, prints "LISTO <port>", and follows --guion:

  continuaciones-N   greeting of N continuation lines and a final one
  sin-fin-de-linea   greeting of 8,193 bytes without a line feed
  250-pelado         every positive reply is a bare "250" (greeting "220", DATA "354")
  cierra-al-conectar closes as soon as it accepts
  cierra-en-datos    closes on reading DATA's first bytes
  cierra-tras-punto  closes after reading the final "."
  554-tras-punto     answers the final "." with 554
  starttls-454       answers STARTTLS with 454
  eco-clave          answers AUTH PLAIN with 535 quoting the decoded password and the token
  eco-formas         answers AUTH PLAIN with 535 quoting the decoded password upper-cased, reversed, and
                     percent-encoded (every byte, and only the reserved ones)
  inyeccion          answers STARTTLS with "220 go" and an injected "250 injected" in one write, then upgrades
  silencio           accepts and says nothing
  solo-helo          refuses EHLO with 502 and accepts HELO
  auth-igual-login   offers only "AUTH=LOGIN"
  auth-cram          offers only "AUTH CRAM-MD5"
  sin-auth           offers no AUTH
  normal             offers STARTTLS and AUTH PLAIN LOGIN

Writes "conectado" once it accepts, then every command line it reads, to --registro."""
import argparse
import base64
import socket
import ssl
import sys
import urllib.parse


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--guion", required=True)
    p.add_argument("--cert")
    p.add_argument("--llave")
    p.add_argument("--registro", required=True)
    a = p.parse_args()
    g = a.guion

    escucha = socket.socket()
    escucha.bind(("127.0.0.1", 0))
    escucha.listen(1)
    print("LISTO", escucha.getsockname()[1], flush=True)
    con, _ = escucha.accept()
    registro = open(a.registro, "w")
    registro.write("conectado\n")
    registro.flush()

    if g == "cierra-al-conectar":
        con.close()
        return
    if g == "silencio":
        # Reads whatever comes (a TLS hello included) and answers nothing, until the client hangs up.
        while con.recv(65536):
            pass
        return

    def enviar(texto):
        con.sendall(texto.encode() if isinstance(texto, str) else texto)

    lector = {"buf": b""}

    def linea():
        while b"\n" not in lector["buf"]:
            trozo = con.recv(65536)
            if not trozo:
                return None
            lector["buf"] += trozo
        l, _, resto = lector["buf"].partition(b"\n")
        lector["buf"] = resto
        texto = l.rstrip(b"\r").decode("utf-8", "replace")
        registro.write(texto + "\n")
        registro.flush()
        return texto

    if g.startswith("continuaciones-"):
        n = int(g.split("-")[1])
        enviar("".join("220-linea %d\r\n" % i for i in range(n)) + "220 fin\r\n")
    elif g == "sin-fin-de-linea":
        enviar("220 " + "x" * 8189)
        con.recv(1)
        return
    elif g == "250-pelado":
        enviar("220\r\n")
    else:
        enviar("220 crudo ESMTP\r\n")

    capacidades = {
        "auth-igual-login": ["250-crudo", "250 AUTH=LOGIN"],
        "auth-cram": ["250-crudo", "250 AUTH CRAM-MD5"],
        "sin-auth": ["250-crudo", "250 8BITMIME"],
    }.get(g, ["250-crudo", "250-STARTTLS", "250-AUTH PLAIN LOGIN", "250 8BITMIME"])
    en_datos = False
    while True:
        l = linea()
        if l is None:
            return
        if en_datos:
            if g == "cierra-en-datos":
                con.close()
                return
            if l != ".":
                continue
            en_datos = False
            if g == "cierra-tras-punto":
                con.close()
                return
            enviar("554 5.7.1 mensaje rechazado\r\n" if g == "554-tras-punto" else "250 recibido\r\n")
            continue
        orden = l.split(" ")[0].upper()
        if orden == "EHLO" and g == "solo-helo":
            enviar("502 5.5.1 no EHLO\r\n")
        elif orden == "HELO":
            enviar("250 hola\r\n")
        elif orden == "EHLO":
            enviar("250\r\n" if g == "250-pelado" else "\r\n".join(capacidades) + "\r\n")
        elif orden == "STARTTLS":
            if g == "starttls-454":
                enviar("454 4.7.0 TLS no disponible\r\n")
                continue
            if g == "inyeccion":
                enviar("220 go\r\n250 injected\r\n")
            else:
                enviar("220 adelante\r\n")
            contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            contexto.load_cert_chain(a.cert, a.llave)
            con = contexto.wrap_socket(con, server_side=True)
            lector["buf"] = b""
            capacidades = ["250-crudo", "250 AUTH PLAIN"]
        elif orden == "AUTH":
            if g == "eco-formas":
                clave = base64.b64decode(l.split(" ")[2]).split(b"\0")[2].decode()
                todo = "".join("%%%02X" % b for b in clave.encode())
                enviar(
                    "535-5.7.8 mayusculas %s\r\n535-5.7.8 reves %s\r\n535-5.7.8 bytes %s\r\n535 5.7.8 url %s\r\n"
                    % (clave.upper(), clave[::-1], todo, urllib.parse.quote(clave, safe=""))
                )
            elif g == "eco-clave":
                ficha = l.split(" ")[2]
                clave = base64.b64decode(ficha).split(b"\0")[2].decode()
                enviar("535-5.7.8 credenciales %s no valen\r\n535 5.7.8 ficha (%s), repita\r\n" % (clave, ficha))
            elif l.upper() == "AUTH LOGIN":
                enviar("334 VXNlcm5hbWU6\r\n")
                linea()
                enviar("334 UGFzc3dvcmQ6\r\n")
                linea()
                enviar("235 bien\r\n")
            else:
                enviar("235 bien\r\n")
        elif orden == "DATA":
            en_datos = True
            enviar("354 adelante\r\n")
        elif orden == "QUIT":
            enviar("221 chau\r\n")
            con.close()
            return
        else:
            enviar("250\r\n" if g == "250-pelado" else "250 ok\r\n")


if __name__ == "__main__":
    main()
