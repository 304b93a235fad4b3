// Rows for the list's tests.

import type { FilaConversacion } from "../estadoLista";

/** A row at minute `m` of the day: a later minute is a later activity. */
export function fila(id: string, m: number, cambios: Partial<FilaConversacion> = {}): FilaConversacion {
  return {
    id,
    archivedAt: null,
    nombre: "Cliente " + id,
    jid: id + "@s.whatsapp.net",
    telefono: null,
    agenteId: "a1",
    automatic: false,
    seen: true,
    ultimaInteraccion: `2026-03-01T10:${String(m).padStart(2, "0")}:00.000Z`,
    horaUltimoMensaje: null,
    enEspera: false,
    canal: "whatsapp",
    ultimoMensaje: "hola",
    ultimoTipo: "text",
    ultimoSegundos: null,
    ultimoArchivo: null,
    ultimoLugar: null,
    manualNoLeida: false,
    ultimoConError: false,
    tagIds: [],
    destacada: false,
    noLeidos: 0,
    ...cambios,
  };
}
