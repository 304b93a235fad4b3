// The conversation thread in Chromium over the real core, on a page of its own built from e2e/paginas: a store
// seeded with real rows and sealed files, the owner's clicks, and what the core's store and the simulated WhatsApp
// child hold afterwards.

import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { crc32, deflateSync } from "node:zlib";
import { join, resolve } from "node:path";

import type { Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { crearBase } from "../src/datos/base";
import { cuerpoDeArchivo } from "../src/datos/contenedores";
import {
  AGENTE,
  sembrarAgentes,
  sembrarConversacion,
  sembrarMensajes as sembrar,
  type MensajeSemilla,
} from "../src/datos/prueba/semillaBandeja";
import { ataques, repetida } from "../src/prueba/ataques";
import { POCO, rutaCaptura, usarNavegador, type OpcionesSesion, type Sesion } from "./navegador";

const CONVERSACION = "cv1";
const NUMERO = "50688887777";
const JID = NUMERO + "@s.whatsapp.net";

let pagina: string;
beforeAll(async () => {
  pagina = mkdtempSync(join(tmpdir(), "tl-hilo-"));
  await build({
    root: resolve(import.meta.dirname, "paginas"),
    base: "/",
    logLevel: "warn",
    configFile: false,
    build: { outDir: pagina, emptyOutDir: true, rollupOptions: { input: "hilo.html" } },
  });
});
afterAll(() => rmSync(pagina, { recursive: true, force: true }));

const sesion = usarNavegador();

/** A session whose store, once it has every migration, is seeded by `sembrar` before the thread opens. */
async function conHilo(
  sembrar: (s: Sesion) => Promise<void>,
  opciones: OpcionesSesion = {},
): Promise<Sesion & { abrir(): Promise<void> }> {
  const s = await sesion({ ...opciones, interfaz: pagina, ruta: "/hilo.html" });
  await s.pagina.locator("body[data-listo=si]").waitFor({ state: "attached", timeout: POCO });
  const base = crearBase(s.puente.invocar);
  await sembrarAgentes(base);
  await sembrarConversacion(base, { id: CONVERSACION, nombre: "Ana Mora", numero: NUMERO, actividad: hace(0) });
  await sembrar(s);
  await s.pagina.goto(`${s.origen}/hilo.html?c=${CONVERSACION}&a=${AGENTE}&jid=${encodeURIComponent(JID)}`);
  return s;
}

/** The seeded messages of the conversation, with the metadata as an object. */
type Semilla = Omit<MensajeSemilla, "conversacion" | "metadata" | "direction" | "content"> & {
  readonly direction?: MensajeSemilla["direction"];
  readonly content?: string | null;
  readonly metadata?: Record<string, unknown>;
};

function sembrarMensajes(s: Sesion, mensajes: readonly Semilla[]): Promise<void> {
  return sembrar(
    crearBase(s.puente.invocar),
    mensajes.map((m) => ({
      ...m,
      conversacion: CONVERSACION,
      direction: m.direction ?? "inbound",
      content: m.content === undefined ? "mensaje " + m.id : m.content,
      metadata: m.metadata ? JSON.stringify(m.metadata) : null,
    })),
  );
}

/** A 320×240 PNG of one colour; `n` picks the colour, so each file is distinct. */
function png(n: number): Uint8Array {
  const trozo = (tipo: string, datos: Buffer) => {
    const cuerpo = Buffer.concat([Buffer.from(tipo, "ascii"), datos]);
    const largo = Buffer.alloc(4);
    largo.writeUInt32BE(datos.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(cuerpo));
    return Buffer.concat([largo, cuerpo, crc]);
  };
  const [ancho, alto] = [320, 240];
  const cabecera = Buffer.alloc(13);
  cabecera.writeUInt32BE(ancho, 0);
  cabecera.writeUInt32BE(alto, 4);
  cabecera.set([8, 2, 0, 0, 0], 8);
  const fila = Buffer.alloc(1 + ancho * 3);
  for (let x = 0; x < ancho; x++) fila.set([(n * 37) % 256, (n * 91) % 256, 200], 1 + x * 3);
  const crudo = Buffer.concat(new Array<Buffer>(alto).fill(fila));
  return Uint8Array.from(
    Buffer.concat([
      Buffer.from("89504e470d0a1a0a", "hex"),
      trozo("IHDR", cabecera),
      trozo("IDAT", deflateSync(crudo)),
      trozo("IEND", Buffer.alloc(0)),
    ]),
  );
}

async function guardarMedio(s: Sesion, nombre: string, bytes: Uint8Array): Promise<string> {
  return (await s.puente.invocar(
    "dulvo_fs_guardar_binario",
    cuerpoDeArchivo("medios", nombre, bytes) as never,
  )) as string;
}

const sha = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");
const hace = (ms: number) => new Date(Date.now() - ms).toISOString();
const burbuja = (p: Page, id: string) => p.locator(`[data-burbuja="${id}"]`);

describe("the conversation thread over the real core", () => {
  for (const oscuro of [false, true]) {
    it(`separates days, groups close messages of one side and draws formatted text safely (${oscuro ? "dark" : "light"})`, async () => {
      // One instant for every message: the gaps below are exact to the millisecond, which separate clock reads
      // would stretch. In a day's first minutes the last messages would fall on the day before: the instant is then
      // a few minutes into the day, so that they are today's, a little ahead of the clock.
      const medianoche = new Date();
      medianoche.setHours(0, 0, 0, 0);
      const ahora = Math.max(Date.now(), medianoche.getTime() + 5 * 60_000);
      const antesDe = (ms: number) => new Date(ahora - ms).toISOString();
      const s = await conHilo(
        (s) =>
          sembrarMensajes(s, [
            { id: "d1", orden: 1, creado: antesDe(3 * 86_400_000), content: "Hola, ¿tienen **sillas** de _roble_?" },
            {
              id: "d2",
              orden: 2,
              creado: antesDe(86_400_000),
              direction: "outbound",
              automatic: 1,
              content:
                "Sí:\n- Silla *Alba*\n- Silla Mar\nVer [catálogo](https://tienda.example.com/sillas) o www.example.com.",
              metadata: {
                delivery_status: "read",
                cerebro: { fuentes: [{ tipo: "documento", nombre: "Precios", cita: "Silla Alba: 45 000" }] },
              },
            },
            { id: "h1", orden: 3, creado: antesDe(120_000), content: "Perfecto" },
            { id: "h2", orden: 4, creado: antesDe(110_000), content: "¿Hacen envíos?" },
            { id: "h3", orden: 5, creado: antesDe(99_999), content: "A Cartago" },
            {
              id: "h4",
              orden: 6,
              creado: antesDe(60_000),
              direction: "outbound",
              content: "Enviamos mañana",
              metadata: { quoted_message_id: "h2" },
            },
          ]),
        { oscuro },
      );
      const p = s.pagina;
      await burbuja(p, "h4").waitFor({ timeout: POCO });
      const separadores = await p.locator(".hilo-separador").allTextContents();
      expect(separadores).toHaveLength(3);
      expect(separadores.slice(1)).toEqual(["Ayer", "Hoy"]);
      expect(separadores[0]).toMatch(/^[A-ZÁÉÍÓÚ][a-záéíóú]+$/);
      // h2 is 10 s after h1: drawn together; h3 comes 10.001 s after h2.
      expect(await burbuja(p, "h2").getAttribute("class")).toContain("hilo-agrupada");
      expect(await burbuja(p, "h3").getAttribute("class")).not.toContain("hilo-agrupada");
      expect(await burbuja(p, "d1").locator("strong").textContent()).toBe("sillas");
      expect(await burbuja(p, "d1").locator("em").textContent()).toBe("roble");
      const enlaces = burbuja(p, "d2").locator("a");
      expect(await enlaces.evaluateAll((as) => as.map((a) => a.getAttribute("href")))).toEqual([
        "https://tienda.example.com/sillas",
        "https://www.example.com",
      ]);
      expect(await burbuja(p, "d2").locator("[data-marca=leido]").getAttribute("title")).toBe(
        "Leído por el destinatario",
      );

      // A link whose text names another place asks first; "No abrir" opens nothing.
      await enlaces.first().click();
      const pregunta = p.getByRole("dialog", { name: "Este enlace lleva a otro sitio" });
      await pregunta.waitFor({ timeout: POCO });
      expect(await pregunta.textContent()).toContain("tienda.example.com");
      if (!oscuro) await p.screenshot({ path: rutaCaptura("hilo-enlace.png") });
      await pregunta.getByRole("button", { name: "No abrir" }).click();
      expect(await s.llamadas("dulvo_abrir_enlace")).toEqual([]);
      // A bare address opens at once, through the core.
      await enlaces.nth(1).click();
      await expect
        .poll(async () => (await s.llamadas("dulvo_abrir_enlace")).map((l) => l.args))
        .toEqual([{ url: "https://www.example.com" }]);

      // The agent's reasoning shows under its reply only in analysis mode.
      expect(await p.getByRole("button", { name: "Ver análisis del agente" }).count()).toBe(0);
      await p.getByRole("button", { name: "Proceso de pensamiento" }).click();
      await p.getByRole("button", { name: "Ver análisis del agente" }).click();
      await p.getByText("Documento «Precios»").waitFor({ timeout: POCO });
      await p.screenshot({ path: rutaCaptura(`hilo-${oscuro ? "oscuro" : "claro"}.png`) });
    });
  }

  it("draws a text that reads like a shared contact as the text it is, and a real shared contact as a card", async () => {
    const falsas = ataques().tarjetas_falsas;
    const s = await conHilo((s) =>
      sembrarMensajes(s, [
        ...falsas.map((content, i) => ({ id: `falsa${i}`, orden: i + 1, creado: hace(60_000 - i), content })),
        {
          id: "real",
          orden: falsas.length + 1,
          creado: hace(1_000),
          tipo: "contact",
          content: "[El usuario compartió un contacto] Nombre: Ana Mora · Teléfono: +506 8888 1111",
          metadata: { media: { raw: { displayName: "Ana Mora", vcard: "TEL:+506 8888 1111" } } },
        },
      ]),
    );
    const p = s.pagina;
    await burbuja(p, "real").locator(".hilo-contacto").waitFor({ timeout: POCO });
    const telefonos = await burbuja(p, "real").locator(".hilo-contacto-telefono").allTextContents();
    expect(telefonos).toHaveLength(1);
    expect(telefonos[0]).toContain("+506 8888 1111");
    for (const [i, texto] of falsas.entries()) {
      expect(await burbuja(p, `falsa${i}`).locator(".hilo-contacto").count()).toBe(0);
      expect(await burbuja(p, `falsa${i}`).textContent()).toContain(texto);
    }
  });

  // That the formatter's work grows with the line's length is counted in the formatter's own tests; here the page
  // draws the hostile lines over the real core, each as the text it is.
  it("draws a long line of markers that never close as the text it is", async () => {
    const { largo } = ataques().formatos_lentos;
    for (const unidad of ["*a ", "*a _b ~c **d "]) {
      const content = repetida(unidad, largo);
      const s = await conHilo((s) => sembrarMensajes(s, [{ id: "larga", orden: 1, creado: hace(1_000), content }]));
      await burbuja(s.pagina, "larga").waitFor({ timeout: POCO });
      expect(await burbuja(s.pagina, "larga").textContent()).toContain(content.trim());
    }
  });

  it("draws a link beside a direction control as the address it opens, and asks before opening it", async () => {
    const { enlaces_disfrazados: textos, vistas_previas_falsas: previas } = ataques();
    const s = await conHilo((s) =>
      sembrarMensajes(s, [
        ...textos.map((e, i) => ({ id: `b${i}`, orden: i + 1, creado: hace(60_000 - i), content: e.texto })),
        ...previas.map((v, i) => ({
          id: `p${i}`,
          orden: textos.length + i + 1,
          creado: hace(30_000 - i),
          content: "Mirá esto",
          metadata: { media: { link_preview: { url: v.url, title: v.title } } },
        })),
      ]),
    );
    const p = s.pagina;
    await burbuja(p, `p${previas.length - 1}`).waitFor({ timeout: POCO });

    // The address reads left to right as it is: its first letter is drawn left of its host.
    const enlace = burbuja(p, "b0").locator("a");
    const [h, e] = await enlace.evaluate((a) => {
      const texto = a.textContent;
      const nodo = document.createTreeWalker(a, NodeFilter.SHOW_TEXT).nextNode()!;
      const x = (k: number) => {
        const r = document.createRange();
        r.setStart(nodo, k);
        r.setEnd(nodo, k + 1);
        return r.getBoundingClientRect().left;
      };
      return [x(0), x(texto.indexOf("evil"))];
    });
    expect(h).toBeLessThan(e);

    const pregunta = p.getByRole("dialog", { name: "Este enlace lleva a otro sitio" });
    const preguntaPor = async (clic: () => Promise<void>, host: string) => {
      await clic();
      await pregunta.waitFor({ timeout: POCO });
      expect(await pregunta.locator("strong").textContent()).toBe(host);
      await pregunta.getByRole("button", { name: "No abrir" }).click();
      await pregunta.waitFor({ state: "detached", timeout: POCO });
    };
    for (const [i, t] of textos.entries()) {
      await preguntaPor(() => burbuja(p, `b${i}`).locator("a").click(), t.host);
    }
    for (const [i, v] of previas.entries()) {
      await preguntaPor(() => burbuja(p, `p${i}`).locator(".hilo-previa-activa").click(), v.host);
    }
    expect(await s.llamadas("dulvo_abrir_enlace")).toEqual([]);
  });

  it("loads the pages up to a message quoted three pages back and flashes it", async () => {
    const mensajes: Semilla[] = [];
    for (let i = 1; i <= 70; i++) {
      mensajes.push({
        id: "q" + String(i),
        orden: i,
        creado: hace((71 - i) * 60_000),
        direction: i % 2 ? "inbound" : "outbound",
        ...(i === 70 ? { content: "¿Lo del principio?", metadata: { quoted_message_id: "q5" } } : {}),
      });
    }
    const s = await conHilo((s) => sembrarMensajes(s, mensajes));
    const p = s.pagina;
    await burbuja(p, "q70").waitFor({ timeout: POCO });
    expect(await p.locator("[data-burbuja]").count()).toBe(20);
    // The quote's text comes from a read of that one message.
    const cita = burbuja(p, "q70").locator(".hilo-cita");
    await expect.poll(() => cita.textContent(), { timeout: POCO }).toBe("mensaje q5");
    await cita.click();
    await expect.poll(() => burbuja(p, "q5").getAttribute("class"), { timeout: POCO }).toContain("hilo-destello");
    expect(await p.locator("[data-burbuja]").count()).toBe(70);
    await expect
      .poll(
        () =>
          burbuja(p, "q5").evaluate((el) => {
            const caja = el.getBoundingClientRect();
            return caja.top >= 0 && caja.bottom <= window.innerHeight;
          }),
        { timeout: POCO },
      )
      .toBe(true);
    // The flash lasts 1.7 s.
    await expect.poll(() => burbuja(p, "q5").getAttribute("class"), { timeout: POCO }).not.toContain("hilo-destello");
  });

  it("records the owner's reaction as pending and the core's pump sends it to the WhatsApp child", async () => {
    let testigo = "";
    const s = await conHilo(
      async (s) => {
        testigo = join(s.puente.datos, "..", "..", "testigo.jsonl");
        const canal = join(s.puente.datos, "canal");
        mkdirSync(canal, { recursive: true });
        writeFileSync(join(canal, "ensayo.json"), JSON.stringify({ testigo }));
        await sembrarMensajes(s, [
          { id: "r1", orden: 1, creado: hace(60_000), content: "¿Me confirmás el pedido?", proveedor: "3EB0CLIENTE1" },
        ]);
      },
      { canal: true },
    );
    const p = s.pagina;
    await burbuja(p, "r1").waitFor({ timeout: POCO });
    // Every title a chip ever had, so that the pending state is seen however fast the pump is.
    await p.evaluate(() => {
      const vistos: string[] = [];
      (window as unknown as { __titulos: string[] }).__titulos = vistos;
      new MutationObserver(() => {
        for (const c of document.querySelectorAll(".reaccion-chip")) vistos.push(c.getAttribute("title") ?? "");
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await burbuja(p, "r1").click({ button: "right" });
    await p.getByRole("menuitem", { name: "Reaccionar" }).click();
    const barra = p.getByRole("toolbar", { name: "Reacciones rápidas" });
    await barra.waitFor({ timeout: POCO });
    await p.screenshot({ path: rutaCaptura("hilo-reacciones.png") });
    await barra.getByRole("button", { name: "Reaccionar con 👍" }).click();

    await expect
      .poll(() => p.evaluate(() => (window as unknown as { __titulos: string[] }).__titulos), { timeout: POCO })
      .toContain("Tu reacción está por salir");
    const escrituras = (await s.llamadas("dulvo_db_execute")).filter((l) =>
      String(l.args["sql"]).startsWith("INSERT INTO dulvo_reacciones"),
    );
    expect(escrituras.map((l) => (l.args["params"] as unknown[]).slice(4, 5))).toEqual([["👍"]]);
    expect(String(escrituras[0]!.args["sql"])).toContain("'propio', ?, 'pendiente'");

    await expect
      .poll(
        () =>
          existsSync(testigo)
            ? readFileSync(testigo, "utf8")
                .trim()
                .split("\n")
                .map((l) => JSON.parse(l) as Record<string, unknown>)
            : [],
        { timeout: POCO },
      )
      .toEqual([expect.objectContaining({ jid: JID, reaccion_emoji: "👍" })]);
    // The child's acknowledgement reaches the thread through the core's event: the chip settles.
    const filas = () =>
      s.puente.invocar("dulvo_db_select", { sql: "SELECT autor, emoji, estado FROM dulvo_reacciones", params: [] });
    await expect.poll(filas, { timeout: POCO }).toEqual([{ autor: "propio", emoji: "👍", estado: "puesta" }]);
    // The core tells the window that the message changed; this bridge does not carry the core's events, so the
    // test hands the page the event the window would, and the thread reads the message again.
    await p.evaluate(
      (carga) =>
        (window as unknown as { __TIRSA_DULVO_EVENTO__: (e: string, c: unknown) => void }).__TIRSA_DULVO_EVENTO__(
          "dulvo://transporte",
          carga,
        ),
      { conversacionId: CONVERSACION, mensajeId: "r1", clase: "actualizado" },
    );
    await expect
      .poll(() => burbuja(p, "r1").locator(".reaccion-chip").getAttribute("title"), { timeout: POCO })
      .toBe("Reacción");
  });

  it("says so when a sealed image changed since it was stored, and shows one that did not", async () => {
    const s = await conHilo(async (s) => {
      const bueno = png(1);
      const malo = png(2);
      const rutaBuena = await guardarMedio(s, "bueno.png", bueno);
      const rutaMala = await guardarMedio(s, "malo.png", malo);
      await sembrarMensajes(s, [
        {
          id: "i1",
          orden: 1,
          creado: hace(120_000),
          tipo: "image",
          content: "",
          media: { path: rutaBuena, mime: "image/png", size: bueno.length, sha256: sha(bueno) },
        },
        {
          id: "i2",
          orden: 2,
          creado: hace(60_000),
          tipo: "image",
          content: "",
          // The digest of another file: what is on disk is not what was stored.
          media: { path: rutaMala, mime: "image/png", size: malo.length, sha256: sha(png(3)) },
        },
      ]);
    });
    const p = s.pagina;
    await burbuja(p, "i2").getByText("El archivo de la imagen cambió desde que se envió.").waitFor({ timeout: POCO });
    const imagen = burbuja(p, "i1").getByRole("img", { name: "Imagen adjunta a este mensaje" });
    await imagen.waitFor({ timeout: POCO });
    expect(await imagen.getAttribute("src")).toMatch(/^blob:/);
    expect(await burbuja(p, "i2").locator("img").count()).toBe(0);
    await p.screenshot({ path: rutaCaptura("hilo-imagen-cambiada.png") });
  });

  it("scrolling through 150 images keeps at most 100 idle decoded images", async () => {
    const s = await conHilo(async (s) => {
      const mensajes: Semilla[] = [];
      for (let i = 1; i <= 150; i++) {
        const bytes = png(i);
        const ruta = await guardarMedio(s, `foto-${String(i)}.png`, bytes);
        mensajes.push({
          id: "f" + String(i),
          orden: i,
          creado: hace((151 - i) * 60_000),
          tipo: "image",
          content: "",
          media: { path: ruta, mime: "image/png", size: bytes.length, sha256: sha(bytes) },
        });
      }
      await sembrarMensajes(s, mensajes);
    });
    const p = s.pagina;
    await p.evaluate(() => {
      const vivas = new Set<string>();
      const w = window as unknown as { __vivas: Set<string>; __revocadas: number };
      w.__vivas = vivas;
      w.__revocadas = 0;
      const crear = URL.createObjectURL.bind(URL);
      const revocar = URL.revokeObjectURL.bind(URL);
      URL.createObjectURL = (o: Blob | MediaSource) => {
        const url = crear(o);
        vivas.add(url);
        return url;
      };
      URL.revokeObjectURL = (url: string) => {
        if (vivas.delete(url)) w.__revocadas++;
        revocar(url);
      };
    });
    await burbuja(p, "f150").locator("img").waitFor({ timeout: POCO });
    const area = p.locator(".hilo-area");
    // An image near the view is read, then drawn: between the two its address is held but not yet in the page, so
    // it is counted only at a moment when nothing near the view is still loading. The check and the count are taken
    // in one task of the page: taken apart, an image could start and finish its read between them.
    // An image scrolled out of reach leaves the page a moment before its bubble lets the file go (in an effect after
    // the paint), so for that moment it looks idle as well: a count is taken once two polls in a row agree on it.
    // A file kept past the limit stays counted, and so still fails the check.
    let vez = 0;
    const medir = async () => {
      const cuenta = await p.waitForFunction(
        (esta) => {
          const w = window as unknown as { __vivas: Set<string>; __revocadas: number; __previa?: string };
          if (document.querySelector('.hilo-medio-estado[role="status"]')) {
            w.__previa = undefined;
            return null;
          }
          const enUso = new Set([...document.querySelectorAll("img")].map((i) => i.getAttribute("src")));
          const cuenta = { inactivas: [...w.__vivas].filter((u) => !enUso.has(u)).length, revocadas: w.__revocadas };
          const vista = `${esta}:${JSON.stringify(cuenta)}`;
          const repetida = w.__previa === vista;
          w.__previa = vista;
          return repetida ? cuenta : null;
        },
        ++vez,
        { timeout: POCO, polling: 50 },
      );
      // The wait ends only on a count, never on null.
      return (await cuenta.jsonValue())!;
    };
    // Up to the first message, one page at a time, then back down to the newest.
    for (let vuelta = 0; vuelta < 40 && (await p.locator("[data-burbuja]").count()) < 150; vuelta++) {
      // Counted before the scroll: on a fast machine the older page can land before a count taken after it, and
      // the wait would then be for a page nobody asks for.
      const antes = await p.locator("[data-burbuja]").count();
      await area.evaluate((el) => (el.scrollTop = 0));
      await p.waitForFunction((n) => document.querySelectorAll("[data-burbuja]").length > n || n >= 150, antes, {
        timeout: POCO,
      });
      expect((await medir()).inactivas).toBeLessThanOrEqual(100);
    }
    await area.evaluate((el) => (el.scrollTop = 0));
    await burbuja(p, "f1").locator("img").waitFor({ timeout: POCO });
    for (let y = 0; ; y += 600) {
      const fin = await area.evaluate((el, y) => {
        el.scrollTop = y;
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      }, y);
      await p.evaluate(() => new Promise((listo) => requestAnimationFrame(() => requestAnimationFrame(listo))));
      expect((await medir()).inactivas).toBeLessThanOrEqual(100);
      if (fin) break;
    }
    await burbuja(p, "f150").locator("img").waitFor({ timeout: POCO });
    const final = await medir();
    expect(final.inactivas).toBeLessThanOrEqual(100);
    expect(final.revocadas).toBeGreaterThan(0);
    // Scrolling back to an evicted image reads it again.
    await burbuja(p, "f1").scrollIntoViewIfNeeded();
    await burbuja(p, "f1").locator("img").waitFor({ timeout: POCO });
  });
});
