// The cloud API's Meta page routes. Required by servidor.js, which hands it the cloud API's requests after the
// session check (with the cloud inbox's origin, where the authorisation addresses point) and the control port's
// requests. Attempts, pages and losses live in the server's state and are forgotten with it.
//   POST /dulvo/v1/meta/oauth/start {platform}   {authorization_url: <inbox>/dulvo/meta/oauth/begin/?ticket=,
//        platform, attempt_id (64 hex)}; 400 for another platform
//   GET  /dulvo/v1/meta/oauth/status?attempt_id=   {status, error_code?}; 404 for an unknown attempt
//   GET  /dulvo/v1/meta/pages                      {pages, losses}
//   PUT  /dulvo/v1/meta/selection {platform, page_id, inbox_enabled, comments_enabled, only_this?}  marks the page
//        chosen (with only_this, the other pages of its platform not), answers {pages, losses}; 404 unknown page
//   POST /dulvo/v1/meta/page-losses/<id>/dismiss    204; 404 for an unknown loss
// Control port:
//   POST /meta/completar {attempt_id?, status?, error_code?, pagina?: {page_id, page_name?, platform?}}  the outcome
//        of an attempt (default the newest; status default "connected"); a page joins the list when given
//   POST /meta/perdida {page_id, page_name?, platform, reason?}  a page lost to another account: {id}
'use strict';

const crypto = require('crypto');

function meta(estado) {
  estado.meta = estado.meta || { intentos: [], paginas: [], perdidas: [] };
  return estado.meta;
}

const listado = (m) => ({
  pages: m.paginas,
  losses: m.perdidas.map(({ id, page_id, page_name, platform, lost_at, reason }) =>
    ({ id, page_id, page_name, platform, lost_at, reason })),
});

function api(estado, req, res, url, cuerpo, responder, origenes) {
  const m = meta(estado);
  const r = `${req.method} ${url.pathname}`;
  if (r === 'POST /dulvo/v1/meta/oauth/start') {
    const platform = cuerpo && cuerpo.platform;
    if (platform !== 'facebook' && platform !== 'instagram') return responder(res, 400, { detail: 'platform' }), true;
    const intento = { id: crypto.randomBytes(32).toString('hex'), ticket: crypto.randomBytes(12).toString('base64url'),
      platform, status: 'pending', error_code: null };
    m.intentos.push(intento);
    return responder(res, 200, {
      authorization_url: `${origenes.bandeja}/dulvo/meta/oauth/begin/?ticket=${intento.ticket}`,
      platform, attempt_id: intento.id,
    }), true;
  }
  if (r === 'GET /dulvo/v1/meta/oauth/status') {
    const i = m.intentos.find((x) => x.id === url.searchParams.get('attempt_id'));
    if (!i) return responder(res, 404, { detail: 'intento desconocido' }), true;
    return responder(res, 200, { status: i.status, ...(i.error_code ? { error_code: i.error_code } : {}) }), true;
  }
  if (r === 'GET /dulvo/v1/meta/pages') return responder(res, 200, listado(m)), true;
  if (r === 'PUT /dulvo/v1/meta/selection') {
    const p = m.paginas.find((x) => x.page_id === cuerpo?.page_id && x.platform === cuerpo?.platform);
    if (!p) return responder(res, 404, { detail: 'página desconocida' }), true;
    if (cuerpo.only_this === true) {
      for (const x of m.paginas) if (x.platform === p.platform) x.selected = false;
    }
    Object.assign(p, { selected: true, inbox_enabled: cuerpo.inbox_enabled === true,
      comments_enabled: cuerpo.comments_enabled === true });
    return responder(res, 200, listado(m)), true;
  }
  const descarte = /^\/dulvo\/v1\/meta\/page-losses\/([^/]+)\/dismiss$/.exec(url.pathname);
  if (req.method === 'POST' && descarte) {
    const antes = m.perdidas.length;
    m.perdidas = m.perdidas.filter((x) => x.id !== descarte[1]);
    if (m.perdidas.length === antes) return responder(res, 404, { detail: 'pérdida desconocida' }), true;
    res.writeHead(204);
    return res.end(), true;
  }
  return false;
}

function control(estado, metodo, ruta, d, res, responder) {
  const m = meta(estado);
  if (metodo === 'POST' && ruta === '/meta/completar') {
    const i = d.attempt_id ? m.intentos.find((x) => x.id === d.attempt_id) : m.intentos[m.intentos.length - 1];
    if (!i) return responder(res, 404, { error: 'sin intento' }), true;
    i.status = d.status || 'connected';
    i.error_code = d.error_code || null;
    if (d.pagina) {
      m.paginas.push({ platform: i.platform, page_name: '', is_active: true, health_status: 'healthy',
        needs_reconnect: false, selected: false, ...d.pagina });
    }
    return responder(res, 200, { attempt_id: i.id }), true;
  }
  if (metodo === 'POST' && ruta === '/meta/perdida') {
    const id = crypto.randomUUID();
    m.perdidas.push({ id, page_name: '', reason: 'taken', lost_at: new Date().toISOString(), ...d });
    return responder(res, 200, { id }), true;
  }
  return false;
}

module.exports = { api, control };
