// The cloud API's provision and widget routes, and the cloud inbox's public widget read. Required by servidor.js,
// which hands it the cloud API's requests after the session check and the inbox's requests as they come. The
// provision is one per signed-in user and stable: asking again returns the same identifiers.
//   POST  /dulvo/v1/provision          {institution_id, configuration_id, snippet}
//   PATCH /dulvo/v1/widget             {success, configuration_id, updated_fields: the wire names sent}
//   POST  /dulvo/v1/widget/icon        {success, kind, url}; /remove {success, kind, url: null}
//   POST  /widget/init (inbox, no session)  {greeting, agent_name, styles} of `configurationId`; 404 when unknown
// Error answers come from the server's per-route switches.
'use strict';

const CAMPOS = ['widget_styles', 'greeting', 'system_prompt', 'chat_name'];

function provisionDe(estado, sub) {
  estado.provisiones = estado.provisiones || {};
  if (!estado.provisiones[sub]) {
    const n = Object.keys(estado.provisiones).length + 1;
    estado.provisiones[sub] = { institution_id: `inst-${n}`, configuration_id: `cfg-${n}`, snippet: '<script></script>' };
  }
  return estado.provisiones[sub];
}

function api(estado, req, res, url, cuerpo, sub, responder) {
  const r = `${req.method} ${url.pathname}`;
  if (r === 'POST /dulvo/v1/provision') return responder(res, 200, provisionDe(estado, sub)), true;
  if (r === 'PATCH /dulvo/v1/widget') {
    const dados = CAMPOS.filter((c) => cuerpo && cuerpo[c] !== undefined);
    return responder(res, 200, { success: true, configuration_id: provisionDe(estado, sub).configuration_id,
      updated_fields: dados }), true;
  }
  if (r === 'POST /dulvo/v1/widget/icon') {
    const kind = cuerpo && cuerpo.kind;
    return responder(res, 200, { success: true, kind, url: `https://cdn.example/${kind}.png` }), true;
  }
  if (r === 'POST /dulvo/v1/widget/icon/remove') {
    return responder(res, 200, { success: true, kind: cuerpo && cuerpo.kind, url: null }), true;
  }
  return false;
}

function bandeja(estado, req, res, url, cuerpo, responder) {
  if (req.method !== 'POST' || url.pathname !== '/widget/init') return false;
  const id = cuerpo && cuerpo.configurationId;
  const conocida = Object.values(estado.provisiones || {}).some((p) => p.configuration_id === id);
  if (!conocida) return responder(res, 404, { detail: 'configuración desconocida' }), true;
  return responder(res, 200, { greeting: 'Hola', agent_name: 'Tirsa', styles: { color: '#123456' } }), true;
}

module.exports = { api, bandeja };
