// The cloud inbox's place search and reverse lookup, and a map tile service, for the fake cloud. Searches need the
// signed-in bearer like every cloud inbox call; tiles are public. Places come from a small fixed list, matched
// without case or accents; the reverse lookup names any valid point after its coordinates; every tile is the same
// 256 × 256 PNG.
'use strict';

const zlib = require('zlib');

const LUGARES = [
  { lat: 9.932, lng: -84.079, name: 'Parque Central', address: 'Avenida 2, San José, Costa Rica' },
  { lat: 9.9335, lng: -84.0775, name: 'Teatro Nacional', address: 'Avenida 2, San José, Costa Rica' },
  { lat: 48.8566, lng: 2.3522, name: 'París', address: 'Île-de-France, France' },
];

const plano = (t) => String(t).normalize('NFD').replace(/\p{M}/gu, '').toLowerCase().trim();

// One grey 256 × 256 tile, made once: an 8-bit greyscale PNG with a light cross so a screenshot shows the grid.
function teselaPng() {
  const lado = 256;
  const filas = Buffer.alloc((lado + 1) * lado);
  for (let y = 0; y < lado; y++) {
    filas[y * (lado + 1)] = 0;
    for (let x = 0; x < lado; x++) filas[y * (lado + 1) + 1 + x] = x === 0 || y === 0 ? 0xb0 : 0xe8;
  }
  const crc = (buf) => {
    let c = ~0;
    for (const b of buf) {
      c ^= b;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const trozo = (tipo, datos) => {
    const largo = Buffer.alloc(4);
    largo.writeUInt32BE(datos.length);
    const cuerpo = Buffer.concat([Buffer.from(tipo, 'ascii'), datos]);
    const suma = Buffer.alloc(4);
    suma.writeUInt32BE(crc(cuerpo));
    return Buffer.concat([largo, cuerpo, suma]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(lado, 0);
  ihdr.writeUInt32BE(lado, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // greyscale
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    trozo('IHDR', ihdr),
    trozo('IDAT', zlib.deflateSync(filas)),
    trozo('IEND', Buffer.alloc(0)),
  ]);
}
const TESELA = teselaPng();

/** Answers the cloud inbox's location routes; false when the route is not one of them. */
function lugares(req, res, url, sub, responder) {
  if (req.method !== 'GET') return false;
  if (url.pathname === '/chat/location/search') {
    if (!sub) return responder(res, 401, { detail: 'Sesión no válida' }), true;
    const q = plano(url.searchParams.get('q') || '');
    const alternativa = plano(url.searchParams.get('alternativa') || '');
    const coincide = (l) =>
      [q, alternativa].some((t) => t !== '' && (plano(l.name).includes(t) || plano(l.address).includes(t)));
    return responder(res, 200, { resultados: LUGARES.filter(coincide) }), true;
  }
  if (url.pathname === '/chat/location/reverse') {
    if (!sub) return responder(res, 401, { detail: 'Sesión no válida' }), true;
    const lat = Number(url.searchParams.get('lat'));
    const lng = Number(url.searchParams.get('lng'));
    const valido = Number.isFinite(lat) && Number.isFinite(lng) && Math.abs(lat) <= 90 && Math.abs(lng) <= 180;
    return responder(res, 200, valido ? { resultado: { lat, lng, name: 'Punto', address: `Cerca de ${lat}, ${lng}` } } : {}), true;
  }
  return false;
}

/** The tile service: one PNG for any "/<zoom>/<x>/<y>.png". */
function teselas(req, res, url, _cuerpo) {
  if (req.method === 'GET' && /^\/\d{1,2}\/\d+\/\d+\.png$/.test(url.pathname)) {
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': TESELA.length });
    return res.end(TESELA);
  }
  res.writeHead(404);
  return res.end();
}

module.exports = { lugares, teselas };
