// End to end with the real core: a new conversation's first message is sent by the core's outbox through the
// running pump and the simulated channel child, the child's echo settles it as sent, and the core's change notice
// reaches a listener of the interface's message bus.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { crearBusMensajes, type EventoBus } from "./bandejaBus";
import type { Base } from "./base";
import { crearAccionesConversacion } from "./conversacionesAcciones";
import { crearPuertos } from "./puertos";
import { arrancarBombeo, type BombeoReal } from "./prueba/bombeoReal";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";

const hogar = mkdtempSync(join(tmpdir(), "tl-bandeja-"));
let bombeo: BombeoReal | undefined;
let puente: PuenteReal | undefined;
let base: Base;

beforeAll(async () => {
  bombeo = await arrancarBombeo(hogar);
  puente = await arrancarPuente({ hogar });
  base = await crearPuertos(puente.invocar).baseMigrada();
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
