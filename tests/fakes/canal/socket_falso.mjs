// A stand-in for the WhatsApp Web library's socket, judging requests as the real peer would.
//
//   crearFabrica(opciones)            -> { crearSocket(config), sockets, ultimo() }: the `crearSocket` of the adapter's
//                                        deps; every socket it made, the newest last. A test drives `ultimo()`:
//                                        mostrarQr, completarVinculo, abrir, cerrar, recibir, actualizar, acusar.
//   crearSocketFalsoDeCarpeta(carpeta) -> { crearSocket, descargar, fabrica, detener }: the same, driven by another
//                                        process through <carpeta>/socket-falso/entrada/*.json (taken in name order
//                                        every 50 ms, each deleted once used; one waits, with those after it, until
//                                        a socket can take it: messages need an open one):
//       {"accion":"vincular","numero":"506…","nombre":"…"}   the phone completes a link, then the socket opens
//       {"accion":"abrir"} · {"accion":"cerrar","codigo":401|440|408} · {"accion":"qr","qr":"…"}
//       {"accion":"upsert","tipo":"notify"|"append","mensajes":[…],"medios":{"<key.id>":"<base64>"}}
//       {"accion":"update","evento":"messages.update"|…,"datos":…}
//     and appends every sendMessage call to <carpeta>/socket-falso/llamadas.jsonl, media bytes as their count.
//
// Messages given to `recibir` are built as the library builds them: a live one ('notify') keeps its key as a plain
// object (with remoteJidAlt, participantAlt…) around a proto.Message; history and own echoes are WebMessageInfo.
import { EventEmitter } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { Readable } from 'node:stream';
import * as B from '../../../Resources/sidecar/node_modules/baileys/lib/index.js';

export const { proto, DisconnectReason, initAuthCreds, BufferJSON } = B;

export function errorBoom(mensaje, statusCode) {
  return Object.assign(new Error(mensaje), { isBoom: true, output: { statusCode, payload: { message: mensaje } } });
}

const JID_VALIDO = /^[0-9]{5,20}(:[0-9]+)?@(s\.whatsapp\.net|lid)$|^[0-9-]{5,40}@g\.us$/;

// A received message as the library hands it over.
export function mensajeVivo(m) {
  return { ...m, key: { ...m.key }, ...(m.message ? { message: proto.Message.fromObject(m.message) } : {}) };
}

// The message the library builds for a send (generateWAMessageContent, reduced to what the adapter sends).
function mensajeDeContenido(c) {
  if (c.react) return { reactionMessage: { key: c.react.key, text: c.react.text, senderTimestampMs: Date.now() } };
  if (c.location) return { locationMessage: c.location };
  const bytes = (b) => ({ fileLength: b.length, fileSha256: Buffer.alloc(32, 1), mediaKey: Buffer.alloc(32, 2) });
  if (c.image) return { imageMessage: { mimetype: c.mimetype, caption: c.caption, ...bytes(c.image) } };
  if (c.sticker) return { stickerMessage: { mimetype: c.mimetype, ...bytes(c.sticker) } };
  if (c.audio) return { audioMessage: { mimetype: c.mimetype, seconds: c.seconds, ptt: c.ptt, ...bytes(c.audio) } };
  if (c.document) {
    return { documentMessage: { mimetype: c.mimetype, fileName: c.fileName, caption: c.caption, ...bytes(c.document) } };
  }
  if (typeof c.text === 'string') return { extendedTextMessage: { text: c.text } };
  return null;
}

// The call as the record keeps it: media bytes become their count.
export function sinBytes(contenido) {
  return JSON.parse(
    JSON.stringify(contenido, (_k, v) => (v?.type === 'Buffer' && Array.isArray(v.data) ? { bytes: v.data.length } : v)),
  );
}

// opciones: autoQr (a QR as soon as a socket without a paired account connects), autoAbrir (a socket with a paired
// account opens by itself), codigo (the pairing code to give), alLlamar(llamada).
export function crearFabrica(opciones = {}) {
  const sockets = [];
  const fabrica = {
    sockets,
    ultimo: () => sockets.at(-1),
    crearSocket(config) {
      const s = crearSocket(config, opciones);
      sockets.push(s);
      return s;
    },
  };
  return fabrica;
}

function crearSocket(config, opciones) {
  const ev = new EventEmitter();
  const ws = new EventEmitter();
  const creds = config.auth.creds;
  let estado = 'conectando'; // conectando | abierto | cerrado
  let qrs = 0;
  // The library merges every creds update into the auth state before anyone else hears of it.
  ev.on('creds.update', (u) => Object.assign(creds, u));

  const s = {
    config,
    ev,
    ws,
    authState: config.auth,
    llamadas: [],
    fallarEnvio: null, // an error the next sendMessage throws after judging it
    colgarEnvio: false,
    errorAcuse: undefined,
    fotos: {},
    colgarLogout: false,
    get user() {
      return creds.me;
    },
    get estado() {
      return estado;
    },

    async sendMessage(jid, contenido, opts) {
      const llamada = { op: 'sendMessage', jid, messageId: opts?.messageId, contenido: sinBytes(contenido) };
      s.llamadas.push(llamada);
      opciones.alLlamar?.(llamada);
      if (estado !== 'abierto') throw errorBoom('Connection Closed', 428);
      if (typeof opts?.messageId !== 'string' || !opts.messageId) throw errorBoom('sin messageId', 400);
      if (!JID_VALIDO.test(jid)) throw errorBoom('jid inválido', 400);
      const message = mensajeDeContenido(contenido);
      if (!message) throw errorBoom('contenido inválido', 400);
      if (s.colgarEnvio) return new Promise(() => {});
      if (s.fallarEnvio) throw s.fallarEnvio;
      const eco = proto.WebMessageInfo.fromObject({
        key: { remoteJid: jid, fromMe: true, id: opts.messageId },
        message,
        messageTimestamp: Math.floor(Date.now() / 1000),
        status: proto.WebMessageInfo.Status.PENDING,
      });
      process.nextTick(() => {
        ev.emit('messages.upsert', { messages: [eco], type: 'append' });
        s.acusar(opts.messageId, jid, s.errorAcuse);
      });
      return eco;
    },

    async requestPairingCode(numero) {
      if (estado === 'cerrado' || qrs === 0) throw errorBoom('Connection Closed', 428);
      creds.me = { id: `${numero}@s.whatsapp.net`, name: '~' };
      creds.pairingCode = opciones.codigo ?? 'K7Q2M9XA';
      ev.emit('creds.update', creds);
      return creds.pairingCode;
    },

    async profilePictureUrl(jid) {
      if (estado !== 'abierto') throw errorBoom('Connection Closed', 428);
      const f = s.fotos[jid];
      if (f === 'colgar') return new Promise(() => {});
      if (!f) throw errorBoom('item-not-found', 404);
      return f;
    },

    async logout() {
      if (estado !== 'abierto') throw errorBoom('Connection Closed', 428);
      if (s.colgarLogout) return new Promise(() => {});
      s.end(errorBoom('Intentional Logout', DisconnectReason.loggedOut));
    },

    async end(error) {
      if (estado === 'cerrado') return;
      estado = 'cerrado';
      ev.emit('connection.update', { connection: 'close', lastDisconnect: { error, date: new Date() } });
      ev.removeAllListeners();
    },

    // What the peer does

    mostrarQr(qr = `2@falso${qrs + 1},ruido,clave,adv`) {
      qrs += 1;
      ev.emit('connection.update', { qr });
    },
    completarVinculo({ numero = '50670000001', nombre = 'Tienda' } = {}) {
      ev.emit('creds.update', {
        me: { id: `${numero}:7@s.whatsapp.net`, name: nombre, lid: '99887766@lid' },
        account: { details: Buffer.from('cuenta'), accountSignatureKey: Buffer.alloc(32, 3) },
        platform: 'smba',
      });
      ev.emit('connection.update', { isNewLogin: true, qr: undefined });
    },
    abrir() {
      if (estado === 'cerrado') return;
      estado = 'abierto';
      ev.emit('connection.update', { connection: 'open' });
    },
    cerrar(codigo) {
      return s.end(errorBoom('cerrada', codigo));
    },
    recibir(tipo, mensajes) {
      const hechos = mensajes.map((m) => (tipo === 'notify' ? mensajeVivo(m) : proto.WebMessageInfo.fromObject(m)));
      ev.emit('messages.upsert', { messages: hechos, type: tipo });
    },
    actualizar(evento, datos) {
      ev.emit(evento, datos);
    },
    acusar(id, from, error) {
      const attrs = { id, class: 'message', from, t: String(Math.floor(Date.now() / 1000)) };
      if (error !== undefined) attrs.error = String(error);
      ws.emit('CB:ack,class:message', { tag: 'ack', attrs });
    },
  };

  process.nextTick(() => {
    if (estado === 'cerrado') return;
    ev.emit('connection.update', { connection: 'connecting', receivedPendingNotifications: false, qr: undefined });
    if (creds.account && opciones.autoAbrir) s.abrir();
    else if (!creds.account && opciones.autoQr) s.mostrarQr();
  });
  return s;
}

// A download as the library's downloadMediaMessage gives it: a stream of the bytes, from what `medios` holds.
export function descargaFalsa(medios) {
  return async (msg) => {
    const b = medios.get(msg?.key?.id);
    if (!b) throw errorBoom('sin medio', 404);
    return Readable.from([b]);
  };
}

export function crearSocketFalsoDeCarpeta(carpeta) {
  const raiz = path.join(carpeta, 'socket-falso');
  const entrada = path.join(raiz, 'entrada');
  fs.mkdirSync(entrada, { recursive: true });
  const rutaLlamadas = path.join(raiz, 'llamadas.jsonl');
  const medios = new Map();
  const fabrica = crearFabrica({
    autoQr: true,
    autoAbrir: true,
    alLlamar: (llamada) => fs.appendFileSync(rutaLlamadas, JSON.stringify(llamada) + '\n'),
  });

  // Whether the command could be carried out now. A command waits for a socket that can take it, as the phone and
  // the customers wait for the library to connect: a link for a socket that connects, messages for an open one.
  function aplicar(c) {
    const s = fabrica.ultimo();
    if (!s || s.estado === 'cerrado') return false;
    if ((c.accion === 'upsert' || c.accion === 'update') && s.estado !== 'abierto') return false;
    if (c.accion === 'vincular') {
      s.completarVinculo(c);
      s.abrir();
    } else if (c.accion === 'abrir') s.abrir();
    else if (c.accion === 'cerrar') s.cerrar(c.codigo);
    else if (c.accion === 'qr') s.mostrarQr(c.qr);
    else if (c.accion === 'upsert') {
      for (const [id, b64] of Object.entries(c.medios ?? {})) medios.set(id, Buffer.from(b64, 'base64'));
      s.recibir(c.tipo ?? 'notify', c.mensajes ?? []);
    } else if (c.accion === 'update') s.actualizar(c.evento ?? 'messages.update', c.datos);
    return true;
  }

  function tomar() {
    let nombres = [];
    try {
      nombres = fs.readdirSync(entrada).filter((n) => n.endsWith('.json')).sort();
    } catch {}
    for (const n of nombres) {
      const ruta = path.join(entrada, n);
      let orden = null;
      try {
        orden = JSON.parse(fs.readFileSync(ruta, 'utf8'));
      } catch {}
      // In order: a command that must wait holds back those after it.
      if (orden !== null && !aplicar(orden)) return;
      try {
        fs.unlinkSync(ruta);
      } catch {}
    }
  }

  const reloj = setInterval(tomar, 50);
  reloj.unref();
  return {
    crearSocket: fabrica.crearSocket,
    descargar: descargaFalsa(medios),
    fabrica,
    detener: () => clearInterval(reloj),
  };
}
