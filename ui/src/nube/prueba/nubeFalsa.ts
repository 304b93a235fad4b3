// The fake maker's cloud (tests/fakes/nube/servidor.js) for the interface's tests: one process per test file, ended
// with `detener` or with the test process. Its `fetch` trusts the fake's own CA and nothing else, so the code under
// test talks real TLS to it.

import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

import { afterAll, beforeAll, beforeEach, vi } from "vitest";

import { crearBase, type Base } from "../../datos/base";
import { MIGRACIONES } from "../../datos/migraciones";
import { migrar } from "../../datos/migrar";
import { NucleoFalso } from "../../datos/prueba/nucleoFalso";
import type { Origenes } from "../origenes";

export interface PedidoRegistrado {
  readonly servidor: "hospedado" | "api" | "bandeja" | "teselas";
  readonly metodo: string;
  readonly ruta: string;
  readonly cabeceras: Record<string, string>;
  readonly cuerpo: string;
}

export interface NubeFalsa {
  readonly origenes: Origenes;
  /** The map tile service: any "/<zoom>/<x>/<y>.png" is one PNG. */
  readonly teselas: string;
  readonly ca: string;
  /** The base64 SHA-256 of the certificate's public key, for Chromium's --ignore-certificate-errors-spki-list. */
  readonly spki: string;
  readonly fetch: typeof fetch;
  control<T = unknown>(metodo: string, ruta: string, cuerpo?: unknown): Promise<T>;
  registro(): Promise<PedidoRegistrado[]>;
  ruta(servidor: string, metodo: string, ruta: string, conmutador: Record<string, unknown>): Promise<void>;
  detener(): Promise<void>;
}

const RAIZ = resolve(import.meta.dirname, "../../../..");
// The control port is plain HTTP on loopback; a test may have replaced the global fetch by the fake's.
const fetchNativo = globalThis.fetch;

/** A fetch over node:https that trusts only the given CA; enough of fetch for the cloud clients. */
export function fetchConCa(ca: string): typeof fetch {
  const pem = readFileSync(ca);
  return (entrada, init) =>
    new Promise<Response>((listo, falla) => {
      const url = new URL(typeof entrada === "string" ? entrada : entrada instanceof URL ? entrada.href : entrada.url);
      const senal = init?.signal;
      if (senal?.aborted) return falla(new DOMException("This operation was aborted", "AbortError"));
      const cabeceras = Object.fromEntries(new Headers(init?.headers).entries());
      // A form or binary body is made into bytes (and its multipart header) the way a browser sends it.
      const cuerpo =
        init?.body === undefined || init.body === null || typeof init.body === "string"
          ? Promise.resolve(init?.body ?? undefined)
          : (async () => {
              const r = new Request(url, { method: "POST", body: init.body });
              const tipo = r.headers.get("content-type");
              if (tipo) cabeceras["content-type"] = tipo;
              return Buffer.from(await r.arrayBuffer());
            })();
      void cuerpo.then((datos) => {
        const pedido = request(url, { method: init?.method ?? "GET", headers: cabeceras, ca: pem }, (res) => {
          const partes: Buffer[] = [];
          res.on("data", (p: Buffer) => partes.push(p));
          res.on("error", falla);
          res.on("end", () => {
            const estado = res.statusCode ?? 0;
            const sinCuerpo = [101, 204, 205, 304].includes(estado);
            listo(new Response(sinCuerpo ? null : Buffer.concat(partes), { status: estado }));
          });
        });
        pedido.on("error", falla);
        senal?.addEventListener("abort", () => {
          pedido.destroy(new DOMException("This operation was aborted", "AbortError"));
        });
        if (datos !== undefined) pedido.write(datos);
        pedido.end();
      }, falla);
    });
}

/** As `fetchConCa`, but the answer comes at its head and its body streams as it arrives, as the live stream needs. */
export function fetchEnFlujo(ca: string): typeof fetch {
  const pem = readFileSync(ca);
  return (entrada, init) =>
    new Promise<Response>((listo, falla) => {
      const url = new URL(typeof entrada === "string" ? entrada : entrada instanceof URL ? entrada.href : entrada.url);
      const senal = init?.signal;
      if (senal?.aborted) return falla(new DOMException("This operation was aborted", "AbortError"));
      const cabeceras = Object.fromEntries(new Headers(init?.headers).entries());
      const pedido = request(url, { method: init?.method ?? "GET", headers: cabeceras, ca: pem }, (res) => {
        const cuerpo = new ReadableStream<Uint8Array>({
          start(control) {
            res.on("data", (p: Buffer) => control.enqueue(new Uint8Array(p)));
            res.on("end", () => control.close());
            res.on("error", (e) => control.error(e));
          },
          cancel() {
            res.destroy();
          },
        });
        listo(new Response(cuerpo, { status: res.statusCode ?? 0 }));
      });
      pedido.on("error", falla);
      senal?.addEventListener("abort", () => {
        pedido.destroy(new DOMException("This operation was aborted", "AbortError"));
      });
      if (typeof init?.body === "string") pedido.write(init.body);
      pedido.end();
    });
}

export async function arrancarNubeFalsa(): Promise<NubeFalsa> {
  const carpeta = mkdtempSync(join(tmpdir(), "tl-nube-"));
  const hijo = spawn(process.execPath, [join(RAIZ, "tests/fakes/nube/servidor.js"), carpeta], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const linea = await new Promise<string>((listo, falla) => {
    createInterface({ input: hijo.stdout }).once("line", listo);
    hijo.once("exit", (c) => falla(new Error(`la nube falsa terminó (${c})`)));
  });
  const datos = JSON.parse(linea) as {
    hospedado: number;
    api: number;
    bandeja: number;
    teselas: number;
    control: number;
    ca: string;
    spki: string;
  };
  const origen = (p: number) => `https://127.0.0.1:${p}`;
  const control = async <T>(metodo: string, ruta: string, cuerpo?: unknown): Promise<T> => {
    const r = await fetchNativo(`http://127.0.0.1:${datos.control}${ruta}`, {
      method: metodo,
      body: cuerpo === undefined ? undefined : JSON.stringify(cuerpo),
    });
    return (await r.json()) as T;
  };
  return {
    origenes: { hospedado: origen(datos.hospedado), api: origen(datos.api), bandeja: origen(datos.bandeja) },
    teselas: origen(datos.teselas),
    ca: datos.ca,
    spki: datos.spki,
    fetch: fetchConCa(datos.ca),
    control,
    registro: () => control<PedidoRegistrado[]>("GET", "/registro"),
    ruta: async (servidor, metodo, ruta, conmutador) => {
      await control("POST", "/ruta", { servidor, metodo, ruta, ...conmutador });
    },
    detener: async () => {
      const fin = new Promise((listo) => hijo.once("exit", listo));
      hijo.stdin.end();
      await fin;
      rmSync(carpeta, { recursive: true, force: true });
    },
  };
}

export interface NubeYBase {
  readonly nube: NubeFalsa;
  readonly base: Base;
}

/**
 * Registers a test file's hooks: one fake cloud and one store on the real schema for the file; before each test the
 * fake forgets everything, the global fetch is the fake's, and the account and session rows are gone. The getter
 * is valid inside the tests.
 */
export function conNubeYBase(): () => NubeYBase {
  let estado: NubeYBase | null = null;
  beforeAll(async () => {
    const nube = await arrancarNubeFalsa();
    const nucleo = await NucleoFalso.crear();
    const base = crearBase(nucleo.invocar);
    await migrar(base, MIGRACIONES);
    estado = { nube, base };
  }, 30_000);
  afterAll(async () => {
    vi.unstubAllGlobals();
    await estado?.nube.detener();
  });
  beforeEach(async () => {
    const { nube, base } = estado as NubeYBase;
    vi.stubGlobal("fetch", nube.fetch);
    await nube.control("POST", "/reiniciar");
    await base.execute("DELETE FROM dulvo_sesion");
    await base.execute("DELETE FROM dulvo_cuenta");
  });
  return () => estado as NubeYBase;
}
