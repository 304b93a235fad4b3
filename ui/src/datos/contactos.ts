// The contact card beside a conversation: the contact's addresses, the sales profile that the core keeps, the
// owner's observation and a photo sealed in the "fotos" container under a name derived from its digest.

import type { BaseDatos, Fila, Transaccion } from "./base";
import { ahoraIso } from "./bandejaTiempo";
import { leerSellado, type ClienteContenedor } from "./contenedores";
import { sha256Hex } from "./huella";
import { esVerdad, textoONulo } from "./sql";
import { unaFilaLeida } from "./unaFila";

export interface Ficha {
  readonly contactoId: string;
  readonly conversacionId: string;
  readonly nombre: string | null;
  readonly jid: string;
  readonly canal: string;
  readonly telefono: string | null;
  readonly whatsapp: string | null;
  readonly email: string | null;
  readonly interesesCompra: string | null;
  readonly urgenciaCompra: string | null;
  readonly estadoCierre: string | null;
  readonly personalidad: string | null;
  readonly seguimiento: boolean;
  readonly observacion: string | null;
  readonly observacionEditada: string | null;
  readonly fotoPath: string | null;
  readonly fotoMime: string | null;
  readonly fotoSha256: string | null;
}

export type ResultadoFoto =
  | { readonly ok: true; readonly ficha: Ficha }
  | { readonly ok: false; readonly motivo: "tipo" | "vacio" | "tamano" | "sin-conversacion"; readonly mime: string };

const EXTENSIONES: Record<string, string> = { "image/jpeg": ".jpg", "image/png": ".png", "image/webp": ".webp" };
export const TOPE_FOTO = 5 * 1024 * 1024;

const SQL_FICHA =
  "SELECT k.id AS contactoId, c.id AS conversacionId, k.name AS nombre, k.jid AS jid, k.canal AS canal," +
  " k.phone AS telefono, k.whatsapp AS whatsapp, k.email AS email, k.purchase_interests AS interesesCompra," +
  " k.purchase_urgency AS urgenciaCompra, k.process_closing_status AS estadoCierre, k.personality AS personalidad," +
  " k.follow_up AS seguimiento, k.description AS observacion, k.description_updated_at AS observacionEditada," +
  " k.foto_path AS fotoPath, k.foto_mime AS fotoMime, k.foto_sha256 AS fotoSha256" +
  " FROM dulvo_conversaciones c JOIN dulvo_contactos k ON k.id = c.contacto_id" +
  " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL WHERE c.id = ?";

function fichaDe(f: Fila): Ficha {
  return {
    contactoId: String(f["contactoId"]),
    conversacionId: String(f["conversacionId"]),
    nombre: textoONulo(f["nombre"]),
    jid: String(f["jid"]),
    canal: String(f["canal"]),
    telefono: textoONulo(f["telefono"]),
    whatsapp: textoONulo(f["whatsapp"]),
    email: textoONulo(f["email"]),
    interesesCompra: textoONulo(f["interesesCompra"]),
    urgenciaCompra: textoONulo(f["urgenciaCompra"]),
    estadoCierre: textoONulo(f["estadoCierre"]),
    personalidad: textoONulo(f["personalidad"]),
    seguimiento: esVerdad(f["seguimiento"]),
    observacion: textoONulo(f["observacion"]),
    observacionEditada: textoONulo(f["observacionEditada"]),
    fotoPath: textoONulo(f["fotoPath"]),
    fotoMime: textoONulo(f["fotoMime"]),
    fotoSha256: textoONulo(f["fotoSha256"]),
  };
}

async function leerFicha(tx: Transaccion | BaseDatos, conversacionId: string): Promise<Ficha | null> {
  const [f] = await tx.select(SQL_FICHA, [conversacionId]);
  return f ? fichaDe(f) : null;
}

/** The card port; `fotos` is the client of the "fotos" container. */
export function crearPuertoFicha(base: BaseDatos, fotos: ClienteContenedor, ahora: () => string = ahoraIso) {
  function escribir(conversacionId: string, sql: string, valores: (f: Ficha, t: string) => (string | null)[]) {
    return base.transaction(async (tx) => {
      const ficha = await leerFicha(tx, conversacionId);
      if (!ficha) return null;
      await unaFilaLeida(tx, sql, valores(ficha, ahora()), "escribir la ficha de " + ficha.contactoId);
      return leerFicha(tx, conversacionId);
    });
  }

  const blancoANulo = (t: string) => (t.trim() === "" ? null : t.trim());

  return {
    leer: (conversacionId: string): Promise<Ficha | null> => base.transaction((tx) => leerFicha(tx, conversacionId)),

    renombrar: (conversacionId: string, nombre: string): Promise<Ficha | null> =>
      escribir(conversacionId, "UPDATE dulvo_contactos SET name = ?, updated_at = ? WHERE id = ?", (f, t) => [
        blancoANulo(nombre),
        t,
        f.contactoId,
      ]),

    observar: (conversacionId: string, texto: string): Promise<Ficha | null> =>
      escribir(
        conversacionId,
        "UPDATE dulvo_contactos SET description = ?, updated_at = ?, description_updated_at = ? WHERE id = ?",
        (f, t) => [blancoANulo(texto), t, t, f.contactoId],
      ),

    cargarFoto: async (conversacionId: string, foto: { mime: string; bytes: Uint8Array }): Promise<ResultadoFoto> => {
      const extension = EXTENSIONES[foto.mime];
      if (!extension) return { ok: false, motivo: "tipo", mime: foto.mime };
      if (foto.bytes.length === 0) return { ok: false, motivo: "vacio", mime: foto.mime };
      if (foto.bytes.length > TOPE_FOTO) return { ok: false, motivo: "tamano", mime: foto.mime };
      const [actual] = await base.select(
        "SELECT k.id AS contactoId, k.foto_path AS fotoPath FROM dulvo_conversaciones c" +
          " JOIN dulvo_contactos k ON k.id = c.contacto_id" +
          " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL WHERE c.id = ?",
        [conversacionId],
      );
      if (!actual) return { ok: false, motivo: "sin-conversacion", mime: foto.mime };
      const contactoId = String(actual["contactoId"]);
      const anterior = textoONulo(actual["fotoPath"]);
      const sha = await sha256Hex(foto.bytes);
      const ruta = await fotos.guardar("contacto-" + contactoId + "-" + sha + extension, foto.bytes);
      // A row write that fails leaves no new file behind (unless the file is the current photo itself).
      const cambiadas = await base
        .execute(
          "UPDATE dulvo_contactos SET foto_path = ?, foto_mime = ?, foto_sha256 = ?, updated_at = ? WHERE id = ?",
          [ruta, foto.mime, sha, ahora(), contactoId],
        )
        .then(
          (r) => r.rowsAffected,
          async (fallo: unknown) => {
            if (ruta !== anterior) await fotos.borrar(ruta).catch(() => undefined);
            throw fallo;
          },
        );
      if (cambiadas !== 1) {
        if (ruta !== anterior) await fotos.borrar(ruta).catch(() => undefined);
        throw new Error("guardar la foto de " + contactoId + " afectó " + String(cambiadas) + " filas");
      }
      if (anterior !== null && anterior !== ruta) await fotos.borrar(anterior).catch(() => undefined);
      const ficha = await leerFicha(base, conversacionId);
      if (!ficha) return { ok: false, motivo: "sin-conversacion", mime: foto.mime };
      return { ok: true, ficha };
    },

    leerFoto: (ficha: Ficha): Promise<Uint8Array | null> =>
      ficha.fotoPath && ficha.fotoSha256 ? leerSellado(fotos, ficha.fotoPath, ficha.fotoSha256) : Promise.resolve(null),
  };
}
