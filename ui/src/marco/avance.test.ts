// The channels step of the activation progress: WhatsApp, or a Meta page active on Facebook or Instagram, read on
// the real schema; the cloud pages are asked only when WhatsApp does not settle it and the account is verified.
import { beforeEach, describe, expect, it, vi } from "vitest";

import { crearBase, type Base } from "../datos/base";
import { MIGRACIONES } from "../datos/migraciones";
import { migrar } from "../datos/migrar";
import { NucleoFalso } from "../datos/prueba/nucleoFalso";
import type { PaginaMeta, PaginasMeta } from "../nube/meta";
import { leerAvance } from "./avance";

let nucleo: NucleoFalso;
let base: Base;

beforeEach(async () => {
  nucleo = await NucleoFalso.crear();
  base = crearBase(nucleo.invocar);
  await migrar(base, MIGRACIONES);
});

const pagina = (plataforma: PaginaMeta["plataforma"], activa: boolean): PaginaMeta => ({
  pageId: "p1",
  pageName: "Tortas",
  plataforma,
  activa,
  salud: "ok",
  reconectar: false,
  tokenVenceEn: "",
});

const LEIDAS = (paginas: PaginaMeta[]): PaginasMeta => ({ ok: true, paginas, perdidas: [] });
const FALLIDA: PaginasMeta = { ok: false, clase: "sin_red", motivo: "caído" };

describe("the channels step of the activation progress", () => {
  it.each([
    { caso: "WhatsApp linked", whatsapp: true, cuenta: true, meta: FALLIDA, canales: "hecho", lee: false },
    {
      caso: "an active Facebook page",
      whatsapp: false,
      cuenta: true,
      meta: LEIDAS([pagina("facebook", true)]),
      canales: "hecho",
      lee: true,
    },
    {
      caso: "an active Instagram page with WhatsApp unknown",
      whatsapp: null,
      cuenta: true,
      meta: LEIDAS([pagina("instagram", true)]),
      canales: "hecho",
      lee: true,
    },
    {
      caso: "only an inactive page",
      whatsapp: false,
      cuenta: true,
      meta: LEIDAS([pagina("facebook", false)]),
      canales: "pendiente",
      lee: true,
    },
    {
      caso: "a page of no known platform",
      whatsapp: false,
      cuenta: true,
      meta: LEIDAS([pagina(null, true)]),
      canales: "pendiente",
      lee: true,
    },
    { caso: "a failed page read", whatsapp: false, cuenta: true, meta: FALLIDA, canales: "no_se_sabe", lee: true },
    { caso: "no verified account", whatsapp: false, cuenta: false, meta: FALLIDA, canales: "pendiente", lee: false },
  ] as const)("$caso → $canales", async ({ whatsapp, cuenta, meta, canales, lee }) => {
    const ahora = new Date().toISOString();
    await base.execute(
      "INSERT INTO dulvo_agentes (id, name, cli, created_at, updated_at) VALUES ('a1', 'Ana', 'claude', ?, ?)",
      [ahora, ahora],
    );
    if (whatsapp !== null) {
      await base.execute(
        "INSERT INTO dulvo_canal (id, agente_id, created_at, updated_at) VALUES ('local', 'a1', ?, ?)",
        [ahora, ahora],
      );
    }
    await base.execute(
      "INSERT INTO dulvo_cuenta (id, nombre, email, empresa, verificado_en, created_at, updated_at) VALUES ('local', 'Ana', 'ana@ejemplo.com', 'Tortas', ?, ?, ?)",
      [cuenta ? ahora : null, ahora, ahora],
    );
    nucleo.responderCuando(
      (l) => l.comando === "dulvo_transporte_estado",
      () => ({ sesionGuardada: whatsapp === null ? "?" : whatsapp }),
    );
    const paginas = vi.fn(() => Promise.resolve(meta));
    const avance = await leerAvance(() => Promise.resolve(base), nucleo.invocar, undefined, paginas);
    expect(avance.canales).toBe(canales);
    expect(paginas).toHaveBeenCalledTimes(lee ? 1 : 0);
  });
});
