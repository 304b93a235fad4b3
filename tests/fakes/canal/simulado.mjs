// The channel child with WhatsApp simulated, for the tests: the shipped child's control port, journal and parked
// media over a WhatsApp side made of files. Customer events arrive as JSON files dropped into <carpeta>/entrada/,
// and the phone's side of a linking as an {"accion": "vinculado"} file there. The program clears the child's
// environment, so test settings come from <carpeta>/ensayo.json, read again on every use.
//
//   node simulado.mjs <carpeta>     the start-up contract of the shipped child
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { arrancarCanal } from '../../../Resources/sidecar/canal-control.mjs';

const rutaAjustes = path.join(process.argv[2] ?? '', 'ensayo.json');
// Read on every use: a file rewritten within one tick of the kernel's coarse clock keeps its mtime, so the time
// cannot tell that it changed. Only a different text is parsed again.
let ajustesCache = { texto: null, valor: {} };
function ajustes() {
  let texto;
  try {
    texto = fs.readFileSync(rutaAjustes, 'utf8');
  } catch {
    ajustesCache = { texto: null, valor: {} };
    return ajustesCache.valor;
  }
  if (texto !== ajustesCache.texto) {
    try {
      ajustesCache = { texto, valor: JSON.parse(texto) };
    } catch {
      ajustesCache = { texto: null, valor: {} };
    }
  }
  return ajustesCache.valor;
}

function crearLadoSimulado({ carpeta, anotar, estacionarMedio, escribirAtomico }) {
  const rutaSesion = path.join(carpeta, 'sesion');
  const rutaCreds = path.join(rutaSesion, 'creds.json');
  const rutaEntrada = path.join(carpeta, 'entrada');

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
    const creds = {
      numero: String(numero ?? '50600000000'),
      nombre: nombre ?? null,
      clave: crypto.randomBytes(32).toString('hex'),
    };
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

  function tomarEntrada() {
    let nombres;
    try {
      nombres = fs.readdirSync(rutaEntrada).filter((n) => n.endsWith('.json')).sort();
    } catch {
      return;
    }
    for (const nombre of nombres) {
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
        const contenido = Buffer.from(e.base64, 'base64');
        const id = e.id ?? crypto.randomBytes(8).toString('hex').toUpperCase();
        estacionarMedio({ id, contenido, mime: e.mime, archivo: e.archivo });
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

  // The own message as WhatsApp echoes it to the sender.
  function ecoPropio(p) {
    let message;
    if (p.ubicacion_lat !== undefined) {
      message = { locationMessage: { degreesLatitude: p.ubicacion_lat, degreesLongitude: p.ubicacion_lng } };
    } else if (p.medio_ruta !== undefined) {
      message = { documentMessage: { mimetype: String(p.medio_mime ?? ''), caption: String(p.texto ?? '') } };
      if (p.medio_nombre !== undefined) message.documentMessage.fileName = String(p.medio_nombre);
    } else {
      message = { conversation: String(p.texto ?? '') };
    }
    return {
      key: { remoteJid: p.jid, fromMe: true, id: p.id },
      message,
      messageTimestamp: Math.floor(Date.now() / 1000),
    };
  }

  // Every send as the program asked for it, appended to the file that ensayo.json names in "testigo", with the byte
  // count of a lent media file in place of its path. The child's own log never holds what a send carries.
  function atestiguar(a, p, resultado, bytes) {
    if (typeof a.testigo !== 'string' || !path.isAbsolute(a.testigo)) return;
    const { medio_ruta: _ruta, ...pedido } = p;
    if (bytes !== undefined) pedido.medio_bytes = bytes;
    try {
      fs.appendFileSync(a.testigo, JSON.stringify({ op: 'enviar', ...pedido, resultado }) + '\n', { mode: 0o600 });
    } catch {}
  }

  fs.mkdirSync(rutaEntrada, { recursive: true, mode: 0o700 });
  setInterval(tomarEntrada, 50);

  return {
    salud(p, a) {
      const creds = sesionGuardada() ? credenciales() : null;
      const r = {};
      if (creds?.numero) r.numero = creds.numero;
      if (a.clase ?? creds) r.clase = a.clase ?? 'normal';
      return r;
    },
    enviar(p, a, notas) {
      const resultado = a.resultado_envio ?? 'aceptado';
      atestiguar(a, p, resultado, notas.medio_bytes);
      if (resultado === 'aceptado') {
        // WhatsApp hands the sender its own message back, then acknowledges it; reactions only get the latter.
        if (p.reaccion_emoji === undefined) {
          anotar({ tipo: 'notify', record: ecoPropio(p) });
        }
        const record = { id: p.id };
        if (a.error_acuse) record.error = a.error_acuse;
        anotar({ tipo: 'acuse', record });
      }
      const r = { resultado };
      if (resultado !== 'aceptado') r.motivo = a.motivo_envio ?? 'prueba';
      return r;
    },
    foto_perfil(p, a) {
      return { foto: a.foto ?? null };
    },
    perfil_propio(p, a) {
      const creds = sesionGuardada() ? credenciales() : null;
      if (!creds) return { ok: false, motivo: 'sin_sesion' };
      return { perfil: { numero: creds.numero, nombre: creds.nombre ?? null, foto: a.foto ?? null } };
    },
    qr() {
      return estadoVinculo();
    },
    vincular() {
      empezarVinculacion();
      return estadoVinculo();
    },
    pedir_codigo(p, a) {
      if (a.numero_esperado !== undefined && p.numero !== a.numero_esperado) return { ok: false, motivo: 'otro_numero' };
      return pedirCodigo(p.numero);
    },
    cancelar_vinculacion() {
      if (vinculo.estado !== 'vinculado') vinculo = { estado: 'ninguno', motivo: null, qr_n: vinculo.qr_n };
      return {};
    },
    desvincular() {
      return desvincular();
    },
  };
}

arrancarCanal(crearLadoSimulado, { ajustes });
