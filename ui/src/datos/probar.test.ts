import { describe, expect, it } from "vitest";

import type { BaseDatos } from "./base";
import type { ArgumentosComando } from "./nucleo";
import { CLAVE_RECHAZOS_PENDIENTES, claveDeError, codigoPublico, crearServicioProbar } from "./probar";

type Llamada = { comando: string; args: ArgumentosComando | undefined };

function almacenEnMemoria() {
  const datos = new Map<string, string>();
  return {
    getItem: (k: string) => datos.get(k) ?? null,
    setItem: (k: string, v: string) => void datos.set(k, v),
    pendientes: () => JSON.parse(datos.get(CLAVE_RECHAZOS_PENDIENTES) ?? "[]") as { id: string }[],
  };
}

// A core whose answers are given per command; a function answer may throw to fail the command.
function nucleo(respuestas: Record<string, (args: ArgumentosComando | undefined) => unknown>) {
  const llamadas: Llamada[] = [];
  const invocar = async (comando: string, args?: ArgumentosComando) => {
    llamadas.push({ comando, args });
    const r = respuestas[comando];
    if (!r) throw new Error(`comando inesperado ${comando}`);
    return r(args);
  };
  return { llamadas, invocar };
}

function baseConAgente(fila: { cli: string | null; cli_elegido: number } | null): () => Promise<BaseDatos> {
  const base = {
    select: async () => (fila ? [fila] : []),
  } as unknown as BaseDatos;
  return async () => base;
}

const RESPUESTA = { texto: "Hola", documentos: 1, deriva: false, avisa_al_cliente: true, motivo: "", habilidades: [] };

describe("public failure codes", () => {
  it.each([
    ["TL_PRUEBA_IA_SIN_RESPUESTA", "TL_PRUEBA_IA_SIN_RESPUESTA", "probar.errores.iaSinRespuesta"],
    ["  Error: TL_PRUEBA_CANCELADA ", "TL_PRUEBA_CANCELADA", "probar.errores.cancelada"],
    ["Error:TL_PRUEBA_IA_NO_LISTA", "TL_PRUEBA_IA_NO_LISTA", "probar.errores.iaNoLista"],
    ["TL_PRUEBA_PREPARACION", "TL_PRUEBA_PREPARACION", "probar.errores.preparacion"],
    // the match is on the whole text: a code with more after it, or inside a sentence, is not that code
    ["TL_PRUEBA_IA_SIN_RESPUESTA: el motor tardó", null, "probar.errores.preparacion"],
    ["falló TL_PRUEBA_CANCELADA", null, "probar.errores.preparacion"],
    ["tl_prueba_cancelada", null, "probar.errores.preparacion"],
    ["", null, "probar.errores.preparacion"],
  ])("%j is code %j and reads as %s", (texto, codigo, clave) => {
    expect(codigoPublico(texto)).toBe(codigo);
    expect(claveDeError(texto)).toBe(clave);
  });
});

describe("a test reply", () => {
  it("sends the request as given, reports a finished test for the chosen engine and returns the answer", async () => {
    const n = nucleo({
      dulvo_probar_agente: () => RESPUESTA,
      dulvo_estado_ia_registrar_prueba: () => null,
    });
    const servicio = crearServicioProbar({
      invocar: n.invocar,
      base: baseConAgente({ cli: "codex", cli_elegido: 1 }),
      almacen: almacenEnMemoria(),
      nuevoId: () => "uuid-1",
    });
    const historial = [{ del_negocio: false, texto: "antes" }];
    await expect(servicio.probar({ agenteId: "a1", mensaje: "hola", historial })).resolves.toMatchObject(RESPUESTA);
    expect(n.llamadas).toEqual([
      {
        comando: "dulvo_probar_agente",
        args: { agenteId: "a1", mensaje: "hola", historial, canal: null, solicitudId: "uuid-1" },
      },
      { comando: "dulvo_estado_ia_registrar_prueba", args: { cli: "codex", termino: true } },
    ]);
  });

  it("reads the answer the core gives as JSON text", async () => {
    const n = nucleo({ dulvo_probar_agente: () => JSON.stringify({ ...RESPUESTA, texto: "Abrimos a las 9." }) });
    const servicio = crearServicioProbar({ invocar: n.invocar, base: baseConAgente(null), almacen: null });
    await expect(servicio.probar({ agenteId: "a1", mensaje: "hola", historial: [] })).resolves.toMatchObject({
      texto: "Abrimos a las 9.",
      avisa_al_cliente: true,
    });
  });

  it.each([
    ["an engine not chosen", { cli: "claude", cli_elegido: 0 }],
    ["no agent row", null],
  ])("skips the engine report with %s", async (_caso, fila) => {
    const n = nucleo({ dulvo_probar_agente: () => RESPUESTA });
    const servicio = crearServicioProbar({ invocar: n.invocar, base: baseConAgente(fila), almacen: null });
    await servicio.probar({ agenteId: "a1", mensaje: "hola", historial: [] });
    expect(n.llamadas.map((l) => l.comando)).toEqual(["dulvo_probar_agente"]);
  });

  it("a failing engine report does not fail the test", async () => {
    const n = nucleo({
      dulvo_probar_agente: () => RESPUESTA,
      dulvo_estado_ia_registrar_prueba: () => {
        throw new Error("sin registro");
      },
    });
    const servicio = crearServicioProbar({
      invocar: n.invocar,
      base: baseConAgente({ cli: "claude", cli_elegido: 1 }),
      almacen: null,
    });
    await expect(servicio.probar({ agenteId: "a1", mensaje: "x", historial: [] })).resolves.toMatchObject({
      texto: "Hola",
    });
  });
});

describe("failures of a test", () => {
  it("a public code fails as it is, with no report to the core, and marks the engine test unfinished", async () => {
    const n = nucleo({
      dulvo_probar_agente: () => {
        throw new Error("Error: TL_PRUEBA_IA_SIN_RESPUESTA");
      },
      dulvo_estado_ia_registrar_prueba: () => null,
    });
    const almacen = almacenEnMemoria();
    const servicio = crearServicioProbar({
      invocar: n.invocar,
      base: baseConAgente({ cli: "claude", cli_elegido: 1 }),
      almacen,
    });
    await expect(servicio.probar({ agenteId: "a1", mensaje: "x", historial: [] })).rejects.toThrow(
      "Error: TL_PRUEBA_IA_SIN_RESPUESTA",
    );
    expect(n.llamadas.map((l) => l.comando)).toEqual(["dulvo_probar_agente", "dulvo_estado_ia_registrar_prueba"]);
    expect(n.llamadas[1]?.args).toEqual({ cli: "claude", termino: false });
    expect(almacen.pendientes()).toEqual([]);
  });

  it("any other text is reported and replaced by the code the core returns; nothing stays pending", async () => {
    const n = nucleo({
      dulvo_probar_agente: () => {
        throw new Error("stack: /home/x/secret");
      },
      dulvo_probar_registrar_rechazo: () => "TL_PRUEBA_PREPARACION",
    });
    const almacen = almacenEnMemoria();
    const servicio = crearServicioProbar({ invocar: n.invocar, base: baseConAgente(null), almacen });
    await expect(servicio.probar({ agenteId: "a1", mensaje: "x", historial: [] })).rejects.toThrow(
      /^TL_PRUEBA_PREPARACION$/,
    );
    expect(n.llamadas[1]).toEqual({
      comando: "dulvo_probar_registrar_rechazo",
      args: { detalle: "stack: /home/x/secret" },
    });
    expect(almacen.pendientes()).toEqual([]);
  });

  it("with the report failing, eleven failures keep the 10 newest, and the next test sends them oldest first", async () => {
    let reportes = false;
    let falla = true;
    const n = nucleo({
      dulvo_probar_agente: () => {
        if (falla) throw new Error("rareza");
        return RESPUESTA;
      },
      dulvo_probar_registrar_rechazo: () => {
        if (!reportes) throw new Error("sin núcleo");
        return "TL_PRUEBA_PREPARACION";
      },
    });
    const almacen = almacenEnMemoria();
    let reloj = 1000;
    const servicio = crearServicioProbar({
      invocar: n.invocar,
      base: baseConAgente(null),
      almacen,
      ahora: () => reloj++,
      aleatorio: () => 0.5,
    });
    for (let i = 0; i < 11; i++) {
      // the raw text stays when its report fails
      await expect(servicio.probar({ agenteId: "a1", mensaje: "x", historial: [] })).rejects.toThrow(/^rareza$/);
    }
    const ids = almacen.pendientes().map((p) => p.id);
    expect(ids).toHaveLength(10);
    expect(ids[0]).toMatch(/^1001-[0-9a-z]+$/);
    expect(ids[9]).toMatch(/^1010-/);

    reportes = true;
    falla = false;
    n.llamadas.length = 0;
    await servicio.probar({ agenteId: "a1", mensaje: "x", historial: [] });
    const enviados = n.llamadas.filter((l) => l.comando === "dulvo_probar_registrar_rechazo").map((l) => l.args);
    expect(enviados).toEqual(ids.map((id) => ({ detalle: `rechazo desconocido pendiente ${id}` })));
    expect(n.llamadas.at(-1)?.comando).toBe("dulvo_probar_agente");
    expect(almacen.pendientes()).toEqual([]);
  });

  it("sending the pending reports stops at the first failure and keeps it and the rest in order", async () => {
    const almacen = almacenEnMemoria();
    almacen.setItem(CLAVE_RECHAZOS_PENDIENTES, JSON.stringify([{ id: "1-a" }, { id: "2-b" }, { id: "3-c" }]));
    const n = nucleo({
      dulvo_probar_registrar_rechazo: (args) => {
        if (args?.detalle === "rechazo desconocido pendiente 2-b") throw new Error("caído");
        return "TL_PRUEBA_PREPARACION";
      },
      dulvo_probar_agente: () => RESPUESTA,
    });
    const servicio = crearServicioProbar({ invocar: n.invocar, base: baseConAgente(null), almacen });
    await servicio.probar({ agenteId: "a1", mensaje: "x", historial: [] });
    expect(almacen.pendientes()).toEqual([{ id: "2-b" }, { id: "3-c" }]);
    expect(n.llamadas.filter((l) => l.comando === "dulvo_probar_registrar_rechazo")).toHaveLength(2);
  });

  it("unreadable pending reports are ignored, not thrown", async () => {
    const almacen = almacenEnMemoria();
    almacen.setItem(CLAVE_RECHAZOS_PENDIENTES, "{roto");
    const n = nucleo({ dulvo_probar_agente: () => RESPUESTA });
    const servicio = crearServicioProbar({ invocar: n.invocar, base: baseConAgente(null), almacen });
    await expect(servicio.probar({ agenteId: "a1", mensaje: "x", historial: [] })).resolves.toBeTruthy();
  });
});
