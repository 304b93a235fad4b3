// The documents step and the documents pieces in Chromium over the core's own background indexer (the bridge runs the
// program's background start, which starts it): a password-protected PDF that the core's reader refuses ends failed,
// and the screens read the reason from the core's own error text; with the tiny embeddings model trusted, a text PDF
// is indexed while a scan waits to be read.

import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  copiaDelPuente,
  escaneo,
  modelosDePrueba,
  pdfConTexto,
  seguirGuion,
  tallerJuntoAlPuente,
} from "../src/datos/prueba/indexadorReal";
import { abrirSesion, POCO, rutaCaptura, type OpcionesSesion, type Sesion } from "./navegador";
import { usarNubeFalsa } from "./nubeEnNavegador";
import { construirPagina } from "./paginas/construir";

const e = usarNubeFalsa("tl-pasos-docs-e2e-");

// A one-page PDF with text, whose trailer names an encryption dictionary: the core's reader refuses it as protected.
const PROTEGIDO = Buffer.from(
  readFileSync(resolve(import.meta.dirname, "../../tests/fixtures/documentos/plano.pdf"), "latin1").replace(
    "/Root 1 0 R",
    "/Root 1 0 R /Encrypt 9 0 R",
  ),
  "latin1",
);
const CIFRADO_DEL_NUCLEO = "El PDF está protegido con contraseña";

let pagina: string;
beforeAll(async () => {
  pagina = await construirPagina("documentos.html");
});
afterAll(() => {
  rmSync(pagina, { recursive: true, force: true });
});

async function sesion(opciones: OpcionesSesion = {}): Promise<Sesion> {
  const s = await abrirSesion(e.navegador, { nube: e.ajustesNube, canal: true, ...opciones });
  e.abiertas.push(s);
  return s;
}

async function documentos(s: Sesion) {
  return (await s.puente.invocar("dulvo_db_select", {
    sql: "SELECT name, embedding_status, embedding_error, embedding_attempt_count FROM dulvo_documentos",
    params: [],
  })) as { name: string; embedding_status: string; embedding_error: string | null; embedding_attempt_count: number }[];
}

async function elegir(p: Page, nombre: string, bytes: Buffer): Promise<void> {
  const eleccion = p.waitForEvent("filechooser", { timeout: POCO });
  await p.getByRole("button", { name: "Arrastrá tus archivos acá o hacé clic para elegirlos" }).press("Space");
  await (await eleccion).setFiles({ name: nombre, mimeType: "application/pdf", buffer: bytes });
  await p.getByText(`«${nombre}» se cargó y está en preparación para el agente.`).waitFor({ timeout: POCO });
}

async function abrirDocumentos(p: Page): Promise<void> {
  await expect.poll(() => p.locator("[data-guia=guia]").getAttribute("data-abierto"), { timeout: POCO }).toBe("cuenta");
  await p.locator('.guia-paso[data-paso="documentos"]').getByRole("button").click();
  await p.getByText("Continuar sin documentos").waitFor({ timeout: POCO });
}

describe("a password-protected PDF through the core's indexer", () => {
  it("reads «No se pudo leer» in the guide's documents step, with the safe detail under the list", async () => {
    const s = await sesion();
    const p = s.pagina;
    await abrirDocumentos(p);

    await elegir(p, "Lista de precios.pdf", PROTEGIDO);
    const fila = p.locator(".paso-documentos-lista li", { hasText: "Lista de precios.pdf" });
    await fila.locator(".docs-insignia", { hasText: "No se pudo leer" }).waitFor({ timeout: POCO });
    await p
      .getByText("«Lista de precios.pdf»: Volvé a intentarlo. Si continúa, cerrá y abrí la app.")
      .waitFor({ timeout: POCO });
    const [guardado] = await documentos(s);
    expect(guardado).toMatchObject({ name: "Lista de precios.pdf", embedding_status: "failed" });
    expect(guardado!.embedding_error).toMatch(new RegExp("^" + CIFRADO_DEL_NUCLEO));
    // The raw reason never reaches the step.
    expect(await p.getByText(CIFRADO_DEL_NUCLEO).count()).toBe(0);
    await p.getByText("Continuar con mi agente").waitFor();
    await fila.scrollIntoViewIfNeeded();
    await p.screenshot({ path: rutaCaptura("pasos-documentos-cifrado.png") });
  });

  it("reads «Falló» with the protected-file reason in the list, and a retry runs the core's tries again", async () => {
    const s = await sesion({ interfaz: pagina, ruta: "/documentos.html" });
    const p = s.pagina;
    await elegir(p, "cifrado.PDF", PROTEGIDO);
    const fila = p.locator(".docs-fila", { hasText: "cifrado.PDF" });
    await fila.getByText("Falló", { exact: true }).waitFor({ timeout: POCO });
    await fila
      .getByText("No se pudo leer el archivo: está protegido con contraseña. Quitale la protección y volvé a subirlo.")
      .waitFor();
    const [primero] = await documentos(s);
    await fila.getByText(`${primero!.embedding_attempt_count} intentos de preparación`).waitFor();
    expect(primero!.embedding_attempt_count).toBeGreaterThan(1);
    await p.screenshot({ path: rutaCaptura("documentos-lista-cifrado.png") });

    await fila.getByRole("button", { name: "Reintentar" }).click();
    await expect
      .poll(async () => (await documentos(s))[0]!.embedding_attempt_count, { timeout: POCO })
      .toBeGreaterThanOrEqual(2 * primero!.embedding_attempt_count);
    await p.locator("main[data-documentos=quieto]").waitFor({ timeout: POCO });
    await fila.getByText("Falló", { exact: true }).waitFor({ timeout: POCO });
    const [otra] = await documentos(s);
    expect(otra).toMatchObject({ embedding_status: "failed" });
    expect(otra!.embedding_error).toMatch(new RegExp("^" + CIFRADO_DEL_NUCLEO));
    await fila.getByText(`${otra!.embedding_attempt_count} intentos de preparación`).waitFor({ timeout: POCO });
  });
});

describe("the documents step over the core's indexer and the tiny embeddings model", () => {
  let taller: string | undefined;
  afterAll(() => {
    if (taller) rmSync(taller, { recursive: true, force: true });
  });

  it("counts «1 de 2 documentos listos» while a scan waits to be read, and drops the card once both are ready", async () => {
    // The scan reader waits on its FIFO, so the scan stays pending for as long as the test looks.
    taller = tallerJuntoAlPuente();
    const hogar = mkdtempSync(join(taller, "hogar-"));
    const programa = copiaDelPuente(taller, ["ocr.mjs"]);
    const pines = modelosDePrueba(taller, join(hogar, "datos", "com.belmo.tirsaDulvo"));
    const s = await sesion({ hogar, programa, ...pines });
    const p = s.pagina;
    await abrirDocumentos(p);

    await elegir(p, "catalogo.pdf", Buffer.from(pdfConTexto(taller)));
    await elegir(p, "carta.pdf", Buffer.from(escaneo(taller, "hola")));
    const tarjeta = p.locator('[data-tarjeta="indexado"]');
    await tarjeta.getByText("1 de 2 documentos listos").waitFor({ timeout: POCO });
    await tarjeta
      .getByText("Leyendo el escaneo de «carta.pdf». Puede tardar varios minutos.")
      .waitFor({ timeout: POCO });
    const estados = async () =>
      Object.fromEntries((await documentos(s)).map((d) => [d.name, d.embedding_status] as const));
    expect(await estados()).toEqual({ "catalogo.pdf": "indexed", "carta.pdf": "pending" });
    await p.screenshot({ path: rutaCaptura("pasos-documentos-uno-de-dos.png") });

    await seguirGuion(taller, "ocr.mjs");
    await tarjeta.waitFor({ state: "detached", timeout: POCO });
    expect(await estados()).toEqual({ "catalogo.pdf": "indexed", "carta.pdf": "indexed" });
  });
});
