// Debian's aiosmtpd on 127.0.0.1 for the browser cases that send real mail, with a certificate made here that the
// bridges started afterwards trust through SSL_CERT_FILE.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

export interface SmtpLocal {
  /** Starts a server in `modo` requiring these credentials; yields its port and the folder it saves messages in. */
  servidor(modo: "plain" | "starttls", usuario: string, clave: string): Promise<{ puerto: number; salida: string }>;
  detener(): void;
}

/** Makes the certificate and points SSL_CERT_FILE at it: call before starting the bridges that must trust it. */
export function prepararSmtpLocal(): SmtpLocal {
  const carpeta = mkdtempSync(join(tmpdir(), "tl-correo-e2e-"));
  execFileSync("openssl", [
    ...["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"],
    ...["-subj", "/CN=srv", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
    ...["-keyout", join(carpeta, "srv.key"), "-out", join(carpeta, "srv.pem")],
  ]);
  process.env["SSL_CERT_FILE"] = join(carpeta, "srv.pem");
  const servidores: ChildProcess[] = [];
  return {
    async servidor(modo, usuario, clave) {
      const salida = mkdtempSync(join(carpeta, `smtp-${modo}-`));
      const hijo = spawn(
        "/usr/bin/python3",
        [
          resolve(import.meta.dirname, "..", "..", "tests", "correo", "servidor_smtp.py"),
          ...["--modo", modo, "--cert", join(carpeta, "srv.pem"), "--llave", join(carpeta, "srv.key")],
          ...["--salida", salida, "--usuario", usuario, "--clave", clave],
        ],
        { stdio: ["ignore", "pipe", "inherit"] },
      );
      servidores.push(hijo);
      const linea = await new Promise<string>((listo, fallo) => {
        createInterface({ input: hijo.stdout }).once("line", listo);
        hijo.once("exit", (c) => fallo(new Error(`the SMTP server ended at start (${String(c)})`)));
      });
      return { puerto: Number(linea.split(" ")[1]), salida };
    },
    detener() {
      for (const s of servidores) s.kill("SIGTERM");
      rmSync(carpeta, { recursive: true, force: true });
    },
  };
}

/** The messages a server saved so far, by file name. */
export function mensajesGuardados(salida: string): string[] {
  return readdirSync(salida)
    .filter((n) => n.endsWith(".eml"))
    .sort();
}
