import { describe, expect, it, vi } from "vitest";

import type { DuenoCanal } from "../../datos/agentes";
import { desconectar, leerDesvincular, MOTIVO_ILEGIBLE } from "./desconexion";
import {
  baldosas,
  lecturaWhatsapp,
  registroPaso,
  type LecturaCanales,
  type PaginaMeta,
  type PerdidaMeta,
} from "./lectura";

const DUENO: DuenoCanal = {
  agenteId: "a1",
  nombre: "Sol",
  disponible: true,
  vinculadoEn: "2026-01-01T00:00:00.000Z",
  pendienteId: null,
  pendienteNombre: null,
};
const pagina = (cambios: Partial<PaginaMeta>): PaginaMeta => ({
  id: "p1",
  nombre: "Muebles Sol",
  plataforma: "facebook",
  activa: true,
  descartada: false,
  reconectar: false,
  ...cambios,
});
const lectura = (cambios: Partial<LecturaCanales>): LecturaCanales => ({
  whatsapp: "vinculado",
  dueno: DUENO,
  paginas: null,
  ...cambios,
});

describe("the channel tiles", () => {
  it.each([
    ["linked with no owner row", lectura({ dueno: null }), "activo", "activacion.canales.advertencia.sinDueno", {}],
    [
      "an owner whose agent is gone",
      lectura({ dueno: { ...DUENO, nombre: null, disponible: false } }),
      "activo",
      "activacion.canales.advertencia.agenteEliminado",
      {},
    ],
    [
      "a paused agent",
      lectura({ dueno: { ...DUENO, disponible: false } }),
      "activo",
      "activacion.canales.advertencia.agentePausado",
      { nombre: "Sol" },
    ],
    ["an available owner", lectura({}), "activo", null, {}],
    ["unlinked with no owner", lectura({ whatsapp: "desvinculado", dueno: null }), "inactivo", null, {}],
    ["unknown", lectura({ whatsapp: "desconocido" }), "no_se_sabe", null, {}],
  ])("WhatsApp %s", (_, l, estado, clave, datos) => {
    const [whatsapp] = baldosas(l);
    expect(whatsapp).toMatchObject({ canal: "whatsapp", estado });
    expect(whatsapp!.advertencia?.clave ?? null).toBe(clave);
    if (clave) expect(whatsapp!.advertencia?.datos ?? {}).toEqual(datos);
  });

  it("reads Meta tiles from the pages, and keeps the web tile unavailable", () => {
    const sinPaginas = baldosas(lectura({}));
    expect(sinPaginas.map((b) => [b.canal, b.estado])).toEqual([
      ["whatsapp", "activo"],
      ["instagram", "no_disponible"],
      ["facebook", "no_disponible"],
      ["web", "no_disponible"],
    ]);
    const conPaginas = (paginas: PaginaMeta[], perdidas: PerdidaMeta[] = []) =>
      baldosas(lectura({ paginas: { paginas, perdidas } }))[2]!;
    expect(conPaginas([pagina({ descartada: true }), pagina({ id: "p2", descartada: true })])).toEqual({
      canal: "facebook",
      estado: "inactivo",
      advertencia: { clave: "activacion.canales.advertencia.elegirMeta", datos: { canal: "Facebook" } },
    });
    expect(conPaginas([pagina({ nombre: " ", reconectar: true })]).advertencia).toEqual({
      clave: "activacion.canales.advertencia.reconectarMeta",
      datos: { pagina: "p1", canal: "Facebook" },
    });
    expect(conPaginas([pagina({ activa: false })], [{ pagina: "Vieja", plataforma: "facebook" }])).toMatchObject({
      estado: "inactivo",
      advertencia: { clave: "activacion.canales.advertencia.perdidaMeta" },
    });
    expect(baldosas(lectura({ paginas: { paginas: [pagina({})], perdidas: [] } }))[1]!.estado).toBe("inactivo");
  });

  it("is done when some tile is active, and says why not otherwise", () => {
    expect(registroPaso(lectura({ dueno: null }))).toEqual({ listo: true, bloqueo: null });
    expect(registroPaso(lectura({ whatsapp: "desconocido" })).bloqueo).toBe("activacion.canales.bloqueo.desconocido");
    expect(registroPaso(lectura({ whatsapp: "desvinculado" })).bloqueo).toBe("activacion.canales.bloqueo.sinCanal");
    expect(
      registroPaso(lectura({ whatsapp: "desvinculado", paginas: { paginas: [pagina({})], perdidas: [] } })).listo,
    ).toBe(true);
  });

  it.each([
    [{ sesionGuardada: true }, "vinculado"],
    [{ sesionGuardada: false }, "desvinculado"],
    [{ sesionGuardada: "true" }, "desconocido"],
    [null, "desconocido"],
  ])("the transport answer %j reads %s", (respuesta, estado) => {
    expect(lecturaWhatsapp(respuesta)).toBe(estado);
  });
});

describe("the disconnection", () => {
  it("reads the channel's answer strictly", () => {
    expect(
      leerDesvincular({ ok: true, logout: "raro", borrados: -2, errores: 1.5, restantes: 3, sesionEnDisco: null }),
    ).toMatchObject({ ok: true, logout: "desconocido", borrados: 0, errores: 0, restantes: 3, sesionEnDisco: true });
    expect(leerDesvincular({ ok: false, motivo: "  ", canalVivo: true })).toMatchObject({
      ok: false,
      motivo: null,
      canalVivo: true,
    });
    for (const malo of [null, "hecho", [true], { ok: "true" }]) {
      expect(leerDesvincular(malo)).toMatchObject({ ok: false, motivo: MOTIVO_ILEGIBLE, canalVivo: false });
    }
  });

  const limpio = { ok: true, logout: "hecho", borrados: 5, errores: 0, restantes: 0, sesionEnDisco: false };
  it.each([
    ["a clean one", limpio, null, { estado: "listo", logoutConfirmado: true }, true],
    [
      "an unconfirmed logout",
      { ...limpio, logout: "sin_confirmar" },
      null,
      { estado: "listo", logoutConfirmado: false },
      true,
    ],
    [
      "two files left behind",
      { ...limpio, restantes: 2 },
      null,
      { estado: "fallo", detalle: "quedaron 2 archivos de la sesión en esta computadora", canalVivo: false },
      false,
    ],
    [
      "a session still on disk",
      { ...limpio, sesionEnDisco: true },
      null,
      { estado: "fallo", detalle: "la sesión de WhatsApp sigue en esta computadora", canalVivo: false },
      false,
    ],
    [
      "a refusal with a live channel",
      { ok: false, motivo: "el canal está ocupado", canalVivo: true },
      null,
      { estado: "fallo", detalle: "el canal está ocupado", canalVivo: true },
      false,
    ],
    ["a malformed answer", "ok", null, { estado: "fallo", detalle: MOTIVO_ILEGIBLE, canalVivo: false }, false],
    ["a failed owner-row deletion", limpio, new Error("database is locked"), { estado: "a_medias", detalle: "" }, true],
  ])("%s", async (_, respuesta, falloFila, fin, soltado) => {
    const soltarDueno = vi.fn(() => (falloFila ? Promise.reject(falloFila) : Promise.resolve(true)));
    const registrar = vi.fn();
    expect(await desconectar({ desvincularCanal: () => Promise.resolve(respuesta), soltarDueno }, registrar)).toEqual(
      fin,
    );
    expect(soltarDueno).toHaveBeenCalledTimes(soltado ? 1 : 0);
  });

  it("a failed call removes nothing and shows no raw text", async () => {
    const soltarDueno = vi.fn();
    const registrar = vi.fn();
    const fin = await desconectar(
      { desvincularCanal: () => Promise.reject(new Error("canal: EPIPE")), soltarDueno },
      registrar,
    );
    expect(fin).toEqual({ estado: "fallo", detalle: "", canalVivo: false });
    expect(soltarDueno).not.toHaveBeenCalled();
    expect(registrar).toHaveBeenCalledWith(new Error("canal: EPIPE"));
  });
});
