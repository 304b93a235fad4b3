// Opens and seals at-rest envelopes with Node's own crypto, as the channel child and the companion CRM do, to prove
// that the format is readable outside the core.
//   node sobre.mjs abrir  <maestra-hex> <contexto> <archivo>                → prints the content in hex
//   node sobre.mjs cerrar <maestra-hex> <contexto> <contenido-hex> <archivo> → writes the envelope
import crypto from 'node:crypto';
import fs from 'node:fs';

const SAL = 'tirsa.dulvo.reposo.hkdf';
const ETIQUETA_CONTENEDORES = 'contenedores-v1';
const CABECERA = Buffer.from([0x8b, 0x54, 0x4c, 0x52, 0x50, 0x00, 0x1a, 0x01]);

function subclave(maestraHex) {
  return Buffer.from(crypto.hkdfSync('sha256', Buffer.from(maestraHex, 'hex'), SAL, ETIQUETA_CONTENEDORES, 32));
}

function autenticado(cabecera, contexto) {
  return Buffer.concat([cabecera, Buffer.from([0x1f]), Buffer.from(contexto, 'utf8')]);
}

function abrir(clave, contexto, sobre) {
  if (sobre.length < 36 || !sobre.subarray(0, 7).equals(CABECERA.subarray(0, 7))) throw new Error('sin sobre');
  const nonce = sobre.subarray(8, 20);
  const tag = sobre.subarray(sobre.length - 16);
  const d = crypto.createDecipheriv('aes-256-gcm', clave, nonce);
  d.setAAD(autenticado(sobre.subarray(0, 8), contexto));
  d.setAuthTag(tag);
  return Buffer.concat([d.update(sobre.subarray(20, sobre.length - 16)), d.final()]);
}

function cerrar(clave, contexto, contenido) {
  const nonce = crypto.randomBytes(12);
  const c = crypto.createCipheriv('aes-256-gcm', clave, nonce);
  c.setAAD(autenticado(CABECERA, contexto));
  const cifrado = Buffer.concat([c.update(contenido), c.final()]);
  return Buffer.concat([CABECERA, nonce, cifrado, c.getAuthTag()]);
}

const [orden, maestra, contexto, ...resto] = process.argv.slice(2);
if (orden === 'abrir') {
  process.stdout.write(abrir(subclave(maestra), contexto, fs.readFileSync(resto[0])).toString('hex'));
} else if (orden === 'cerrar') {
  fs.writeFileSync(resto[1], cerrar(subclave(maestra), contexto, Buffer.from(resto[0], 'hex')));
} else {
  console.error('uso: sobre.mjs abrir|cerrar …');
  process.exit(2);
}
