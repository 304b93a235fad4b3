// TikTok post drafts and their publication, stateful, across the three services: the hosted back end keeps the
// `sm_posts` rows (read as the row policy allows: only the bearer's own rows), signs storage addresses and serves
// the signed read; the cloud API takes the multipart video upload; the cloud inbox creates drafts (idempotent per
// `client_post_id`), answers the post preview, takes the consent (once; a second one is "already_queued"), the
// publication status, and the editorial approval review and decision. servidor.js hands it each service's requests
// with the bearer's user (or null) and the raw request bytes in `req.bytes`.
// Hosted back end (apikey checked by the caller):
//   GET  /auth/v1/user                                  {id, email}; 401 without a valid bearer
//   GET  /rest/v1/sm_posts?select=*&institution_id=eq.&user_id=eq.&status=eq.&deleted_at=is.null&networks=cs.&
//        order=created_at.desc&limit=&id=eq.            the rows matching every filter given
//   POST /storage/v1/object/sign/<bucket>/<path> {expiresIn}   {signedURL: "/object/sign/<bucket>/<path>?token="}
//   GET  /storage/v1/object/sign/<bucket>/<path>?token= the uploaded bytes, no key needed (404 unknown, 400 bad
//        token)
// Cloud API (bearer checked by the caller; `x-tirsa-institution-id` must name the user's institution):
//   POST /storage/social-media/upload  multipart file, post_id, upload_id
//        {bucket, storage_path "<institution>/<post_id>/<file name>", mime_type, size}
// Cloud inbox (bearer and `x-tirsa-institution-id` naming the user's provisioned institution; else 401/403):
//   POST /social/tiktok/agents/<cfg>/accounts/<account>/posts {institution_id, caption, title, media, approve,
//        client_post_id}   {post_id, account_id, state "draft", approval_status, next}
//   GET  /social/tiktok/posts/<id>/preview?institution_id=&account_id=   the preview of the draft
//   POST /social/tiktok/posts/<id>/consent {account_id, revision, privacy_level, accepted, ...}
//        {ok, state "queued" | "already_queued", message}; 409 {detail: {code}} for another revision or a privacy
//        level the creator does not offer
//   GET  /social/tiktok/posts/<id>/status?institution_id=&account_id=   {state, message}
//   GET  /social/approvals/review/<id>      the approval review of a pending draft
//   POST /social/approvals/decide {post_id, decision, revision, huella}   {ok, approval_status, snapshot_saved}
// Control port:
//   (a provision with UUID ids, which the drafts need, comes from tiktok.js's POST /tiktok/provision)
//   POST /tiktok/borrador {...row}  adds an `sm_posts` row as given (defaults fill a valid TikTok draft); with
//        `visible` true the row is listed whatever the filters and the user
//   POST /tiktok/creador {...}      the creator info of the previews (privacy_options, max_duration, *_disabled)
//   POST /tiktok/vista {post_id, ...fields}   fields that replace the preview's own for that post
//   POST /tiktok/estado {post_id, state, message?}   the publication status of that post
//   GET  /tiktok/publicaciones      {posts, subidas: [{storage_path, size}], consentimientos, decisiones}
'use strict';

const crypto = require('crypto');

const CUBO = 'social-media-uploads';
const CREADOR = {
  name: 'Tienda de prueba',
  privacy_options: ['PUBLIC_TO_EVERYONE', 'MUTUAL_FOLLOW_FRIENDS', 'SELF_ONLY'],
  max_duration: 600,
  comments_disabled: false,
  duet_disabled: false,
  stitch_disabled: true,
};

function tt(estado) {
  if (!estado.tiktokPub) {
    estado.tiktokPub = { posts: [], subidas: new Map(), firmas: new Map(), clientes: new Map(), vistas: new Map(),
      estados: new Map(), consentimientos: [], decisiones: [], creador: CREADOR };
  }
  return estado.tiktokPub;
}

const huella = (v) => crypto.createHash('sha256').update(JSON.stringify(v)).digest('hex');
const revisionDe = (p) => huella([p.caption, p.title, p.media]).slice(0, 16);
const provisionDe = (estado, sub) => (sub && estado.provisiones && estado.provisiones[sub]) || null;

function filaNueva(d) {
  const ahora = new Date().toISOString();
  return {
    id: crypto.randomUUID(), institution_id: null, user_id: null, status: 'draft', deleted_at: null,
    publish_now: false, scheduled_at: null, schema_version: 1, publish_path: null, networks: [], media: [],
    caption: '', title: null, approval_status: 'pending', created_at: ahora, updated_at: ahora, ...d,
  };
}

// PostgREST's filters as the drafts client uses them: eq., is.null and cs. (JSON containment of a list).
function cumple(fila, campo, filtro) {
  if (filtro.startsWith('eq.')) return String(fila[campo]) === filtro.slice(3);
  if (filtro === 'is.null') return fila[campo] === null || fila[campo] === undefined;
  if (filtro.startsWith('cs.')) {
    const buscado = JSON.parse(filtro.slice(3));
    return buscado.every((b) => (fila[campo] || []).some((x) => Object.entries(b).every(([k, v]) => x[k] === v)));
  }
  return false;
}

function hospedado(estado, req, res, url, cuerpo, sub, responder) {
  const s = tt(estado);
  const ruta = url.pathname;
  if (req.method === 'GET' && ruta === '/auth/v1/user') {
    if (!sub) return responder(res, 401, { msg: 'invalid JWT' }), true;
    return responder(res, 200, { id: sub, email: `${sub}@prueba` }), true;
  }
  if (req.method === 'GET' && ruta === '/rest/v1/sm_posts') {
    if (!sub) return responder(res, 401, { message: 'JWT expired' }), true;
    // A row marked `visible` comes back whatever the filters say: a back end whose row policy failed.
    const filtros = [...url.searchParams].filter(([k]) => !['select', 'order', 'limit'].includes(k));
    let filas = s.posts.filter((p) => p.visible || (p.user_id === sub && filtros.every(([k, v]) => cumple(p, k, v))));
    filas = [...filas].reverse().slice(0, Number(url.searchParams.get('limit') || 1000));
    return responder(res, 200, filas.map(({ visible, ...f }) => f)), true;
  }
  const firma = /^\/storage\/v1\/object\/sign\/([^/]+)\/(.+)$/.exec(ruta);
  if (!firma) return false;
  const clave = `${decodeURIComponent(firma[1])}/${firma[2].split('/').map(decodeURIComponent).join('/')}`;
  if (req.method === 'POST') {
    if (!sub) return responder(res, 401, { message: 'JWT expired' }), true;
    if (!s.subidas.has(clave)) return responder(res, 404, { message: 'Object not found' }), true;
    const token = crypto.randomBytes(16).toString('hex');
    s.firmas.set(token, clave);
    return responder(res, 200, { signedURL: `/object/sign/${firma[1]}/${firma[2]}?token=${token}` }), true;
  }
  return false;
}

function lecturaFirmada(estado, req, res, url, responder) {
  const firma = /^\/storage\/v1\/object\/sign\/([^/]+)\/(.+)$/.exec(url.pathname);
  if (req.method !== 'GET' || !firma) return false;
  const s = tt(estado);
  const clave = `${decodeURIComponent(firma[1])}/${firma[2].split('/').map(decodeURIComponent).join('/')}`;
  const archivo = s.subidas.get(clave);
  if (!archivo) return responder(res, 404, { message: 'Object not found' }), true;
  if (s.firmas.get(url.searchParams.get('token')) !== clave) return responder(res, 400, { message: 'bad token' }), true;
  res.writeHead(200, { 'Content-Type': archivo.mime, 'Content-Length': archivo.bytes.length });
  return res.end(archivo.bytes), true;
}

// The parts of a multipart/form-data body: [{nombre, archivo, tipo, datos}].
function partesMultipart(tipo, bytes) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/.exec(tipo || '');
  if (!m) return null;
  const limite = Buffer.from(`--${m[1] || m[2]}`);
  const partes = [];
  let i = bytes.indexOf(limite);
  while (i >= 0) {
    const inicio = i + limite.length;
    if (bytes.subarray(inicio, inicio + 2).toString() === '--') break;
    const finCabecera = bytes.indexOf('\r\n\r\n', inicio);
    const siguiente = bytes.indexOf(limite, finCabecera);
    if (finCabecera < 0 || siguiente < 0) return null;
    const cabecera = bytes.subarray(inicio, finCabecera).toString('utf8');
    const nombre = /name="([^"]*)"/.exec(cabecera);
    const archivo = /filename="([^"]*)"/.exec(cabecera);
    const tipoParte = /content-type:\s*([^\r\n]+)/i.exec(cabecera);
    partes.push({ nombre: nombre && nombre[1], archivo: archivo && archivo[1], tipo: tipoParte && tipoParte[1].trim(),
      datos: bytes.subarray(finCabecera + 4, siguiente - 2) });
    i = siguiente;
  }
  return partes;
}

function api(estado, req, res, url, sub, responder) {
  if (!(req.method === 'POST' && url.pathname === '/storage/social-media/upload')) return false;
  const s = tt(estado);
  const p = provisionDe(estado, sub);
  if (!p || req.headers['x-tirsa-institution-id'] !== p.institution_id) {
    return responder(res, 403, { detail: 'institución' }), true;
  }
  const partes = partesMultipart(req.headers['content-type'], req.bytes || Buffer.alloc(0));
  const campo = (n) => partes && partes.find((x) => x.nombre === n);
  const archivo = campo('file');
  const postId = campo('post_id');
  if (!archivo || !archivo.archivo || !postId || !campo('upload_id')) {
    return responder(res, 400, { detail: 'multipart' }), true;
  }
  const mime = archivo.tipo === 'video/quicktime' ? 'video/quicktime' : 'video/mp4';
  const nombre = archivo.archivo.replace(/[^A-Za-z0-9._-]/g, '_') || 'video';
  const storage_path = `${p.institution_id}/${postId.datos.toString('utf8')}/${nombre}`;
  s.subidas.set(`${CUBO}/${storage_path}`, { bytes: Buffer.from(archivo.datos), mime });
  return responder(res, 200, { bucket: CUBO, storage_path, mime_type: mime, size: archivo.datos.length }), true;
}

function vistaDe(s, fila) {
  const red = fila.networks[0] || {};
  const base = {
    post_id: fila.id,
    account_id: red.account_id,
    revision: revisionDe(fila),
    caption: fila.caption,
    title: fila.title || '',
    media: fila.media.map((m) => ({ type: 'video', bucket: m.bucket, storage_path: m.storage_path,
      mime_type: m.mime_type, duration_seconds: 1 })),
    creator: s.creador,
    audited: true,
    private_until_review: false,
    can_publish: true,
    reason: null,
    approval_status: fila.approval_status,
    scheduled_at: null,
  };
  return { ...base, ...(s.vistas.get(fila.id) || {}) };
}

function negar(estado, req, url, sub) {
  if (!sub) return { estado: 401, cuerpo: { detail: 'Sesión no válida' } };
  const p = provisionDe(estado, sub);
  const q = url.searchParams.get('institution_id');
  if (!p || req.headers['x-tirsa-institution-id'] !== p.institution_id || (q !== null && q !== p.institution_id)) {
    return { estado: 403, cuerpo: { detail: { reason: 'account_not_configured' } } };
  }
  return null;
}

function contenidoDe(fila) {
  return {
    titulo: fila.title, texto: fila.caption, hashtags: [], textos_por_red: {}, destinos: [],
    redes: [{ platform: 'tiktok', format: 'video' }],
    medios: fila.media.map((m) => ({ tipo: 'video', bucket: m.bucket, ruta: m.storage_path })),
  };
}

function bandeja(estado, req, res, url, cuerpo, sub, responder) {
  const ruta = url.pathname;
  const crear = /^\/social\/tiktok\/agents\/([^/]+)\/accounts\/([^/]+)\/posts$/.exec(ruta);
  const post = /^\/social\/tiktok\/posts\/([^/]+)\/(preview|consent|status)$/.exec(ruta);
  const revisar = /^\/social\/approvals\/review\/([^/]+)$/.exec(ruta);
  const decidir = ruta === '/social/approvals/decide';
  if (!crear && !post && !revisar && !decidir) return false;
  const negado = negar(estado, req, url, sub);
  if (negado) return responder(res, negado.estado, negado.cuerpo), true;
  const s = tt(estado);
  const inst = estado.provisiones[sub].institution_id;
  const propia = (id) => s.posts.find((p) => p.id === id && p.institution_id === inst && !p.deleted_at);
  if (crear && req.method === 'POST') {
    const cuenta = decodeURIComponent(crear[2]);
    const d = cuerpo || {};
    const previo = s.clientes.get(`${inst} ${d.client_post_id}`);
    let fila = previo && propia(previo);
    if (!fila) {
      const medio = Array.isArray(d.media) && d.media[0];
      if (!medio || !s.subidas.has(`${medio.bucket}/${medio.storage_path}`)) {
        return responder(res, 422, { detail: { code: 'unsupported_media' } }), true;
      }
      const { type, ...resto } = medio;
      fila = filaNueva({
        institution_id: inst, user_id: sub, caption: d.caption, title: d.title || null,
        networks: [{ platform: 'tiktok', format: 'video', account_id: cuenta, provider: null, provider_mode: 'standard' }],
        media: [{ ...resto, order_index: 0 }],
        approval_status: d.approve === true ? 'approved' : 'pending',
      });
      s.posts.push(fila);
      s.clientes.set(`${inst} ${d.client_post_id}`, fila.id);
    }
    return responder(res, 200, { post_id: fila.id, account_id: cuenta, state: 'draft',
      approval_status: fila.approval_status, next: fila.approval_status === 'pending' ? 'editorial_approval' : 'consent',
    }), true;
  }
  if (post) {
    const fila = propia(decodeURIComponent(post[1]));
    if (!fila) return responder(res, 404, { detail: { code: 'account_not_configured' } }), true;
    const vista = vistaDe(s, fila);
    if (post[2] === 'preview' && req.method === 'GET') return responder(res, 200, vista), true;
    if (post[2] === 'status' && req.method === 'GET') {
      return responder(res, 200, s.estados.get(fila.id) || { state: 'prepared', message: 'Listo para autorizar.' }), true;
    }
    if (post[2] === 'consent' && req.method === 'POST') {
      const d = cuerpo || {};
      s.consentimientos.push({ post_id: fila.id, ...d });
      if (d.revision !== vista.revision) return responder(res, 409, { detail: { code: 'content_changed' } }), true;
      if (!vista.creator.privacy_options.includes(d.privacy_level)) {
        return responder(res, 409, { detail: { code: 'privacy_unavailable' } }), true;
      }
      const ya = s.estados.has(fila.id);
      if (!ya) s.estados.set(fila.id, { state: 'consented', message: 'En la cola de publicación.' });
      return responder(res, 200, { ok: true, state: ya ? 'already_queued' : 'queued',
        message: 'En la cola de publicación.' }), true;
    }
    return false;
  }
  if (revisar && req.method === 'GET') {
    const fila = propia(decodeURIComponent(revisar[1]));
    if (!fila) return responder(res, 404, { detail: 'no existe' }), true;
    const contenido = contenidoDe(fila);
    return responder(res, 200, { post_id: fila.id, schema_version: 1, revision: s.decisiones.length,
      huella: huella(contenido), puede_decidir: true, motivo: null, approval_status: fila.approval_status,
      contenido }), true;
  }
  if (decidir && req.method === 'POST') {
    const d = cuerpo || {};
    const fila = propia(d.post_id);
    if (!fila || fila.approval_status !== 'pending' || d.huella !== huella(contenidoDe(fila))) {
      return responder(res, 409, { ok: false, detail: 'conflicto' }), true;
    }
    s.decisiones.push(d);
    if (d.decision === 'approve') fila.approval_status = 'approved';
    return responder(res, 200, { ok: true, approval_status: fila.approval_status, snapshot_saved: true }), true;
  }
  return false;
}

function control(estado, metodo, ruta, d, res, responder) {
  const s = tt(estado);
  if (metodo === 'GET' && ruta === '/tiktok/publicaciones') {
    return responder(res, 200, { posts: s.posts,
      subidas: [...s.subidas].map(([k, v]) => ({ storage_path: k.slice(CUBO.length + 1), size: v.bytes.length })),
      consentimientos: s.consentimientos, decisiones: s.decisiones }), true;
  }
  if (metodo !== 'POST') return false;
  if (ruta === '/tiktok/borrador') {
    const fila = filaNueva(d);
    s.posts.push(fila);
    for (const m of fila.media) {
      const clave = `${m.bucket}/${m.storage_path}`;
      if (!s.subidas.has(clave)) s.subidas.set(clave, { bytes: Buffer.from('video'), mime: m.mime_type });
    }
    return responder(res, 200, fila), true;
  }
  if (ruta === '/tiktok/creador') return (s.creador = { ...CREADOR, ...d }), responder(res, 200, s.creador), true;
  if (ruta === '/tiktok/vista') {
    const { post_id, ...campos } = d;
    s.vistas.set(post_id, campos);
    return responder(res, 200, {}), true;
  }
  if (ruta === '/tiktok/estado') {
    s.estados.set(d.post_id, { state: d.state, message: d.message || '' });
    return responder(res, 200, {}), true;
  }
  return false;
}

module.exports = { hospedado, lecturaFirmada, api, bandeja, control, partesMultipart };
