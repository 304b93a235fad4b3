// The cloud API's provision and widget routes, and the cloud inbox's public widget read. Required by servidor.js,
// which hands it the cloud API's requests after the session check and the inbox's requests as they come. The
// provision is one per signed-in user and stable: asking again returns the same identifiers.
//   POST  /dulvo/v1/provision          {institution_id, configuration_id, snippet}
//   GET   /dulvo/v1/widget             {configuration_id of the inbox's state, greeting, agent_name, styles}: the
//                                      look the saves below left
//   PATCH /dulvo/v1/widget             {success, configuration_id, updated_fields: the wire names sent}; merges
//                                      widget_styles into the styles, chat_name into styles.chat_name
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

function widgetDe(estado, sub) {
  estado.widgets = estado.widgets || {};
  if (!estado.widgets[sub]) {
    estado.widgets[sub] = { greeting: 'Hola', agent_name: 'Tirsa', styles: { color: '#123456' } };
  }
  return estado.widgets[sub];
}

const CLAVE_ICONO = { icon: 'icon_url', tooltip: 'tooltip_icon_url' };

function api(estado, req, res, url, cuerpo, sub, responder) {
  const r = `${req.method} ${url.pathname}`;
  if (r === 'POST /dulvo/v1/provision') return responder(res, 200, provisionDe(estado, sub)), true;
  if (r === 'GET /dulvo/v1/widget') {
    // The configuration id the inbox's reads use (bandeja.js's state), with the look the saves left.
    const configuracion = estado.bandeja ? estado.bandeja.configuracion : 'cfg-1';
    return responder(res, 200, { configuration_id: configuracion, ...widgetDe(estado, sub) }), true;
  }
  if (r === 'PATCH /dulvo/v1/widget') {
    const dados = CAMPOS.filter((c) => cuerpo && cuerpo[c] !== undefined);
    const w = widgetDe(estado, sub);
    if (cuerpo && cuerpo.widget_styles && typeof cuerpo.widget_styles === 'object') {
      Object.assign(w.styles, cuerpo.widget_styles);
    }
    if (cuerpo && typeof cuerpo.greeting === 'string') w.greeting = cuerpo.greeting;
    if (cuerpo && typeof cuerpo.chat_name === 'string') w.styles.chat_name = cuerpo.chat_name;
    return responder(res, 200, { success: true, configuration_id: provisionDe(estado, sub).configuration_id,
      updated_fields: dados }), true;
  }
  if (r === 'POST /dulvo/v1/widget/icon') {
    const kind = cuerpo && cuerpo.kind;
    const url = `https://cdn.example/${kind}.png`;
    if (CLAVE_ICONO[kind]) widgetDe(estado, sub).styles[CLAVE_ICONO[kind]] = url;
    return responder(res, 200, { success: true, kind, url }), true;
  }
  if (r === 'POST /dulvo/v1/widget/icon/remove') {
    if (cuerpo && CLAVE_ICONO[cuerpo.kind]) delete widgetDe(estado, sub).styles[CLAVE_ICONO[cuerpo.kind]];
    return responder(res, 200, { success: true, kind: cuerpo && cuerpo.kind, url: null }), true;
  }
  return false;
}

function bandeja(estado, req, res, url, cuerpo, responder) {
  if (req.method !== 'POST' || url.pathname !== '/widget/init') return false;
  const id = cuerpo && cuerpo.configurationId;
  const duena = Object.entries(estado.provisiones || {}).find(([, p]) => p.configuration_id === id);
  if (!duena) return responder(res, 404, { detail: 'configuración desconocida' }), true;
  return responder(res, 200, widgetDe(estado, duena[0])), true;
}

module.exports = { api, bandeja };
