// What the Meta window does between its screens: preparing, starting an authorisation in the browser, each poll of
// the wait and the rules of the page choices. Every step takes the Meta port and answers the window's next state, so
// the window only draws states and keeps the clock.

import type { Fallo } from "../../nube/cuenta";
import type {
  MotivoOAuthMeta,
  PaginaMeta,
  PaginasMeta,
  PerdidaMeta,
  PlataformaMeta,
  PuertoMeta,
} from "../../nube/meta";

export const PERIODO_META_MS = 3_000;
export const TICKS_DEMORADO = 40;
export const SEGUNDOS_DEMORADO = (PERIODO_META_MS * TICKS_DEMORADO) / 1_000;

/** A failed authorisation, kept so that "Volver a intentar" starts the same platform again. */
export interface Intento {
  readonly plataforma: PlataformaMeta;
  readonly paginas: readonly PaginaMeta[];
}

export type EstadoMeta =
  | { readonly tipo: "preparando" }
  | { readonly tipo: "sin_cuenta" }
  | { readonly tipo: "sin_sesion" }
  | {
      readonly tipo: "fallo";
      readonly motivo: string;
      readonly clase?: Fallo["clase"];
      readonly causa?: MotivoOAuthMeta;
      readonly intento?: Intento;
    }
  | {
      readonly tipo: "lista";
      readonly plataforma: PlataformaMeta;
      readonly paginas: readonly PaginaMeta[];
      readonly nota?: "elegir";
      readonly enOtraCuenta?: true;
    }
  | { readonly tipo: "iniciando"; readonly plataforma: PlataformaMeta; readonly paginas: readonly PaginaMeta[] }
  | {
      readonly tipo: "esperando";
      readonly plataforma: PlataformaMeta;
      readonly ticks: number;
      readonly demorado: boolean;
      readonly paginas: readonly PaginaMeta[];
      readonly idIntento?: string;
    }
  | {
      readonly tipo: "vinculada";
      readonly plataforma: PlataformaMeta;
      readonly paginas: readonly PaginaMeta[];
      readonly enOtraCuenta?: true;
    };

export type Esperando = Extract<EstadoMeta, { tipo: "esperando" }>;

/** What a page read brings besides the state: the losses to show. */
export interface PasoMeta {
  readonly estado: EstadoMeta;
  readonly perdidas?: readonly PerdidaMeta[];
}

const deLaPlataforma = (paginas: readonly PaginaMeta[], p: PlataformaMeta) =>
  paginas.filter((x) => x.plataforma === p && x.activa);

export function plataformaVinculada(paginas: readonly PaginaMeta[], p: PlataformaMeta): boolean {
  return deLaPlataforma(paginas, p).some((x) => x.elegida !== false && !x.reconectar);
}

export function necesitaEleccion(paginas: readonly PaginaMeta[], p: PlataformaMeta): boolean {
  const activas = deLaPlataforma(paginas, p);
  return activas.length > 0 && activas.every((x) => x.elegida === false);
}

function fallo(f: Fallo, intento?: Intento): EstadoMeta {
  if (f.clase === "sin_sesion") return { tipo: "sin_sesion" };
  return { tipo: "fallo", motivo: f.motivo, clase: f.clase, ...(intento ? { intento } : {}) };
}

/** The state a page list leaves for the window's platform. */
export function segunPaginas(
  plataforma: PlataformaMeta,
  paginas: readonly PaginaMeta[],
  enOtraCuenta = false,
): EstadoMeta {
  const otra = enOtraCuenta ? { enOtraCuenta: true as const } : {};
  if (plataformaVinculada(paginas, plataforma)) return { tipo: "vinculada", plataforma, paginas, ...otra };
  return {
    tipo: "lista",
    plataforma,
    paginas,
    ...(necesitaEleccion(paginas, plataforma) ? { nota: "elegir" as const } : {}),
    ...otra,
  };
}

export async function preparar(puerto: PuertoMeta, plataforma: PlataformaMeta): Promise<PasoMeta> {
  const usuario = await puerto.usuario();
  if (usuario === null || usuario.trim() === "") return { estado: { tipo: "sin_cuenta" } };
  const prov = await puerto.provisionar();
  if (!prov.ok) return { estado: fallo(prov) };
  const p = await puerto.paginas();
  if (!p.ok) return { estado: fallo(p) };
  return { estado: segunPaginas(plataforma, p.paginas), perdidas: p.perdidas };
}

/** Starts the authorisation and opens it in the browser; the answer is the wait, or why it did not start. */
export async function conectar(
  puerto: PuertoMeta,
  plataforma: PlataformaMeta,
  paginas: readonly PaginaMeta[],
): Promise<EstadoMeta> {
  const intento: Intento = { plataforma, paginas };
  try {
    const inicio = await puerto.iniciarOAuth(plataforma);
    if (!inicio.ok) return fallo(inicio, intento);
    await puerto.abrirEnNavegador(inicio.url);
    return {
      tipo: "esperando",
      plataforma,
      ticks: 0,
      demorado: false,
      paginas,
      ...(inicio.idIntento === undefined ? {} : { idIntento: inicio.idIntento }),
    };
  } catch (e) {
    return {
      tipo: "fallo",
      motivo: `No se pudo abrir la autorización de Meta (${e instanceof Error ? e.message : String(e)}).`,
      intento,
    };
  }
}

function unTickMas(e: Esperando, paginas: readonly PaginaMeta[] = e.paginas): EstadoMeta {
  const ticks = e.ticks + 1;
  return { ...e, ticks, demorado: ticks >= TICKS_DEMORADO, paginas };
}

/** One poll of the wait. */
export async function sondear(puerto: PuertoMeta, e: Esperando): Promise<PasoMeta> {
  let p: PaginasMeta = await puerto.paginas();
  if (!p.ok) {
    if (p.clase === "sin_red" || p.clase === "servidor") return { estado: unTickMas(e) };
    return { estado: fallo(p) };
  }
  const estado = e.idIntento === undefined ? null : await puerto.estadoOAuth(e.idIntento);
  const st = estado?.ok ? estado : null;
  if (st?.estado === "enOtraCuenta" && !plataformaVinculada(p.paginas, e.plataforma)) {
    const otra = await puerto.paginas();
    if (otra.ok) p = otra;
  }
  const { paginas, perdidas } = p;
  if (st?.estado === "enOtraCuenta") return { estado: segunPaginas(e.plataforma, paginas, true), perdidas };
  if (plataformaVinculada(paginas, e.plataforma) || necesitaEleccion(paginas, e.plataforma))
    return { estado: segunPaginas(e.plataforma, paginas), perdidas };
  if (st && (st.estado === "error" || st.estado === "vencido")) {
    const causa = st.motivo ?? "general";
    return {
      estado: { tipo: "fallo", motivo: causa, causa, intento: { plataforma: e.plataforma, paginas } },
      perdidas,
    };
  }
  return { estado: unTickMas(e, paginas), perdidas };
}

/** The state after a saved choice, or null when the window only shows the failure line. */
export function trasElegir(plataforma: PlataformaMeta, r: PaginasMeta): EstadoMeta | null {
  if (r.ok) return segunPaginas(plataforma, r.paginas);
  return r.clase === "sin_sesion" ? { tipo: "sin_sesion" } : null;
}

/** Whether a page's box may be unchecked: one of the two must stay checked. */
export function puedeDesmarcar(pagina: PaginaMeta, caja: "inbox" | "comentarios"): boolean {
  return caja === "inbox" ? pagina.comentarios !== false : pagina.inbox !== false;
}

/** The chosen active pages of a platform ("Atender solo esta" is offered when there are several). */
export function elegidasActivas(paginas: readonly PaginaMeta[], p: PlataformaMeta | null): readonly PaginaMeta[] {
  return paginas.filter((x) => x.plataforma === p && x.activa && x.elegida === true);
}

export const modoEleccion = (paginas: readonly PaginaMeta[]) => paginas.some((p) => p.elegida !== undefined);

export function perdidasVisibles(
  perdidas: readonly PerdidaMeta[],
  descartadas: ReadonlySet<string>,
): readonly PerdidaMeta[] {
  return perdidas.filter((p) => !descartadas.has(p.id));
}

const SALUD: Readonly<Record<string, string>> = {
  valid: "vigente",
  ok: "vigente",
  expiring: "vencePronto",
  invalid: "invalida",
  scope_missing: "faltanPermisos",
  check_error: "noSeComprobo",
  error: "noSeComprobo",
};

/** The key of a page's health text, or null when it shows nothing. */
export function claveSalud(salud: string): string | null {
  return Object.hasOwn(SALUD, salud) ? `activacion.meta.salud.${SALUD[salud]}` : null;
}

export const nombrePagina = (p: { pageName: string; pageId: string }) =>
  p.pageName.trim() === "" ? p.pageId : p.pageName;
