// End to end with the real core: a new conversation's first message is sent by the core's outbox through the
// running pump and the simulated channel child, the child's echo settles it as sent, and the core's change notice
// reaches a listener of the interface's message bus. The owner's location and voice note go the same way: the pump
// settles them only when it could build them from what the writer stored.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { enviarManual, MIME_VOZ } from "../bandeja/compositor/envioManual";
import { crearBusMensajes, type EventoBus } from "./bandejaBus";
import type { Base } from "./base";
import type { ClienteContenedor } from "./contenedores";
import { crearAccionesConversacion } from "./conversacionesAcciones";
import { crearPuertos } from "./puertos";
import { arrancarBombeo, type BombeoReal } from "./prueba/bombeoReal";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";

const hogar = mkdtempSync(join(tmpdir(), "tl-bandeja-"));
let bombeo: BombeoReal | undefined;
let puente: PuenteReal | undefined;
let base: Base;
let medios: ClienteContenedor;

beforeAll(async () => {
  bombeo = await arrancarBombeo(hogar);
  puente = await arrancarPuente({ hogar, esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  medios = puertos.contenedor("medios");
}, 180_000);

afterAll(async () => {
  await puente?.detener();
  await bombeo?.detener();
  rmSync(hogar, { recursive: true, force: true });
});

/** Polls `condicion` until it holds or the generous deadline passes. */
async function esperarHasta(condicion: () => Promise<boolean>, ms = 90_000): Promise<boolean> {
  const limite = Date.now() + ms;
  while (Date.now() < limite) {
    if (await condicion()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return condicion();
}

it("sends a new conversation's first message through the core's outbox and hears it settle", async () => {
  const bus = crearBusMensajes(async () => base, bombeo!.escuchar);
  const oidos: EventoBus[] = [];
  const dejar = bus.suscribirMensajes((e) => oidos.push(e));
  bus.suscribirMensajes(() => {
    throw new Error("un oyente roto no calla a los demás");
  });
  const parar = bus.conectarEntrada();

  const r = await crearAccionesConversacion(base).lista.crearConversacion({
    agenteId: "a1",
    numero: "+506 8888 7777",
    nombre: "Marta",
    mensaje: "Hola Marta, su pedido está listo",
  });
  expect(r.estado).toBe("creada");
  const [fila] = await base.select(
    "SELECT m.id AS mensaje, o.id AS outbox FROM dulvo_mensajes m JOIN dulvo_outbox o ON o.mensaje_id = m.id" +
      " WHERE m.conversacion_id = ?",
    [r.conversacion.id],
  );
  const enviada = async () =>
    (await base.select("SELECT estado FROM dulvo_outbox WHERE id = ?", [fila!["outbox"] ?? null]))[0]?.["estado"] ===
    "sent";
  expect(await esperarHasta(enviada)).toBe(true);
  const oido = () =>
    oidos.some(
      (e) =>
        e.tipo === "delivery_status_update" && e.mensaje.id === fila!["mensaje"] && e.mensaje.envio?.estado === "sent",
    );
  expect(await esperarHasta(async () => oido())).toBe(true);
  const evento = oidos.find((e) => e.mensaje.id === fila!["mensaje"] && e.mensaje.envio?.estado === "sent")!;
  expect(evento).toMatchObject({ conversacionId: r.conversacion.id, mensaje: { direction: "outbound", orden: 1 } });
  dejar();
  parar();
});

it("sends the owner's location and voice note through the pump as the channel's own kinds", async () => {
  const r = await crearAccionesConversacion(base).lista.crearConversacion({
    agenteId: "a1",
    numero: "+506 8888 6666",
    nombre: "Pablo",
    mensaje: "Hola Pablo",
  });
  expect(r.estado).toBe("creada");
  const destino = { conversacionId: r.conversacion.id, agenteId: "a1", texto: "", citaId: null };
  const ubicacion = await enviarManual(base, medios, {
    ...destino,
    adjunto: null,
    ubicacion: { lat: 9.93, lng: -84.08, name: "Teatro Nacional", address: null },
  });
  const voz = await enviarManual(base, medios, {
    ...destino,
    adjunto: { mime: MIME_VOZ, bytes: new Uint8Array([0x4f, 0x67, 0x67, 0x53, 1, 2, 3]), clase: "audio", segundos: 2 },
  });
  const estados = async () =>
    (
      await base.select("SELECT mensaje_id, estado, last_error FROM dulvo_outbox WHERE mensaje_id IN (?, ?)", [
        ubicacion.id,
        voz.id,
      ])
    ).map((f) => [f["mensaje_id"], f["estado"], f["last_error"]]);
  const enviadas = async () => (await estados()).every(([, estado]) => estado === "sent");
  expect(await esperarHasta(enviadas), JSON.stringify(await estados())).toBe(true);
  const tipos = await base.select(
    "SELECT message_type, media_segundos FROM dulvo_mensajes WHERE id IN (?, ?) ORDER BY orden",
    [ubicacion.id, voz.id],
  );
  expect(tipos).toEqual([
    { message_type: "location", media_segundos: null },
    { message_type: "audio", media_segundos: 2 },
  ]);
});
