// The WhatsApp side of the channel child, over the WhatsApp Web library: it journals what the socket hands over,
// parks received media, sends what the program asks for and keeps the linking and the connection alive.
//
// The library comes in through `deps`, so that a fake socket can stand in for it:
//   { crearSocket, descargar, proto, DisconnectReason, initAuthCreds, BufferJSON, makeCacheableSignalKeyStore? }
// `dependenciasReales(baileys)` builds it from the library's module.
import { crearSesion } from './canal-sesion.mjs';

export function dependenciasReales(baileys) {
  return {
    crearSocket: baileys.makeWASocket ?? baileys.default,
    descargar: baileys.downloadMediaMessage,
    proto: baileys.proto,
    DisconnectReason: baileys.DisconnectReason,
    initAuthCreds: baileys.initAuthCreds,
    BufferJSON: baileys.BufferJSON,
    makeCacheableSignalKeyStore: baileys.makeCacheableSignalKeyStore,
  };
}

// The program waits 2.4 s for any answer but the event wait's: a send, a logout or a picture that takes longer is
// answered within that time (a send as in flight, which its acknowledgement settles later).
const PREDETERMINADAS = {
  esperaBaseMs: 1000,
  esperaTopeMs: 60000,
  plazoDescargaMs: 60000,
  descargasALaVez: 3,
  plazoFotoMs: 1500,
  plazoLogoutMs: 1500,
  plazoEnvioMs: 2000,
  plazoCodigoMs: 30000,
  escribirError: undefined, // the library's log lines; standard error when not given
  ahora: Date.now,
  programar: (fn, ms) => setTimeout(fn, ms), // the reconnection's timer
};

export const TOPE_MEDIO_LARGO = 16_777_216; // video and audio
export const TOPE_MEDIO = 5_242_880;

// ---------------------------------------------------------------------------------------------------------------
// Records as the journal keeps them

// Bytes travel as base64 text, which is also protobuf's own JSON form; Buffer.toJSON runs before any replacer.
function reemplazo(_k, v) {
  if (v instanceof Uint8Array) return Buffer.from(v).toString('base64');
  if (v && v.type === 'Buffer' && Array.isArray(v.data)) return Buffer.from(v.data).toString('base64');
  if (typeof v === 'bigint') return v.toString();
  return v;
}

export function serializarRegistro(x) {
  const texto = JSON.stringify(x, reemplazo);
  if (texto === undefined) throw new Error('registro vacío');
  return JSON.parse(texto);
}

// ---------------------------------------------------------------------------------------------------------------
// The library's log: warnings and worse, one compact redacted line each, and only so many a minute

const JID = /\S+@(s\.whatsapp\.net|lid|g\.us|broadcast|newsletter)\b/gi;
const BASE64 = /[A-Za-z0-9+/_=-]{20,}/g;
const DIGITOS = /\d{6,}/g;

export function redactar(texto) {
  return String(texto).replace(JID, '<jid>').replace(BASE64, '<b64>').replace(DIGITOS, '<n>').slice(0, 300);
}

const NIVELES = { trace: 10, debug: 20, info: 30, warn: 40, error: 50, fatal: 60 };

export function crearRegistroLibreria({ escribir, ahora = Date.now, porMinuto = 20 } = {}) {
  const salida =
    escribir ??
    ((linea) => {
      process.stderr.write(linea + '\n');
    });
  let ventana = ahora();
  let escritas = 0;
  let omitidas = 0;
  let ultima = null;

  const emitir = (linea) => {
    try {
      salida(linea);
    } catch {}
  };

  function linea(nivel, args) {
    let [obj, msg] = args;
    if (typeof obj === 'string') [obj, msg] = [{}, obj];
    if (obj instanceof Error) obj = { err: obj };
    obj = obj && typeof obj === 'object' ? obj : {};
    const err = obj.err ?? obj.error ?? obj.e;
    const partes = [`baileys ${nivel}:`, String(msg ?? obj.msg ?? '')];
    if (err && typeof err === 'object' && err.message) partes.push(`err=${err.message}`);
    const codigo = obj.statusCode ?? err?.output?.statusCode;
    if (codigo !== undefined) partes.push(`statusCode=${Number(codigo)}`);
    return redactar(partes.filter(Boolean).join(' '));
  }

  function anotar(nivel, args) {
    const t = ahora();
    if (t - ventana >= 60000) {
      if (omitidas > 0) emitir(`baileys: ${omitidas} líneas omitidas`);
      ventana = t;
      escritas = 0;
      omitidas = 0;
    }
    let texto;
    try {
      texto = linea(nivel, args);
    } catch {
      return;
    }
    if (texto === ultima || escritas >= porMinuto) {
      omitidas += 1;
      return;
    }
    ultima = texto;
    escritas += 1;
    emitir(texto);
  }

  const registro = { level: 'warn' };
  for (const nivel of Object.keys(NIVELES)) {
    registro[nivel] = (...args) => {
      if (NIVELES[nivel] >= NIVELES.warn) anotar(nivel, args);
    };
  }
  registro.child = () => registro;
  return registro;
}

// ---------------------------------------------------------------------------------------------------------------
// Received media

const ENVOLTURAS = [
  'ephemeralMessage',
  'viewOnceMessage',
  'viewOnceMessageV2',
  'viewOnceMessageV2Extension',
  'documentWithCaptionMessage',
];
const MEDIOS = ['imageMessage', 'videoMessage', 'ptvMessage', 'audioMessage', 'stickerMessage', 'documentMessage'];

// The media part of a message, under its wrappers.
export function medioDe(message) {
  let m = message;
  for (let vuelta = 0; vuelta < 8 && m && typeof m === 'object'; vuelta += 1) {
    const clase = MEDIOS.find((k) => m[k] && typeof m[k] === 'object');
    if (clase) return m[clase];
    const envoltura = ENVOLTURAS.find((k) => m[k]?.message);
    if (!envoltura) return null;
    m = m[envoltura].message;
  }
  return null;
}

function numeroDe(x) {
  if (x === null || x === undefined) return null;
  if (typeof x === 'object' && 'low' in x) return (x.high >>> 0) * 2 ** 32 + (x.low >>> 0);
  const n = Number(String(x).trim());
  return Number.isFinite(n) ? n : null;
}

export function topeDe(mime) {
  return /^(video|audio)\//i.test(mime) ? TOPE_MEDIO_LARGO : TOPE_MEDIO;
}

function conPlazo(promesa, ms, alVencer) {
  let reloj;
  return Promise.race([
    promesa,
    new Promise((_, rechazar) => {
      reloj = setTimeout(() => rechazar(alVencer()), ms);
    }),
  ]).finally(() => clearTimeout(reloj));
}

class FalloMedio extends Error {
  constructor(codigo) {
    super(codigo);
    this.codigo = codigo;
  }
}

async function leerConTope(flujo, tope) {
  const trozos = [];
  let bytes = 0;
  for await (const trozo of flujo) {
    bytes += trozo.length;
    if (bytes > tope) {
      flujo.destroy?.();
      throw new FalloMedio('medio_excede');
    }
    trozos.push(trozo);
  }
  return Buffer.concat(trozos);
}

// ---------------------------------------------------------------------------------------------------------------
// The side

function jidANumero(jid) {
  const m = /^(\d+)/.exec(String(jid ?? ''));
  return m ? m[1] : null;
}

function motivoDeError(e) {
  const codigo = e?.output?.statusCode ?? e?.statusCode;
  if (codigo === 428 || codigo === 401) return { resultado: 'rechazado', motivo: 'sin_conexion' };
  if (codigo === 408) return { resultado: 'en_vuelo', motivo: 'plazo' };
  if (Number.isInteger(codigo)) return { resultado: 'rechazado', motivo: `error_${codigo}` };
  return { resultado: 'rechazado', motivo: 'fallo_envio' };
}

const CLASES_MEDIO = ['image', 'sticker', 'audio', 'document'];

// What the library sends for one request of the program.
export function contenidoDe(p, contenido) {
  if (p.reaccion_emoji !== undefined) {
    return {
      react: {
        text: String(p.reaccion_emoji),
        key: { remoteJid: p.jid, fromMe: p.reaccion_propia === true, id: String(p.reaccion_objetivo ?? '') },
      },
    };
  }
  if (p.ubicacion_lat !== undefined) {
    const location = { degreesLatitude: Number(p.ubicacion_lat), degreesLongitude: Number(p.ubicacion_lng) };
    if (p.ubicacion_nombre !== undefined) location.name = String(p.ubicacion_nombre);
    if (p.ubicacion_direccion !== undefined) location.address = String(p.ubicacion_direccion);
    return { location };
  }
  if (p.medio_clase !== undefined) {
    const clase = CLASES_MEDIO[p.medio_clase];
    if (!clase || !Buffer.isBuffer(contenido)) return null;
    const c = { [clase]: contenido, mimetype: String(p.medio_mime ?? 'application/octet-stream') };
    const texto = p.texto === undefined || p.texto === '' ? undefined : String(p.texto);
    if ((clase === 'image' || clase === 'document') && texto !== undefined) c.caption = texto;
    if (clase === 'document') c.fileName = String(p.medio_nombre ?? 'documento');
    if (clase === 'audio') {
      if (p.medio_segundos !== undefined) c.seconds = Number(p.medio_segundos);
      c.ptt = /^audio\/ogg/i.test(c.mimetype);
    }
    return c;
  }
  return { text: String(p.texto ?? '') };
}

export function crearLadoWhatsApp(ctx, deps, opcionesDadas = {}) {
  const op = { ...PREDETERMINADAS, ...opcionesDadas };
  const R = deps.DisconnectReason;
  const logger = crearRegistroLibreria({ escribir: op.escribirError, ahora: op.ahora });
  const sesion = crearSesion(ctx, deps);
  const avisar = (entrada) => {
    try {
      ctx.registrar(entrada);
    } catch {}
  };

  let sock = null;
  let abierto = false;
  const abandonados = new WeakSet();
  let clase = sesion.vinculada() ? 'normal' : null;
  let vinculo = { estado: sesion.vinculada() ? 'vinculado' : 'ninguno', motivo: null, qr_n: 0 };
  let espera = op.esperaBaseMs;
  let relojReconexion = null;
  let qrListo = null; // resolves with the socket once it shows its first QR

  function ponerClase(nueva, codigo) {
    if (nueva === clase) return;
    clase = nueva;
    avisar({ conexion: nueva ?? 'ninguna', ...(codigo !== undefined ? { codigo } : {}) });
  }

  // -------------------------------------------------------------------------------------------------------------
  // Journal

  function anotarSeguro(tipo, x) {
    let record;
    try {
      record = serializarRegistro(x);
    } catch {
      avisar({ aviso: 'registro_no_serializable', tipo });
      return false;
    }
    try {
      ctx.anotar({ tipo, record });
      return true;
    } catch {
      avisar({ aviso: 'registro_no_anotado', tipo });
      return false;
    }
  }

  const cola = [];
  let activas = 0;

  function encolarMedio(s, msg) {
    const medio = medioDe(msg?.message);
    if (!medio || typeof msg?.key?.id !== 'string') return;
    const mime = typeof medio.mimetype === 'string' && medio.mimetype ? medio.mimetype : 'application/octet-stream';
    const tope = topeDe(mime);
    const declarado = numeroDe(medio.fileLength);
    if (declarado !== null && declarado > tope) {
      avisar({ aviso: 'medio_fallido', motivo: 'medio_excede', bytes: declarado });
      return;
    }
    cola.push({ s, msg, mime, tope });
    siguienteDescarga();
  }

  function siguienteDescarga() {
    while (activas < op.descargasALaVez && cola.length > 0) {
      const tarea = cola.shift();
      activas += 1;
      descargar(tarea).finally(() => {
        activas -= 1;
        siguienteDescarga();
      });
    }
  }

  async function descargar({ s, msg, mime, tope }) {
    let flujo;
    try {
      const contenido = await conPlazo(
        (async () => {
          flujo = await deps.descargar(msg, 'stream', {}, { logger, reuploadRequest: s.updateMediaMessage });
          return await leerConTope(flujo, tope);
        })(),
        op.plazoDescargaMs,
        () => new FalloMedio('medio_plazo'),
      );
      await ctx.estacionarMedio({ id: msg.key.id, contenido, mime });
      avisar({ medio: 'estacionado', bytes: contenido.length });
    } catch (e) {
      flujo?.destroy?.();
      avisar({ aviso: 'medio_fallido', motivo: e instanceof FalloMedio ? e.codigo : 'medio_descarga' });
    }
  }

  // -------------------------------------------------------------------------------------------------------------
  // The socket's life

  function conectar() {
    clearTimeout(relojReconexion);
    relojReconexion = null;
    const estado = sesion.estado;
    const auth = deps.makeCacheableSignalKeyStore
      ? { creds: estado.creds, keys: deps.makeCacheableSignalKeyStore(estado.keys, logger) }
      : { creds: estado.creds, keys: estado.keys };
    const s = deps.crearSocket({
      auth,
      logger,
      markOnlineOnConnect: false,
      syncFullHistory: false,
      getMessage: async () => undefined,
    });
    sock = s;
    abierto = false;
    let avisarQr;
    qrListo = new Promise((r) => (avisarQr = r));
    const actual = () => s === sock && !abandonados.has(s);

    s.ev.on('creds.update', () => {
      try {
        sesion.guardarCreds(estado);
      } catch {
        avisar({ aviso: 'sesion_no_guardada' });
      }
    });
    s.ev.on('messages.upsert', ({ messages, type } = {}) => {
      const tipo = type === 'append' ? 'append' : 'notify';
      for (const m of Array.isArray(messages) ? messages : []) {
        if (anotarSeguro(tipo, m) && tipo === 'notify') encolarMedio(s, m);
      }
    });
    for (const evento of ['messages.update', 'message-receipt.update', 'messages.reaction']) {
      s.ev.on(evento, (cambios) => anotarSeguro('update', cambios));
    }
    s.ws.on('CB:ack,class:message', (nodo) => {
      const a = nodo?.attrs ?? {};
      if (typeof a.id !== 'string') return;
      anotarSeguro('acuse', a.error !== undefined ? { id: a.id, error: String(a.error) } : { id: a.id });
    });
    s.ev.on('connection.update', (u = {}) => {
      if (!actual()) return;
      if (u.qr) {
        const enCodigo = vinculo.estado === 'codigo_pedido' || vinculo.estado === 'codigo';
        const qr_n = vinculo.qr_n + 1;
        if (!enCodigo) {
          vinculo = { estado: 'vigente', qr: u.qr, vence: op.ahora() + (qr_n === 1 ? 60000 : 20000), qr_n };
        } else {
          vinculo.qr_n = qr_n;
        }
        avisarQr(s);
      }
      if (u.connection === 'open') {
        abierto = true;
        espera = op.esperaBaseMs;
        vinculo = { estado: 'vinculado', qr_n: vinculo.qr_n };
        ponerClase('normal');
      } else if (u.connection === 'close') {
        abierto = false;
        alCerrar(u.lastDisconnect?.error);
      }
    });
    return s;
  }

  function alCerrar(error) {
    const codigo = error?.output?.statusCode ?? error?.statusCode;
    sock = null;
    if (codigo === R.loggedOut) {
      sesion.borrar();
      vinculo = { estado: 'ninguno', motivo: 401, qr_n: vinculo.qr_n };
      ponerClase('auth', codigo);
      return;
    }
    if (codigo === R.connectionReplaced) {
      ponerClase('reemplazado', codigo);
      return;
    }
    if (codigo === R.restartRequired) {
      conectar();
      return;
    }
    if (!sesion.vinculada()) {
      // A linking whose QRs ran out ends there; one that never reached WhatsApp keeps trying.
      if (vinculo.estado === 'vigente' || vinculo.estado === 'expirado') {
        vinculo = { estado: 'expirado', qr_n: vinculo.qr_n };
        return;
      }
      if (vinculo.estado !== 'codigo') vinculo = { estado: 'no_conecta', qr_n: vinculo.qr_n };
    } else {
      ponerClase('sinred', codigo);
    }
    relojReconexion = op.programar(conectar, espera);
    espera = Math.min(espera * 2, op.esperaTopeMs);
  }

  // Ends the socket without its close counting as a drop.
  function soltar() {
    clearTimeout(relojReconexion);
    relojReconexion = null;
    const s = sock;
    sock = null;
    abierto = false;
    if (!s) return;
    abandonados.add(s);
    try {
      Promise.resolve(s.end(undefined)).catch(() => {});
    } catch {}
  }

  function estadoVinculo() {
    if (vinculo.estado === 'vigente') {
      const queda = vinculo.vence - op.ahora();
      if (queda > 0) {
        return { estado: 'vigente', qr: vinculo.qr, vence_en_ms: Math.min(60000, Math.ceil(queda)), qr_n: vinculo.qr_n };
      }
      vinculo = { estado: 'expirado', qr_n: vinculo.qr_n };
    }
    if (vinculo.estado === 'codigo_pedido') return { estado: 'codigo_pedido' };
    if (vinculo.estado === 'codigo') return { estado: 'codigo', codigo: vinculo.codigo };
    if (vinculo.estado === 'codigo_fallo') return { estado: 'codigo_fallo', motivo_codigo: vinculo.motivo_codigo };
    const r = { estado: vinculo.estado, qr_n: vinculo.qr_n };
    if (vinculo.estado === 'ninguno') r.motivo = vinculo.motivo ?? null;
    return r;
  }

  async function pedirCodigo(numero, s) {
    try {
      const listo = await conPlazo(qrListo, op.plazoCodigoMs, () => new FalloMedio('sin_conexion'));
      if (listo !== s || s !== sock) return;
      const codigo = await listo.requestPairingCode(numero);
      if (s !== sock || vinculo.estado !== 'codigo_pedido') return;
      vinculo = /^[0-9A-Z]{8}$/.test(String(codigo))
        ? { estado: 'codigo', codigo: String(codigo), qr_n: vinculo.qr_n }
        : { estado: 'codigo_fallo', motivo_codigo: 'codigo_invalido', qr_n: vinculo.qr_n };
    } catch (e) {
      if (s !== sock || vinculo.estado !== 'codigo_pedido') return;
      const motivo_codigo = e instanceof FalloMedio ? e.codigo : 'fallo';
      vinculo = { estado: 'codigo_fallo', motivo_codigo, qr_n: vinculo.qr_n };
    }
    avisar({ vinculo: vinculo.estado, ...(vinculo.motivo_codigo ? { motivo: vinculo.motivo_codigo } : {}) });
  }

  function credsMe() {
    return sesion.vinculada() ? sesion.estado.creds.me : null;
  }

  if (sesion.vinculada()) conectar();

  return {
    salud() {
      const r = {};
      const numero = jidANumero(credsMe()?.id);
      if (numero) r.numero = numero;
      if (clase && (sesion.vinculada() || clase === 'auth')) r.clase = clase;
      return r;
    },

    async enviar(p, _a, notas, contenido) {
      if (typeof p?.jid !== 'string' || typeof p.id !== 'string') return { ok: false, motivo: 'pedido_invalido' };
      const c = contenidoDe(p, contenido);
      if (!c) return { resultado: 'rechazado', motivo: 'medio_invalido' };
      if (Buffer.isBuffer(contenido)) notas.medio_bytes = contenido.length;
      const s = sock;
      if (!s || !abierto) return { resultado: 'rechazado', motivo: 'sin_conexion' };
      try {
        await conPlazo(s.sendMessage(p.jid, c, { messageId: p.id }), op.plazoEnvioMs, () =>
          Object.assign(new Error('plazo'), { statusCode: 408 }),
        );
        return { resultado: 'aceptado' };
      } catch (e) {
        return motivoDeError(e);
      }
    },

    async foto_perfil(p) {
      const s = sock;
      if (!s || !abierto || typeof p?.jid !== 'string') return { foto: null };
      try {
        const url = await conPlazo(s.profilePictureUrl(p.jid, 'image'), op.plazoFotoMs, () => new Error('plazo'));
        return { foto: typeof url === 'string' ? url : null };
      } catch {
        return { foto: null };
      }
    },

    async perfil_propio() {
      const me = credsMe();
      const numero = jidANumero(me?.id);
      if (!numero) return { ok: false, motivo: 'sin_sesion' };
      const nombre = typeof me.name === 'string' && me.name && me.name !== '~' ? me.name : null;
      const { foto } = await this.foto_perfil({ jid: `${numero}@s.whatsapp.net` });
      return { perfil: { numero, nombre, foto } };
    },

    qr() {
      return estadoVinculo();
    },

    vincular() {
      if (sesion.vinculada()) {
        if (!sock && clase !== 'reemplazado') conectar();
        return estadoVinculo();
      }
      const vigente = vinculo.estado === 'vigente' && vinculo.vence > op.ahora();
      if (!vigente && !['codigo_pedido', 'codigo'].includes(vinculo.estado)) {
        soltar();
        // Waiting for the first QR: the interface keeps asking. "no_conecta" ends its asking, so it comes only once
        // a try to reach WhatsApp has failed.
        vinculo = { estado: 'ninguno', motivo: null, qr_n: vinculo.qr_n };
        conectar();
      }
      return estadoVinculo();
    },

    pedir_codigo(p) {
      if (sesion.vinculada()) return { ok: false, motivo: 'ya_vinculado' };
      const numero = p?.numero;
      if (typeof numero !== 'string' || !/^[0-9]{10,15}$/.test(numero)) return { ok: false, motivo: 'numero_invalido' };
      if (!sock) conectar();
      vinculo = { estado: 'codigo_pedido', qr_n: vinculo.qr_n };
      pedirCodigo(numero, sock);
      return {};
    },

    cancelar_vinculacion() {
      if (!sesion.vinculada()) {
        soltar();
        vinculo = { estado: 'ninguno', motivo: null, qr_n: vinculo.qr_n };
      }
      return {};
    },

    async desvincular(p, _a, notas = {}) {
      const s = sock;
      let logout;
      if (!s) logout = 'sin_socket';
      else if (!abierto || typeof s.logout !== 'function') logout = 'sin_logout';
      else {
        abandonados.add(s); // its close is ours, not WhatsApp's
        try {
          const hecho = await conPlazo(
            Promise.resolve(s.logout()).then(() => true),
            op.plazoLogoutMs,
            () => new FalloMedio('plazo'),
          );
          logout = hecho ? 'hecho' : 'fallo';
        } catch (e) {
          logout = e instanceof FalloMedio ? 'sin_confirmar' : 'fallo';
        }
      }
      soltar();
      const cuenta = sesion.borrar();
      vinculo = { estado: 'ninguno', motivo: null, qr_n: vinculo.qr_n };
      clase = null;
      notas.logout = logout;
      return { logout, ...cuenta };
    },

    detener() {
      soltar();
    },
  };
}
