// The cloud inbox over conversations the test writes through the control port: the store-aware reads of one
// conversation, the v2 list, the paged messages, save-message, take, seen, the comment reactions and likes, the
// live stream, and the cloud API's widget configuration. An inbox request needs a live session, the client key that
// the interface's cloud-inbox module defines, and the institution under both header spellings; anything else is
// refused as the inbox would. Messages are kept oldest first; page 0 is the most recent.
//   POST /bandeja {configuracion?, conversaciones?: {id: record}, mensajes?: {id: [entries]}, envio?, deduplicar?}
//        replaces what it names (a null conversation removes it); `envio` is how a keyed save-message answers: "enviado" (default), "no_enviado"
//        (502, not stored) or "ninguno" (stored, but the answer is an empty 200); `deduplicar` (off by default, as
//        the real inbox may run) answers a key already stored in that conversation with its first message, storing
//        nothing, whatever `envio` says; `listaRotaDesde` (a page number, or null) answers 503 to every list
//        request of that page or a later one
//   POST /bandeja/mensaje {conversacion, mensaje, avisar?}  stores a message (as the customer's unless it says
//        otherwise) and, with avisar, pushes its "new_message" to the open streams
//   GET  /bandeja/estado         the conversations and messages as they are now
//   POST /sse/evento {evento | texto, institucion?, partes?, comentarios?}  writes one event block to the open
//        streams (of that institution, else all): split into `partes` writes, or preceded by comment and event lines
//   POST /sse/cerrar             ends every open stream; {cerrados}
//   GET  /sse/abiertos           {abiertos, conexiones}: streams open now, and streams ever opened
// The stream's refusals (401/403/503) and a head held back are the server's per-route switches on "GET /sse".
'use strict';

const fs = require('fs');
const path = require('path');

const AGUJA = "export const VORPEL_API_KEY = '";

function claveCliente(modulo) {
  const texto = fs.readFileSync(modulo, 'utf8');
  const i = texto.indexOf(AGUJA);
  if (i < 0) throw new Error('el módulo de la bandeja no define la clave del cliente');
  const desde = i + AGUJA.length;
  return texto.slice(desde, texto.indexOf("'", desde));
}

const CLAVE = claveCliente(path.join(__dirname, '../../../ui/src/nube/bandeja.ts'));

function inicial() {
  return { configuracion: 'cfg-1', conversaciones: {}, mensajes: {}, envio: 'enviado', deduplicar: false,
    reacciones: {}, siguiente: 1, listaRotaDesde: null };
}

function de(estado) {
  estado.bandeja = estado.bandeja || inicial();
  return estado.bandeja;
}

function flujos(estado) {
  estado.sse = estado.sse || { abiertos: new Set(), conexiones: 0 };
  return estado.sse;
}

const entero = (v, otro) => (/^\d+$/.test(String(v ?? '')) ? Number(v) : otro);
const ahora = () => Math.floor(Date.now() / 1000);

function nuevoMensaje(b, conversacion, m) {
  const n = b.siguiente++;
  const epoch = m.unix_epoch ?? ahora();
  const mensaje = { _id: `m-${n}`, type: 'text', url: null, role: 'user', automatic: false,
    date_time: new Date(epoch * 1000).toISOString(), unix_epoch: epoch, suport_user_id: null, ...m };
  b.mensajes[conversacion] = [...(b.mensajes[conversacion] || []), mensaje];
  const fila = b.conversaciones[conversacion];
  if (fila) {
    fila.last_message_preview = mensaje.content;
    fila.unix_epoch = mensaje.unix_epoch;
    fila.date_time = mensaje.date_time;
    fila.awaiting_human_reply = mensaje.role === 'user';
    if (mensaje.role === 'user') fila.unread_count = (fila.unread_count || 0) + 1;
  }
  return mensaje;
}

function lista(b, inst, url, cuerpo) {
  const limite = entero(url.searchParams.get('limit'), 20);
  const pagina = entero(url.searchParams.get('page'), 0);
  const texto = (url.searchParams.get('text') || '').toLowerCase();
  const canales = Array.isArray(cuerpo?.channels) ? cuerpo.channels : null;
  const filas = Object.entries(b.conversaciones)
    .map(([id, f]) => ({ _id: id, ...f }))
    .filter((f) => !f.institution_id || f.institution_id === inst)
    .filter((f) => !canales || canales.includes(f.channel))
    .filter((f) => !texto || String(f.name || '').toLowerCase().includes(texto))
    .sort((x, y) => (y.unix_epoch || 0) - (x.unix_epoch || 0));
  return { response: { conversations: filas.slice(pagina * limite, (pagina + 1) * limite), total_count: filas.length,
    total_pages: Math.ceil(filas.length / limite), page_number: pagina, page_size: limite } };
}

function mensajes(b, conversacion, url) {
  const limite = entero(url.searchParams.get('limit'), -1);
  const pagina = entero(url.searchParams.get('page'), -1);
  if (![20, 100].includes(limite) || pagina < 0) return null;
  const todos = b.mensajes[conversacion] || [];
  const hasta = Math.max(0, todos.length - pagina * limite);
  return { response: { messages: todos.slice(Math.max(0, hasta - limite), hasta), total_count: todos.length,
    total_pages: Math.ceil(todos.length / limite), page_number: pagina, page_size: limite } };
}

function guardar(b, cuerpo, res, responder) {
  const conversacion = String(cuerpo?.conversation_id || '');
  if (!b.conversaciones[conversacion]) return responder(res, 404, { detail: 'no existe' });
  const llave = cuerpo.client_message_id;
  const previo = llave && b.deduplicar
    ? (b.mensajes[conversacion] || []).find((m) => m.metadata?.client_message_id === llave) : null;
  if (previo) {
    return responder(res, 200, { response: { id: previo._id, client_message_id: llave, estado_envio: 'enviado',
      reintento_permitido: false } });
  }
  if (llave && b.envio === 'no_enviado') {
    return responder(res, 502, { response: { client_message_id: llave, estado_envio: 'no_enviado',
      reintento_permitido: true, error: 'la plataforma no aceptó el mensaje' } });
  }
  const m = nuevoMensaje(b, conversacion, { content: String(cuerpo.content ?? ''), role: llave ? 'human' : 'agent',
    automatic: !llave, ...(llave ? { metadata: { client_message_id: llave } } : {}) });
  if (llave && b.envio === 'ninguno') return responder(res, 200);
  return responder(res, 200, { response: { id: m._id, ...(llave ? { client_message_id: llave,
    estado_envio: 'enviado', reintento_permitido: false } : {}) } });
}

function reaccion(b, url, res, responder) {
  const conversacion = url.searchParams.get('conversation_id') || '';
  const comentario = url.searchParams.get('comment_id') || '';
  const quiere = url.searchParams.get('me_gusta') === 'true';
  const propias = (b.reacciones[conversacion] = b.reacciones[conversacion] || {});
  const total = quiere ? 1 : 0;
  propias[comentario] = { total, pagina: quiere ? 'LIKE' : null, conteo: quiere ? { LIKE: 1 } : {} };
  const t = Date.now();
  return responder(res, 200, { confirmada: true, comment_id: comentario, me_gusta: quiere,
    reacciones: propias[comentario], observado_en: t, confirmado_en: t });
}

function abrirFlujo(estado, inst, res) {
  const s = flujos(estado);
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  res.flushHeaders();
  const flujo = { inst, res };
  s.abiertos.add(flujo);
  s.conexiones += 1;
  const fin = () => s.abiertos.delete(flujo);
  res.on('close', fin);
}

// The inbox's requests; true when the request was one of them.
function bandeja(estado, req, res, url, sub, responder, cuerpo = null) {
  const r = `${req.method} ${url.pathname}`;
  const conv = /^\/agents\/agent-conversation\/([^/]+)$/.exec(url.pathname);
  const mens = /^\/agents\/messages\/([^/]+)$/.exec(url.pathname);
  const propias = [
    'POST /agents/agent-conversation-v2/', 'POST /agents/save-message/', 'PUT /agents/uptate-conversation-status',
    'PUT /agents/uptate-conversation-seen-status', 'POST /chats/comments/reactions/', 'POST /chats/comments/like/',
    'GET /sse',
  ];
  if (!(req.method === 'GET' && (conv || mens)) && !propias.includes(r)) return false;
  if (!sub) return responder(res, 401, { detail: 'Sesión no válida' }), true;
  const inst = req.headers.dolvar_institution_id;
  if (req.headers['vorpel-api-key'] !== CLAVE || !inst || req.headers['dolvar-institution-id'] !== inst) {
    return responder(res, 403, { detail: 'cliente no reconocido' }), true;
  }
  const b = de(estado);
  if (conv) {
    const registro = b.conversaciones[conv[1]];
    if (!registro) return responder(res, 404, { detail: 'no existe' }), true;
    return responder(res, 200, { response: { conversation: registro } }), true;
  }
  if (mens) {
    const pagina = mensajes(b, decodeURIComponent(mens[1]), url);
    return responder(res, pagina ? 200 : 400, pagina || { detail: 'página no válida' }), true;
  }
  if (r === 'GET /sse') {
    if (url.searchParams.get('institutionId') !== inst) return responder(res, 403, { detail: 'otra empresa' }), true;
    return abrirFlujo(estado, inst, res), true;
  }
  if (r === 'POST /agents/agent-conversation-v2/') {
    if (cuerpo?.user_id !== inst) return responder(res, 403, { detail: 'otra empresa' }), true;
    const rota = de(estado).listaRotaDesde;
    if (rota !== null && entero(url.searchParams.get('page'), 0) >= rota) {
      return responder(res, 503, { detail: 'no disponible' }), true;
    }
    return responder(res, 200, lista(b, inst, url, cuerpo)), true;
  }
  if (r === 'POST /agents/save-message/') return guardar(b, cuerpo, res, responder), true;
  if (r === 'POST /chats/comments/reactions/') {
    return responder(res, 200, { reacciones: b.reacciones[url.searchParams.get('conversation_id')] || {},
      errores: {}, leidas: true, observado_en: Date.now() }), true;
  }
  if (r === 'POST /chats/comments/like/') return reaccion(b, url, res, responder), true;
  const fila = b.conversaciones[String(cuerpo?.conversation_id || '')];
  if (!fila) return responder(res, 404, { detail: 'no existe' }), true;
  if (r === 'PUT /agents/uptate-conversation-status') fila.automatic = cuerpo.automatic === true;
  else {
    fila.seen = cuerpo.seen === true;
    if (fila.seen) fila.unread_count = 0;
  }
  return responder(res, 200, { response: { message: 'ok' } }), true;
}

// The cloud API's widget configuration of the signed-in business.
function api(estado, req, res, url, responder) {
  if (req.method !== 'GET' || url.pathname !== '/dulvo/v1/widget') return false;
  responder(res, 200, { configuration_id: de(estado).configuracion });
  return true;
}

// Writes one block to the open streams; a block split into parts goes out one write per part, each after the
// previous one left, so that the reader meets it in pieces.
function empujar(estado, d) {
  const texto = typeof d.texto === 'string' ? d.texto : `data: ${JSON.stringify(d.evento)}\n\n`;
  const bloque = d.comentarios ? `: latido\nevent: message\n${texto}` : texto;
  const partes = Math.max(1, Number(d.partes) || 1);
  const largo = Math.ceil(bloque.length / partes);
  const trozos = Array.from({ length: partes }, (_, i) => bloque.slice(i * largo, (i + 1) * largo));
  const destino = [...flujos(estado).abiertos].filter((f) => !d.institucion || f.inst === d.institucion);
  for (const f of destino) {
    const escribir = (i) => {
      if (i >= trozos.length || f.res.destroyed) return;
      f.res.write(trozos[i], () => setTimeout(() => escribir(i + 1), 20));
    };
    escribir(0);
  }
  return destino.length;
}

function cerrarFlujos(estado) {
  const s = flujos(estado);
  const n = s.abiertos.size;
  for (const f of s.abiertos) f.res.end();
  s.abiertos.clear();
  return n;
}

function control(estado, metodo, ruta, d, res, responder) {
  const r = `${metodo} ${ruta}`;
  const b = de(estado);
  if (r === 'POST /bandeja') {
    if (d.configuracion !== undefined) b.configuracion = d.configuracion;
    if (d.conversaciones !== undefined) {
      b.conversaciones = { ...b.conversaciones, ...d.conversaciones };
      // A null record: the inbox no longer lists that conversation.
      for (const [id, v] of Object.entries(d.conversaciones)) if (v === null) delete b.conversaciones[id];
    }
    if (d.mensajes !== undefined) b.mensajes = { ...b.mensajes, ...d.mensajes };
    if (d.envio !== undefined) b.envio = d.envio;
    if (d.deduplicar !== undefined) b.deduplicar = d.deduplicar === true;
    if (d.listaRotaDesde !== undefined) b.listaRotaDesde = d.listaRotaDesde;
    return responder(res, 200, {}), true;
  }
  if (r === 'POST /bandeja/mensaje') {
    const m = nuevoMensaje(b, String(d.conversacion), d.mensaje || {});
    const fila = b.conversaciones[String(d.conversacion)] || {};
    const evento = { type: 'new_message', data: { ...m, id: String(d.conversacion),
      institution_id: fila.institution_id } };
    const entregados = d.avisar ? empujar(estado, { evento }) : 0;
    return responder(res, 200, { mensaje: m, entregados }), true;
  }
  if (r === 'GET /bandeja/estado') {
    return responder(res, 200, { conversaciones: b.conversaciones, mensajes: b.mensajes }), true;
  }
  if (r === 'POST /sse/evento') return responder(res, 200, { entregados: empujar(estado, d) }), true;
  if (r === 'POST /sse/cerrar') return responder(res, 200, { cerrados: cerrarFlujos(estado) }), true;
  if (r === 'GET /sse/abiertos') {
    const s = flujos(estado);
    return responder(res, 200, { abiertos: s.abiertos.size, conexiones: s.conexiones }), true;
  }
  return false;
}

module.exports = { bandeja, api, control, cerrarFlujos };
