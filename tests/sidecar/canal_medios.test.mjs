// Received media: downloaded after its message is journalled, parked sealed, and bounded in size and time.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Readable } from 'node:stream';
import { describe, test } from 'node:test';
import { ladoVinculado, ultimos } from './apoyo_canal.mjs';

const YO = '50688887777@s.whatsapp.net';
const imagen = (id, extra = {}) => ({
  key: { remoteJid: YO, fromMe: false, id },
  message: { imageMessage: { mimetype: 'image/jpeg', url: 'https://mmg/x', ...extra } },
});
const fallos = (ctx) => ctx.registro.filter((r) => r.aviso === 'medio_fallido').map((r) => r.motivo);

describe('medios recibidos', () => {
  test('cada clase de medio, bajo sus envolturas, se estaciona después de su mensaje', async () => {
    const { ctx, s, medios } = await ladoVinculado();
    const mensajes = [
      imagen('M1'),
      { key: { remoteJid: YO, fromMe: false, id: 'M2' }, message: { ephemeralMessage: { message: { viewOnceMessageV2: { message: { videoMessage: { mimetype: 'video/mp4' } } } } } } },
      { key: { remoteJid: YO, fromMe: false, id: 'M3' }, message: { audioMessage: { mimetype: 'audio/ogg; codecs=opus', ptt: true } } },
      { key: { remoteJid: YO, fromMe: false, id: 'M4' }, message: { stickerMessage: { mimetype: 'image/webp' } } },
      { key: { remoteJid: YO, fromMe: true, id: 'M5' }, message: { documentWithCaptionMessage: { message: { documentMessage: { mimetype: 'application/pdf' } } } } },
      { key: { remoteJid: YO, fromMe: false, id: 'M6' }, message: { ptvMessage: { mimetype: 'video/mp4' } } },
    ];
    mensajes.forEach((m, i) => medios.set(m.key.id, Buffer.alloc(100 + i, i)));
    s.recibir('notify', mensajes);
    s.recibir('notify', [{ key: { remoteJid: YO, fromMe: false, id: 'T1' }, message: { conversation: 'sin medio' } }]);
    s.recibir('append', [imagen('H1')]); // history: no download
    await ctx.esperar(() => ultimos(ctx, 'medio').length === mensajes.length);
    const porId = new Map(ultimos(ctx, 'medio').map((e) => [e.record.key.id, e.record.medio]));
    assert.deepEqual([...porId.keys()].sort(), ['M1', 'M2', 'M3', 'M4', 'M5', 'M6']);
    assert.deepEqual(porId.get('M3').mime, 'audio/ogg; codecs=opus');
    assert.equal(porId.get('M6').bytes, 105);
    const sobre = fs.readFileSync(path.join(ctx.carpeta, 'medios', porId.get('M2').archivo));
    assert.deepEqual(ctx.abrir(ctx.C.prefijo_medio + porId.get('M2').archivo, sobre), Buffer.alloc(101, 1));
    assert.deepEqual(fallos(ctx), []);
  });

  test('lo que pasa de su tope ni se baja si lo declara, y se corta si lo excede', async () => {
    let bajadas = 0;
    let cortado = false;
    const descargar = async (msg) => {
      bajadas += 1;
      const tamano = msg.key.id === 'V1' ? 6_000_000 : 5_242_881;
      return Readable.from((function* () {
        try {
          for (let n = 0; n < tamano; n += 65536) yield Buffer.alloc(Math.min(65536, tamano - n));
        } finally {
          cortado = true;
        }
      })());
    };
    const { ctx, s } = await ladoVinculado({ descargar });
    s.recibir('notify', [imagen('G1', { fileLength: 5_242_881 }),
      { key: { remoteJid: YO, fromMe: false, id: 'G2' }, message: { videoMessage: { mimetype: 'video/mp4', fileLength: 16_777_217 } } }]);
    assert.equal(bajadas, 0);
    assert.deepEqual(fallos(ctx), ['medio_excede', 'medio_excede']);
    s.recibir('notify', [imagen('G3', { fileLength: 1000 }),
      { key: { remoteJid: YO, fromMe: false, id: 'V1' }, message: { videoMessage: { mimetype: 'video/mp4' } } }]);
    await ctx.esperar(() => fallos(ctx).length === 3 && ultimos(ctx, 'medio').length === 1);
    assert.deepEqual(fallos(ctx), ['medio_excede', 'medio_excede', 'medio_excede']);
    assert.equal(ultimos(ctx, 'medio')[0].record.key.id, 'V1', 'a 6 MB video is within its ceiling');
    assert.ok(cortado);
  });

  test('una descarga colgada vence su plazo y no detiene a las demás', async () => {
    const colgadas = [];
    const descargar = async (msg) => {
      if (msg.key.id.startsWith('C')) return new Readable({ read() { colgadas.push(this); } });
      if (msg.key.id === 'F1') throw new Error('403 https://mmg.whatsapp.net/?token=50688887777');
      return Readable.from([Buffer.from('ok')]);
    };
    const { ctx, s } = await ladoVinculado({ descargar, opciones: { plazoDescargaMs: 40, descargasALaVez: 2 } });
    s.recibir('notify', [imagen('C1'), imagen('C2'), imagen('F1'), imagen('B1')]);
    await ctx.esperar(() => ultimos(ctx, 'medio').length === 1 && fallos(ctx).length === 3);
    assert.deepEqual(fallos(ctx).sort(), ['medio_descarga', 'medio_plazo', 'medio_plazo']);
    assert.ok(colgadas.every((f) => f.destroyed));
    assert.ok(!JSON.stringify(ctx.registro).includes('50688887777'));
  });

  test('un mensaje que no llegó al diario no baja su medio', async () => {
    const { ctx, s, medios } = await ladoVinculado();
    medios.set('P1', Buffer.from('x'));
    ctx.fallarAnotar = 1;
    s.recibir('notify', [imagen('P1')]);
    medios.set('P2', Buffer.from('y'));
    s.recibir('notify', [imagen('P2')]);
    await ctx.esperar(() => ultimos(ctx, 'medio').length === 1);
    assert.deepEqual(ctx.diario.map((e) => [e.tipo, e.record.key.id]), [['notify', 'P2'], ['medio', 'P2']]);
    assert.deepEqual(fallos(ctx), []);
  });
});
