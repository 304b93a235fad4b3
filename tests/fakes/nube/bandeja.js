// The cloud inbox's conversation and message reads, and the cloud API's widget configuration, over conversations the
// test writes through the control port. An inbox read needs a live session, the client key that the interface's
// cloud-inbox module defines, and the institution under both header spellings; anything else is refused as the inbox
// would.
//   POST /bandeja {configuracion?, conversaciones?: {id: record}, mensajes?: {id: [entries]}}  replaces what it names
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
  return { configuracion: 'cfg-1', conversaciones: {}, mensajes: {} };
}

// The inbox reads; true when the request was one of them.
function bandeja(estado, req, res, url, sub, responder) {
  const conv = /^\/agents\/agent-conversation\/([^/]+)$/.exec(url.pathname);
  const mens = /^\/agents\/messages\/([^/]+)$/.exec(url.pathname);
  if (req.method !== 'GET' || (!conv && !mens)) return false;
  if (!sub) return responder(res, 401, { detail: 'Sesión no válida' }), true;
  const inst = req.headers.dolvar_institution_id;
  if (req.headers['vorpel-api-key'] !== CLAVE || !inst || req.headers['dolvar-institution-id'] !== inst) {
    return responder(res, 403, { detail: 'cliente no reconocido' }), true;
  }
  const b = estado.bandeja || inicial();
  if (conv) {
    const registro = b.conversaciones[conv[1]];
    if (!registro) return responder(res, 404, { detail: 'no existe' }), true;
    return responder(res, 200, { response: { conversation: registro } }), true;
  }
  if (url.searchParams.get('limit') !== '100' || url.searchParams.get('page') !== '0') {
    return responder(res, 400, { detail: 'página no válida' }), true;
  }
  return responder(res, 200, { response: { messages: b.mensajes[mens[1]] || [] } }), true;
}

// The cloud API's widget configuration of the signed-in business.
function api(estado, req, res, url, responder) {
  if (req.method !== 'GET' || url.pathname !== '/dulvo/v1/widget') return false;
  const b = estado.bandeja || inicial();
  responder(res, 200, { configuration_id: b.configuracion });
  return true;
}

function control(estado, metodo, ruta, d, res, responder) {
  if (`${metodo} ${ruta}` !== 'POST /bandeja') return false;
  const b = estado.bandeja || inicial();
  if (d.configuracion !== undefined) b.configuracion = d.configuracion;
  if (d.conversaciones !== undefined) b.conversaciones = { ...b.conversaciones, ...d.conversaciones };
  if (d.mensajes !== undefined) b.mensajes = { ...b.mensajes, ...d.mensajes };
  estado.bandeja = b;
  responder(res, 200, {});
  return true;
}

module.exports = { bandeja, api, control };
