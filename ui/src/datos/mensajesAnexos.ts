// What the transcript shows beside the messages: the notices that skills sent for their events, and the orders
// of the conversation (payment links of a skill, and purchases of the maker's store while a cloud sign-in exists).

import { leerJuntas, type BaseDatos } from "./base";
import { metadataDe } from "./mensajesModelo";
import { textoONulo } from "./sql";

export interface AvisoHabilidad {
  readonly id: string;
  readonly tipo: string;
  readonly detalle: string;
  readonly cuando: string;
  readonly entregas: { canal: string; destino: string; estado: string }[];
}

const ESTADO_DE_OUTBOX: Record<string, string> = {
  sent: "enviado",
  failed: "falloFinal",
  ambiguous: "incierto",
  pending: "pendiente",
  sending: "pendiente",
};

export async function avisosHabilidades(base: BaseDatos, conversacionId: string): Promise<AvisoHabilidad[]> {
  const filas = await base.select(
    "SELECT e.id AS id, e.tipo AS tipo, e.detalle AS detalle, e.created_at AS cuando, v.canal AS canal," +
      " v.destino AS destino, v.estado AS estado, o.estado AS outbox" +
      " FROM dulvo_habilidad_eventos e JOIN dulvo_agentes a ON a.id = e.agente_id AND a.deleted_at IS NULL" +
      " LEFT JOIN dulvo_habilidad_avisos v ON v.evento_id = e.id LEFT JOIN dulvo_outbox o ON o.id = v.outbox_id" +
      " WHERE e.conversacion_id = ? ORDER BY e.created_at, e.id, v.canal, v.destino",
    [conversacionId],
  );
  const eventos: AvisoHabilidad[] = [];
  for (const f of filas) {
    let evento = eventos[eventos.length - 1];
    if (!evento || evento.id !== String(f["id"])) {
      evento = {
        id: String(f["id"]),
        tipo: String(f["tipo"]),
        detalle: String(f["detalle"]),
        cuando: String(f["cuando"]),
        entregas: [],
      };
      eventos.push(evento);
    }
    const canal = textoONulo(f["canal"]);
    let estado = textoONulo(f["estado"]);
    if (estado === "encolado") estado = ESTADO_DE_OUTBOX[String(f["outbox"])] ?? "incierto";
    if (canal && estado) evento.entregas.push({ canal, destino: textoONulo(f["destino"]) ?? "", estado });
  }
  return eventos;
}

export interface Pedido {
  readonly id: string;
  readonly resumen: string;
  readonly cuando: string;
  readonly estado: "pendiente_de_pago" | "pedido_creado" | "pago_verificado";
  readonly origen?: "tienda";
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export async function pedidos(base: BaseDatos, conversacionId: string): Promise<Pedido[]> {
  const [habilidad = [], tienda = []] = await leerJuntas(base, [
    {
      sql:
        "SELECT p.id AS id, p.resumen AS resumen, p.created_at AS cuando FROM dulvo_habilidad_pedidos p" +
        " JOIN dulvo_conversaciones c ON c.id = p.conversacion_id" +
        " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL" +
        " WHERE p.conversacion_id = ? AND p.estado = 'pendiente_de_pago'",
      params: [conversacionId],
    },
    {
      sql:
        "SELECT t.summary_ref AS ref, t.estado AS estado, t.resumen_text AS resumen, t.resultado AS resultado," +
        " t.updated_at AS cuando FROM dulvo_tienda_compras t" +
        " JOIN dulvo_tienda_conversaciones tc ON tc.conversation_ref = t.conversation_ref AND tc.cuenta_ref = t.cuenta_ref" +
        " JOIN dulvo_cuenta cu ON cu.id = 'local' AND cu.remoto_id = tc.cuenta_ref" +
        " JOIN dulvo_sesion s ON s.id = 'local' AND trim(s.access_token) <> '' AND trim(s.refresh_token) <> ''" +
        " WHERE tc.conversacion_id = ? AND t.estado IN ('pedido', 'pagado', 'total_pendiente')" +
        " AND ((tc.canal = 'local' AND EXISTS (SELECT 1 FROM dulvo_conversaciones c" +
        " JOIN dulvo_agentes a ON a.id = c.agente_id AND a.deleted_at IS NULL WHERE c.id = tc.conversacion_id))" +
        " OR (tc.canal = 'nube' AND EXISTS (SELECT 1 FROM dulvo_agentes WHERE deleted_at IS NULL)))" +
        " ORDER BY t.updated_at, t.secuencia",
      params: [conversacionId],
    },
  ]);
  const lista: Pedido[] = habilidad.map((f) => ({
    id: String(f["id"]),
    resumen: String(f["resumen"]).trim(),
    cuando: String(f["cuando"]),
    estado: "pendiente_de_pago",
  }));
  const deTienda = new Map<string, Pedido>();
  for (const f of tienda) {
    const r = metadataDe(f["resultado"]);
    if (!r || r["order_created"] !== true) continue;
    const interno = r["summary_ref"];
    const id = typeof interno === "string" && UUID.test(interno) ? interno : String(f["ref"]);
    const pagado =
      f["estado"] === "pagado" &&
      r["payment_verified"] === true &&
      (r["payment"] === "paid" || r["payment_status"] === "paid");
    deTienda.set(id, {
      id,
      resumen: String(f["resumen"]).trim(),
      cuando: String(f["cuando"]),
      estado: pagado ? "pago_verificado" : "pedido_creado",
      origen: "tienda",
    });
  }
  lista.push(...deTienda.values());
  return lista.sort((a, b) =>
    a.cuando < b.cuando ? -1 : a.cuando > b.cuando ? 1 : a.id < b.id ? -1 : a.id > b.id ? 1 : 0,
  );
}
