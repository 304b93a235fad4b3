import { describe, expect, it, vi } from "vitest";

import type { Fallo } from "../../nube/cuenta";
import type { EstadoOAuth, PaginaMeta, PaginasMeta, PerdidaMeta, PuertoMeta } from "../../nube/meta";
import {
  claveSalud,
  conectar,
  perdidasVisibles,
  preparar,
  puedeDesmarcar,
  sondear,
  TICKS_DEMORADO,
  type Esperando,
} from "./estadoMeta";

const ID = "a".repeat(64);
const pagina = (p: Partial<PaginaMeta> = {}): PaginaMeta => ({
  pageId: "p1",
  pageName: "Tienda",
  plataforma: "facebook",
  activa: true,
  salud: "ok",
  reconectar: false,
  tokenVenceEn: "",
  ...p,
});
const paginas = (...ps: PaginaMeta[]): PaginasMeta => ({ ok: true, paginas: ps, perdidas: [] });
const falla = (clase: Fallo["clase"]): Fallo => ({ ok: false, clase, motivo: `motivo ${clase}` });

// The mocks are kept apart from the port so that the tests read their calls as plain properties.
function armar(p: Partial<Record<keyof PuertoMeta, unknown>> = {}) {
  const f = {
    usuario: vi.fn(async (): Promise<string | null> => "u1"),
    provisionar: vi.fn(async () => ({ ok: true as const, institutionId: "i", agentConfigId: "c" })),
    paginas: vi.fn(async (): Promise<PaginasMeta> => paginas()),
    iniciarOAuth: vi.fn(async () => ({ ok: true as const, url: "https://b/x", idIntento: ID })),
    estadoOAuth: vi.fn(async (): Promise<EstadoOAuth> => ({ ok: true, estado: "pendiente", motivo: null })),
    elegirPagina: vi.fn(async () => paginas()),
    descartarPerdida: vi.fn(async () => true),
    abrirEnNavegador: vi.fn(async () => undefined),
  };
  return { f, puerto: { ...f, ...p } as unknown as PuertoMeta };
}
const puerto = (p: Partial<Record<keyof PuertoMeta, unknown>> = {}) => armar(p).puerto;

const esperando = (e: Partial<Esperando> = {}): Esperando => ({
  tipo: "esperando",
  plataforma: "facebook",
  ticks: 0,
  demorado: false,
  paginas: [],
  idIntento: ID,
  ...e,
});

describe("preparing the Meta window", () => {
  it("stops without a verified account before any cloud call", async () => {
    for (const usuario of [null, "  "]) {
      const { f, puerto: p } = armar({ usuario: async () => usuario });
      expect((await preparar(p, "facebook")).estado).toEqual({ tipo: "sin_cuenta" });
      expect(f.provisionar).not.toHaveBeenCalled();
      expect(f.paginas).not.toHaveBeenCalled();
    }
  });

  it.each([
    { caso: "session lost at provision", p: { provisionar: async () => falla("sin_sesion") }, tipo: "sin_sesion" },
    { caso: "no network at provision", p: { provisionar: async () => falla("sin_red") }, tipo: "fallo" },
    { caso: "session lost reading pages", p: { paginas: async () => falla("sin_sesion") }, tipo: "sin_sesion" },
    { caso: "server failure reading pages", p: { paginas: async () => falla("servidor") }, tipo: "fallo" },
    { caso: "a chosen page", p: { paginas: async () => paginas(pagina()) }, tipo: "vinculada" },
    {
      caso: "a page needing reconnection",
      p: { paginas: async () => paginas(pagina({ reconectar: true })) },
      tipo: "lista",
    },
    {
      caso: "only the other platform",
      p: { paginas: async () => paginas(pagina({ plataforma: "instagram" })) },
      tipo: "lista",
    },
  ])("$caso → $tipo", async ({ p, tipo }) => {
    expect((await preparar(puerto(p), "facebook")).estado.tipo).toBe(tipo);
  });

  it("asks for a choice when every active page of the platform is unchosen", async () => {
    const dos = paginas(pagina({ elegida: false }), pagina({ pageId: "p2", elegida: false }));
    const { estado } = await preparar(puerto({ paginas: async () => dos }), "facebook");
    expect(estado).toMatchObject({ tipo: "lista", nota: "elegir" });
  });
});

describe("starting the Meta authorisation", () => {
  it("opens the address and waits with the attempt id", async () => {
    const { f, puerto: p } = armar();
    const e = await conectar(p, "instagram", [pagina()]);
    expect(f.abrirEnNavegador).toHaveBeenCalledWith("https://b/x");
    expect(e).toMatchObject({ tipo: "esperando", plataforma: "instagram", ticks: 0, demorado: false, idIntento: ID });
  });

  it("keeps the attempt on a refused start and never opens the browser", async () => {
    const { f, puerto: p } = armar({ iniciarOAuth: async () => falla("inesperado") });
    const e = await conectar(p, "facebook", [pagina()]);
    expect(e).toMatchObject({ tipo: "fallo", clase: "inesperado", intento: { plataforma: "facebook" } });
    expect(f.abrirEnNavegador).not.toHaveBeenCalled();
    expect((await conectar(puerto({ iniciarOAuth: async () => falla("sin_sesion") }), "facebook", [])).tipo).toBe(
      "sin_sesion",
    );
  });

  it("turns an exception into the window's own text", async () => {
    const p = puerto({ abrirEnNavegador: () => Promise.reject(new Error("sin shell")) });
    expect(await conectar(p, "facebook", [])).toMatchObject({
      tipo: "fallo",
      motivo: "No se pudo abrir la autorización de Meta (sin shell).",
      intento: { plataforma: "facebook" },
    });
  });
});

describe("polling the authorisation", () => {
  it.each([
    { caso: "the page shows up", p: { paginas: async () => paginas(pagina()) }, espera: { tipo: "vinculada" } },
    {
      caso: "no network counts a tick",
      p: { paginas: async () => falla("sin_red") },
      espera: { tipo: "esperando", ticks: 6 },
    },
    { caso: "a server failure counts a tick", p: { paginas: async () => falla("servidor") }, espera: { ticks: 6 } },
    { caso: "the session ends", p: { paginas: async () => falla("sin_sesion") }, espera: { tipo: "sin_sesion" } },
    { caso: "an unreadable answer fails", p: { paginas: async () => falla("inesperado") }, espera: { tipo: "fallo" } },
    {
      caso: "a denied authorisation keeps the attempt",
      p: { estadoOAuth: async () => ({ ok: true, estado: "error", motivo: "denegado" }) },
      espera: { tipo: "fallo", causa: "denegado", intento: { plataforma: "facebook" } },
    },
    {
      caso: "an expired authorisation",
      p: { estadoOAuth: async () => ({ ok: true, estado: "vencido", motivo: null }) },
      espera: { tipo: "fallo", causa: "general" },
    },
    {
      caso: "a failed status read counts as no status",
      p: { estadoOAuth: async () => falla("sin_red") },
      espera: { tipo: "esperando", ticks: 6 },
    },
  ])("$caso", async ({ p, espera }) => {
    const { estado } = await sondear(puerto(p), esperando({ ticks: 5 }));
    expect(estado).toMatchObject(espera);
  });

  it("becomes late at the fortieth tick, network failures included", async () => {
    const p = puerto({ paginas: async () => falla("sin_red") });
    const { estado } = await sondear(p, esperando({ ticks: TICKS_DEMORADO - 1 }));
    expect(estado).toMatchObject({ tipo: "esperando", ticks: 40, demorado: true });
    const antes = await sondear(puerto(), esperando({ ticks: TICKS_DEMORADO - 2 }));
    expect(antes.estado).toMatchObject({ demorado: false });
  });

  it("reads the pages again when they are held by another account", async () => {
    const lecturas = [paginas(), paginas(pagina({ elegida: false }))];
    const leer = vi.fn(async () => lecturas.shift() ?? paginas());
    const p = puerto({
      paginas: leer,
      estadoOAuth: async () => ({ ok: true, estado: "enOtraCuenta", motivo: null }),
    });
    const { estado } = await sondear(p, esperando());
    expect(leer).toHaveBeenCalledTimes(2);
    expect(estado).toMatchObject({ tipo: "lista", nota: "elegir", enOtraCuenta: true });
  });

  it("asks no status without an attempt id", async () => {
    const { f, puerto: p } = armar();
    const sin: Esperando = { tipo: "esperando", plataforma: "facebook", ticks: 0, demorado: false, paginas: [] };
    await sondear(p, sin);
    expect(f.estadoOAuth).not.toHaveBeenCalled();
  });
});

describe("page choices and losses", () => {
  it.each([
    { inbox: true, comentarios: true, caja: "inbox", puede: true },
    { inbox: false, comentarios: true, caja: "comentarios", puede: false },
    { inbox: true, comentarios: false, caja: "inbox", puede: false },
    { inbox: true, comentarios: false, caja: "comentarios", puede: true },
  ] as const)(
    "unchecking $caja with inbox=$inbox comments=$comentarios → $puede",
    ({ inbox, comentarios, caja, puede }) => {
      expect(puedeDesmarcar(pagina({ elegida: true, inbox, comentarios }), caja)).toBe(puede);
    },
  );

  it("keeps dismissed losses hidden across reads", () => {
    const perdida = (id: string): PerdidaMeta => ({
      id,
      pageId: "p",
      pageName: "",
      plataforma: "facebook",
      perdidaEn: "",
      motivo: "",
    });
    const visibles = perdidasVisibles([perdida("x"), perdida("y")], new Set(["x"]));
    expect(visibles.map((p) => p.id)).toEqual(["y"]);
  });

  it.each([
    ["valid", "activacion.meta.salud.vigente"],
    ["ok", "activacion.meta.salud.vigente"],
    ["scope_missing", "activacion.meta.salud.faltanPermisos"],
    ["error", "activacion.meta.salud.noSeComprobo"],
    ["toString", null],
    ["", null],
  ])("health %s → %s", (salud, clave) => {
    expect(claveSalud(salud)).toBe(clave);
  });
});
