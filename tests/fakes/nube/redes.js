// The social-connection routes of the cloud API and the cloud inbox's read-only social listing and TikTok channel.
// Required by servidor.js, which hands it the cloud API's requests after the session check, the inbox's requests
// with the bearer's user (or null), and the control port's requests. State lives in the server's state.
// Cloud API:
//   GET    /dulvo/v1/social/connections   {networks, accounts, choices}; 404 while the offer is off
//   POST   /dulvo/v1/social/oauth/start {network, lang, theme}   {authorization_url:
//          <inbox>/dulvo/<network>/oauth/begin/?ticket=, network, attempt_id}
//   GET    /dulvo/v1/social/oauth/status?attempt_id=   {status, reason?}; 404 for an unknown attempt
//   POST   /dulvo/v1/social/connections/choices/<id> {external_ids}   {connected, taken, failed}; 410 once the
//          choice expired or was used, 404 when unknown; every chosen option not taken becomes an account
//   DELETE /dulvo/v1/social/connections/<id>   204; 404 when unknown
// Cloud inbox (bearer and `x-tirsa-institution-id` naming the user's provisioned institution, the same as the
// query's `institution_id`; else 401/403):
//   GET /social/connections/?institution_id=      the same listing in its strict form
//   GET|PUT /agents/<configuration>/tiktok-channel/?institution_id=   {config, accounts}; a PUT keeps the
//          configuration (422 for an account id that is not one of the TikTok accounts)
// Control port:
//   POST /social/oferta {networks | null}   the offer per network; null makes the listing answer 404
//   POST /social/completar {attempt_id?, status?, reason?, cuenta?, eleccion?: {accounts: [{external_id,
//        display_name?}]}}   the outcome of an attempt (default the newest): an account joins the list, or a
//        pending choice is made and the status is "choose"; answers {choice_id?}
//   POST /social/vencer {choice_id}   the choice expires
//   POST /social/tiktok {accounts}   the TikTok accounts (channel model) the inbox reports
'use strict';

const crypto = require('crypto');

const OFERTA = {
  linkedin: { availability: 'approved', can_connect: true, test_mode: false },
  tiktok: { availability: 'approved', can_connect: true, test_mode: false },
};

function social(estado) {
  estado.social = estado.social ||
    { oferta: OFERTA, intentos: [], cuentas: [], elecciones: [], tiktok: [], canales: new Map() };
  return estado.social;
}

const listado = (s) => ({
  networks: s.oferta,
  accounts: s.cuentas,
  choices: s.elecciones.filter((e) => !e.vencida).map(({ id, platform, expires_at, accounts }) =>
    ({ id, platform, expires_at, accounts })),
});

function api(estado, req, res, url, cuerpo, responder, origenes) {
  const s = social(estado);
  const ruta = url.pathname;
  if (req.method === 'GET' && ruta === '/dulvo/v1/social/connections') {
    if (!s.oferta) return responder(res, 404, { detail: 'sin conexiones sociales' }), true;
    return responder(res, 200, listado(s)), true;
  }
  if (req.method === 'POST' && ruta === '/dulvo/v1/social/oauth/start') {
    const network = cuerpo && cuerpo.network;
    if (network !== 'linkedin' && network !== 'tiktok') return responder(res, 400, { detail: 'network' }), true;
    const i = { id: crypto.randomBytes(32).toString('hex'), ticket: crypto.randomBytes(12).toString('base64url'),
      network, status: 'pending', reason: null };
    s.intentos.push(i);
    return responder(res, 200, {
      authorization_url: `${origenes.bandeja}/dulvo/${network}/oauth/begin/?ticket=${i.ticket}`,
      network, attempt_id: i.id,
    }), true;
  }
  if (req.method === 'GET' && ruta === '/dulvo/v1/social/oauth/status') {
    const i = s.intentos.find((x) => x.id === url.searchParams.get('attempt_id'));
    if (!i) return responder(res, 404, { detail: 'intento desconocido' }), true;
    return responder(res, 200, { status: i.status, ...(i.reason ? { reason: i.reason } : {}) }), true;
  }
  const eleccion = /^\/dulvo\/v1\/social\/connections\/choices\/([^/]+)$/.exec(ruta);
  if (req.method === 'POST' && eleccion) {
    const e = s.elecciones.find((x) => x.id === decodeURIComponent(eleccion[1]));
    if (!e) return responder(res, 404, { detail: 'elección desconocida' }), true;
    if (e.vencida) return responder(res, 410, { detail: 'elección vencida' }), true;
    const pedidas = Array.isArray(cuerpo?.external_ids) ? cuerpo.external_ids : [];
    const r = { connected: [], taken: [], failed: [] };
    for (const id of pedidas) {
      const opcion = e.accounts.find((a) => a.external_id === id);
      if (!opcion) r.failed.push(id);
      else if (s.cuentas.some((c) => c.external_id === id)) r.taken.push(id);
      else {
        s.cuentas.push({ id: crypto.randomUUID(), platform: e.platform, external_id: id,
          display_name: opcion.display_name || id, state: 'connected', renews: true });
        r.connected.push(id);
      }
    }
    e.vencida = true;
    return responder(res, 200, r), true;
  }
  const cuenta = /^\/dulvo\/v1\/social\/connections\/([^/]+)$/.exec(ruta);
  if (req.method === 'DELETE' && cuenta) {
    const antes = s.cuentas.length;
    s.cuentas = s.cuentas.filter((c) => c.id !== decodeURIComponent(cuenta[1]));
    if (s.cuentas.length === antes) return responder(res, 404, { detail: 'cuenta desconocida' }), true;
    res.writeHead(204);
    return res.end(), true;
  }
  return false;
}

// The inbox's social routes answer only for the institution provisioned to the bearer's user.
function institucionDe(estado, req, url, sub) {
  if (!sub) return { estado: 401, detail: 'Sesión no válida' };
  const propia = estado.provisiones && estado.provisiones[sub] && estado.provisiones[sub].institution_id;
  const cabecera = req.headers['x-tirsa-institution-id'];
  if (!propia || cabecera !== propia || url.searchParams.get('institution_id') !== propia) {
    return { estado: 403, detail: { reason: 'account_not_configured' } };
  }
  return null;
}

const CONFIG_INICIAL = { enabled: false, account_ids: [], mode: 'comments', require_approval: true };

function bandeja(estado, req, res, url, cuerpo, sub, responder) {
  const s = social(estado);
  const canal = /^\/agents\/([^/]+)\/tiktok-channel\/$/.exec(url.pathname);
  const listando = req.method === 'GET' && url.pathname === '/social/connections/';
  if (!listando && !canal) return false;
  const negado = institucionDe(estado, req, url, sub);
  if (negado) return responder(res, negado.estado, { detail: negado.detail }), true;
  if (listando) {
    if (!s.oferta) return responder(res, 404, { detail: 'sin conexiones sociales' }), true;
    return responder(res, 200, listado(s)), true;
  }
  const clave = decodeURIComponent(canal[1]);
  if (req.method === 'PUT') {
    const ids = Array.isArray(cuerpo?.account_ids) ? cuerpo.account_ids : [];
    if (ids.some((id) => !s.tiktok.some((a) => a.id === id))) {
      return responder(res, 422, { detail: { code: 'account_not_configured' } }), true;
    }
    const { enabled, account_ids, mode, require_approval } = cuerpo;
    s.canales.set(clave, { enabled, account_ids, mode, require_approval });
  } else if (req.method !== 'GET') {
    return false;
  }
  return responder(res, 200, { config: s.canales.get(clave) || CONFIG_INICIAL, accounts: s.tiktok }), true;
}

function control(estado, metodo, ruta, d, res, responder) {
  const s = social(estado);
  if (metodo !== 'POST') return false;
  if (ruta === '/social/oferta') {
    s.oferta = d.networks === undefined ? OFERTA : d.networks;
    return responder(res, 200, {}), true;
  }
  if (ruta === '/social/completar') {
    const i = d.attempt_id ? s.intentos.find((x) => x.id === d.attempt_id) : s.intentos[s.intentos.length - 1];
    if (!i) return responder(res, 404, { error: 'sin intento' }), true;
    i.status = d.status || (d.eleccion ? 'choose' : 'connected');
    i.reason = d.reason || null;
    if (d.cuenta) {
      s.cuentas.push({ id: crypto.randomUUID(), platform: i.network, state: 'connected', renews: true, ...d.cuenta });
    }
    let choice_id;
    if (d.eleccion) {
      choice_id = crypto.randomUUID();
      s.elecciones.push({ id: choice_id, platform: i.network, vencida: false,
        expires_at: new Date(Date.now() + 3_600_000).toISOString(), accounts: d.eleccion.accounts || [] });
    }
    return responder(res, 200, { choice_id }), true;
  }
  if (ruta === '/social/vencer') {
    const e = s.elecciones.find((x) => x.id === d.choice_id);
    if (e) e.vencida = true;
    return responder(res, e ? 200 : 404, {}), true;
  }
  if (ruta === '/social/tiktok') {
    s.tiktok = Array.isArray(d.accounts) ? d.accounts : [];
    return responder(res, 200, {}), true;
  }
  return false;
}

module.exports = { api, bandeja, control, institucionDe };
