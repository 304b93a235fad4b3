// The send intentions' store: its strict read, the one-time merge of the legacy document and the rules of each
// change, over a migrated store.
import { beforeEach, describe, expect, it } from "vitest";

import { crearBase } from "../datos/base";
import { MIGRACIONES } from "../datos/migraciones";
import { migrar } from "../datos/migrar";
import { NucleoFalso, sqlDe } from "../datos/prueba/nucleoFalso";
import { CLAVE_LEGADA_ENVIOS, crearEnvios, leerDocumentoEnvios, type IntencionEnvio } from "./envios";

const INST = "inst-1";
const AHORA = "2026-12-18T04:00:00.000Z";

const intencion = (llave: string, contenido: string, extra: Partial<IntencionEnvio> = {}): IntencionEnvio => ({
  llave,
  conversacionId: "c1",
  contenido,
  estado: "sin_confirmar",
  reintentoPermitido: false,
  ...extra,
});

class AlmacenMemoria {
  readonly datos = new Map<string, string>();
  getItem = (k: string) => this.datos.get(k) ?? null;
  removeItem = (k: string) => void this.datos.delete(k);
}

let nucleo: NucleoFalso;
let legado: AlmacenMemoria;

async function preparar() {
  nucleo = await NucleoFalso.crear();
  const base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
  legado = new AlmacenMemoria();
  return crearEnvios({ base: () => Promise.resolve(base), almacen: legado, ahora: () => AHORA });
}

const tabla = (): unknown => {
  const filas = nucleo.consultar("SELECT contenido FROM dulvo_envios_pendientes WHERE id = 'local'");
  return filas[0] ? JSON.parse(String(filas[0].contenido)) : null;
};
const guardarTabla = (doc: unknown) =>
  nucleo.preparar(
    `INSERT INTO dulvo_envios_pendientes (id, contenido) VALUES ('local', '${JSON.stringify(doc).replaceAll("'", "''")}')`,
  );

describe("reading the stored document", () => {
  const i = { llave: "k1", conversacionId: "c1", contenido: "Hola" };
  it.each([
    { caso: "text that is not JSON", texto: "{", fallo: "almacén inválido" },
    { caso: "a list instead of an object", texto: "[]", fallo: "almacén inválido" },
    {
      caso: "an intention without key",
      texto: JSON.stringify({ a: [{ ...i, llave: "" }] }),
      fallo: "intención inválida",
    },
    {
      caso: "an intention without text",
      texto: JSON.stringify({ a: { ...i, contenido: " " } }),
      fallo: "intención inválida",
    },
    {
      caso: "an unknown state",
      texto: JSON.stringify({ a: [{ ...i, estado: "perdido" }] }),
      fallo: "intención inválida",
    },
    { caso: "a value that is not an intention", texto: JSON.stringify({ a: "Hola" }), fallo: "intención inválida" },
    {
      caso: "a repeated key in one list",
      texto: JSON.stringify({ a: [i, { ...i, contenido: "Chau" }] }),
      fallo: "intención duplicada",
    },
  ])("fails on $caso", ({ texto, fallo }) => {
    expect(() => leerDocumentoEnvios(texto)).toThrow(new Error(fallo));
  });

  it("reads one intention or a list, drops sent ones and empty lists, and allows a retry only for a proven refusal", () => {
    const doc = leerDocumentoEnvios(
      JSON.stringify({
        "inst-1:c1": i,
        "inst-1:c2": [
          { ...i, llave: "k2", conversacionId: "c2", estado: "enviado" },
          { ...i, llave: "k3", conversacionId: "c2", estado: "no_enviado", reintentoPermitido: true },
          { ...i, llave: "k4", conversacionId: "c2", estado: "sin_confirmar", reintentoPermitido: true },
        ],
        "inst-1:c3": [{ ...i, conversacionId: "c3", estado: "enviado" }],
        "inst-1:c4": [],
      }),
    );
    expect(doc).toEqual({
      "inst-1:c1": [{ ...i, estado: "sin_confirmar", reintentoPermitido: false }],
      "inst-1:c2": [
        { ...i, llave: "k3", conversacionId: "c2", estado: "no_enviado", reintentoPermitido: true },
        { ...i, llave: "k4", conversacionId: "c2", estado: "sin_confirmar", reintentoPermitido: false },
      ],
    });
    expect(leerDocumentoEnvios(null)).toEqual({});
  });
});

describe("the first load", () => {
  it("merges the legacy document once, keeps the table's intentions, and removes the legacy key", async () => {
    const envios = await preparar();
    guardarTabla({ "inst-1:c1": [intencion("k1", "Hola")] });
    legado.datos.set(
      CLAVE_LEGADA_ENVIOS,
      JSON.stringify({
        "inst-1:c1": [intencion("k1", "Hola"), intencion("k2", "Chau")],
        "inst-1:c9": intencion("k9", "Sí"),
      }),
    );
    expect(await envios.cargar()).toBe(true);
    expect(tabla()).toEqual({
      "inst-1:c1": [intencion("k1", "Hola"), intencion("k2", "Chau")],
      "inst-1:c9": [intencion("k9", "Sí")],
    });
    expect(legado.datos.has(CLAVE_LEGADA_ENVIOS)).toBe(false);
    expect(envios.intenciones(INST, "c1").map((x) => x.llave)).toEqual(["k1", "k2"]);
  });

  it("without a legacy document writes nothing", async () => {
    const envios = await preparar();
    expect(await envios.cargar()).toBe(true);
    expect(tabla()).toBeNull();
  });

  it.each([
    {
      caso: "a legacy key with another text",
      antes: () => {
        guardarTabla({ "inst-1:c1": [intencion("k1", "Hola")] });
        legado.datos.set(CLAVE_LEGADA_ENVIOS, JSON.stringify({ "inst-1:c1": [intencion("k1", "Otra cosa")] }));
      },
      arreglo: () => legado.datos.delete(CLAVE_LEGADA_ENVIOS),
    },
    {
      caso: "a broken table",
      antes: () => guardarTabla({ "inst-1:c1": [{ llave: "k1" }] }),
      arreglo: () => nucleo.preparar("DELETE FROM dulvo_envios_pendientes"),
    },
    {
      caso: "a broken legacy document",
      antes: () => legado.datos.set(CLAVE_LEGADA_ENVIOS, "[1]"),
      arreglo: () => legado.datos.delete(CLAVE_LEGADA_ENVIOS),
    },
  ])("fails on $caso, changes nothing, refuses every change, and is tried again", async ({ antes, arreglo }) => {
    const envios = await preparar();
    antes();
    const tablaAntes = tabla();
    const legadoAntes = legado.datos.get(CLAVE_LEGADA_ENVIOS);
    expect(await envios.cargar()).toBe(false);
    expect(await envios.registrar(INST, intencion("k5", "Nuevo"))).toBe(false);
    expect(tabla()).toEqual(tablaAntes);
    expect(legado.datos.get(CLAVE_LEGADA_ENVIOS)).toBe(legadoAntes);
    arreglo();
    expect(await envios.cargar()).toBe(true);
    expect(await envios.registrar(INST, intencion("k5", "Nuevo"))).toBe(true);
  });
});

describe("changing the intentions", () => {
  let envios: Awaited<ReturnType<typeof preparar>>;
  beforeEach(async () => {
    envios = await preparar();
  });

  it("registers an open intention with its time, and refuses the same text under another key", async () => {
    expect(
      await envios.registrar(INST, intencion("k1", "Hola", { estado: "no_enviado", reintentoPermitido: true })),
    ).toBe(true);
    expect(await envios.registrar(INST, intencion("k2", "Hola"))).toBe(false);
    expect(tabla()).toEqual({ "inst-1:c1": [intencion("k1", "Hola", { fecha: AHORA })] });
    expect(envios.bloqueado(INST, "c1", " Hola ")).toBe(true);
    expect(envios.bloqueado(INST, "c1", "Chau")).toBe(false);
    expect(envios.bloqueado(INST, "c2", "Hola")).toBe(false);
  });

  it("reuses a key only after a proven refusal, keeping the first time, and then blocks the text again", async () => {
    const i = intencion("k1", "Hola", { fecha: "2026-12-01T00:00:00.000Z" });
    await envios.registrar(INST, i);
    expect(await envios.registrar(INST, i)).toBe(false);
    expect(await envios.anotar(INST, i, "no_enviado")).toBe(true);
    expect(envios.bloqueado(INST, "c1", "Hola")).toBe(false);
    expect(await envios.registrar(INST, { ...i, contenido: "Otro" })).toBe(false);
    expect(await envios.registrar(INST, { ...i, fecha: AHORA })).toBe(true);
    expect(envios.intenciones(INST, "c1")).toEqual([{ ...i, estado: "sin_confirmar", reintentoPermitido: false }]);
    expect(envios.bloqueado(INST, "c1", "Hola")).toBe(true);
  });

  it("records outcomes: doubt stays, a sent reply leaves and its conversation's entry with it", async () => {
    const a = intencion("k1", "Hola");
    const b = intencion("k2", "Chau", { conversacionId: "c2", comentarioId: "tc1" });
    await envios.registrar(INST, a);
    await envios.registrar(INST, b);
    expect(await envios.anotar(INST, { ...a, contenido: "Otro" }, "enviado")).toBe(false);
    expect(await envios.anotar(INST, b, "sin_confirmar", true)).toBe(true);
    expect(envios.intenciones(INST, "c2")[0]).toMatchObject({ estado: "sin_confirmar", reservaTikTokPendiente: true });
    expect(await envios.anotar(INST, b, "no_enviado", true)).toBe(true);
    expect(envios.intenciones(INST, "c2")[0]).toEqual({
      ...b,
      fecha: AHORA,
      estado: "no_enviado",
      reintentoPermitido: true,
    });
    expect(await envios.anotar(INST, a, "enviado")).toBe(true);
    expect(tabla()).toEqual({ "inst-1:c2": [{ ...b, fecha: AHORA, estado: "no_enviado", reintentoPermitido: true }] });
    expect(await envios.olvidar(INST, b)).toBe(true);
    expect(tabla()).toEqual({});
  });

  it("writes every change inside one transaction, and a refused change writes nothing", async () => {
    await envios.cargar();
    const antes = nucleo.sentencias().length;
    await envios.registrar(INST, intencion("k1", "Hola"));
    await envios.registrar(INST, intencion("k2", "Hola"));
    const hechas = nucleo
      .sentencias()
      .slice(antes)
      .map((s) => s.split(" ")[0]);
    expect(hechas).toEqual(["BEGIN", "SELECT", "INSERT", "COMMIT", "BEGIN", "SELECT", "COMMIT"]);
  });

  it("does not lose an intention written by another page between two changes", async () => {
    await envios.registrar(INST, intencion("k1", "Hola"));
    const otra = await (async () => {
      const base = crearBase(nucleo.invocar);
      return crearEnvios({ base: () => Promise.resolve(base), almacen: null, ahora: () => AHORA });
    })();
    await otra.registrar(INST, intencion("k2", "Chau"));
    await envios.registrar(INST, intencion("k3", "Buenas"));
    expect((tabla() as Record<string, IntencionEnvio[]>)["inst-1:c1"]!.map((x) => x.llave)).toEqual(["k1", "k2", "k3"]);
  });

  it("answers false, not an error, when the store refuses the write, and keeps the last good copy", async () => {
    await envios.registrar(INST, intencion("k1", "Hola"));
    nucleo.fallarCuando((l) => /INSERT INTO dulvo_envios_pendientes/.test(sqlDe(l) ?? ""), "disco lleno");
    expect(await envios.registrar(INST, intencion("k2", "Chau"))).toBe(false);
    expect(envios.intenciones(INST, "c1").map((x) => x.llave)).toEqual(["k1"]);
    expect(envios.ultimaAbierta(INST, "c1", "Chau")).toBeNull();
  });
});
