// The cloud inbox's TikTok comment store: comments with their listing cursor (`seq`), control versions and reply
// statuses. Required by servidor.js, which hands it the inbox's requests with the bearer's user and the control
// port's requests. State lives in the server's state.
// Cloud inbox (bearer and `x-tirsa-institution-id` naming the user's provisioned institution, as redes.js checks):
//   GET  /social/tiktok/agents/<cfg>/comments[/pending]?institution_id=&after=&limit=
//        {network: "tiktok", comments (seq > after, at most limit), next_after (the last seq, or null at the end)}
//   POST /social/tiktok/agents/<cfg>/comments/<id>/reply {institution_id, text, control_version, author?}
//        a reply result; 404 `comment_not_found`, 409 `stale_version` when the version is not the current one (the
//        thread's for a person), 409 `not_allowed` when the comment is no longer open, 400 `text_required`
// Control port:
//   POST /tiktok/comentarios {comentarios: [partial comment]}   adds comments (ids, seq, defaults filled in);
//        answers {comments}
//   POST /tiktok/en_app {id}   a person answered the comment in TikTok's own app
//   POST /tiktok/fallos {listado?: n, respuesta?: {estado, error}, pendiente?: true}   the next n listings fail
//        with 503; the next reply is answered with that status and `error` (once), or held as "pending" (once)
//   POST /tiktok/descartar {id}   TikTok dropped the reply it held as pending: the comment can be answered again
//   GET  /tiktok/comentarios   the stored comments as they are now
//   POST /tiktok/provision {sub}   the user's provision gets UUID institution and configuration ids, as the real
//        cloud hands out (the provision routes' own ids are short names)
'use strict';

const crypto = require('crypto');

function almacen(estado) {
  estado.tiktokComentarios = estado.tiktokComentarios ||
    { comentarios: [], seq: 0, fallosListado: 0, falloRespuesta: null };
  return estado.tiktokComentarios;
}

function nuevo(s, d) {
  s.seq += 1;
  const c = {
    id: crypto.randomUUID(), seq: s.seq, network: 'tiktok', account_id: crypto.randomUUID(),
    conversation_id: crypto.randomUUID(), comment_id: `c-${s.seq}`, text: `Comentario ${s.seq}`,
    commented_at: new Date(Date.UTC(2026, 0, 1, 0, 0, s.seq)).toISOString(),
    status: 'pending', closed_reason: null, control_version: 1, can_reply: true,
    reply: { status: null, reply_id: null, updated_at: null, author: null },
    thread: { control_version: 1, holder: 'agent', can_reply_as_person: true },
    page_name: 'Negocio', parent_id: null, thread_id: null, post_id: null, post_text: null,
    author_id: null, author_name: `Cliente ${s.seq}`,
    ...d,
  };
  c.seq = s.seq;
  return c;
}

// A comment answered (by the agent, a person here or a person in the app) moves to a new version.
function responder(c, author) {
  c.status = 'answered';
  c.can_reply = false;
  c.control_version += 1;
  c.reply = { status: 'sent', reply_id: crypto.randomUUID(), updated_at: new Date().toISOString(), author };
  if (c.thread) {
    const holder = author === 'human' ? 'person' : c.thread.holder;
    c.thread = { ...c.thread, control_version: c.control_version, holder };
  }
}

function bandeja(estado, req, res, url, cuerpo, negado, responderHttp) {
  const m = /^\/social\/tiktok\/agents\/([^/]+)\/comments(\/pending)?$/.exec(url.pathname);
  const r = /^\/social\/tiktok\/agents\/([^/]+)\/comments\/([^/]+)\/reply$/.exec(url.pathname);
  if (!(m && req.method === 'GET') && !(r && req.method === 'POST')) return false;
  const s = almacen(estado);
  // A reply names its institution in the body rather than the query.
  const conInstitucion = new URL(url);
  if (r) conInstitucion.searchParams.set('institution_id', String(cuerpo && cuerpo.institution_id));
  const no = negado(conInstitucion);
  if (no) return responderHttp(res, no.estado, { detail: no.detail }), true;
  if (m) {
    if (s.fallosListado > 0) {
      s.fallosListado -= 1;
      return responderHttp(res, 503, { error: 'unavailable' }), true;
    }
    const after = Number(url.searchParams.get('after') || 0);
    const limit = Number(url.searchParams.get('limit') || 200);
    const todos = s.comentarios.filter((c) => c.seq > after && (!m[2] || c.status === 'pending'));
    const comments = todos.slice(0, limit);
    const next_after = todos.length > limit ? comments[comments.length - 1].seq : null;
    return responderHttp(res, 200, { network: 'tiktok', comments, next_after }), true;
  }
  if (s.falloRespuesta) {
    const f = s.falloRespuesta;
    s.falloRespuesta = null;
    return responderHttp(res, f.estado, { error: f.error }), true;
  }
  const c = s.comentarios.find((x) => x.id === decodeURIComponent(r[2]).toLowerCase());
  if (!c) return responderHttp(res, 404, { error: 'comment_not_found' }), true;
  if (!cuerpo || typeof cuerpo.text !== 'string' || cuerpo.text.trim() === '') {
    return responderHttp(res, 400, { error: 'text_required' }), true;
  }
  const persona = cuerpo.author === 'human';
  const vigente = persona && c.thread ? c.thread.control_version : c.control_version;
  if (cuerpo.control_version !== vigente) return responderHttp(res, 409, { error: 'stale_version' }), true;
  if (c.status === 'answered' || (!persona && !c.can_reply)) {
    return responderHttp(res, 409, { error: 'not_allowed' }), true;
  }
  if (s.pendiente) {
    // TikTok holds the reply: the cloud answers "pending" and lists it so until it decides.
    s.pendiente = false;
    c.reply = { status: 'pending', reply_id: null, updated_at: new Date().toISOString(), author: null };
    c.can_reply = false;
    return responderHttp(res, 200, {
      id: c.id, status: 'pending', reply_id: null, closed_reason: null, retry_allowed: false, author: null,
    }), true;
  }
  responder(c, persona ? 'human' : 'agent');
  return responderHttp(res, 200, {
    id: c.id, status: 'sent', reply_id: c.reply.reply_id, closed_reason: null, retry_allowed: false,
    author: c.reply.author,
  }), true;
}

function control(estado, metodo, ruta, d, res, responderHttp) {
  const s = almacen(estado);
  if (metodo === 'GET' && ruta === '/tiktok/comentarios') return responderHttp(res, 200, s.comentarios), true;
  if (metodo !== 'POST') return false;
  if (ruta === '/tiktok/comentarios') {
    const nuevos = (Array.isArray(d.comentarios) ? d.comentarios : []).map((x) => nuevo(s, x));
    s.comentarios.push(...nuevos);
    return responderHttp(res, 200, { comments: nuevos }), true;
  }
  if (ruta === '/tiktok/provision') {
    estado.provisiones = estado.provisiones || {};
    const p = { institution_id: crypto.randomUUID(), configuration_id: crypto.randomUUID(),
      snippet: '<script></script>' };
    estado.provisiones[d.sub] = p;
    return responderHttp(res, 200, p), true;
  }
  if (ruta === '/tiktok/en_app') {
    const c = s.comentarios.find((x) => x.id === d.id);
    if (!c) return responderHttp(res, 404, {}), true;
    responder(c, 'human');
    return responderHttp(res, 200, c), true;
  }
  if (ruta === '/tiktok/descartar') {
    const c = s.comentarios.find((x) => x.id === d.id);
    if (!c || !c.reply || c.reply.status !== 'pending') return responderHttp(res, 404, {}), true;
    c.reply = { status: null, reply_id: null, updated_at: null, author: null };
    c.can_reply = c.status === 'pending';
    return responderHttp(res, 200, c), true;
  }
  if (ruta === '/tiktok/fallos') {
    if (d.listado !== undefined) s.fallosListado = d.listado;
    if (d.respuesta !== undefined) s.falloRespuesta = d.respuesta;
    if (d.pendiente !== undefined) s.pendiente = d.pendiente === true;
    return responderHttp(res, 200, {}), true;
  }
  return false;
}

module.exports = { bandeja, control };
