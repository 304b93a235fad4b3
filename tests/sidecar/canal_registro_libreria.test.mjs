// The library's log on standard error: redacted and bounded.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { crearRegistroLibreria } from '../../Resources/sidecar/canal-whatsapp.mjs';

const crear = (opciones = {}) => {
  const lineas = [];
  let ahora = 0;
  const registro = crearRegistroLibreria({ escribir: (l) => lineas.push(l), ahora: () => ahora, ...opciones });
  return { registro, lineas, pasar: (ms) => (ahora += ms) };
};

describe('registro de la biblioteca', () => {
  test('no deja números, JID, claves ni campos ajenos en claro', () => {
    const { registro, lineas } = crear();
    const clave = 'q83vEjRWd4ASNBI0VniQEjRWeJASNFZ4kBI0Vng=';
    registro.warn({ attrs: { from: '50688887777@s.whatsapp.net' }, texto: 'Hola Ana' }, 'received error in ack');
    registro.error({ err: new Error(`no session for 50688887777:3@s.whatsapp.net key ${clave}`), statusCode: 479 }, 'failed');
    registro.warn(`bad ack from 123456789012345@lid in 120363041234567890@g.us`);
    registro.child({ clase: 'x' }).fatal({ msg: 'tel +506 8888 7777 y 50688887777' });
    const todo = lineas.join('\n');
    for (const secreto of ['50688887777', '123456789012345', '120363041234567890', clave, 'Hola Ana', 'q83vEjRW']) {
      assert.ok(!todo.includes(secreto), secreto);
    }
    assert.deepEqual(lineas, [
      'baileys warn: received error in ack',
      'baileys error: failed err=no session for <jid> key <b64> statusCode=479',
      'baileys warn: bad ack from <jid> in <jid>',
      'baileys fatal: tel +506 8888 7777 y <n>',
    ]);
  });

  test('debajo de warn no escribe; las repetidas se juntan y cada minuto tiene su tope', () => {
    const { registro, lineas, pasar } = crear();
    registro.info('abierta');
    registro.debug('x');
    registro.trace('y');
    for (let i = 0; i < 5; i += 1) registro.warn('keep alive called when WS not open');
    for (let i = 0; i < 40; i += 1) registro.warn(`fallo ${String.fromCharCode(97 + (i % 26))}${i}`);
    assert.equal(lineas.length, 20);
    assert.equal(lineas[0], 'baileys warn: keep alive called when WS not open');
    pasar(60000);
    registro.warn('otra');
    assert.deepEqual(lineas.slice(20), ['baileys: 25 líneas omitidas', 'baileys warn: otra']);
  });

  test('un error estándar cerrado no lo rompe', () => {
    const registro = crearRegistroLibreria({ escribir: () => { throw new Error('EPIPE'); } });
    assert.doesNotThrow(() => registro.error({ err: new Error('x') }, 'y'));
    assert.equal(registro.level, 'warn');
  });
});
