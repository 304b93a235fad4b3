// The WhatsApp channel child. It serves the program's control port on the loopback interface and keeps, in its
// channel folder, the journal of WhatsApp events, the parked media files and the linked session.
//
// This build has no WhatsApp connection: the WhatsApp side is simulated. Customer events arrive as JSON files
// dropped into <carpeta>/entrada/, and the phone's side of a linking as an {"accion": "vinculado"} file there. The
// program clears the child's environment, so test settings come from <carpeta>/ensayo.json, re-read when it changes.
//
//   node canal.mjs <carpeta>     environment: TL_CANAL_NONCE, TL_CANAL_PUERTO, TL_CANAL_GEN, TL_CANAL_PADRE,
//                                TL_CANAL_LATIDO_MS, TL_CANAL_PRESTAMO; stdin: {"token":…,"clave_sesion":…}
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const C = JSON.parse(
  fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'canal-constantes.json'), 'utf8'),
);
const CABECERA = Buffer.from(C.sobre_cabecera_hex, 'hex');
const PRESUPUESTO_EVENTOS = 4_000_000; // below the program's 4,259,840-byte read budget, with room for the framing
const LINEA_MAXIMA = 1 << 20;

// Nothing must kill the child because the program stopped reading its standard error.
process.stderr.on('error', () => {});

function quejarse(texto, codigo = 1) {
  try {
    fs.writeSync(2, texto + '\n');
  } catch {}
  process.exit(codigo);
}

// ---------------------------------------------------------------------------------------------------------------
// Start-up contract

const carpeta = process.argv[2];
if (!carpeta || !path.isAbsolute(carpeta)) quejarse('canal: falta el directorio de estado absoluto');
const entorno = {};
for (const v of ['TL_CANAL_NONCE', 'TL_CANAL_PUERTO', 'TL_CANAL_GEN', 'TL_CANAL_PADRE', 'TL_CANAL_LATIDO_MS',
  'TL_CANAL_PRESTAMO']) {
  if (process.env[v] === undefined || process.env[v] === '') quejarse(`canal: falta ${v}`);
  entorno[v] = process.env[v];
}

const rutaAjustes = path.join(carpeta, 'ensayo.json');
let ajustesCache = { mtime: -1, valor: {} };
function ajustes() {
  try {
    const st = fs.statSync(rutaAjustes);
    if (st.mtimeMs !== ajustesCache.mtime) {
      ajustesCache = { mtime: st.mtimeMs, valor: JSON.parse(fs.readFileSync(rutaAjustes, 'utf8')) };
    }
  } catch {
    ajustesCache = { mtime: -1, valor: {} };
  }
  return ajustesCache.valor;
}

function leerSecretos() {
  let texto;
  try {
    texto = fs.readFileSync(0, 'utf8');
  } catch {
    quejarse('canal: no se pudieron leer los secretos de stdin');
  }
  let s;
  try {
    s = JSON.parse(texto.split('\n')[0]);
  } catch {
    quejarse('canal: no se pudieron leer los secretos de stdin');
  }
  if (typeof s?.token !== 'string' || !/^[0-9a-f]{64}$/.test(s.token)) {
    quejarse('canal: falta el token del puerto de control');
  }
  if (typeof s.clave_sesion !== 'string' || !/^[0-9a-f]{64}$/.test(s.clave_sesion)) {
    quejarse('canal: falta la clave de sesión');
  }
  return s;
}

const secretos = leerSecretos();
const TOKEN = Buffer.from(secretos.token, 'ascii');
const CLAVE_SESION = Buffer.from(secretos.clave_sesion, 'hex');

const ensayoInicial = ajustes();
if (ensayoInicial.morir_con_senal) process.kill(process.pid, 'SIGKILL');
if (ensayoInicial.morir) quejarse(ensayoInicial.morir.queja ?? 'canal: prueba', ensayoInicial.morir.codigo ?? 1);

// ---------------------------------------------------------------------------------------------------------------
// Sealed files: the at-rest envelope of the program, under the session key

function sellar(contexto, contenido) {
  const nonce = crypto.randomBytes(C.sobre_nonce);
  const c = crypto.createCipheriv('aes-256-gcm', CLAVE_SESION, nonce);
  c.setAAD(Buffer.concat([CABECERA, Buffer.from([0x1f]), Buffer.from(contexto, 'utf8')]));
  const cifrado = Buffer.concat([c.update(contenido), c.final()]);
  return Buffer.concat([CABECERA, nonce, cifrado, c.getAuthTag()]);
}

function abrir(contexto, sobre) {
  const minimo = CABECERA.length + C.sobre_nonce + C.sobre_tag;
  if (sobre.length < minimo || !sobre.subarray(0, 7).equals(CABECERA.subarray(0, 7))) throw new Error('sin sobre');
  const nonce = sobre.subarray(8, 8 + C.sobre_nonce);
  const d = crypto.createDecipheriv('aes-256-gcm', CLAVE_SESION, nonce);
  d.setAAD(Buffer.concat([sobre.subarray(0, 8), Buffer.from([0x1f]), Buffer.from(contexto, 'utf8')]));
  d.setAuthTag(sobre.subarray(sobre.length - C.sobre_tag));
  return Buffer.concat([d.update(sobre.subarray(8 + C.sobre_nonce, sobre.length - C.sobre_tag)), d.final()]);
}

function escribirAtomico(ruta, datos) {
  const tmp = `${ruta}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, datos, { mode: 0o600 });
  fs.renameSync(tmp, ruta);
}

// ---------------------------------------------------------------------------------------------------------------
// The journal: numbered events kept sealed on disk until the program confirms them

const rutaDiario = path.join(carpeta, 'diario-3h.sobre');
const diario = (() => {
  try {
    return JSON.parse(abrir(C.contexto_diario, fs.readFileSync(rutaDiario)).toString('utf8'));
  } catch (e) {
    if (e.code === 'ENOENT') return { ultimo: 0, eventos: [] };
    quejarse('canal: el diario de 3h no abre');
  }
})();
const esperando = new Set();

function guardarDiario() {
  escribirAtomico(rutaDiario, sellar(C.contexto_diario, Buffer.from(JSON.stringify(diario), 'utf8')));
}

function anotar(evento) {
  diario.ultimo += 1;
  diario.eventos.push({ seq: diario.ultimo, ...evento });
  guardarDiario();
  for (const avisar of esperando) avisar();
}

// ---------------------------------------------------------------------------------------------------------------
// The simulated WhatsApp side

const rutaSesion = path.join(carpeta, 'sesion');
const rutaCreds = path.join(rutaSesion, 'creds.json');
const rutaMedios = path.join(carpeta, 'medios');
const rutaEntrada = path.join(carpeta, 'entrada');
const rutaRegistro = path.join(carpeta, 'canal-registro.jsonl');

function sesionGuardada() {
  try {
    return fs.lstatSync(rutaCreds).isFile();
  } catch {
    return false;
  }
}

function credenciales() {
  try {
    return JSON.parse(fs.readFileSync(rutaCreds, 'utf8'));
  } catch {
    return null;
  }
}

let vinculo = { estado: sesionGuardada() ? 'vinculado' : 'ninguno', motivo: null, qr_n: 0 };

function textoQr() {
  const b = () => crypto.randomBytes(24).toString('base64');
  return `2@${b()},${b()},${b()},${b()}`;
}

function estadoVinculo() {
  if (vinculo.estado === 'vigente') {
    const queda = vinculo.vence - Date.now();
    if (queda <= 0) {
      vinculo = { estado: 'expirado', qr_n: vinculo.qr_n };
    } else {
      return { estado: 'vigente', qr: vinculo.qr, vence_en_ms: Math.min(60000, Math.ceil(queda)), qr_n: vinculo.qr_n };
    }
  }
  const r = { estado: vinculo.estado, qr_n: vinculo.qr_n };
  if (vinculo.estado === 'ninguno') r.motivo = vinculo.motivo ?? null;
  if (vinculo.estado === 'codigo') r.codigo = vinculo.codigo;
  if (vinculo.estado === 'codigo_fallo') r.motivo_codigo = vinculo.motivo_codigo;
  return r;
}

function empezarVinculacion() {
  if (sesionGuardada()) {
    vinculo = { estado: 'vinculado', qr_n: vinculo.qr_n };
    return;
  }
  if (vinculo.estado === 'vigente' && vinculo.vence > Date.now()) return;
  const a = ajustes();
  vinculo = {
    estado: 'vigente',
    qr: a.qr ?? textoQr(),
    vence: Date.now() + (a.qr_vence_ms ?? 60000),
    qr_n: (vinculo.qr_n ?? 0) + 1,
  };
}

function vincularCuenta(numero, nombre) {
  fs.mkdirSync(rutaSesion, { recursive: true, mode: 0o700 });
  const creds = { numero: String(numero ?? '50600000000'), nombre: nombre ?? null, clave: crypto.randomBytes(32).toString('hex') };
  escribirAtomico(rutaCreds, JSON.stringify(creds));
  vinculo = { estado: 'vinculado', qr_n: vinculo.qr_n };
}

function pedirCodigo(numero) {
  if (sesionGuardada()) return { ok: false, motivo: 'ya_vinculado' };
  if (typeof numero !== 'string' || !/^[0-9]{10,15}$/.test(numero)) return { ok: false, motivo: 'numero_invalido' };
  vinculo = { estado: 'codigo_pedido', qr_n: vinculo.qr_n };
  const a = ajustes();
  setTimeout(() => {
    if (vinculo.estado !== 'codigo_pedido') return;
    if (a.codigo_fallo) {
      vinculo = { estado: 'codigo_fallo', motivo_codigo: a.codigo_fallo, qr_n: vinculo.qr_n };
    } else {
      const letras = '0123456789ABCDEFGHJKLMNPQRSTVWXYZ';
      const codigo = a.codigo ?? Array.from(crypto.randomBytes(8), (b) => letras[b % letras.length]).join('');
      vinculo = { estado: 'codigo', codigo, qr_n: vinculo.qr_n };
    }
  }, a.codigo_tras_ms ?? 200);
  return {};
}

function desvincular() {
  const logout = sesionGuardada() ? 'hecho' : 'sin_socket';
  let borrados = 0;
  let errores = 0;
  let restantes = 0;
  let entradas = [];
  try {
    entradas = fs.readdirSync(rutaSesion);
  } catch {}
  for (const nombre of entradas) {
    const ruta = path.join(rutaSesion, nombre);
    try {
      if (!fs.lstatSync(ruta).isFile()) continue;
      fs.unlinkSync(ruta);
      borrados += 1;
    } catch {
      errores += 1;
    }
  }
  try {
    restantes = fs.readdirSync(rutaSesion).filter((n) => fs.lstatSync(path.join(rutaSesion, n)).isFile()).length;
  } catch {}
  vinculo = { estado: 'ninguno', motivo: null, qr_n: vinculo.qr_n };
  return { logout, borrados, errores, restantes, reaparecidos: 0 };
}

// A media file of a customer: sealed with the session key and parked for the program, then journaled.
function estacionarMedio(e) {
  const contenido = Buffer.from(e.base64 ?? '', 'base64');
  const id = e.id ?? crypto.randomBytes(8).toString('hex').toUpperCase();
  const archivo = e.archivo ?? `${crypto.randomBytes(16).toString('hex')}.bin`;
  fs.mkdirSync(rutaMedios, { recursive: true, mode: 0o700 });
  escribirAtomico(path.join(rutaMedios, archivo), sellar(C.prefijo_medio + archivo, contenido));
  const sha256 = crypto.createHash('sha256').update(contenido).digest('hex');
  anotar({ tipo: 'medio', record: { key: { id }, medio: { archivo, bytes: contenido.length, sha256, mime: e.mime ?? 'application/octet-stream' } } });
}

const padre = Number(entorno.TL_CANAL_PADRE);

// Whether the program that started this child is gone. Such a child takes no more customer events: a new program's
// child may already hold the journal in memory, and the one of the two that writes it last would drop the other's
// events. Checked right before each event, so a write never lands long after the program died.
function huerfano() {
  try {
    process.kill(padre, 0);
    return false;
  } catch (e) {
    return e.code === 'ESRCH' && !ajustes().sobrevivir_padre;
  }
}

function tomarEntrada() {
  let nombres;
  try {
    nombres = fs.readdirSync(rutaEntrada).filter((n) => n.endsWith('.json')).sort();
  } catch {
    return;
  }
  for (const nombre of nombres) {
    if (huerfano()) process.exit(0);
    const ruta = path.join(rutaEntrada, nombre);
    let e;
    try {
      e = JSON.parse(fs.readFileSync(ruta, 'utf8'));
    } catch {
      try {
        fs.renameSync(ruta, ruta + '.malo');
      } catch {}
      continue;
    }
    if (e.accion === 'vinculado') {
      vincularCuenta(e.numero, e.nombre);
    } else if (e.accion === 'desvinculado_remoto') {
      vinculo = { estado: 'ninguno', motivo: e.motivo ?? 401, qr_n: vinculo.qr_n };
    } else if (e.corrupto === true) {
      anotar({ corrupto: true });
    } else if (e.tipo === 'medio' && e.base64 !== undefined) {
      estacionarMedio(e);
    } else {
      const evento = { record: e.record ?? null };
      if (typeof e.tipo === 'string') evento.tipo = e.tipo;
      anotar(evento);
    }
    try {
      fs.unlinkSync(ruta);
    } catch {}
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Control port

function campo(x) {
  const b = Buffer.from(x, 'utf8');
  return Buffer.concat([Buffer.from(`${b.length}\x1f`, 'utf8'), b]);
}

function prueba(etiqueta, retoHijo, retoPrograma, op) {
  return crypto
    .createHmac('sha256', TOKEN)
    .update(Buffer.concat([campo(etiqueta), campo(retoHijo), campo(retoPrograma), campo(op)]))
    .digest('hex');
}

function iguales(a, b) {
  const x = Buffer.from(String(a), 'utf8');
  const y = Buffer.from(String(b), 'utf8');
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

function registrar(entrada) {
  try {
    fs.appendFileSync(rutaRegistro, JSON.stringify(entrada) + '\n', { mode: 0o600 });
  } catch {}
}

const sinProtocolo = new Set(['op', 'reto', 'prueba']);
let atendidas = 0;

async function operar(op, p) {
  const a = ajustes();
  switch (op) {
    case 'salud': {
      const creds = sesionGuardada() ? credenciales() : null;
      const r = {};
      if (creds?.numero) r.numero = creds.numero;
      if (a.clase ?? creds) r.clase = a.clase ?? 'normal';
      return r;
    }
    case 'id_envio':
      return { id: '3EB0' + crypto.randomBytes(10).toString('hex').toUpperCase() };
    case 'enviar': {
      if (typeof p.jid !== 'string' || typeof p.id !== 'string') return { ok: false, motivo: 'pedido_invalido' };
      if (p.medio_ruta !== undefined) {
        const prestamo = path.resolve(entorno.TL_CANAL_PRESTAMO) + path.sep;
        const ruta = path.resolve(String(p.medio_ruta));
        if (!ruta.startsWith(prestamo)) return { ok: false, motivo: 'medio_fuera_del_prestamo' };
        let contenido;
        try {
          contenido = fs.readFileSync(ruta);
        } catch {
          return { resultado: 'rechazado', motivo: 'medio_ilegible' };
        }
        registrar({ medio: { bytes: contenido.length, sha256: crypto.createHash('sha256').update(contenido).digest('hex') } });
      }
      const resultado = a.resultado_envio ?? 'aceptado';
      if (resultado === 'aceptado') {
        const record = { id: p.id };
        if (a.error_acuse) record.error = a.error_acuse;
        anotar({ tipo: 'acuse', record });
      }
      const r = { resultado };
      if (resultado !== 'aceptado') r.motivo = a.motivo_envio ?? 'prueba';
      return r;
    }
    case 'esperar_eventos': {
      if (diario.eventos.length > 0) return { hay_eventos: true };
      const espera = a.espera_ms ?? 20000;
      return await new Promise((listo) => {
        const fin = () => {
          esperando.delete(avisar);
          clearTimeout(reloj);
          listo({ hay_eventos: diario.eventos.length > 0 });
        };
        const avisar = () => fin();
        const reloj = setTimeout(fin, espera);
        esperando.add(avisar);
      });
    }
    case 'eventos': {
      const eventos = [];
      let bytes = 0;
      for (const e of diario.eventos) {
        const largo = Buffer.byteLength(JSON.stringify(e));
        if (eventos.length > 0 && bytes + largo > PRESUPUESTO_EVENTOS) break;
        eventos.push(e);
        bytes += largo;
      }
      return { eventos };
    }
    case 'confirmar': {
      if (!Number.isInteger(p.hasta) || p.hasta < 0) return { ok: false, motivo: 'hasta_invalido' };
      const antes = diario.eventos.length;
      diario.eventos = diario.eventos.filter((e) => e.seq > p.hasta);
      if (diario.eventos.length !== antes) guardarDiario();
      return {};
    }
    case 'foto_perfil':
      return { foto: a.foto ?? null };
    case 'perfil_propio': {
      const creds = sesionGuardada() ? credenciales() : null;
      if (!creds) return { ok: false, motivo: 'sin_sesion' };
      return { perfil: { numero: creds.numero, nombre: creds.nombre ?? null, foto: a.foto ?? null } };
    }
    case 'qr':
      return estadoVinculo();
    case 'vincular':
      empezarVinculacion();
      return estadoVinculo();
    case 'pedir_codigo':
      return pedirCodigo(p.numero);
    case 'cancelar_vinculacion':
      if (vinculo.estado !== 'vinculado') vinculo = { estado: 'ninguno', motivo: null, qr_n: vinculo.qr_n };
      return {};
    case 'desvincular':
      return desvincular();
    default:
      return { ok: false, motivo: 'operacion_desconocida' };
  }
}

async function atender(socket, linea, retoHijo) {
  let pedido;
  try {
    pedido = JSON.parse(linea);
  } catch {
    socket.destroy();
    return;
  }
  const op = typeof pedido?.op === 'string' ? pedido.op : '';
  const retoPrograma = typeof pedido?.reto === 'string' ? pedido.reto : '';
  // A request that does not prove the token gets no answer at all.
  if (!/^[0-9a-f]{32}$/.test(retoPrograma) || !iguales(pedido.prueba ?? '', prueba(C.etiqueta_cliente, retoHijo, retoPrograma, op))) {
    registrar({ rechazado: 'prueba', op });
    socket.destroy();
    return;
  }
  const params = {};
  for (const [k, v] of Object.entries(pedido)) if (!sinProtocolo.has(k)) params[k] = v;
  registrar({ op, params });
  atendidas += 1;
  const a = ajustes();
  if (a.silencio || (a.colgar_tras !== undefined && atendidas > a.colgar_tras)) return; // hold the connection open
  let resultado = await operar(op, params);
  if (a.rechazar?.[op]) resultado = { ok: false, motivo: a.rechazar[op] };
  if (a.lento_ms) await new Promise((r) => setTimeout(r, a.lento_ms));
  const etiqueta = a.etiqueta_ajena ? C.etiqueta_cliente : C.etiqueta_servidor;
  const respuesta = {
    prueba: prueba(etiqueta, retoHijo, retoPrograma, op),
    nonce: a.nonce_ajeno ? `${entorno.TL_CANAL_NONCE}-otro` : entorno.TL_CANAL_NONCE,
    pid: a.pid_ajeno ? process.pid + 1 : process.pid,
    ...resultado,
  };
  if (!socket.destroyed) socket.end(JSON.stringify(respuesta) + '\n');
}

const servidor = net.createServer((socket) => {
  socket.setNoDelay(true);
  socket.on('error', () => {});
  const retoHijo = crypto.randomBytes(16).toString('hex');
  let pendiente = '';
  let leida = false;
  socket.write(JSON.stringify({ reto: retoHijo }) + '\n');
  socket.on('data', (trozo) => {
    if (leida) return;
    pendiente += trozo.toString('utf8');
    const lf = pendiente.indexOf('\n');
    if (lf < 0) {
      if (pendiente.length > LINEA_MAXIMA) socket.destroy();
      return;
    }
    leida = true;
    atender(socket, pendiente.slice(0, lf), retoHijo).catch(() => socket.destroy());
  });
});

servidor.on('error', (e) => {
  if (e.code === 'EADDRINUSE') quejarse(`canal: puerto ${puertoPedido} ocupado`, 69);
  quejarse(`canal: servidor de control: ${e.message}`);
});

const puertoPedido = Number(ensayoInicial.puerto ?? entorno.TL_CANAL_PUERTO);
servidor.listen(puertoPedido, '127.0.0.1', () => {
  const { port } = servidor.address();
  const publicar = () => {
    if (ajustes().sin_handshake) return;
    const nonce = ajustes().nonce_handshake ?? entorno.TL_CANAL_NONCE;
    escribirAtomico(path.join(carpeta, 'canal.hs.json'), JSON.stringify({ nonce, puerto: port }));
  };
  const tarde = ensayoInicial.handshake_tarde_ms ?? 0;
  if (tarde > 0) setTimeout(publicar, tarde);
  else publicar();
});

// ---------------------------------------------------------------------------------------------------------------
// Lifecycle

process.on('SIGTERM', () => {
  if (!ajustes().ignorar_term) process.exit(0);
});

setInterval(() => {
  if (huerfano()) process.exit(0);
}, Math.max(50, Number(entorno.TL_CANAL_LATIDO_MS) || 1000));

fs.mkdirSync(rutaEntrada, { recursive: true, mode: 0o700 });
setInterval(tomarEntrada, 50);
