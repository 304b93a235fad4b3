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
// Control (JSON):
//   POST /tienda {rechazar?: {estado, code}, no_creado?, otra_referencia?, crear_y?: "retener" | "cortar",
//        presentado?: false}  switches for the next requests (null clears one): refuse create / accept-total with
//        that status and code; answer payment-status not_created even for a made order; answer a confirmed cart with
//        another reference; create the order and then hold the answer for ever or drop the connection
//   GET  /tienda      {pedidos: {ref: order}, cotizaciones: [refs], creaciones: {ref: n}, confirmadas: {ref: n}}
//   POST /tienda/creada {referencia}  answers {creada: true} once an order of that reference was made (at once when
//        it already was), so a test waits on the event itself; {creada: false} only after a minute, against a hang
'use strict';

function de(estado) {
  if (!estado.tiendaLocal) {
    estado.tiendaLocal = { cotizaciones: new Map(), pedidos: new Map(), turnos: new Map(), creaciones: new Map(),
      confirmadas: new Map(), esperas: new Map(), sw: {} };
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

// Whether the request was the store's; the answer is then under way.
function api(req, res, url, cuerpo, estado, responder) {
  const t = de(estado);
  const c = cuerpo || {};
  const paso = /^\/dulvo\/v1\/store\/checkout\/([a-z-]+)$/.exec(url.pathname)?.[1];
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
      creaciones: Object.fromEntries(t.creaciones), confirmadas: Object.fromEntries(t.confirmadas) });
    return true;
  }
  return false;
}

module.exports = { api, control };
