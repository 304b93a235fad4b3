// The fake socket driven through its folder, as a whole-road test drives the channel child from outside.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { crearLadoWhatsApp } from '../../Resources/sidecar/canal-whatsapp.mjs';
import { BufferJSON, DisconnectReason, crearSocketFalsoDeCarpeta, initAuthCreds, proto } from '../fakes/canal/socket_falso.mjs';
import { crearCtx, ultimos } from './apoyo_canal.mjs';

const YO = '50688887777@s.whatsapp.net';

test('vincular, recibir con medio, enviar y cerrar por órdenes en la carpeta', async (t) => {
  const ctx = crearCtx();
  const falso = crearSocketFalsoDeCarpeta(ctx.carpeta);
  t.after(falso.detener);
  const lado = crearLadoWhatsApp(ctx, { ...falso, proto, DisconnectReason, initAuthCreds, BufferJSON }, { escribirError: () => {} });
  let n = 0;
  const ordenar = (orden) => {
    const ruta = path.join(ctx.carpeta, 'socket-falso', 'entrada', `${String((n += 1)).padStart(4, '0')}.json`);
    fs.writeFileSync(`${ruta}.tmp`, JSON.stringify(orden));
    fs.renameSync(`${ruta}.tmp`, ruta);
  };
  lado.vincular();
  // The QR comes in a connection update of the socket the linking made.
  const s = await ctx.esperar(() => falso.fabrica.ultimo());
  while (lado.qr().estado !== 'vigente') await once(s.ev, 'connection.update');
  // The side's own log hears of each change of connection, which wakes the context's waits.
  ordenar({ accion: 'vincular', numero: '50670000001', nombre: 'Tienda' });
  await ctx.esperar(() => lado.qr().estado === 'vinculado');
  assert.deepEqual(lado.salud(), { numero: '50670000001', clase: 'normal' });

  ordenar({
    accion: 'upsert',
    tipo: 'notify',
    mensajes: [{ key: { remoteJid: YO, fromMe: false, id: 'F1' }, message: { imageMessage: { mimetype: 'image/png' } } }],
    medios: { F1: Buffer.from('png!').toString('base64') },
  });
  await ctx.esperar(() => ultimos(ctx, 'medio').length === 1);
  assert.equal(ultimos(ctx, 'medio')[0].record.medio.bytes, 4);

  assert.deepEqual(await lado.enviar({ jid: YO, id: '3EB0F00D', medio_clase: 0, medio_mime: 'image/png', texto: 'mirá' }, {}, {}, Buffer.alloc(9)),
    { resultado: 'aceptado' });
  const llamadas = fs.readFileSync(path.join(ctx.carpeta, 'socket-falso', 'llamadas.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(llamadas, [{ op: 'sendMessage', jid: YO, messageId: '3EB0F00D', contenido: { image: { bytes: 9 }, mimetype: 'image/png', caption: 'mirá' } }]);

  ordenar({ accion: 'update', evento: 'messages.update', datos: [{ key: { id: '3EB0F00D' }, update: { status: 4 } }] });
  ordenar({ accion: 'cerrar', codigo: 440 });
  await ctx.esperar(() => lado.salud().clase === 'reemplazado');
  assert.deepEqual(ultimos(ctx, 'update').map((e) => e.record), [[{ key: { id: '3EB0F00D' }, update: { status: 4 } }]]);
  assert.deepEqual(fs.readdirSync(path.join(ctx.carpeta, 'socket-falso', 'entrada')), []);
});
