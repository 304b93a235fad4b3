// What the channels step reads of the channels and what it makes of it: the four tiles with their warnings, whether
// the step is done and, if not, why.

import type { DuenoCanal, EstadoTransporte } from "../../datos/agentes";

export type Plataforma = "instagram" | "facebook";
export type ClaveCanal = "whatsapp" | Plataforma | "web";
export type EstadoBaldosa = "activo" | "inactivo" | "no_se_sabe" | "no_disponible";

/** A Meta page as the tiles read it. */
export interface PaginaMeta {
  readonly id: string;
  readonly nombre: string;
  readonly plataforma: Plataforma;
  readonly activa: boolean;
  /** The owner marked it as not chosen. */
  readonly descartada: boolean;
  readonly reconectar: boolean;
}

export interface PerdidaMeta {
  readonly pagina: string;
  readonly plataforma: Plataforma;
}

export interface LecturaCanales {
  readonly whatsapp: EstadoTransporte;
  readonly dueno: DuenoCanal | null;
  /** None while unread or unreadable. */
  readonly paginas: { readonly paginas: readonly PaginaMeta[]; readonly perdidas: readonly PerdidaMeta[] } | null;
}

export interface Advertencia {
  readonly clave: string;
  readonly datos?: Readonly<Record<string, string>>;
}

export interface Baldosa {
  readonly canal: ClaveCanal;
  readonly estado: EstadoBaldosa;
  readonly advertencia: Advertencia | null;
}

/** `sesionGuardada` of the transport's state: anything but a boolean is unknown. */
export function lecturaWhatsapp(respuesta: unknown): EstadoTransporte {
  const guardada =
    typeof respuesta === "object" && respuesta !== null
      ? (respuesta as { sesionGuardada?: unknown }).sesionGuardada
      : undefined;
  return guardada === true ? "vinculado" : guardada === false ? "desvinculado" : "desconocido";
}

const NOMBRE_PLATAFORMA: Readonly<Record<Plataforma, string>> = { instagram: "Instagram", facebook: "Facebook" };
const nombrePagina = (p: { nombre: string; id: string }) => (p.nombre.trim() === "" ? p.id : p.nombre);

function baldosaWhatsapp(l: LecturaCanales): Baldosa {
  const estado: EstadoBaldosa =
    l.whatsapp === "vinculado" ? "activo" : l.whatsapp === "desvinculado" ? "inactivo" : "no_se_sabe";
  let advertencia: Advertencia | null = null;
  if (estado === "activo") {
    if (!l.dueno) advertencia = { clave: "activacion.canales.advertencia.sinDueno" };
    else if (l.dueno.nombre === null) advertencia = { clave: "activacion.canales.advertencia.agenteEliminado" };
    else if (!l.dueno.disponible)
      advertencia = { clave: "activacion.canales.advertencia.agentePausado", datos: { nombre: l.dueno.nombre } };
  }
  return { canal: "whatsapp", estado, advertencia };
}

function baldosaMeta(l: LecturaCanales, plataforma: Plataforma): Baldosa {
  if (!l.paginas) return { canal: plataforma, estado: "no_disponible", advertencia: null };
  const canal = NOMBRE_PLATAFORMA[plataforma];
  const activas = l.paginas.paginas.filter((p) => p.plataforma === plataforma && p.activa);
  const elegida = activas.find((p) => !p.descartada);
  if (elegida) {
    const reconectar = activas.find((p) => !p.descartada && p.reconectar);
    return {
      canal: plataforma,
      estado: "activo",
      advertencia: reconectar
        ? { clave: "activacion.canales.advertencia.reconectarMeta", datos: { pagina: nombrePagina(reconectar), canal } }
        : null,
    };
  }
  const perdida = l.paginas.perdidas.find((p) => p.plataforma === plataforma);
  let advertencia: Advertencia | null = null;
  if (activas.length > 0) advertencia = { clave: "activacion.canales.advertencia.elegirMeta", datos: { canal } };
  else if (perdida)
    advertencia = { clave: "activacion.canales.advertencia.perdidaMeta", datos: { pagina: perdida.pagina, canal } };
  return { canal: plataforma, estado: "inactivo", advertencia };
}

export function baldosas(l: LecturaCanales): readonly Baldosa[] {
  return [
    baldosaWhatsapp(l),
    baldosaMeta(l, "instagram"),
    baldosaMeta(l, "facebook"),
    { canal: "web", estado: "no_disponible", advertencia: null },
  ];
}

export interface RegistroPaso {
  readonly listo: boolean;
  readonly bloqueo: string | null;
}

export function registroPaso(l: LecturaCanales): RegistroPaso {
  const listo = baldosas(l).some((b) => b.estado === "activo");
  if (listo) return { listo, bloqueo: null };
  return {
    listo,
    bloqueo:
      l.whatsapp === "desconocido" ? "activacion.canales.bloqueo.desconocido" : "activacion.canales.bloqueo.sinCanal",
  };
}
