// A channel context as the control module gives it, over a temporary folder: the child's own sealing, a journal in
// memory, and one signal that every journalled event, log entry, parked file or new socket raises, so that a test
// waits for what it expects instead of sleeping.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { crearLadoWhatsApp } from '../../Resources/sidecar/canal-whatsapp.mjs';
import {
  BufferJSON,
  DisconnectReason,
  crearFabrica,
  descargaFalsa,
  initAuthCreds,
  proto,
} from '../fakes/canal/socket_falso.mjs';

const C = JSON.parse(fs.readFileSync(new URL('../../Resources/sidecar/canal-constantes.json', import.meta.url), 'utf8'));
const CABECERA = Buffer.from(C.sobre_cabecera_hex, 'hex');

// Every folder a test made goes when the test file's process ends.
const carpetas = [];
process.on('exit', () => {
  for (const c of carpetas) fs.rmSync(c, { recursive: true, force: true });
});
function carpetaTemporal() {
  const c = fs.mkdtempSync(path.join(os.tmpdir(), 'canal-wa-'));
  carpetas.push(c);
  return c;
}

export function crearCtx(carpeta = carpetaTemporal(), clave = crypto.randomBytes(32)) {
  const esperas = new Set();
  const avisar = () => {
    for (const e of esperas) e();
  };
  const aad = (contexto) => Buffer.concat([CABECERA, Buffer.from([0x1f]), Buffer.from(contexto, 'utf8')]);
  const ctx = {
    carpeta,
    C,
    clave,
    diario: [],
    registro: [],
    sellar(contexto, contenido) {
      const nonce = crypto.randomBytes(C.sobre_nonce);
      const c = crypto.createCipheriv('aes-256-gcm', clave, nonce);
      c.setAAD(aad(contexto));
      return Buffer.concat([CABECERA, nonce, c.update(contenido), c.final(), c.getAuthTag()]);
    },
    abrir(contexto, sobre) {
      if (!sobre.subarray(0, 8).equals(CABECERA)) throw new Error('sin sobre');
      const d = crypto.createDecipheriv('aes-256-gcm', clave, sobre.subarray(8, 8 + C.sobre_nonce));
      d.setAAD(aad(contexto));
      d.setAuthTag(sobre.subarray(sobre.length - C.sobre_tag));
      return Buffer.concat([d.update(sobre.subarray(8 + C.sobre_nonce, sobre.length - C.sobre_tag)), d.final()]);
    },
    escribirAtomico(ruta, datos) {
      fs.writeFileSync(`${ruta}.tmp`, datos, { mode: 0o600 });
      fs.renameSync(`${ruta}.tmp`, ruta);
    },
    fallarAnotar: 0, // the next n journal writes fail
    anotar(evento) {
      if (ctx.fallarAnotar > 0) {
        ctx.fallarAnotar -= 1;
        throw new Error('ENOSPC');
      }
      ctx.diario.push(JSON.parse(JSON.stringify(evento)));
      avisar();
    },
    estacionarMedio({ id, contenido, mime }) {
      if (!ctx.diario.some((e) => (e.tipo === 'notify' || e.tipo === 'append') && e.record?.key?.id === id)) {
        throw new Error('medio antes que su mensaje');
      }
      const archivo = `${crypto.randomBytes(8).toString('hex')}.bin`;
      fs.mkdirSync(path.join(carpeta, 'medios'), { recursive: true });
      ctx.escribirAtomico(path.join(carpeta, 'medios', archivo), ctx.sellar(C.prefijo_medio + archivo, contenido));
      const sha256 = crypto.createHash('sha256').update(contenido).digest('hex');
      ctx.anotar({ tipo: 'medio', record: { key: { id }, medio: { archivo, bytes: contenido.length, sha256, mime } } });
    },
    registrar(entrada) {
      ctx.registro.push(entrada);
      avisar();
    },
    avisar,
    // Resolves once `condicion()` holds, checked whenever something happens; rejects past the deadline.
    // The deadline only bounds a failing wait: a loaded machine may take long to get there.
    esperar(condicion, plazo = 60000) {
      return new Promise((listo, fallo) => {
        const mirar = () => {
          let v;
          try {
            v = condicion();
          } catch {}
          if (!v) return false;
          esperas.delete(mirar);
          clearTimeout(reloj);
          listo(v);
          return true;
        };
        const reloj = setTimeout(() => {
          esperas.delete(mirar);
          fallo(new Error('no llegó a tiempo'));
        }, plazo);
        esperas.add(mirar);
        mirar();
      });
    },
  };
  return ctx;
}

// A side over the fake socket. `medios` holds the bytes the fake download serves by message id.
export function crearLadoFalso({ ctx = crearCtx(), opciones = {}, fabrica: opcionesFabrica = {}, descargar } = {}) {
  const fabrica = crearFabrica(opcionesFabrica);
  const medios = new Map();
  const deps = {
    crearSocket: (config) => {
      const s = fabrica.crearSocket(config);
      process.nextTick(ctx.avisar);
      s.ev.on('connection.update', () => process.nextTick(ctx.avisar));
      return s;
    },
    descargar: descargar ?? descargaFalsa(medios),
    proto,
    DisconnectReason,
    initAuthCreds,
    BufferJSON,
  };
  const lineas = [];
  const lado = crearLadoWhatsApp(ctx, deps, { escribirError: (l) => lineas.push(l), ...opciones });
  return { ctx, lado, fabrica, medios, lineas, deps };
}

// Links a fresh side: its first QR, the phone's pairing, the open socket.
export async function ladoVinculado(opciones = {}) {
  const t = crearLadoFalso(opciones);
  t.lado.vincular();
  const s = await t.ctx.esperar(() => t.fabrica.ultimo());
  s.mostrarQr();
  s.completarVinculo({ numero: '50670000001', nombre: 'Tienda' });
  s.abrir();
  await t.ctx.esperar(() => t.lado.qr().estado === 'vinculado');
  return { ...t, s };
}

export const ultimos = (ctx, tipo) => ctx.diario.filter((e) => e.tipo === tipo);
export { proto, DisconnectReason };
