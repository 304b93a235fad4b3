// The store part of the fake cloud: the checkout steps, the program's own cart and the order check, with quotes and
// orders kept by reference. Required by servidor.js, which hands it the cloud API's requests after the session check
// and the control port's requests it does not know. Its state lives inside the server's, so /reiniciar clears it.
//
// API (signed in):
//   POST /dulvo/v1/store/checkout/presented | total-presented   {presented: true}
//   POST /dulvo/v1/store/checkout/create | accept-total         creates the order of `summary_ref`; a repeated
//        confirmation (same `confirmation.turn_ref`) gets the first answer again and creates nothing
//   POST /dulvo/v1/store/checkout/payment-status                the order of `arguments.summary_ref`, or
//        {ok: false, code: "not_created"}
//   POST /dulvo/v1/store/cart            `confirmed` false: a quote {status: "proposed", reference, order_created:
//        false, review}; `confirmed` true: the order of a quoted reference {reference, order_created: true}
//   GET  /dulvo/v1/store/orders?conversation_ref=&reference=    {found, status, order_created, reference}
// With the `catalogo` switch on (off, the server's own echo answers these routes):
//   GET  /dulvo/v1/store/products?limit=&page=                  the catalogue's page {items, page, source}
//   POST /dulvo/v1/store/checkout/products | product | categories | shipping-options    the catalogue's answers to the
//        model's queries ("products" filtered by `arguments.search`: a name word of 4 letters or more in it)
//   POST /dulvo/v1/store/checkout/summary    a summary of `arguments.items` under a reference derived from the
//        conversation and the items, {summary_ref, summary_text, total}; each kept under /tienda's `resumenes`
// The store's status (GET /dulvo/v1/store) is the server's `tienda` state, set with its POST /estado. The switch
// `demora_ms` holds each of these answers (the status included) that long, as a distant store would.
// Control (JSON):
//   POST /tienda {rechazar?: {estado, code}, no_creado?, otra_referencia?, crear_y?: "retener" | "cortar",
//        presentado?: false, catalogo?: true, demora_ms?}  switches for the next requests (null clears one): refuse create /
//        accept-total with that status and code; answer payment-status not_created even for a made order; answer a
//        confirmed cart with another reference; create the order and then hold the answer for ever or drop the
//        connection; serve the catalogue above
//   GET  /tienda      {pedidos: {ref: order}, cotizaciones: [refs], creaciones: {ref: n}, confirmadas: {ref: n},
//        resumenes: {ref: n}, consultas: [step names of the model's queries and summaries, in order]}
//   POST /tienda/creada {referencia}  answers {creada: true} once an order of that reference was made (at once when
//        it already was), so a test waits on the event itself; {creada: false} only after a minute, against a hang
'use strict';

const crypto = require('crypto');

// The whole catalogue: one oak table and one pine chair.
const CATALOGO = [
  { product_ref: 'p-roble', name: 'Mesa de roble', price: '45000', currency: 'CRC', stock: 4, category: 'mesas' },
  { product_ref: 'p-pino', name: 'Silla de pino', price: '12500', currency: 'CRC', stock: 0, category: 'sillas' },
];

function de(estado) {
  if (!estado.tiendaLocal) {
    estado.tiendaLocal = { cotizaciones: new Map(), pedidos: new Map(), turnos: new Map(), creaciones: new Map(),
      confirmadas: new Map(), esperas: new Map(), resumenes: new Map(), consultas: [], sw: {} };
  }
  return estado.tiendaLocal;
}

function sumar(mapa, clave) {
  mapa.set(clave, (mapa.get(clave) || 0) + 1);
}

function resenaDe(cuerpo) {
  const items = (Array.isArray(cuerpo.items) ? cuerpo.items : []).map((i) => ({
    name: String(i.product_ref ?? 'Producto'), quantity: i.quantity ?? 1, price: i.price ?? 1000,
  }));
  const total = items.reduce((s, i) => s + (Number(i.price) || 0) * (Number(i.quantity) || 1), 0);
  return { currency: 'USD', items, subtotal: total, discount_amount: 0, shipping_cost: 0, tax_amount: 0, total };
}

function pedidoDe(ref) {
  return { reference: ref, order_created: true, status: 'created', payment: 'pending', payment_status: 'pending',
    payment_url: `https://pago.example.com/${ref}` };
}

// Makes the order, then answers it unless a switch holds or drops the answer.
function crear(t, res, responder, ref, respuesta) {
  if (!t.pedidos.has(ref)) t.pedidos.set(ref, pedidoDe(ref));
  sumar(t.creaciones, ref);
  for (const avisar of t.esperas.get(ref) ?? []) avisar();
  t.esperas.delete(ref);
  if (t.sw.crear_y === 'retener') return true;
  if (t.sw.crear_y === 'cortar') {
    res.socket.destroy();
    return true;
  }
  responder(res, 200, respuesta);
  return true;
}

// A reference in the shape the program accepts, stable for the same text.
function uuidDe(texto) {
  const h = crypto.createHash('sha256').update(texto).digest('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-4${h.slice(13, 16)}-a${h.slice(17, 20)}-${h.slice(20, 32)}`;
}

// The answer to one of the model's queries or its summary, or nothing for another step.
function consulta(paso, c, t) {
  const a = c.arguments || {};
  if (paso === 'products') {
    const buscado = String(a.search ?? '').toLowerCase();
    const items = CATALOGO.filter(
      (p) => !buscado || p.name.toLowerCase().split(' ').some((w) => w.length > 3 && buscado.includes(w)));
    return { items, page: Number(a.page || 1) };
  }
  if (paso === 'product') {
    const p = CATALOGO.find((x) => x.product_ref === a.product_ref);
    return p ? { product: p } : { ok: false, code: 'not_found' };
  }
  if (paso === 'categories') return { categories: [...new Set(CATALOGO.map((p) => p.category))] };
  if (paso === 'shipping-options') return { options: [{ shipping_ref: 'retiro', name: 'Retiro en tienda', cost: 0 }] };
  if (paso === 'summary') {
    const items = Array.isArray(a.items) ? a.items : [];
    const lineas = items.map((i) => {
      const p = CATALOGO.find((x) => x.product_ref === i.product_ref);
      return { p, cantidad: Number(i.quantity) || 1 };
    });
    if (lineas.length === 0 || lineas.some((l) => !l.p)) return { ok: false, code: 'invalid_items' };
    const total = lineas.reduce((s, l) => s + Number(l.p.price) * l.cantidad, 0);
    const ref = uuidDe(`${c.conversation_ref}:${JSON.stringify(items)}`);
    sumar(t.resumenes, ref);
    const texto = `Resumen del pedido: ${lineas.map((l) => `${l.cantidad} × ${l.p.name}`).join(', ')}. ` +
      `Total: CRC ${total}. ¿Confirmás el pedido?`;
    return { summary_ref: ref, summary_text: texto, total: String(total), currency: 'CRC' };
  }
  return null;
}

// Whether the request was the store's; the answer is then under way.
function api(req, res, url, cuerpo, estado, responder) {
  const t = de(estado);
  const c = cuerpo || {};
  const paso = /^\/dulvo\/v1\/store\/checkout\/([a-z-]+)$/.exec(url.pathname)?.[1];
  const tarde = (cuerpo) => {
    if (t.sw.demora_ms) setTimeout(() => responder(res, 200, cuerpo), t.sw.demora_ms);
    else responder(res, 200, cuerpo);
    return true;
  };
  if (t.sw.catalogo && req.method === 'GET' && url.pathname === '/dulvo/v1/store') return tarde(estado.tienda);
  if (t.sw.catalogo && req.method === 'GET' && url.pathname === '/dulvo/v1/store/products') {
    return tarde({ items: CATALOGO, page: Number(url.searchParams.get('page') || 1), source: 'live' });
  }
  const respuesta = t.sw.catalogo && req.method === 'POST' && paso ? consulta(paso, c, t) : null;
  if (respuesta) {
    t.consultas.push(paso);
    return tarde(respuesta);
  }
  if (req.method === 'POST' && (paso === 'presented' || paso === 'total-presented')) {
    responder(res, 200, { presented: t.sw.presentado !== false });
    return true;
  }
  if (req.method === 'POST' && (paso === 'create' || paso === 'accept-total')) {
    const ref = String(c.summary_ref);
    const turno = c.confirmation?.turn_ref;
    if (t.turnos.has(turno)) {
      responder(res, 200, t.turnos.get(turno));
      return true;
    }
    if (t.sw.rechazar) {
      responder(res, t.sw.rechazar.estado || 409, { detail: { code: t.sw.rechazar.code || 'purchase_needs_review' } });
      return true;
    }
    const respuesta = pedidoDe(ref);
    t.turnos.set(turno, respuesta);
    return crear(t, res, responder, ref, respuesta);
  }
  if (req.method === 'POST' && paso === 'payment-status') {
    const ref = String(c.arguments?.summary_ref);
    if (t.sw.no_creado || !t.pedidos.has(ref)) responder(res, 200, { ok: false, code: 'not_created' });
    else responder(res, 200, t.pedidos.get(ref));
    return true;
  }
  if (req.method === 'POST' && url.pathname === '/dulvo/v1/store/cart') {
    const ref = String(c.reference);
    if (c.confirmed === true) {
      sumar(t.confirmadas, ref);
      if (!t.cotizaciones.has(ref)) {
        responder(res, 200, { reference: ref, order_created: false, status: 'not_found' });
        return true;
      }
      const respuesta = { ...pedidoDe(ref), reference: t.sw.otra_referencia ? `${ref}-otra` : ref };
      return crear(t, res, responder, ref, respuesta);
    }
    t.cotizaciones.set(ref, c);
    responder(res, 200, { status: 'proposed', reference: ref, order_created: false, review: resenaDe(c) });
    return true;
  }
  if (req.method === 'GET' && url.pathname === '/dulvo/v1/store/orders') {
    const ref = url.searchParams.get('reference');
    const pedido = t.pedidos.get(ref);
    if (pedido) responder(res, 200, { ...pedido, found: true });
    else if (t.cotizaciones.has(ref)) responder(res, 200, { found: true, status: 'proposed', order_created: false, reference: ref });
    else responder(res, 200, { found: false });
    return true;
  }
  return false;
}

// Whether the control request was the store's.
function control(metodo, ruta, d, res, estado, responder) {
  const t = de(estado);
  if (metodo === 'POST' && ruta === '/tienda') {
    for (const [k, v] of Object.entries(d)) {
      if (v === null) delete t.sw[k];
      else t.sw[k] = v;
    }
    responder(res, 200, t.sw);
    return true;
  }
  if (metodo === 'POST' && ruta === '/tienda/creada') {
    const ref = String(d.referencia);
    if (t.creaciones.has(ref)) {
      responder(res, 200, { creada: true });
      return true;
    }
    const tope = setTimeout(() => responder(res, 200, { creada: false }), 60000);
    const avisar = () => {
      clearTimeout(tope);
      responder(res, 200, { creada: true });
    };
    t.esperas.set(ref, [...(t.esperas.get(ref) ?? []), avisar]);
    return true;
  }
  if (metodo === 'GET' && ruta === '/tienda') {
    responder(res, 200, { pedidos: Object.fromEntries(t.pedidos), cotizaciones: [...t.cotizaciones.keys()],
      creaciones: Object.fromEntries(t.creaciones), confirmadas: Object.fromEntries(t.confirmadas),
      resumenes: Object.fromEntries(t.resumenes), consultas: t.consultas });
    return true;
  }
  return false;
}

module.exports = { api, control };
