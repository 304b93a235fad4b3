// The notes under the test chat that say what the agent did for its last answer: documents, skills, hand-over.

import type { HabilidadPrueba, RespuestaPrueba } from "../datos/probar";

type T = (clave: string, valores?: Record<string, unknown>) => string;

const HABILIDADES_CONOCIDAS = new Set(["agenda", "ecommerce", "crm", "seguimiento"]);

function nombreHabilidad(h: HabilidadPrueba, t: T): string {
  return HABILIDADES_CONOCIDAS.has(h.clave) ? t(`admin.habilidades.${h.clave}.nombre`) : (h.nombre ?? h.clave);
}

function lineaHabilidad(h: HabilidadPrueba, t: T): string {
  const habilidad = nombreHabilidad(h, t);
  if (!h.permitida) return t("probar.habilidadApagada", { habilidad });
  if (h.reservaria) {
    return t("probar.habilidadReservaria", {
      habilidad,
      inicio: h.reservaria.replace("T", " "),
      minutos: h.duracion ?? 0,
    });
  }
  if (h.pedido) {
    return t(h.enlace ? "probar.habilidadPedido" : "probar.habilidadPedidoSinEnlace", { habilidad, pedido: h.pedido });
  }
  if (h.oportunidad) return t("probar.habilidadOportunidad", { habilidad, oportunidad: h.oportunidad });
  const datos = h.datos ?? [];
  if (datos.length > 0) {
    return t("probar.habilidadGuardaria", {
      habilidad,
      datos: datos.map(([campo, valor]) => `${campo}: ${valor}`).join(" · "),
    });
  }
  return t("probar.habilidadSinDatos", { habilidad });
}

/** The diagnosis lines for one answer, in the order they are shown. */
export function notasDiagnostico(r: RespuestaPrueba, t: T): string[] {
  const notas: string[] = [];
  if (r.avisa_al_cliente && !r.deriva) {
    notas.push(r.documentos > 0 ? t("probar.documentosUsados", { n: r.documentos }) : t("probar.documentosSinUsar"));
  }
  for (const h of r.habilidades) notas.push(lineaHabilidad(h, t));
  if (r.deriva) {
    notas.push(t("probar.derivaAviso"));
    if (!r.avisa_al_cliente) notas.push(t("probar.derivaSinMensaje"));
    if (r.motivo.trim() !== "") notas.push(t("probar.derivaMotivo", { motivo: r.motivo }));
  }
  return notas;
}
