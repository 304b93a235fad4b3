// The skills, price source and sendable-file ports against the real core.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { crearPuertoArchivosAgente, RechazoArchivo, type PuertoArchivosAgente } from "./archivosAgente";
import type { Base } from "./base";
import type { ClienteContenedor } from "./contenedores";
import { crearPuertoFuentePrecios } from "./fuentePrecios";
import { ConflictoHabilidad, crearPuertoHabilidades, type ConexionTienda, type PuertoHabilidades } from "./habilidades";
import { deCeroConAgente } from "./prueba/deCero";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";

let puente: PuenteReal;
let base: Base;
let habilidades: PuertoHabilidades;
let enviables: ClienteContenedor;
let archivos: PuertoArchivosAgente;
let tienda: ConexionTienda = { ok: true, conectado: false };

const AGENTE = "a1";
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);
const PDF = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x2d]);

beforeAll(async () => {
  puente = await arrancarPuente({ esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  enviables = puertos.contenedor("enviables");
  habilidades = crearPuertoHabilidades({
    base: puertos.baseMigrada,
    invocar: puente.invocar,
    escuchar: null,
    pedirNube: () => Promise.resolve({ ok: false, clase: "sin_sesion", motivo: "" }),
    tienda: () => Promise.resolve(tienda),
    ventas: () => Promise.resolve(null),
  });
  archivos = crearPuertoArchivosAgente({ base: puertos.baseMigrada, contenedor: enviables });
});
afterAll(async () => {
  await puente.detener();
});
beforeEach(async () => {
  await deCeroConAgente(base, enviables, AGENTE);
  tienda = { ok: true, conectado: false };
});

const valor = (instructions = "Reservá de lunes a viernes") => ({
  enabled: true,
  instructions,
  settings: { payment_url: "https://pagos.example.com/x" },
});

describe("saving a skill", () => {
  it("creates it at revision 1 from 0, and a second save from 0 is a conflict", async () => {
    const antes = await habilidades.leer(AGENTE);
    expect(Object.keys(antes)).toEqual(["agenda", "ecommerce", "crm", "seguimiento"]);
    expect(antes.agenda).toEqual({ enabled: false, instructions: "", settings: {}, revision: 0 });
    const despues = await habilidades.guardar(AGENTE, "ecommerce", 0, valor());
    expect(despues.ecommerce).toEqual({ ...valor(), revision: 1 });
    const conflicto = habilidades.guardar(AGENTE, "ecommerce", 0, valor("otra"));
    await expect(conflicto).rejects.toBeInstanceOf(ConflictoHabilidad);
    await expect(conflicto).rejects.toThrow("la habilidad «ecommerce» cambió desde que se leyó");
  });

  it("lets only the first of two screens saving from the same revision through", async () => {
    await habilidades.guardar(AGENTE, "agenda", 0, valor());
    await habilidades.guardar(AGENTE, "agenda", 1, valor());
    await habilidades.guardar(AGENTE, "agenda", 2, valor());
    const [primera, segunda] = await Promise.allSettled([
      habilidades.guardar(AGENTE, "agenda", 3, valor("primera")),
      habilidades.guardar(AGENTE, "agenda", 3, valor("segunda")),
    ]);
    expect(primera).toMatchObject({ status: "fulfilled", value: { agenda: { revision: 4, instructions: "primera" } } });
    expect(segunda.status === "rejected" && segunda.reason instanceof ConflictoHabilidad).toBe(true);
  });

  it.each([
    { caso: "an unknown key", clave: "magia", rev: 0, v: valor(), texto: "habilidad desconocida: magia" },
    { caso: "a negative revision", clave: "crm", rev: -1, v: valor(), texto: "versión esperada inválida" },
    { caso: "a fractional revision", clave: "crm", rev: 1.5, v: valor(), texto: "versión esperada inválida" },
    {
      caso: "a text state",
      clave: "crm",
      rev: 0,
      v: { ...valor(), enabled: "sí" },
      texto: "estado de la habilidad inválido",
    },
    {
      caso: "instructions of 20,001 characters",
      clave: "crm",
      rev: 0,
      v: valor("x".repeat(20_001)),
      texto: "instrucciones inválidas o demasiado largas",
    },
    { caso: "settings as a list", clave: "crm", rev: 0, v: { ...valor(), settings: [] }, texto: "ajustes inválidos" },
  ])("refuses $caso", async ({ clave, rev, v, texto }) => {
    await expect(habilidades.guardar(AGENTE, clave, rev, v)).rejects.toThrow(texto);
    await expect(base.select("SELECT clave FROM dulvo_agente_habilidades")).resolves.toEqual([]);
  });

  it("takes instructions of exactly 20,000 characters", async () => {
    const hecho = await habilidades.guardar(AGENTE, "crm", 0, valor("y".repeat(20_000)));
    expect(hecho.crm.instructions).toHaveLength(20_000);
  });
});

describe("the price source", () => {
  it("refuses the store while it is not connected and keeps the stored value", async () => {
    const precios = crearPuertoFuentePrecios({ base: async () => base, tienda: () => Promise.resolve(tienda) });
    await expect(precios.leer(AGENTE)).resolves.toEqual({ fuente: "documents", tienda });
    await expect(precios.guardar(AGENTE, "store")).rejects.toThrow("Tienda no disponible");
    await expect(precios.leer(AGENTE)).resolves.toMatchObject({ fuente: "documents" });
    tienda = { ok: true, conectado: true, proveedor: "Tiendanube" };
    await expect(precios.guardar(AGENTE, "store")).resolves.toEqual({ fuente: "store", tienda });
    await expect(precios.guardar(AGENTE, "catalogo")).rejects.toThrow("Fuente de precios inválida");
    tienda = { ok: false, clase: "sin_red", motivo: "" };
    await expect(precios.guardar(AGENTE, "store")).rejects.toThrow("Tienda no disponible");
    await expect(precios.leer(AGENTE)).resolves.toMatchObject({ fuente: "store" });
  });
});

describe("sendable files", () => {
  it("are stored by type under their id, listed without regard to case, and read back", async () => {
    const pdf = await archivos.subir(AGENTE, { name: "catalogo.PDF", mimeType: "", bytes: PDF }, " catálogo ", "");
    const png = await archivos.subir(AGENTE, { name: "foto", mimeType: "IMAGE/PNG", bytes: PNG }, "Banner", "Portada");
    expect(pdf).toMatchObject({ nombre: "catálogo", mime_type: "application/pdf", size: PDF.length });
    expect(pdf.local_path).toMatch(new RegExp(`${pdf.id}\\.pdf$`));
    expect(png.local_path).toMatch(new RegExp(`${png.id}\\.png$`));
    expect((await archivos.listar(AGENTE)).map((a) => a.nombre)).toEqual(["Banner", "catálogo"]);
    await expect(archivos.bajar(png.local_path)).resolves.toEqual(PNG);
  });

  it("refuses a name another file has in other letter case, on upload and on edit", async () => {
    await archivos.subir(AGENTE, { name: "a.pdf", mimeType: "application/pdf", bytes: PDF }, "Menú", "");
    const b = await archivos.subir(AGENTE, { name: "b.pdf", mimeType: "application/pdf", bytes: PDF }, "Carta", "");
    await expect(
      archivos.subir(AGENTE, { name: "c.pdf", mimeType: "application/pdf", bytes: PDF }, " MENÚ ", ""),
    ).rejects.toMatchObject({ motivo: "nombre_repetido" });
    await expect(archivos.editar(b.id, "menú", "")).rejects.toBeInstanceOf(RechazoArchivo);
    await archivos.editar(b.id, " CARTA ", "la de invierno");
    await expect(archivos.listar(AGENTE)).resolves.toMatchObject([
      { nombre: "CARTA", descripcion: "la de invierno" },
      {},
    ]);
    await expect(archivos.editar("nada", "x", "")).rejects.toThrow("el archivo nada ya no existe");
    expect(await enviables.listar()).toHaveLength(2);
  });

  it("deletes the row and then the file", async () => {
    const a = await archivos.subir(AGENTE, { name: "a.png", mimeType: "image/png", bytes: PNG }, "Logo", "");
    await archivos.eliminar(a.id);
    await archivos.eliminar(a.id);
    await expect(archivos.listar(AGENTE)).resolves.toEqual([]);
    expect(await enviables.listar()).toEqual([]);
  });
});
