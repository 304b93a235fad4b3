// The cloud inbox's LinkedIn social API, stateful: pages seeded per agent, a comment feed with rising sequence
// numbers, replies checked against the thread's control version, and text posts kept by their client id (sending the
// same id again yields the same post). servidor.js hands it the inbox's requests; tests may also drive `bandeja`
// directly. Every route needs `institution_id` in its query.
//   GET    /social/linkedin/agents/<agent>/pages                    {network, api_tier, comments_check_minutes, pages}
//   PUT    /social/linkedin/agents/<agent>/pages/<account>          the page with this agent's settings as `mine`
//   DELETE /social/linkedin/agents/<agent>/pages/<account>          {removed: true}
//   GET    /social/linkedin/agents/<agent>/comments[/pending]?after=&limit=   {comments, next_after, check_minutes}
//   POST   /social/linkedin/agents/<agent>/comments/<id>/reply      {id, status, reply_id, author}
//   POST   /social/linkedin/agents/<agent>/pages/<account>/posts/text   {post_id, status}
// Controls (plain JSON on the control port):
//   POST /linkedin/pagina {account_id, display_name?, others?, missing?}   adds or replaces a page
//   POST /linkedin/comentario {id?, account_id? (the first page), conversation_id, text, holder?, control_version?, post_text?}
//        a new comment (its seq the next one); answers the comment
//   POST /linkedin/perder {veces}   the next replies are taken but their answers are lost (the connection drops)
//   GET  /linkedin/estado           {paginas, comentarios, respuestas, publicaciones}
'use strict';

const RAIZ = /^\/social\/linkedin\/agents\/([^/]+)(\/.*)$/;

function linkedinDe(estado) {
  if (!estado.linkedin) {
    estado.linkedin = { paginas: new Map(), ajustes: new Map(), comentarios: [], respuestas: [], publicaciones: new Map(),
      seq: 0, perder: 0 };
  }
  return estado.linkedin;
}

function paginaDe(li, p, agente) {
  return { ...p, mine: li.ajustes.get(`${agente} ${p.account_id}`) || null };
}

function error(estado, codigo) {
  return { estado, cuerpo: { error: codigo } };
}

/** The answer to one inbox request, or null when the route is not LinkedIn's. */
function bandeja(estado, metodo, url, cuerpo) {
  const m = RAIZ.exec(url.pathname);
  if (!m) return null;
  const li = linkedinDe(estado);
  const agente = decodeURIComponent(m[1]);
  const resto = m[2];
  if (!url.searchParams.get('institution_id')) return error(400, 'not_allowed');
  if (metodo === 'GET' && resto === '/pages') {
    return { estado: 200, cuerpo: {
      network: { availability: 'approved', can_connect: true, test_mode: false },
      api_tier: 'standard', comments_check_minutes: 5,
      pages: [...li.paginas.values()].map((p) => paginaDe(li, p, agente)),
    } };
  }
  const pagina = /^\/pages\/([^/]+)$/.exec(resto);
  if (pagina) {
    const id = decodeURIComponent(pagina[1]);
    const p = li.paginas.get(id);
    if (!p) return error(404, 'not_connected');
    if (metodo === 'PUT') {
      li.ajustes.set(`${agente} ${id}`, {
        comments_enabled: cuerpo.comments_enabled, posts_enabled: cuerpo.posts_enabled,
        posts_need_approval: cuerpo.posts_need_approval, posts_per_week: cuerpo.posts_per_week,
      });
      return { estado: 200, cuerpo: paginaDe(li, p, agente) };
    }
    if (metodo === 'DELETE') {
      li.ajustes.delete(`${agente} ${id}`);
      return { estado: 200, cuerpo: { removed: true } };
    }
  }
  if (metodo === 'GET' && (resto === '/comments' || resto === '/comments/pending')) {
    const after = Number(url.searchParams.get('after') || 0);
    const limite = Number(url.searchParams.get('limit') || 50);
    const todos = li.comentarios.filter((c) => c.seq > after && (resto === '/comments' || c.status === 'pending'));
    const comments = todos.slice(0, limite);
    const ultimo = comments.length ? comments[comments.length - 1].seq : null;
    return { estado: 200, cuerpo: { comments, next_after: todos.length > limite ? ultimo : null, check_minutes: 5 } };
  }
  const respuesta = /^\/comments\/([^/]+)\/reply$/.exec(resto);
  if (metodo === 'POST' && respuesta) {
    const c = li.comentarios.find((x) => x.id === decodeURIComponent(respuesta[1]));
    if (!c) return error(404, 'comment_not_found');
    const texto = typeof cuerpo?.text === 'string' ? cuerpo.text : '';
    if (texto.trim() === '') return error(422, 'text_required');
    if ([...texto].length > 1200) return error(422, 'text_too_long');
    if ((cuerpo.control_version ?? null) !== c.control_version) return error(409, 'stale_version');
    if (c.status !== 'pending') return error(409, 'not_allowed');
    const autor = cuerpo.author === 'human' ? 'human' : 'agent';
    const reply_id = `r-${li.respuestas.length + 1}`;
    li.respuestas.push({ comment_id: c.id, text: texto, control_version: cuerpo.control_version, author: autor, reply_id });
    c.status = 'answered';
    c.can_reply = false;
    c.reply = { status: 'sent', reply_id, updated_at: new Date().toISOString(), author: autor };
    if (li.perder > 0) {
      li.perder -= 1;
      return { perder: true };
    }
    return { estado: 200, cuerpo: { id: c.id, status: 'sent', reply_id, author: autor } };
  }
  const post = /^\/pages\/([^/]+)\/posts\/text$/.exec(resto);
  if (metodo === 'POST' && post) {
    const id = decodeURIComponent(post[1]);
    const ajustes = li.ajustes.get(`${agente} ${id}`);
    if (!ajustes || !ajustes.posts_enabled) return error(409, 'posts_disabled');
    const previo = li.publicaciones.get(cuerpo.client_post_id);
    // A resend of a post waiting for approval that now may publish goes out; otherwise the same post comes back.
    if (previo && !(previo.status === 'pending_approval' && cuerpo.publish === true)) {
      return { estado: 200, cuerpo: { post_id: previo.post_id, status: previo.status } };
    }
    const nuevo = { post_id: previo ? previo.post_id : `p-${li.publicaciones.size + 1}`, account_id: id,
      text: cuerpo.text, status: cuerpo.publish === true ? 'published' : 'pending_approval' };
    li.publicaciones.set(cuerpo.client_post_id, nuevo);
    return { estado: 200, cuerpo: { post_id: nuevo.post_id, status: nuevo.status } };
  }
  return error(404, 'unavailable');
}

function nuevoComentario(li, d) {
  li.seq += 1;
  const holder = d.holder || 'agent';
  const c = {
    network: 'linkedin', id: d.id || `c-${li.seq}`, account_id: d.account_id || [...li.paginas.keys()][0],
    conversation_id: d.conversation_id,
    seq: li.seq, control_version: d.control_version ?? 1, text: d.text, status: 'pending', reply: null,
    thread: { control_version: d.control_version ?? 1, holder, can_reply_as_person: holder !== 'other_person' },
    can_reply: holder === 'agent', page_name: 'Panadería', author_name: d.author_name || 'Lucía',
    post_id: d.post_id || null, post_text: d.post_text || null, commented_at: new Date().toISOString(),
    closed_reason: null,
  };
  li.comentarios.push(c);
  return c;
}

/** The answer body to a control request, or null when it is not LinkedIn's. */
function control(estado, metodo, ruta, d) {
  const li = linkedinDe(estado);
  switch (`${metodo} ${ruta}`) {
    case 'POST /linkedin/pagina': {
      const p = { account_id: d.account_id, display_name: d.display_name || 'Panadería', handle: null,
        state: 'connected', others: d.others || [],
        permissions: { comments: { ok: !d.missing, missing: d.missing || [] }, posts: { ok: true, missing: [] } },
        comments_status: { last_check_at: null, paused_until: null, problem: null }, last_post: null };
      li.paginas.set(p.account_id, p);
      return p;
    }
    case 'POST /linkedin/comentario':
      return nuevoComentario(li, d);
    case 'POST /linkedin/perder':
      li.perder = Number(d.veces || 1);
      return {};
    case 'GET /linkedin/estado':
      return { paginas: [...li.paginas.values()], comentarios: li.comentarios, respuestas: li.respuestas,
        publicaciones: [...li.publicaciones.values()] };
    default:
      return null;
  }
}

module.exports = { bandeja, control };
