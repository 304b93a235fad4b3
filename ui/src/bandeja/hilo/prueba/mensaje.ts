// A message record for the thread's tests: a customer's text unless told otherwise.

import type { Mensaje } from "../../../datos/mensajes";

export function mensaje(n: number, cambios: Partial<Mensaje> = {}): Mensaje {
  return {
    id: "m" + n,
    orden: n,
    direction: "inbound",
    status: "received",
    automatic: false,
    senderName: null,
    messageType: "text",
    content: "mensaje " + n,
    createdAt: new Date(Date.UTC(2026, 11, 15, 12, 0, 0) + n * 60_000).toISOString(),
    providerTimestamp: null,
    editedAt: null,
    citaId: null,
    reenviado: false,
    deliveryStatus: null,
    envio: null,
    adjunto: null,
    reacciones: [],
    reaccionable: true,
    medios: { escuchado: false, documento: null, ubicacion: null, vistaPrevia: null },
    ...cambios,
  };
}

export const pagina = (desde: number, hasta: number, hayMasAntes: boolean) => {
  const mensajes = [];
  for (let n = desde; n <= hasta; n++) mensajes.push(mensaje(n));
  return { mensajes, hayMasAntes, ancla: hayMasAntes ? desde : null };
};
