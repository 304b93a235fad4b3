// The maker's cloud calendar, for servidor.js: the calendar card, the free slots of a day, booking under a
// reference, and the lookup of bookings by reference. Its state lives in the server's state (so /reiniciar forgets
// it too) and the control port shapes it:
//   GET  /agenda                 the calendar state, bookings included
//   POST /agenda {...}           merges into the state: connected, calendar {name, booking_link, timezone, durations,
//        types, requires_approval}, slots {"AAAA-MM-DD": [RFC 3339...]}, taken [RFC 3339 starts answered 409],
//        failing_day ("AAAA-MM-DD" whose slots answer 500), after_booking (null | "hold" | "drop": the booking is
//        made, then its answer is held until POST /agenda/release, or the connection is dropped)
//   POST /agenda/state {reference, state}   the owner's decision on a booking (found false forgets it)
//   POST /agenda/release         answers the held bookings
'use strict';

function nuevo() {
  return {
    connected: true,
    calendar: {
      name: 'Consultorio',
      booking_link: 'https://tirsa.example/reservar/ana',
      timezone: 'America/Costa_Rica',
      durations: [30],
      types: [],
      requires_approval: false,
    },
    slots: {},
    taken: [],
    failing_day: null,
    after_booking: null,
    bookings: {},
    held: [],
  };
}

function de(estado) {
  if (!estado.agenda) estado.agenda = nuevo();
  return estado.agenda;
}

const instante = (t) => new Date(t).getTime();

// Answers the calendar's routes of the cloud API; false for any other route.
function api(estado, req, res, url, cuerpo, responder) {
  const a = de(estado);
  const ruta = url.pathname;
  if (req.method === 'GET' && ruta === '/dulvo/v1/agenda') {
    responder(res, 200, { data: { connected: a.connected, calendar: a.calendar } });
    return true;
  }
  if (req.method === 'GET' && ruta === '/dulvo/v1/agenda/slots') {
    const dia = url.searchParams.get('date');
    if (dia === a.failing_day) responder(res, 500, { detail: 'falla' });
    else responder(res, 200, { data: { connected: a.connected, slots: a.slots[dia] || [] } });
    return true;
  }
  if (req.method === 'GET' && ruta === '/dulvo/v1/agenda/bookings') {
    const refs = (url.searchParams.get('references') || '').split(',').filter((r) => r !== '');
    const bookings = refs.map((r) => a.bookings[r] || { reference: r, found: false });
    responder(res, 200, { data: { connected: a.connected, bookings } });
    return true;
  }
  if (req.method === 'POST' && ruta === '/dulvo/v1/agenda/book') {
    const ref = String(cuerpo?.reference || '');
    if (a.bookings[ref]) {
      responder(res, 200, { data: a.bookings[ref] });
      return true;
    }
    if (a.taken.some((t) => instante(t) === instante(cuerpo?.start_time))) {
      responder(res, 409, { detail: 'ocupado' });
      return true;
    }
    const inicio = instante(cuerpo?.start_time);
    a.bookings[ref] = {
      reference: ref,
      found: true,
      start_time: cuerpo.start_time,
      end_time: new Date(inicio + Number(cuerpo.duration_minutes) * 60000).toISOString(),
      calendar: { booking_link: a.calendar.booking_link },
      state: a.calendar.requires_approval ? 'pending' : 'confirmed',
      request: cuerpo,
    };
    const contestar = () => responder(res, 200, { data: a.bookings[ref] });
    if (a.after_booking === 'hold') a.held.push(contestar);
    else if (a.after_booking === 'drop') res.socket.destroy();
    else contestar();
    return true;
  }
  return false;
}

// The control port's calendar routes; false for any other route.
function control(estado, req, url, d, res, responder) {
  const a = de(estado);
  const clave = `${req.method} ${url.pathname}`;
  if (clave === 'GET /agenda') {
    const { held, ...resto } = a;
    responder(res, 200, { ...resto, held: held.length });
  } else if (clave === 'POST /agenda') {
    Object.assign(a, d, d.calendar ? { calendar: { ...a.calendar, ...d.calendar } } : {});
    responder(res, 200, {});
  } else if (clave === 'POST /agenda/state') {
    if (d.found === false) delete a.bookings[d.reference];
    else if (a.bookings[d.reference]) Object.assign(a.bookings[d.reference], d);
    responder(res, a.bookings[d.reference] || d.found === false ? 200 : 404, {});
  } else if (clave === 'POST /agenda/release') {
    const held = a.held;
    a.held = [];
    held.forEach((contestar) => contestar());
    responder(res, 200, { released: held.length });
  } else {
    return false;
  }
  return true;
}

module.exports = { api, control };
