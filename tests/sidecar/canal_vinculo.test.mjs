// The sealed session on disk, the linking states and the connection's life.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { crearCtx, crearLadoFalso, ladoVinculado } from './apoyo_canal.mjs';

const archivos = (ctx) => {
  try {
    return fs.readdirSync(path.join(ctx.carpeta, 'sesion')).sort();
  } catch {
    return [];
  }
};
const credsEn = (ctx) => path.join(ctx.carpeta, 'sesion', 'creds.json');

describe('sesión sellada', () => {
  test('nada toca el disco antes del vínculo; después todo va sellado y vuelve a abrir', async () => {
    const t = crearLadoFalso();
    t.lado.vincular();
    const s = await t.ctx.esperar(() => t.fabrica.ultimo());
    await s.config.auth.keys.set({ 'pre-key': { 1: { public: Buffer.alloc(32, 7), private: Buffer.alloc(32, 8) } } });
    s.mostrarQr();
    assert.deepEqual(archivos(t.ctx), []);
    s.completarVinculo({ numero: '50670000001' });
    assert.deepEqual(archivos(t.ctx), ['creds.json', 'pre-key-1.json']);
    await s.config.auth.keys.set({ session: { '50688887777.0': { clave: Buffer.from('secreto-de-sesion') } } });
    assert.ok(archivos(t.ctx).includes('session-50688887777.0.json'));
    const claves = [t.ctx.C.prefijo_sesion, '50670000001', 'secreto-de-sesion', Buffer.alloc(32, 7).toString('base64'),
      s.config.auth.creds.noiseKey.private.toString('base64')];
    for (const n of archivos(t.ctx)) {
      const crudo = fs.readFileSync(path.join(t.ctx.carpeta, 'sesion', n)).toString('latin1');
      for (const c of claves) assert.ok(!crudo.includes(c), `${n} guarda en claro ${c.slice(0, 8)}`);
    }
    // A new child over the same folder and key finds the account linked and connects by itself.
    const otro = crearLadoFalso({ ctx: crearCtx(t.ctx.carpeta, t.ctx.clave) });
    const s2 = await otro.ctx.esperar(() => otro.fabrica.ultimo());
    assert.deepEqual(s2.config.auth.creds.noiseKey.private, s.config.auth.creds.noiseKey.private);
    assert.deepEqual((await s2.config.auth.keys.get('pre-key', ['1']))['1'].private, Buffer.alloc(32, 8));
    assert.equal(otro.lado.salud().numero, '50670000001');
    otro.lado.detener();
  });

  test('un creds.json dañado o ajeno es no vinculado: no se borra hasta un vínculo nuevo', async () => {
    const { ctx } = await ladoVinculado();
    const sano = fs.readFileSync(credsEn(ctx));
    const roto = Buffer.from(sano);
    roto[roto.length - 1] ^= 1;
    for (const [caso, contenido, clave] of [['dañado', roto, ctx.clave], ['ajeno', sano, crypto.randomBytes(32)], ['en claro', '{"me":{}}', ctx.clave]]) {
      fs.writeFileSync(credsEn(ctx), contenido);
      const t = crearLadoFalso({ ctx: crearCtx(ctx.carpeta, clave) });
      assert.deepEqual(t.lado.salud(), {}, caso);
      assert.deepEqual(t.lado.vincular(), { estado: 'ninguno', motivo: null, qr_n: 0 }, caso);
      assert.ok(fs.existsSync(credsEn(ctx)), caso);
      t.lado.cancelar_vinculacion();
    }
    const t = crearLadoFalso({ ctx: crearCtx(ctx.carpeta) });
    t.lado.vincular();
    const s = await t.ctx.esperar(() => t.fabrica.ultimo());
    s.completarVinculo({ numero: '50670000002' });
    assert.deepEqual(archivos(ctx), ['creds.json']);
    assert.equal(t.lado.salud().numero, '50670000002');
  });

  test('desvincular cierra la sesión en WhatsApp y borra cada archivo', async () => {
    const { ctx, lado, s } = await ladoVinculado();
    await s.config.auth.keys.set({ 'pre-key': { 2: { a: 1 } } });
    const notas = {};
    assert.deepEqual(await lado.desvincular({}, {}, notas), { logout: 'hecho', borrados: 2, errores: 0, restantes: 0, reaparecidos: 0 });
    assert.equal(notas.logout, 'hecho');
    await s.config.auth.keys.set({ 'pre-key': { 3: { a: 1 } } }); // a late write of the dropped socket
    assert.deepEqual(archivos(ctx), []);
    assert.deepEqual(lado.qr(), { estado: 'ninguno', motivo: null, qr_n: 1 });
    assert.deepEqual(lado.salud(), {});
    assert.equal((await lado.desvincular()).logout, 'sin_socket');
  });

  test('un logout que no vuelve queda sin confirmar y la sesión se borra igual', async () => {
    const { ctx, lado, s } = await ladoVinculado({ opciones: { plazoLogoutMs: 20 } });
    s.colgarLogout = true;
    assert.equal((await lado.desvincular()).logout, 'sin_confirmar');
    assert.deepEqual(archivos(ctx), []);
  });
});

describe('vinculación', () => {
  test('cada QR nuevo se ve por qr() con su número y su plazo', async () => {
    let ahora = 1_000_000;
    const t = crearLadoFalso({ opciones: { ahora: () => ahora } });
    assert.deepEqual(t.lado.qr(), { estado: 'ninguno', motivo: null, qr_n: 0 });
    assert.deepEqual(t.lado.vincular(), { estado: 'ninguno', motivo: null, qr_n: 0 });
    const s = await t.ctx.esperar(() => t.fabrica.ultimo());
    s.mostrarQr('2@uno');
    assert.deepEqual(t.lado.qr(), { estado: 'vigente', qr: '2@uno', vence_en_ms: 60000, qr_n: 1 });
    t.lado.vincular(); // a current QR stays
    assert.equal(t.fabrica.sockets.length, 1);
    ahora += 59000;
    s.mostrarQr('2@dos');
    assert.deepEqual(t.lado.qr(), { estado: 'vigente', qr: '2@dos', vence_en_ms: 20000, qr_n: 2 });
    ahora += 20000;
    assert.deepEqual(t.lado.qr(), { estado: 'expirado', qr_n: 2 });
    s.cerrar(408); // the library ran out of QRs
    assert.deepEqual(t.lado.qr(), { estado: 'expirado', qr_n: 2 });
    t.lado.vincular();
    assert.equal(t.fabrica.sockets.length, 2);
    t.lado.cancelar_vinculacion();
    assert.equal(t.fabrica.ultimo().estado, 'cerrado');
    assert.deepEqual(t.lado.qr(), { estado: 'ninguno', motivo: null, qr_n: 2 });
  });

  test('tras el emparejamiento WhatsApp pide reiniciar: se reconecta ya con la cuenta', async () => {
    const t = crearLadoFalso();
    t.lado.vincular();
    const s = await t.ctx.esperar(() => t.fabrica.ultimo());
    s.mostrarQr();
    s.completarVinculo({ numero: '50670000001' });
    s.cerrar(515);
    const s2 = await t.ctx.esperar(() => t.fabrica.sockets[1]);
    assert.equal(s2.config.auth.creds, s.config.auth.creds);
    s2.abrir();
    assert.deepEqual(t.lado.qr(), { estado: 'vinculado', qr_n: 1 });
    assert.deepEqual(t.lado.salud(), { numero: '50670000001', clase: 'normal' });
    assert.deepEqual(t.lado.pedir_codigo({ numero: '50670000001' }), { ok: false, motivo: 'ya_vinculado' });
    t.lado.detener();
  });

  test('el código de emparejamiento se pide cuando el socket puede tomarlo', async () => {
    const t = crearLadoFalso({ fabrica: { codigo: 'K7Q2M9XA' } });
    assert.deepEqual(t.lado.pedir_codigo({ numero: '5067' }), { ok: false, motivo: 'numero_invalido' });
    assert.deepEqual(t.lado.pedir_codigo({ numero: '50670000001' }), {});
    assert.deepEqual(t.lado.qr(), { estado: 'codigo_pedido' });
    const s = await t.ctx.esperar(() => t.fabrica.ultimo());
    s.mostrarQr();
    assert.deepEqual(await t.ctx.esperar(() => t.lado.qr().codigo && t.lado.qr()), { estado: 'codigo', codigo: 'K7Q2M9XA' });
    assert.ok(!fs.existsSync(credsEn(t.ctx)), 'a requested code is no link yet');
    t.lado.cancelar_vinculacion();
    const sinQr = crearLadoFalso({ opciones: { plazoCodigoMs: 20 } });
    sinQr.lado.pedir_codigo({ numero: '50670000001' });
    await sinQr.ctx.esperar(() => sinQr.lado.qr().estado === 'codigo_fallo');
    assert.deepEqual(sinQr.lado.qr(), { estado: 'codigo_fallo', motivo_codigo: 'sin_conexion' });
    sinQr.lado.cancelar_vinculacion();
  });
});

describe('vida de la conexión', () => {
  test('WhatsApp cierra la sesión (401): se borra, clase auth y no se reconecta', async () => {
    const { ctx, lado, s, fabrica } = await ladoVinculado();
    s.cerrar(401);
    assert.deepEqual(archivos(ctx), []);
    assert.deepEqual(lado.qr(), { estado: 'ninguno', motivo: 401, qr_n: 1 });
    assert.deepEqual(lado.salud(), { clase: 'auth' });
    assert.equal(fabrica.sockets.length, 1);
  });

  test('otro dispositivo tomó la sesión (440): clase reemplazado y no se pelea', async () => {
    const { ctx, lado, s, fabrica } = await ladoVinculado();
    s.cerrar(440);
    assert.deepEqual(lado.salud(), { numero: '50670000001', clase: 'reemplazado' });
    lado.vincular();
    assert.equal(fabrica.sockets.length, 1);
    assert.ok(fs.existsSync(credsEn(ctx)));
  });

  test('una vinculación que no llega a WhatsApp dice no_conecta y sigue probando hasta mostrar un QR', async () => {
    const programar = (fn) => setTimeout(fn, 0);
    const t = crearLadoFalso({ opciones: { programar } });
    t.lado.vincular();
    const s = await t.ctx.esperar(() => t.fabrica.ultimo());
    assert.deepEqual(t.lado.qr(), { estado: 'ninguno', motivo: null, qr_n: 0 }, 'still waiting for the first QR');
    s.cerrar(408);
    assert.deepEqual(t.lado.qr(), { estado: 'no_conecta', qr_n: 0 });
    const otro = await t.ctx.esperar(() => t.fabrica.sockets[1]);
    otro.mostrarQr('2@tres');
    assert.equal(t.lado.qr().estado, 'vigente');
    t.lado.cancelar_vinculacion();
  });

  test('una caída reconecta con esperas crecientes, sinred mientras tanto y un aviso por cambio', async () => {
    const esperas = [];
    const programar = (fn, ms) => {
      esperas.push(ms);
      return setTimeout(fn, 0);
    };
    const { ctx, lado, s, fabrica } = await ladoVinculado({ opciones: { esperaBaseMs: 1000, esperaTopeMs: 4000, programar } });
    const avisosAntes = ctx.registro.length;
    s.cerrar(408);
    assert.deepEqual(lado.salud(), { numero: '50670000001', clase: 'sinred' });
    for (let n = 2; n <= 5; n += 1) {
      const sn = await ctx.esperar(() => fabrica.sockets[n - 1]);
      if (n < 5) sn.cerrar(428);
    }
    assert.deepEqual(esperas, [1000, 2000, 4000, 4000]);
    fabrica.ultimo().abrir();
    assert.deepEqual(lado.salud(), { numero: '50670000001', clase: 'normal' });
    assert.deepEqual(ctx.registro.slice(avisosAntes).filter((r) => r.conexion).map((r) => r.conexion), ['sinred', 'normal']);
    fabrica.ultimo().cerrar(408);
    assert.equal(esperas.at(-1), 1000, 'the wait starts over once open');
    lado.detener();
  });
});
