// What the WhatsApp side journals from the socket, and what it makes of the program's sends.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { errorBoom } from '../fakes/canal/socket_falso.mjs';
import { crearLadoFalso, ladoVinculado, proto, ultimos } from './apoyo_canal.mjs';

const YO = '50688887777@s.whatsapp.net';
const llave = (id, extra = {}) => ({ remoteJid: YO, fromMe: false, id, ...extra });

// [case, upsert type, message as the library gets it, the record expected in the journal]
const CASOS = [
  ['texto', 'notify', { key: llave('A1'), message: { conversation: 'Hola' }, messageTimestamp: 1718000000, pushName: 'Ana' },
    { key: llave('A1'), message: { conversation: 'Hola' }, messageTimestamp: 1718000000, pushName: 'Ana' }],
  ['texto extendido con miniatura', 'notify',
    { key: llave('A2'), message: { extendedTextMessage: { text: 'ver https://x.com', title: 'X', jpegThumbnail: Buffer.from('jpg') } } },
    { key: llave('A2'), message: { extendedTextMessage: { text: 'ver https://x.com', title: 'X', jpegThumbnail: 'anBn' } } }],
  ['imagen con su archivo', 'notify',
    { key: llave('D1'), message: { imageMessage: { mimetype: 'image/jpeg', caption: '¿Este?', fileLength: 48213, fileSha256: Buffer.alloc(3, 255), url: 'https://mmg/x' } } },
    { key: llave('D1'), message: { imageMessage: { mimetype: 'image/jpeg', caption: '¿Este?', fileLength: '48213', fileSha256: '////', url: 'https://mmg/x' } } }],
  ['imagen efímera de una vista', 'notify',
    { key: llave('D2'), message: { ephemeralMessage: { message: { viewOnceMessageV2: { message: { imageMessage: { mimetype: 'image/png' } } } } } } },
    { key: llave('D2'), message: { ephemeralMessage: { message: { viewOnceMessageV2: { message: { imageMessage: { mimetype: 'image/png' } } } } } } }],
  ['video, nota de video, audio, nota de voz, sticker', 'notify',
    { key: llave('E1'), message: { videoMessage: { mimetype: 'video/mp4', seconds: 3, gifPlayback: true }, ptvMessage: { mimetype: 'video/mp4' },
      audioMessage: { mimetype: 'audio/ogg; codecs=opus', ptt: true, seconds: 7 }, stickerMessage: { mimetype: 'image/webp', isAnimated: false } } },
    { key: llave('E1'), message: { videoMessage: { mimetype: 'video/mp4', seconds: 3, gifPlayback: true }, ptvMessage: { mimetype: 'video/mp4' },
      audioMessage: { mimetype: 'audio/ogg; codecs=opus', ptt: true, seconds: 7 }, stickerMessage: { mimetype: 'image/webp', isAnimated: false } } }],
  ['documento con leyenda', 'notify',
    { key: llave('F1'), message: { documentWithCaptionMessage: { message: { documentMessage: { fileName: 'c.pdf', caption: 'Mayo', mimetype: 'application/pdf' } } } } },
    { key: llave('F1'), message: { documentWithCaptionMessage: { message: { documentMessage: { fileName: 'c.pdf', caption: 'Mayo', mimetype: 'application/pdf' } } } } }],
  ['contactos', 'notify',
    { key: llave('G1'), message: { contactsArrayMessage: { displayName: '2', contacts: [{ displayName: 'Luis', vcard: 'BEGIN:VCARD\nEND:VCARD' }, {}] } } },
    { key: llave('G1'), message: { contactsArrayMessage: { displayName: '2', contacts: [{ displayName: 'Luis', vcard: 'BEGIN:VCARD\nEND:VCARD' }, {}] } } }],
  ['ubicación', 'notify',
    { key: llave('H1'), message: { locationMessage: { degreesLatitude: 9.9281, degreesLongitude: -84.0907, name: 'Centro' } } },
    { key: llave('H1'), message: { locationMessage: { degreesLatitude: 9.9281, degreesLongitude: -84.0907, name: 'Centro' } } }],
  ['reacción', 'notify',
    { key: llave('I1'), message: { reactionMessage: { key: { remoteJid: YO, fromMe: true, id: 'C3' }, text: '👍', senderTimestampMs: 1718000001000 } } },
    { key: llave('I1'), message: { reactionMessage: { key: { remoteJid: YO, fromMe: true, id: 'C3' }, text: '👍', senderTimestampMs: '1718000001000' } } }],
  ['edición y borrado por mensaje de protocolo: el tipo va por su nombre', 'notify',
    { key: llave('J1'), message: { protocolMessage: { type: 14, key: llave('A1'), editedMessage: { conversation: 'Mejor' } } } },
    { key: llave('J1'), message: { protocolMessage: { type: 'MESSAGE_EDIT', key: llave('A1'), editedMessage: { conversation: 'Mejor' } } } }],
  ['borrado', 'notify',
    { key: llave('J2'), message: { protocolMessage: { type: 0, key: llave('A1') } } },
    { key: llave('J2'), message: { protocolMessage: { type: 'REVOKE', key: llave('A1') } } }],
  ['chat por LID con sus números alternos', 'notify',
    { key: llave('B2', { remoteJid: '123456789012345@lid', remoteJidAlt: YO, senderPn: YO, addressingMode: 'lid' }), message: { conversation: 'hola' } },
    { key: llave('B2', { remoteJid: '123456789012345@lid', remoteJidAlt: YO, senderPn: YO, addressingMode: 'lid' }), message: { conversation: 'hola' } }],
  ['grupo con participante por LID', 'notify',
    { key: llave('K1', { remoteJid: '120363041234567890@g.us', participant: '555444333@lid', participantAlt: YO }), message: { conversation: 'hola grupo' } },
    { key: llave('K1', { remoteJid: '120363041234567890@g.us', participant: '555444333@lid', participantAlt: YO }), message: { conversation: 'hola grupo' } }],
  ['historia: WebMessageInfo con fecha Long y estado por su nombre', 'append',
    { key: llave('L1', { fromMe: true }), message: { conversation: 'antes' }, messageTimestamp: 4294967301, status: 3 },
    { key: llave('L1', { fromMe: true }), message: { conversation: 'antes' }, messageTimestamp: '4294967301', status: 'DELIVERY_ACK' }],
  ['un tipo de upsert desconocido cuenta como recibido', 'cualquiera',
    { key: llave('M1'), message: { conversation: 'x' } },
    { key: llave('M1'), message: { conversation: 'x' } }],
];

describe('diario de mensajes', () => {
  test('cada mensaje del socket queda anotado tal como llegó', async () => {
    const { ctx, s } = await ladoVinculado();
    for (const [caso, tipo, mensaje, esperado] of CASOS) {
      const antes = ctx.diario.length;
      if (tipo === 'cualquiera') s.ev.emit('messages.upsert', { messages: [mensaje], type: tipo });
      else s.recibir(tipo, [mensaje]);
      const nuevos = ctx.diario.slice(antes).filter((e) => e.tipo !== 'medio');
      const { tipo: anotado, record } = nuevos.at(-1);
      assert.equal(anotado, tipo === 'append' ? 'append' : 'notify', caso);
      assert.deepEqual(record, esperado, caso);
    }
  });

  test('fuera de un protobuf, un Long va como lo escribe Long y los bytes en base64', async () => {
    const { ctx, s } = await ladoVinculado();
    const { messageTimestamp } = proto.WebMessageInfo.fromObject({ messageTimestamp: 1718000200 });
    const mensaje = { key: llave('N1'), messageTimestamp, secreto: Buffer.from('abc'), crudo: new Uint8Array([255, 255, 255]) };
    s.ev.emit('messages.upsert', { type: 'notify', messages: [mensaje] });
    assert.deepEqual(ultimos(ctx, 'notify').at(-1).record, {
      key: llave('N1'),
      messageTimestamp: { low: 1718000200, high: 0, unsigned: true },
      secreto: 'YWJj',
      crudo: '////',
    });
  });

  test('cambios, acuses de recibo y reacciones van como "update"', async () => {
    const { ctx, s } = await ladoVinculado();
    const cambios = [{ key: llave('A1', { fromMe: true }), update: { status: 4 } }];
    const recibos = [{ key: llave('A1', { fromMe: true }), receipt: { userJid: YO, readTimestamp: 1718000300 } }];
    const reacciones = [{ key: llave('A1', { fromMe: true }), reaction: { text: '❤', key: llave('R1') } }];
    s.actualizar('messages.update', cambios);
    s.actualizar('message-receipt.update', recibos);
    s.actualizar('messages.reaction', reacciones);
    assert.deepEqual(ultimos(ctx, 'update').map((e) => e.record), [cambios, recibos, reacciones]);
  });

  test('un registro que no se puede escribir se salta sin perder los anteriores ni los siguientes', async () => {
    const { ctx, s } = await ladoVinculado();
    const ciclo = { key: llave('X2') };
    ciclo.yo = ciclo;
    s.ev.emit('messages.upsert', { type: 'notify', messages: [{ key: llave('X1') }, ciclo, { key: llave('X3'), n: 10n }] });
    ctx.fallarAnotar = 1;
    s.recibir('notify', [{ key: llave('X4') }]);
    s.recibir('notify', [{ key: llave('X5') }]);
    assert.deepEqual(ultimos(ctx, 'notify').map((e) => e.record.key.id), ['X1', 'X3', 'X5']);
    assert.equal(ultimos(ctx, 'notify')[1].record.n, '10');
    assert.deepEqual(ctx.registro.filter((r) => r.aviso).map((r) => r.aviso), ['registro_no_serializable', 'registro_no_anotado']);
    assert.ok(!JSON.stringify(ctx.registro).includes('X2'));
  });
});

describe('acuses del servidor', () => {
  test('el acuse de un envío nuestro llega con su error si lo trae', async () => {
    const { ctx, s } = await ladoVinculado();
    s.acusar('3EB0AA', YO);
    s.acusar('3EB0BB', YO, 479);
    s.ws.emit('CB:ack,class:message', { attrs: {} });
    assert.deepEqual(ultimos(ctx, 'acuse').map((e) => e.record), [{ id: '3EB0AA' }, { id: '3EB0BB', error: '479' }]);
  });
});

describe('enviar', () => {
  const base = { jid: YO, id: '3EB0C0FFEE', texto: 'Con gusto' };
  // [case, request, lent bytes, what the library must get]
  const PEDIDOS = [
    ['texto', {}, undefined, { text: 'Con gusto' }],
    ['imagen con leyenda', { medio_mime: 'image/jpeg', medio_clase: 0 }, Buffer.alloc(10),
      { image: { bytes: 10 }, mimetype: 'image/jpeg', caption: 'Con gusto' }],
    ['sticker', { medio_mime: 'image/webp', medio_clase: 1, texto: '' }, Buffer.alloc(4), { sticker: { bytes: 4 }, mimetype: 'image/webp' }],
    ['nota de voz', { medio_mime: 'audio/ogg; codecs=opus', medio_clase: 2, medio_segundos: 7, texto: '' }, Buffer.alloc(3),
      { audio: { bytes: 3 }, mimetype: 'audio/ogg; codecs=opus', seconds: 7, ptt: true }],
    ['documento', { medio_mime: 'application/pdf', medio_clase: 3, medio_nombre: 'lista.pdf' }, Buffer.alloc(2),
      { document: { bytes: 2 }, mimetype: 'application/pdf', fileName: 'lista.pdf', caption: 'Con gusto' }],
    ['reacción a un mensaje del cliente', { reaccion_emoji: '👍', reaccion_objetivo: 'A1', reaccion_propia: false }, undefined,
      { react: { text: '👍', key: { remoteJid: YO, fromMe: false, id: 'A1' } } }],
    ['ubicación', { ubicacion_lat: 9.93, ubicacion_lng: -84.08, ubicacion_nombre: 'Tienda' }, undefined,
      { location: { degreesLatitude: 9.93, degreesLongitude: -84.08, name: 'Tienda' } }],
  ];

  test('cada pedido llama una vez a sendMessage con el id del programa; el eco y el acuse se anotan', async () => {
    const { ctx, s, lado } = await ladoVinculado();
    for (const [caso, extra, bytes, contenido] of PEDIDOS) {
      const id = `3EB0${s.llamadas.length}`;
      const notas = {};
      assert.deepEqual(await lado.enviar({ ...base, id, ...extra }, {}, notas, bytes), { resultado: 'aceptado' }, caso);
      assert.deepEqual(s.llamadas.at(-1), { op: 'sendMessage', jid: YO, messageId: id, contenido }, caso);
      if (bytes) assert.equal(notas.medio_bytes, bytes.length);
      await ctx.esperar(() => ultimos(ctx, 'acuse').some((e) => e.record.id === id));
      const eco = ultimos(ctx, 'append').at(-1).record;
      assert.deepEqual([eco.key, eco.status], [{ remoteJid: YO, fromMe: true, id }, 'PENDING'], caso);
    }
    assert.equal(s.llamadas.length, PEDIDOS.length);
  });

  // [case, how the library fails, outcome]
  const FALLOS = [
    ['conexión cerrada', errorBoom('Connection Closed', 428), { resultado: 'rechazado', motivo: 'sin_conexion' }],
    ['plazo vencido: la estrofa pudo salir', errorBoom('Timed Out', 408), { resultado: 'en_vuelo', motivo: 'plazo' }],
    ['otro error con código', errorBoom('forbidden', 403), { resultado: 'rechazado', motivo: 'error_403' }],
    ['error sin código', new Error('Hola, ¿tienen envíos? 50688887777'), { resultado: 'rechazado', motivo: 'fallo_envio' }],
  ];
  test('los errores de la biblioteca dan su desenlace, sin el texto del mensaje', async () => {
    const { lado, s } = await ladoVinculado();
    for (const [caso, error, esperado] of FALLOS) {
      s.fallarEnvio = error;
      const antes = s.llamadas.length;
      assert.deepEqual(await lado.enviar(base, {}, {}), esperado, caso);
      assert.equal(s.llamadas.length, antes + 1, caso);
    }
  });

  test('un envío que no vuelve queda en vuelo al vencer su plazo', async () => {
    const { lado, s } = await ladoVinculado({ opciones: { plazoEnvioMs: 30 } });
    s.colgarEnvio = true;
    assert.equal((await lado.enviar(base, {}, {})).resultado, 'en_vuelo');
  });

  test('el par juzga: un JID inválido se rechaza, y sin conexión ni se intenta', async () => {
    const { lado, s } = await ladoVinculado();
    assert.deepEqual(await lado.enviar({ ...base, jid: 'nadie' }, {}, {}), { resultado: 'rechazado', motivo: 'error_400' });
    s.cerrar(408);
    const llamadas = s.llamadas.length;
    assert.deepEqual(await lado.enviar(base, {}, {}), { resultado: 'rechazado', motivo: 'sin_conexion' });
    assert.equal(s.llamadas.length, llamadas);
    lado.detener();
    const { lado: sinSesion } = crearLadoFalso();
    assert.deepEqual(await sinSesion.enviar(base, {}, {}), { resultado: 'rechazado', motivo: 'sin_conexion' });
  });
});

describe('perfiles', () => {
  test('la foto de un contacto, null cuando falla o tarda', async () => {
    const { lado, s } = await ladoVinculado({ opciones: { plazoFotoMs: 30 } });
    s.fotos[YO] = 'https://pps.whatsapp.net/a.jpg';
    s.fotos['50611112222@s.whatsapp.net'] = 'colgar';
    assert.deepEqual(await lado.foto_perfil({ jid: YO }), { foto: 'https://pps.whatsapp.net/a.jpg' });
    assert.deepEqual(await lado.foto_perfil({ jid: '50611112222@s.whatsapp.net' }), { foto: null });
    assert.deepEqual(await lado.foto_perfil({ jid: '50633334444@s.whatsapp.net' }), { foto: null });
  });

  test('el perfil propio sale de la cuenta vinculada', async () => {
    const { lado, s } = await ladoVinculado();
    s.fotos['50670000001@s.whatsapp.net'] = 'https://pps.whatsapp.net/yo.jpg';
    assert.deepEqual(await lado.perfil_propio(), {
      perfil: { numero: '50670000001', nombre: 'Tienda', foto: 'https://pps.whatsapp.net/yo.jpg' },
    });
    assert.deepEqual(lado.salud(), { numero: '50670000001', clase: 'normal' });
    const { lado: sinSesion } = crearLadoFalso();
    assert.deepEqual(await sinSesion.perfil_propio(), { ok: false, motivo: 'sin_sesion' });
    assert.deepEqual(sinSesion.salud(), {});
  });
});
