#!/usr/bin/env node
// The maker's cloud on 127.0.0.1: one process, three HTTPS listeners (the hosted back end, the cloud API and the
// cloud inbox) behind a certificate signed by a CA made here with openssl, and a plain-HTTP control port for tests.
//
// Usage: servidor.js <folder> [<ui sign-in module>]
// Writes into <folder>: ca.pem (the CA to trust), ajena.pem (another CA that signed nothing here), the server's key
// and certificate. The publishable key that `apikey` must carry is read from the interface's sign-in module, the
// same line the program reads. Prints one JSON line {hospedado, api, bandeja, teselas, control, ca, ajena, spki} (ports,
// paths, and the base64 SHA-256 of the certificate's public key) and serves until its standard input ends, which is
// when its parent goes away. Browsers' preflight requests are answered (and not logged); every answer allows any
// origin.
//
// State lives in memory: users by e-mail, codes in a mailbox, JWT-shaped access tokens whose `sub` is the user id,
// rotating refresh tokens (a reused one is refused), profile rows, the store status. The cloud API also takes the
// owner's feedback (POST /personal/feedback, no session needed) and answers each with a new `feedback_id`. The cloud
// inbox answers the place search and reverse lookup, and a fourth listener is the map tile service (lugares.js). Every request is logged with its
// headers and body. The control port (JSON in and out):
//   GET  /registro               the request log [{servidor, metodo, ruta, cabeceras, cuerpo}]
//   POST /reiniciar              forgets everything but the key
//   GET  /buzon?email=           the codes sent to that address, oldest first
//   POST /sesion {sub, expira_en_s?}       mints a session for that user: {access_token, refresh_token, expires_at}
//   POST /vencer {access_token}  the token is answered 401 from now on
//   POST /estado {tienda?, expira_en_s?}  the store status; the lifetime of new access tokens
//   POST /ruta {servidor, metodo, ruta, ...switch}  a switch for one route (path without query), replacing any
//        earlier one: estado (status), cuerpo (JSON body), crudo ("json_malo" | "html502" | "no_utf8" | "vacio"),
//        demora_ms (wait before answering), colgar (never answer), cortar (close the connection mid-body), lento
//        (a chunked body a few bytes at a time), retener (hold the request until POST /soltar names the route),
//        veces (how many requests it applies to; default all), archivo {tipo, base64} (a file served with that
//        content type, e.g. an image the inbox's messages point at)
//   POST /bandeja, /bandeja/mensaje, /sse/...  the inbox's conversations, messages and live stream (bandeja.js)
//   POST /origen-bandeja {origen}  the inbox origin the authorisation addresses name (a browser test gives the
//        production name its resolver maps here); forgotten on /reiniciar
//   POST /soltar {servidor, metodo, ruta, una?}  lets the held requests of that route go on, in order (with una,
//        only the oldest)
// The calendar's routes and their controls are agenda.js's; the provision and widget routes are provision.js's; the
// Meta page routes are meta.js's; the social connections and the TikTok channel are redes.js's; the TikTok
// comment store and the UUID provision are tiktok.js's; the LinkedIn social API and its controls are linkedin.js's;
// TikTok post drafts, uploads, signing and publication are tiktokPublicaciones.js's.
'use strict';

const crypto = require('crypto');
const cp = require('child_process');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const tienda = require('./tienda');
const agenda = require('./agenda.js');
const inbox = require('./bandeja.js');
const provision = require('./provision.js');
const meta = require('./meta.js');
const redes = require('./redes.js');
const tiktok = require('./tiktok.js');
const linkedin = require('./linkedin.js');
const tiktokPublicaciones = require('./tiktokPublicaciones.js');

const { lugares, teselas } = require('./lugares');

const [carpeta, moduloUi = path.join(__dirname, '../../../ui/src/nube/cuenta.ts')] = process.argv.slice(2);
const AGUJA = "export const SUPABASE_PUBLICABLE = '";

function clavePublicable() {
  const texto = fs.readFileSync(moduloUi, 'utf8');
  const i = texto.indexOf(AGUJA);
  if (i < 0) throw new Error('el módulo de la interfaz no define la clave publicable');
  const desde = i + AGUJA.length;
  return texto.slice(desde, texto.indexOf("'", desde));
}

function openssl(...args) {
  cp.execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A CA, a second CA that signs nothing, and the server's certificate for 127.0.0.1 and localhost signed by the first.
function certificados() {
  const a = (n) => path.join(carpeta, n);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const ca = ['-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign'];
  openssl('req', '-x509', ...ec, '-keyout', a('ca-clave.pem'), '-out', a('ca.pem'), '-days', '2',
    '-subj', '/CN=Nube falsa CA', ...ca);
  openssl('req', '-x509', ...ec, '-keyout', a('ajena-clave.pem'), '-out', a('ajena.pem'), '-days', '2',
    '-subj', '/CN=Nube falsa CA', ...ca);
  openssl('req', ...ec, '-keyout', a('clave.pem'), '-out', a('pedido.csr'), '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(a('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  openssl('x509', '-req', '-in', a('pedido.csr'), '-CA', a('ca.pem'), '-CAkey', a('ca-clave.pem'),
    '-CAcreateserial', '-out', a('cert.pem'), '-days', '2', '-extfile', a('ext.cnf'));
  const cert = fs.readFileSync(a('cert.pem'));
  // What a browser is told to accept for this certificate alone, whatever name it is reached under.
  const spki = crypto.createHash('sha256')
    .update(new crypto.X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
  return { cert, key: fs.readFileSync(a('clave.pem')), ca: a('ca.pem'), ajena: a('ajena.pem'), spki };
}

const CLAVE = clavePublicable();
// Where the listeners are, once they listen: the authorisation addresses point at the inbox.
const origenes = {};
let bandejaPropia;
let estado;
function reiniciar() {
  if (bandejaPropia) origenes.bandeja = bandejaPropia;
  estado = {
    registro: [],
    usuarios: new Map(), // email -> id
    buzon: new Map(), // email -> [codes]
    accesos: new Map(), // access token -> {sub, exp, vencido}
    refrescos: new Map(), // refresh token -> {sub, usado}
    perfiles: new Map(), // id -> row
    rutas: new Map(), // "servidor METODO /ruta" -> switch
    retenidos: new Map(), // "servidor METODO /ruta" -> [continuations]
    expiraEnS: 3600,
    tienda: { connected: true, provider: 'local', currency: 'USD', reason: null },
  };
}
reiniciar();

const b64url = (b) => Buffer.from(b).toString('base64url');
function nuevaSesion(sub) {
  const ahora = Math.floor(Date.now() / 1000);
  const exp = ahora + estado.expiraEnS;
  const cabecera = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const carga = b64url(JSON.stringify({ sub, exp, iat: ahora, jti: crypto.randomUUID() }));
  const access = `${cabecera}.${carga}.${b64url(crypto.randomBytes(32))}`;
  const refresh = b64url(crypto.randomBytes(18));
  estado.accesos.set(access, { sub, exp, vencido: false });
  estado.refrescos.set(refresh, { sub, usado: false });
  return { access_token: access, token_type: 'bearer', expires_in: estado.expiraEnS, expires_at: exp,
    refresh_token: refresh };
}

// The signed-in user of a request, or null when the bearer is missing, unknown, stale or expired.
function portador(req) {
  const m = /^Bearer (.+)$/.exec(req.headers.authorization || '');
  const a = m && estado.accesos.get(m[1]);
  if (!a || a.vencido || a.exp <= Date.now() / 1000) return null;
  return a.sub;
}

function responder(res, status, cuerpo) {
  const texto = cuerpo === undefined ? '' : JSON.stringify(cuerpo);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(texto) });
  res.end(texto);
}

function hospedado(req, res, url, cuerpo) {
  // A signed address is read as it is, without the key, as a browser's video element does.
  if (tiktokPublicaciones.lecturaFirmada(estado, req, res, url, responder)) return undefined;
  if (req.headers.apikey !== CLAVE) return responder(res, 401, { message: 'Invalid API key' });
  const ruta = url.pathname;
  if (req.method === 'POST' && ruta === '/auth/v1/otp') {
    const email = String(cuerpo?.email || '');
    if (!/^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(email)) return responder(res, 400, { msg: 'Invalid email' });
    if (!estado.usuarios.has(email)) estado.usuarios.set(email, crypto.randomUUID());
    const codigo = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    estado.buzon.set(email, [...(estado.buzon.get(email) || []), codigo]);
    return responder(res, 200, {});
  }
  if (req.method === 'POST' && ruta === '/auth/v1/verify') {
    const email = String(cuerpo?.email || '');
    const codigos = estado.buzon.get(email) || [];
    if (cuerpo?.type !== 'email' || codigos.length === 0 || codigos[codigos.length - 1] !== cuerpo?.token) {
      return responder(res, 403, { code: 403, error_code: 'otp_expired', msg: 'Token has expired or is invalid' });
    }
    estado.buzon.set(email, []);
    const id = estado.usuarios.get(email);
    return responder(res, 200, { ...nuevaSesion(id), user: { id, email } });
  }
  if (req.method === 'POST' && ruta === '/auth/v1/token' && url.search === '?grant_type=refresh_token') {
    const r = estado.refrescos.get(String(cuerpo?.refresh_token || ''));
    if (!r || r.usado) {
      return responder(res, 400, { error: 'invalid_grant', error_description: 'Invalid Refresh Token: Already Used' });
    }
    r.usado = true;
    return responder(res, 200, nuevaSesion(r.sub));
  }
  if (req.method === 'POST' && ruta === '/auth/v1/logout' && url.search === '?scope=local') {
    const m = /^Bearer (.+)$/.exec(req.headers.authorization || '');
    if (!portador(req)) return responder(res, 401, { msg: 'invalid JWT' });
    estado.accesos.get(m[1]).vencido = true;
    res.writeHead(204);
    return res.end();
  }
  if (req.method === 'POST' && ruta === '/rest/v1/tirsa_dulvo_cuentas') {
    const sub = portador(req);
    if (!sub) return responder(res, 401, { message: 'JWT expired' });
    // The row policy: a user writes only the row whose id is its own.
    if (cuerpo?.id !== sub) return responder(res, 403, { message: 'new row violates row-level security policy' });
    const fila = { ...(estado.perfiles.get(sub) || {}), ...cuerpo };
    estado.perfiles.set(sub, fila);
    return responder(res, 201, [fila]);
  }
  if (tiktokPublicaciones.hospedado(estado, req, res, url, cuerpo, portador(req), responder)) return undefined;
  return responder(res, 404, { message: 'no existe' });
}

function api(req, res, url, cuerpo) {
  // The owner's feedback needs no session: it is accepted from anyone, and every one gets its own id.
  if (req.method === 'POST' && url.pathname === '/personal/feedback') {
    estado.feedback = (estado.feedback || 0) + 1;
    return responder(res, 201, { feedback_id: `fb-${estado.feedback}` });
  }
  const sub = portador(req);
  if (!sub) return responder(res, 401, { detail: 'Sesión no válida' });
  const ruta = url.pathname;
  if (tienda.api(req, res, url, cuerpo, estado, responder)) return;
  if (provision.api(estado, req, res, url, cuerpo, sub, responder)) return;
  if (meta.api(estado, req, res, url, cuerpo, responder, origenes)) return;
  if (redes.api(estado, req, res, url, cuerpo, responder, origenes)) return;
  if (tiktokPublicaciones.api(estado, req, res, url, sub, responder)) return;
  if (req.method === 'GET' && ruta === '/dulvo/v1/store') return responder(res, 200, estado.tienda);
  if (req.method === 'GET' && ruta === '/dulvo/v1/store/products') {
    return responder(res, 200, { items: [], page: Number(url.searchParams.get('page') || 1) });
  }
  const checkout = /^\/dulvo\/v1\/store\/checkout\/([a-z-]+)$/.exec(ruta);
  if (req.method === 'POST' && checkout) return responder(res, 200, { ok: true, operacion: checkout[1], datos: cuerpo });
  if (agenda.api(estado, req, res, url, cuerpo, responder)) return undefined;
  if (inbox.api(estado, req, res, url, responder)) return undefined;
  return responder(res, 404, { detail: 'no existe' });
}

function bandeja(req, res, url, cuerpo) {
  if (lugares(req, res, url, portador(req), responder)) return;
  if (provision.bandeja(estado, req, res, url, cuerpo, responder)) return;
  if (redes.bandeja(estado, req, res, url, cuerpo, portador(req), responder)) return;
  const negadoTikTok = (u) => redes.institucionDe(estado, req, u, portador(req));
  if (tiktok.bandeja(estado, req, res, url, cuerpo, negadoTikTok, responder)) return;
  if (tiktokPublicaciones.bandeja(estado, req, res, url, cuerpo, portador(req), responder)) return;
  if (url.pathname.startsWith('/social/linkedin/')) {
    if (!portador(req)) return responder(res, 401, { detail: 'Sesión no válida' });
    const li = linkedin.bandeja(estado, req.method, url, cuerpo);
    if (li && li.perder) return res.socket.destroy();
    if (li) return responder(res, li.estado, li.cuerpo);
  }
  if (inbox.bandeja(estado, req, res, url, portador(req), responder, cuerpo)) return;
  return responder(res, 404, { detail: 'no existe' });
}

// The raw bodies a switch can put in place of an answer.
const CRUDOS = {
  json_malo: Buffer.from('{"access_token": "a'),
  html502: Buffer.from('<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>'),
  no_utf8: Buffer.from([0x7b, 0x22, 0x78, 0x22, 0x3a, 0x22, 0xff, 0xfe, 0x22, 0x7d]),
  vacio: Buffer.alloc(0),
};

function conmutado(sw, res) {
  const status = sw.estado ?? (sw.crudo === 'html502' ? 502 : 200);
  if (sw.archivo) {
    const bytes = Buffer.from(sw.archivo.base64, 'base64');
    res.writeHead(status, { 'Content-Type': sw.archivo.tipo, 'Content-Length': bytes.length });
    return res.end(bytes);
  }
  const datos = sw.crudo ? CRUDOS[sw.crudo] : Buffer.from(sw.cuerpo === undefined ? '' : JSON.stringify(sw.cuerpo));
  if (sw.cortar) {
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': datos.length + 100 });
    res.write(datos.subarray(0, Math.floor(datos.length / 2)));
    return setImmediate(() => res.socket.destroy());
  }
  if (sw.lento) {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    let i = 0;
    const paso = () => {
      if (i >= datos.length) return res.end();
      res.write(datos.subarray(i, i + 4));
      i += 4;
      setTimeout(paso, 10);
    };
    return paso();
  }
  res.writeHead(status, { 'Content-Type': sw.crudo === 'html502' ? 'text/html' : 'application/json',
    'Content-Length': datos.length });
  res.end(datos);
}

function servidorDe(nombre, manejar, tls) {
  return https.createServer(tls, (req, res) => {
    // The interface calls from its own origin, as the real services allow.
    res.setHeader('Access-Control-Allow-Origin', '*');
    // Named back rather than "*", which would not cover Authorization.
    res.setHeader('Access-Control-Allow-Headers', req.headers['access-control-request-headers'] || '*');
    res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, PATCH, DELETE');
    const partes = [];
    req.on('data', (p) => partes.push(p));
    req.on('end', () => {
      req.bytes = Buffer.concat(partes);
      const texto = req.bytes.toString('utf8');
      let cuerpo = null;
      try {
        cuerpo = texto === '' ? null : JSON.parse(texto);
      } catch {
        cuerpo = null;
      }
      const url = new URL(req.url, 'https://127.0.0.1');
      if (req.method === 'OPTIONS') {
        res.writeHead(204);
        return res.end();
      }
      // An uploaded file is logged by its size alone: the log stays small and printable.
      const multipart = /^multipart\//.test(req.headers['content-type'] || '');
      estado.registro.push({ servidor: nombre, metodo: req.method, ruta: req.url, cabeceras: req.headers,
        cuerpo: multipart ? `[multipart ${req.bytes.length} bytes]` : texto });
      const clave = `${nombre} ${req.method} ${url.pathname}`;
      const activo = estado.rutas.get(clave) || null;
      if (activo && activo.veces !== undefined) {
        activo.veces -= 1;
        if (activo.veces <= 0) estado.rutas.delete(clave);
      }
      const seguir = () => {
        if (activo?.colgar) return; // never answered: the client's ceiling ends it
        if (activo && (activo.estado !== undefined || activo.cuerpo !== undefined || activo.crudo || activo.cortar ||
          activo.lento || activo.archivo)) return conmutado(activo, res);
        manejar(req, res, url, cuerpo);
      };
      if (activo?.retener) estado.retenidos.set(clave, [...(estado.retenidos.get(clave) || []), seguir]);
      else if (activo?.demora_ms) setTimeout(seguir, activo.demora_ms);
      else seguir();
    });
  });
}

function controlLinkedIn(d, req, url, res) {
  const cuerpo = linkedin.control(estado, req.method, url.pathname, d);
  return cuerpo !== null && (responder(res, 200, cuerpo), true);
}

function control(req, res) {
  const partes = [];
  req.on('data', (p) => partes.push(p));
  req.on('end', () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let d = {};
    try {
      d = partes.length ? JSON.parse(Buffer.concat(partes).toString('utf8')) : {};
    } catch {
      return responder(res, 400, { error: 'JSON' });
    }
    switch (`${req.method} ${url.pathname}`) {
      case 'GET /registro':
        return responder(res, 200, estado.registro);
      case 'POST /origen-bandeja':
        origenes.bandeja = typeof d.origen === 'string' ? d.origen : bandejaPropia;
        return responder(res, 200, { ok: true });
      case 'POST /reiniciar':
        inbox.cerrarFlujos(estado);
        reiniciar();
        return responder(res, 200, {});
      case 'GET /buzon':
        return responder(res, 200, estado.buzon.get(url.searchParams.get('email')) || []);
      case 'POST /sesion': {
        const s = nuevaSesion(String(d.sub));
        if (d.expira_en_s !== undefined) {
          s.expires_at = Math.floor(Date.now() / 1000) + d.expira_en_s;
          estado.accesos.get(s.access_token).exp = s.expires_at;
        }
        return responder(res, 200, s);
      }
      case 'POST /vencer': {
        const a = estado.accesos.get(String(d.access_token));
        if (a) a.vencido = true;
        return responder(res, a ? 200 : 404, {});
      }
      case 'POST /estado':
        if (d.tienda !== undefined) estado.tienda = d.tienda;
        if (d.expira_en_s !== undefined) estado.expiraEnS = d.expira_en_s;
        return responder(res, 200, {});
      case 'POST /ruta': {
        const { servidor, metodo, ruta, ...sw } = d;
        estado.rutas.set(`${servidor} ${metodo} ${ruta}`, sw);
        return responder(res, 200, {});
      }
      case 'POST /soltar': {
        const clave = `${d.servidor} ${d.metodo} ${d.ruta}`;
        const todos = estado.retenidos.get(clave) || [];
        const pendientes = d.una ? todos.slice(0, 1) : todos;
        estado.retenidos.set(clave, todos.slice(pendientes.length));
        pendientes.forEach((seguir) => seguir());
        return responder(res, 200, { soltados: pendientes.length });
      }
      default:
        return (
          tienda.control(req.method, url.pathname, d, res, estado, responder) ||
          agenda.control(estado, req, url, d, res, responder) ||
          inbox.control(estado, req.method, url.pathname, d, res, responder) ||
          meta.control(estado, req.method, url.pathname, d, res, responder) ||
          redes.control(estado, req.method, url.pathname, d, res, responder) ||
          tiktok.control(estado, req.method, url.pathname, d, res, responder) ||
          controlLinkedIn(d, req, url, res) ||
          tiktokPublicaciones.control(estado, req.method, url.pathname, d, res, responder) ||
          responder(res, 404, {})
        );
    }
  });
}

const tls = certificados();
const servidores = {
  hospedado: servidorDe('hospedado', hospedado, tls),
  api: servidorDe('api', api, tls),
  bandeja: servidorDe('bandeja', bandeja, tls),
  teselas: servidorDe('teselas', teselas, tls),
  control: http.createServer(control),
};
Promise.all(
  Object.values(servidores).map((s) => new Promise((listo) => s.listen(0, '127.0.0.1', listo))),
).then(() => {
  const puertos = Object.fromEntries(Object.entries(servidores).map(([n, s]) => [n, s.address().port]));
  bandejaPropia = `https://127.0.0.1:${puertos.bandeja}`;
  origenes.bandeja = bandejaPropia;
  process.stdout.write(`${JSON.stringify({ ...puertos, ca: tls.ca, ajena: tls.ajena, spki: tls.spki })}\n`);
});
// The parent holds our standard input; when it goes, so do we.
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
