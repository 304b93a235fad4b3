// The owner's actions against the real core: each one's transaction, its control events and coverage marks, a new
// conversation with its outbox row, reactions, forwarding with its tallies, tags and the contact card.
import { beforeEach, describe, expect, it } from "vitest";
import type { Base } from "./base";
import { clienteContenedor } from "./contenedores";
import { sha256Hex } from "./huella";
import { crearArchivoLocal } from "./archivoLocal";
import { novedadesParaAvisos } from "./avisosBandeja";
import { crearAccionesConversacion, crearIaGlobal, type Entorno } from "./conversacionesAcciones";
import { pedidos } from "./mensajesAnexos";
import { crearPuertoFicha, TOPE_FOTO } from "./contactos";
import { crearPuertoTags } from "./etiquetas";
import { leerTranscripto, reaccionar } from "./mensajes";
import { crearReenvio } from "./reenvio";
import type { PuenteReal } from "./prueba/puenteReal";
import {
  AGENTE,
  JID,
  MINUTO,
  NUMERO_PROPIO,
  conBandejaSembrada,
  sembrarConversacion,
  sembrarMensajes,
  filaInbox,
} from "./prueba/semillaBandeja";

let n = 0;
const AHORA = "2026-03-02T12:00:00.000Z";
const entorno: Entorno = { ahora: () => AHORA, nuevoId: () => "id-" + String(++n) };

const bandeja = conBandejaSembrada();
let base: Base;
let puente: PuenteReal;
beforeEach(() => {
  base = bandeja.base();
  puente = bandeja.puente();
});

const contar = async (tabla: string, donde = "1 = 1", params: (string | number)[] = []) =>
  Number((await base.select("SELECT count(*) AS n FROM " + tabla + " WHERE " + donde, params))[0]!["n"]);

describe("conversation state", () => {
  const acciones = () => crearAccionesConversacion(base, entorno);

  it("opens a seen conversation by deleting its unread count only", async () => {
    await base.execute("UPDATE dulvo_conversaciones SET seen = 1 WHERE id = 'c01'");
    const antes = await base.select("SELECT updated_at FROM dulvo_conversaciones WHERE id = 'c01'");
    const cabecera = await acciones().inbox.abrir("c01");
    expect(cabecera).toMatchObject({ id: "c01", nombre: "Álvaro Núñez", jid: JID("50611110001"), automatic: false });
    expect(await contar("dulvo_conversacion_no_leidos", "conversacion_id = 'c01'")).toBe(0);
    expect(await base.select("SELECT updated_at FROM dulvo_conversaciones WHERE id = 'c01'")).toEqual(antes);
    expect(await acciones().inbox.abrir("c07")).toBeNull();
  });

  it("marks unread, stars and archives within the live agent", async () => {
    const a = acciones().lista;
    expect(await a.marcarNoLeida("c02")).toBe(true);
    expect(await a.marcarNoLeida("c02")).toBe(true);
    expect(await a.marcarNoLeida("c07")).toBe(false);
    expect(await a.alternarEstrella("c02")).toBe(true);
    expect(await a.alternarEstrella("c02")).toBe(false);
    expect(await a.alternarEstrella("c07")).toBeNull();
    expect(await a.archivar("c02")).toBe(true);
    const primera = await base.select(
      "SELECT archived_at FROM dulvo_conversaciones_archivadas WHERE stable_id = 'c02'",
    );
    expect(await crearAccionesConversacion(base, { ...entorno, ahora: () => MINUTO(99) }).lista.archivar("c02")).toBe(
      true,
    );
    expect(
      await base.select("SELECT archived_at FROM dulvo_conversaciones_archivadas WHERE stable_id = 'c02'"),
    ).toEqual(primera);
    expect(await a.estaArchivada("c02")).toBe(true);
    expect(await a.desarchivar("c02")).toBe(true);
    expect(await a.estaArchivada("c02")).toBe(false);
    expect(await a.estaArchivada("c07")).toBeNull();
    expect(await a.marcarLecturaLote([" c01 ", "c01", "", "c07", "c05"], false)).toBe(2);
  });

  it("hands back 3 conversations of which one is already automatic with 2 control events", async () => {
    const r = await acciones().lista.cambiarAutomaticoLote(["c03", "c04", "c05"], true, null);
    expect(r).toEqual({ ids: ["c03", "c04"], cantidad: 2 });
    const eventos = await base.select(
      "SELECT conversacion_id, tipo, origen, seq FROM dulvo_control_eventos ORDER BY conversacion_id",
    );
    expect(eventos).toEqual([
      { conversacion_id: "c03", origen: "operador_lote", seq: 1, tipo: "devolucion" },
      { conversacion_id: "c04", origen: "operador_lote", seq: 1, tipo: "devolucion" },
    ]);
    expect(await contar("dulvo_conversaciones", "id IN ('c03', 'c04') AND automatic = 1 AND automatic_seq = 1")).toBe(
      2,
    );
    expect(await acciones().lista.cambiarAutomaticoLote([], true, null)).toEqual({ ids: [], cantidad: 0 });
  });
});

describe("covering what is answered on hand-back", () => {
  it("covers by the person's reply, as a courtesy closing and as old, and leaves a question", async () => {
    await sembrarConversacion(base, {
      id: "c10",
      nombre: "Ana",
      numero: "50611110010",
      actividad: MINUTO(60),
    });
    const hace2h = String(Math.floor((Date.parse(AHORA) - 2 * 3600_000) / 1000));
    await sembrarMensajes(base, [
      { id: "m10-1", conversacion: "c10", orden: 1, direction: "inbound", content: "¿precio?", creado: MINUTO(61) },
      // Sent without an outbox row.
      { id: "m10-2", conversacion: "c10", orden: 2, direction: "outbound", content: "10 mil", creado: MINUTO(62) },
      {
        id: "m10-3",
        conversacion: "c10",
        orden: 3,
        direction: "inbound",
        content: "muchas gracias Ana",
        creado: MINUTO(63),
      },
      {
        id: "m10-4",
        conversacion: "c10",
        orden: 4,
        direction: "inbound",
        content: "¿y el horario?",
        creado: MINUTO(64),
      },
    ]);
    const fila = (id: string, mensaje: string | null, payload: object, proveedor: string | null) =>
      filaInbox(base, { id, jid: JID("50611110010"), mensaje, payload, proveedor, cuando: MINUTO(70) });
    await fila("i1", "m10-1", { message: { conversation: "¿precio?" } }, null);
    await fila("i3", "m10-3", { message: { conversation: "muchas gracias Ana" } }, null);
    await fila("i4", "m10-4", { message: { conversation: "¿y el horario?" } }, hace2h);
    await fila("i5", null, { message: { extendedTextMessage: { text: "gracias, ¿y el precio?" } } }, null);
    await fila("i6", null, { message: { ephemeralMessage: { message: { conversation: "gracias Ana" } } } }, null);

    const r = await crearAccionesConversacion(base, entorno).automatico.cambiar("c10", true);
    expect(r).toMatchObject({ estado: "ok", valor: { automatic: true, seq: 1 } });
    const marcas = await base.select("SELECT id, covered_by FROM dulvo_inbox WHERE id LIKE 'i%' ORDER BY id");
    expect(marcas).toEqual([
      { covered_by: "m10-2", id: "i1" },
      { covered_by: "devolucion:cierre:i3", id: "i3" },
      { covered_by: "devolucion:antiguo:i4", id: "i4" },
      { covered_by: null, id: "i5" },
      { covered_by: "devolucion:cierre:i6", id: "i6" },
    ]);
    expect(await contar("dulvo_control_eventos", "conversacion_id = 'c10' AND origen = 'operador'")).toBe(1);
    // Taking it again writes a "toma"; asking for the same state changes nothing.
    expect(await crearAccionesConversacion(base, entorno).automatico.cambiar("c10", false)).toMatchObject({
      estado: "ok",
      valor: { automatic: false, seq: 2 },
    });
    expect(await crearAccionesConversacion(base, entorno).automatico.cambiar("c10", false)).toMatchObject({
      valor: { seq: 2 },
    });
    expect(await crearAccionesConversacion(base, entorno).automatico.cambiar("c07", true)).toEqual({
      estado: "ausente",
    });
  });
});

describe("new conversation", () => {
  const tablas = ["dulvo_contactos", "dulvo_conversaciones", "dulvo_mensajes", "dulvo_outbox"];
  const totales = () => Promise.all(tablas.map((t) => contar(t)));
  const crear = (numero: string, mensaje = "Hola") =>
    crearAccionesConversacion(base, entorno).lista.crearConversacion({
      agenteId: AGENTE,
      numero,
      nombre: " Rosa ",
      mensaje,
    });

  it("refuses the channel's own number and writes nothing for an existing one", async () => {
    const antes = await totales();
    await expect(crear("+" + NUMERO_PROPIO)).rejects.toThrow("numero_propio");
    expect(await crear("506 1111 0001")).toEqual({
      estado: "existente",
      conversacion: { id: "c01", nombre: "Álvaro Núñez", numero: "50611110001" },
    });
    await expect(crear("1234567")).rejects.toThrow("numero_invalido");
    await expect(crear("50699990000", "   ")).rejects.toThrow("mensaje_vacio");
    await expect(crear("50699990000", "x".repeat(4097))).rejects.toThrow("mensaje_largo");
    expect(await totales()).toEqual(antes);
  });

  it("writes contact, conversation, first message and its outbox row together", async () => {
    const r = await crear("(506) 9999-0000", "  Buenas, le escribo por su pedido  ");
    expect(r.estado).toBe("creada");
    const id = r.conversacion.id;
    expect(r.conversacion).toEqual({ id, nombre: "Rosa", numero: "50699990000" });
    const [m] = await base.select(
      "SELECT m.id, m.orden, m.direction, m.status, m.content, o.estado, o.idempotency_key, k.jid" +
        " FROM dulvo_mensajes m JOIN dulvo_outbox o ON o.mensaje_id = m.id" +
        " JOIN dulvo_conversaciones c ON c.id = m.conversacion_id JOIN dulvo_contactos k ON k.id = c.contacto_id" +
        " WHERE m.conversacion_id = ?",
      [id],
    );
    expect(m).toMatchObject({
      orden: 1,
      direction: "outbound",
      status: "pending",
      content: "Buenas, le escribo por su pedido",
      estado: "pending",
      idempotency_key: m!["id"],
      jid: JID("50699990000"),
    });
    expect(await crearAccionesConversacion(base, entorno).lista.buscarNumero(AGENTE, "50699990000")).toEqual(
      r.conversacion,
    );
  });
});

describe("transcript and reactions", () => {
  it("reads 45 messages in pages of 20, newest first, each shown oldest first", async () => {
    const p1 = await leerTranscripto(base, "c08", null, 20);
    expect(p1.mensajes.map((m) => m.orden)).toEqual(Array.from({ length: 20 }, (_, i) => 26 + i));
    expect(p1).toMatchObject({ hayMasAntes: true, ancla: 26 });
    const p2 = await leerTranscripto(base, "c08", p1.ancla, 20);
    expect(p2.mensajes.map((m) => m.orden)).toEqual(Array.from({ length: 20 }, (_, i) => 6 + i));
    const p3 = await leerTranscripto(base, "c08", p2.ancla, 20);
    expect(p3).toMatchObject({ hayMasAntes: false, ancla: null });
    expect(p3.mensajes).toHaveLength(5);
    await expect(leerTranscripto(base, "c08", 1.5, 20)).rejects.toThrow("ancla inválida: 1.5");
  });

  it("replaces the own reaction and refuses one in a group or before the message went out", async () => {
    const r = (mensajeId: string, emoji: string, conversacionId = "c08") =>
      reaccionar(base, { conversacionId, agenteId: AGENTE, mensajeId, emoji, ahora: AHORA });
    expect(await r("m08-45", "👍")).toEqual([{ emoji: "👍", propia: true, estado: "pendiente", motivo: null }]);
    await base.execute("UPDATE dulvo_reacciones SET attempts = 2, estado = 'fallida', last_error = 'x'");
    expect(await r("m08-45", "❤️")).toEqual([{ emoji: "❤️", propia: true, estado: "pendiente", motivo: null }]);
    expect(await contar("dulvo_reacciones", "attempts = 0 AND last_error IS NULL")).toBe(1);
    expect(await r("m08-45", "")).toEqual([]);
    await expect(r("m01-1", "👍")).rejects.toThrow("el mensaje m01-1 no es de esta conversación");
    await expect(r("m08-01", "x".repeat(65))).rejects.toThrow("la reacción supera el límite de 64 caracteres");
    await sembrarConversacion(base, {
      id: "c11",
      nombre: "Grupo",
      numero: "120363000",
      actividad: MINUTO(1),
      grupo: true,
    });
    await sembrarMensajes(base, [
      {
        id: "m11-1",
        conversacion: "c11",
        orden: 1,
        direction: "inbound",
        content: "hola",
        creado: MINUTO(1),
        proveedor: "g1",
      },
      {
        id: "m11-2",
        conversacion: "c11",
        orden: 2,
        direction: "outbound",
        content: "hola",
        creado: MINUTO(2),
        status: "pending",
      },
    ]);
    await expect(r("m11-1", "👍", "c11")).rejects.toThrow("en un grupo todavía no se puede reaccionar");
    await expect(r("m11-2", "👍", "c11")).rejects.toThrow("el mensaje m11-2 todavía no salió: no se puede reaccionar");
    const [grupo] = (await leerTranscripto(base, "c11", null, 5)).mensajes;
    expect(grupo?.reaccionable).toBe(false);
  });
});

describe("forwarding", () => {
  it("sends 1 of 2 messages to 2 of 3 destinations: 2 sent, 2 complete, 1 failed, 3 skipped", async () => {
    const bytes = new Uint8Array([1, 2, 3]);
    await sembrarMensajes(base, [
      {
        id: "m03-1",
        conversacion: "c03",
        orden: 1,
        direction: "inbound",
        content: "nota de voz",
        creado: MINUTO(80),
        tipo: "audio",
        media: { path: "audio.ogg", mime: "audio/ogg", size: 3, sha256: await sha256Hex(bytes), segundos: 3 },
      },
      { id: "m03-2", conversacion: "c03", orden: 2, direction: "inbound", content: "mirá esto", creado: MINUTO(81) },
    ]);
    await sembrarConversacion(base, {
      id: "c12",
      nombre: "Cerrada",
      numero: "50611110012",
      actividad: MINUTO(1),
      status: "cerrada",
    });
    const reenvio = crearReenvio(base, clienteContenedor("medios", puente.invocar), entorno);
    const antes = await contar("dulvo_outbox");
    const tally = await reenvio.reenviar({
      agenteId: AGENTE,
      conversacionOrigenId: "c03",
      mensajeIds: ["m03-1", "m03-2", "m03-2"],
      destinoIds: ["c04", "c05", "c12"],
    });
    expect(tally).toEqual({
      enviados: 2,
      destinosCompletos: 2,
      destinosParciales: 0,
      destinosFallidos: 1,
      omitidos: 3,
    });
    expect((await contar("dulvo_outbox")) - antes).toBe(2);
    const [copia] = (await leerTranscripto(base, "c04", null, 1)).mensajes;
    expect(copia).toMatchObject({ content: "mirá esto", reenviado: true, direction: "outbound" });
    await expect(
      reenvio.reenviar({ agenteId: AGENTE, conversacionOrigenId: "c03", mensajeIds: ["m03-1"], destinoIds: ["c04"] }),
    ).rejects.toThrow("no hay mensajes compatibles para reenviar");
    await expect(
      reenvio.reenviar({ agenteId: AGENTE, conversacionOrigenId: "c07", mensajeIds: ["m07-1"], destinoIds: ["c04"] }),
    ).rejects.toThrow("la conversación de origen no pertenece al agente local");
    expect((await reenvio.buscar(AGENTE, "c03", "ana_")).map((c) => c.id)).toEqual([]);
    expect((await reenvio.buscar(AGENTE, "c03", "ANAX")).map((c) => c.id)).toEqual(["c04"]);
  });

  it("skips an image whose file is gone for every destination, which each get the rest", async () => {
    const medios = clienteContenedor("medios", puente.invocar);
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    const guardada = await medios.guardar("foto.png", png);
    const borrada = await medios.guardar("otra.png", png.slice(0, 5));
    await medios.borrar(borrada);
    const imagen = (id: string, orden: number, path: string, bytes: Uint8Array) =>
      sha256Hex(bytes).then((sha256) => ({
        id,
        conversacion: "c03",
        orden,
        direction: "inbound" as const,
        content: "",
        creado: MINUTO(90 + orden),
        tipo: "image",
        media: { path, mime: "image/png", size: bytes.length, sha256 },
      }));
    await sembrarMensajes(base, [
      await imagen("m03-a", 10, guardada, png),
      await imagen("m03-b", 11, borrada, png.slice(0, 5)),
      { id: "m03-c", conversacion: "c03", orden: 12, direction: "inbound", content: "precio?", creado: MINUTO(93) },
    ]);
    const antes = await contar("dulvo_outbox");
    const tally = await crearReenvio(base, medios, entorno).reenviar({
      agenteId: AGENTE,
      conversacionOrigenId: "c03",
      mensajeIds: ["m03-a", "m03-b", "m03-c"],
      destinoIds: ["c04", "c05"],
    });
    expect(tally).toEqual({
      enviados: 4,
      destinosCompletos: 0,
      destinosParciales: 2,
      destinosFallidos: 0,
      omitidos: 2,
    });
    expect((await contar("dulvo_outbox")) - antes).toBe(4);
    for (const destino of ["c04", "c05"]) {
      const copias = (await leerTranscripto(base, destino, null, 2)).mensajes;
      expect(copias.map((m) => [m.messageType, m.content, m.reenviado])).toEqual([
        ["image", null, true],
        ["text", "precio?", true],
      ]);
    }
  });
});

describe("tags", () => {
  it("creates, refuses a name that differs in case, applies once and removes all", async () => {
    const tags = crearPuertoTags(base, AGENTE, entorno);
    const creada = await tags.crear("c01", " VIP ", "verde");
    expect(creada.estado).toBe("ok");
    const vip = creada.estado === "ok" ? creada.tags.catalogo[0]! : null;
    expect(vip).toMatchObject({ nombre: "VIP", color: "verde", usos: 0, agente: "Agente" });
    expect(await tags.crear("c01", "vip", null)).toMatchObject({
      estado: "rechazado",
      motivo: "este agente ya tiene una etiqueta «vip»",
    });
    expect(await tags.crear("c01", "x", "fucsia")).toMatchObject({ motivo: "ese color no está en la paleta" });
    expect(await tags.crear("c01", "y".repeat(41), null)).toMatchObject({
      motivo: "el nombre no puede pasar de 40 caracteres",
    });
    expect(await tags.quitarTodas("c01")).toMatchObject({ estado: "ok" });
    await tags.aplicar("c01", vip!.id);
    const dos = await tags.aplicar("c01", vip!.id);
    expect(dos.estado === "ok" && dos.tags.aplicados.map((t) => t.id)).toEqual([vip!.id]);
    expect(await contar("dulvo_conversacion_tags", "conversacion_id = 'c01'")).toBe(1);
    expect(await tags.aplicar("c07", vip!.id)).toEqual({ estado: "ausente" });
    await base.execute("UPDATE dulvo_tags SET color = 'fucsia' WHERE id = ?", [vip!.id]);
    const leidas = await tags.leer("c01");
    expect(leidas?.aplicados[0]?.color).toBeNull();
    expect(await tags.quitarTodas("c01")).toMatchObject({ estado: "ok", tags: { aplicados: [] } });
  });
});

describe("contact card", () => {
  it("renames to null, refuses bad photos and keeps one file for the same bytes", async () => {
    const ficha = crearPuertoFicha(base, clienteContenedor("fotos", puente.invocar), () => AHORA);
    expect((await ficha.renombrar("c05", "   "))?.nombre).toBeNull();
    expect(await ficha.observar("c05", " paga a fin de mes ")).toMatchObject({
      observacion: "paga a fin de mes",
      observacionEditada: AHORA,
    });
    expect(await ficha.renombrar("c07", "x")).toBeNull();
    expect(await ficha.cargarFoto("c05", { mime: "image/jpeg", bytes: new Uint8Array(TOPE_FOTO + 1) })).toMatchObject({
      ok: false,
      motivo: "tamano",
    });
    expect(await ficha.cargarFoto("c05", { mime: "image/gif", bytes: new Uint8Array(3) })).toMatchObject({
      motivo: "tipo",
    });
    const foto = new Uint8Array([0xff, 0xd8, 0xff, 1, 2, 3]);
    const una = await ficha.cargarFoto("c05", { mime: "image/jpeg", bytes: foto });
    const otra = await ficha.cargarFoto("c05", { mime: "image/jpeg", bytes: foto });
    expect(una.ok && otra.ok && una.ficha.fotoPath === otra.ficha.fotoPath).toBe(true);
    const archivos = (await puente.invocar("dulvo_fs_listar", { contenedor: "fotos" })) as string[];
    expect(archivos).toHaveLength(1);
    expect(archivos[0]).toMatch(/contacto-kc05-[0-9a-f]{64}\.jpg$/);
    expect(una.ok && (await ficha.leerFoto(una.ficha))).toEqual(foto);
    // A replaced photo removes the old file.
    const nueva = await ficha.cargarFoto("c05", { mime: "image/png", bytes: new Uint8Array([9]) });
    expect(nueva.ok).toBe(true);
    expect((await puente.invocar("dulvo_fs_listar", { contenedor: "fotos" })) as string[]).toHaveLength(1);
    // A digest that does not match the stored bytes is not shown.
    expect(nueva.ok && (await ficha.leerFoto({ ...nueva.ficha, fotoSha256: "0".repeat(64) }))).toBeNull();
  });
});

describe("AI switch and wait state", () => {
  it("turning the AI on covers only what a person answered", async () => {
    const hace2h = String(Math.floor((Date.parse(AHORA) - 2 * 3600_000) / 1000));
    await sembrarConversacion(base, {
      id: "c14",
      nombre: "Auto",
      numero: "50611110014",
      actividad: MINUTO(1),
      automatic: 1,
    });
    await sembrarMensajes(base, [
      { id: "m14-1", conversacion: "c14", orden: 1, direction: "inbound", content: "¿abren hoy?", creado: MINUTO(90) },
      { id: "m14-2", conversacion: "c14", orden: 2, direction: "outbound", content: "sí", creado: MINUTO(91) },
      {
        id: "m14-3",
        conversacion: "c14",
        orden: 3,
        direction: "inbound",
        content: "¿hasta qué hora?",
        creado: MINUTO(92),
      },
    ]);
    await filaInbox(base, { id: "i20", jid: JID("50611110014"), mensaje: "m14-1", cuando: MINUTO(95) });
    await filaInbox(base, {
      id: "i21",
      jid: JID("50611110014"),
      mensaje: "m14-3",
      proveedor: hace2h,
      cuando: MINUTO(95),
    });
    const ia = crearIaGlobal(base, entorno);
    expect(await ia.cambiar(false)).toEqual({ agenteId: AGENTE, agenteNombre: "Agente", encendida: false });
    expect(await ia.cambiar(true)).toMatchObject({ encendida: true });
    expect(await base.select("SELECT id, covered_by FROM dulvo_inbox WHERE id IN ('i20', 'i21') ORDER BY id")).toEqual([
      { covered_by: "m14-2", id: "i20" },
      { covered_by: null, id: "i21" },
    ]);
  });

  it("tells a pending hand-over from an attended take", async () => {
    const a = crearAccionesConversacion(base, entorno).automatico;
    await base.execute(
      "INSERT INTO dulvo_handoff (id, conversacion_id, agente_id, origen, motivo, evidencia, created_at, updated_at)" +
        " VALUES ('h1', 'c01', ?, 'agente', 'quiere hablar con alguien', ?, ?, ?)",
      [AGENTE, JSON.stringify([" dijo «humano» ", "", 3]), MINUTO(55), MINUTO(55)],
    );
    await sembrarMensajes(base, [
      { id: "m01-3", conversacion: "c01", orden: 3, direction: "inbound", content: "¿hola?", creado: MINUTO(56) },
    ]);
    expect(await a.espera("c01")).toEqual({ estado: "pendiente", desde: MINUTO(55), mensajesNuevos: 1 });
    expect(await a.traspaso("c01")).toEqual({
      motivo: "quiere hablar con alguien",
      desde: MINUTO(55),
      origen: "agente",
      tipoCondicion: "",
      evidencia: ["dijo «humano»"],
    });
    expect(await a.espera("c10")).toEqual({ estado: "atendida", desde: AHORA, mensajesNuevos: 0 });
    expect(await a.espera("c02")).toBeNull();
  });
});

describe("cloud archive marks", () => {
  const foto = (id: string, channel = "web") => ({
    id,
    channel,
    name: "Visitante",
    agent_id: "remoto",
    automatic: true,
    date_time: "2026-03-01T10:00:00Z",
    unix_epoch: 1_772_359_200,
    last_message_preview: null,
    seen: null,
  });

  it("reopens only for a customer message newer than the archive time", async () => {
    const archivo = crearArchivoLocal(base, () => "2026-03-02T12:00:00.000Z");
    await archivo.archivar("web", "w1", foto("w1"));
    const [marca] = await archivo.listarArchivadas();
    expect(marca).toEqual({
      canal: "web",
      stableId: "w1",
      archivedAt: Date.parse(AHORA) / 1000,
      conversacion: foto("w1"),
    });
    expect(await archivo.reabrirPorCliente("web", "w1", "m1", marca!.archivedAt! - 60)).toBe("no_archivada");
    expect(await archivo.reabrirPorCliente("instagram", "w1", "m1", marca!.archivedAt! + 60)).toBe("ambigua");
    expect(await archivo.listarArchivadas()).toHaveLength(1);
    expect(await archivo.reabrirPorCliente("web", "w1", "m1", marca!.archivedAt! + 60)).toBe("reabierta");
    expect(await archivo.listarArchivadas()).toEqual([]);
    await expect(archivo.archivar("sms", "w2", foto("w2", "sms"))).rejects.toThrow("canal_no_disponible");
    await expect(archivo.archivar("web", "w2", { ...foto("w2"), seen: "no" })).rejects.toThrow("identificador_ambiguo");
    await expect(archivo.archivar("whatsapp", "c01", foto("c01", "whatsapp"))).rejects.toThrow("identificador_ambiguo");
  });
});

describe("desktop notices and orders", () => {
  it("reads only totals the first time, then at most 50 new inbound messages", async () => {
    const primera = await novedadesParaAvisos(base, null);
    expect(primera.mensajes).toEqual([]);
    expect(primera.ultimoMensaje).toBeGreaterThan(0);
    await sembrarConversacion(base, { id: "c13", nombre: "Muchos", numero: "50611110013", actividad: MINUTO(1) });
    await sembrarMensajes(
      base,
      Array.from({ length: 60 }, (_, i) => ({
        id: "m13-" + String(i),
        conversacion: "c13",
        orden: i + 1,
        direction: "inbound" as const,
        content: "hola " + String(i),
        creado: MINUTO(200 + i),
      })),
    );
    const despues = await novedadesParaAvisos(base, {
      mensaje: primera.ultimoMensaje,
      traspaso: primera.ultimoTraspaso,
    });
    expect(despues.mensajes).toHaveLength(50);
    expect(despues.mensajes[0]).toMatchObject({ conversacionId: "c13", contenido: "hola 0", nombre: "Muchos" });
    expect(despues.ultimoMensaje - primera.ultimoMensaje).toBe(60);
  });

  it("lists a skill's payment-link order", async () => {
    await base.execute(
      "INSERT INTO dulvo_habilidad_pedidos (id, conversacion_id, resumen, enlace, estado, turno_id, created_at," +
        " updated_at) VALUES ('p1', 'c01', ' 2 tortas ', 'https://pago.example/x', 'pendiente_de_pago', 't', ?, ?)",
      [MINUTO(57), MINUTO(57)],
    );
    expect(await pedidos(base, "c01")).toEqual([
      { id: "p1", resumen: "2 tortas", cuando: MINUTO(57), estado: "pendiente_de_pago" },
    ]);
  });
});
