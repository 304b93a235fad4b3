#!/usr/bin/python3
"""A real SMTP server for the e-mail client's tests (Debian's aiosmtpd) on 127.0.0.1 and a free port.

Prints "LISTO <port>" once it accepts connections; saves each accepted message as <n>.eml with <n>.json (sender and
recipients) in --salida. Modes: plain, starttls (STARTTLS offered and required before AUTH and MAIL), smtps (TLS from
the first byte). With --usuario and --clave it requires AUTH with those credentials; --excluir PLAIN leaves LOGIN."""
import argparse
import asyncio
import json
import os
import ssl
import logging
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    # aiosmtpd 1.4 logs a warning on each login about a field it deprecated itself; nothing of ours.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    p = argparse.ArgumentParser()
    p.add_argument("--modo", choices=["plain", "starttls", "smtps"], default="plain")
    p.add_argument("--cert")
    p.add_argument("--llave")
    p.add_argument("--usuario")
    p.add_argument("--clave")
    p.add_argument("--excluir", action="append", default=[])
    p.add_argument("--salida", required=True)
    a = p.parse_args()

    contexto = None
    if a.modo != "plain":
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(a.cert, a.llave)

    cuenta = {"n": 0}

    class Manejador:
        async def handle_DATA(self, server, session, envelope):
            cuenta["n"] += 1
            base = os.path.join(a.salida, str(cuenta["n"]))
            with open(base + ".eml.tmp", "wb") as f:
                f.write(envelope.original_content)
            with open(base + ".json", "w") as f:
                json.dump({"de": envelope.mail_from, "para": envelope.rcpt_tos}, f)
            os.rename(base + ".eml.tmp", base + ".eml")
            return "250 OK guardado"

    def autenticar(server, session, envelope, mecanismo, datos):
        if isinstance(datos, LoginPassword) and datos.login.decode() == a.usuario and datos.password.decode() == a.clave:
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    con_auth = a.usuario is not None

    def fabrica():
        return SMTP(
            Manejador(),
            hostname="localhost",
            tls_context=contexto if a.modo == "starttls" else None,
            require_starttls=a.modo == "starttls",
            authenticator=autenticar if con_auth else None,
            auth_required=con_auth,
            # In smtps mode aiosmtpd does not see that the whole connection is TLS: it is, from the first byte.
            # Without credentials, requiring TLS keeps AUTH out of its offer over a plain connection.
            auth_require_tls=a.modo == "starttls" or not con_auth,
            auth_exclude_mechanism=a.excluir,
        )

    async def correr():
        bucle = asyncio.get_running_loop()
        servidor = await bucle.create_server(fabrica, "127.0.0.1", 0, ssl=contexto if a.modo == "smtps" else None)
        print("LISTO", servidor.sockets[0].getsockname()[1], flush=True)
        await servidor.serve_forever()

    asyncio.run(correr())


if __name__ == "__main__":
    main()
