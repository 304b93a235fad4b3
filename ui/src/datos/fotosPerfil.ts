// WhatsApp profile pictures by address, shared by every view of the page: a picture's address is kept for an hour and
// the answer that there is none for a minute, the least recently used of 500 going first; callers asking for one
// address at once share one call to the channel. A picture that fails to load is forgotten, so the next ask goes to
// the channel again; while the channel keeps giving that same address it is not kept, so another view's ask made in
// the meantime cannot pin a broken picture for the hour.

const TOPE = 500;
const VIDA_DIRECCION_MS = 3_600_000;
const VIDA_SIN_FOTO_MS = 60_000;

interface Entrada {
  readonly url: string | null;
  readonly vence: number;
}

export interface CacheFotos {
  foto(jid: string): Promise<string | null>;
  olvidar(jid: string): void;
}

export function crearCacheFotos(
  pedir: (jid: string) => Promise<string | null>,
  ahora: () => number = Date.now,
): CacheFotos {
  const entradas = new Map<string, Entrada>();
  const enCurso = new Map<string, Promise<string | null>>();
  const fallidas = new Map<string, string>();

  const guardar = (jid: string, url: string | null) => {
    entradas.delete(jid);
    entradas.set(jid, { url, vence: ahora() + (url === null ? VIDA_SIN_FOTO_MS : VIDA_DIRECCION_MS) });
    while (entradas.size > TOPE) {
      const masVieja = entradas.keys().next().value;
      if (masVieja === undefined) break;
      entradas.delete(masVieja);
    }
  };

  return {
    foto(jid) {
      const e = entradas.get(jid);
      if (e && e.vence > ahora()) {
        // Moved to the end: the map's order is the order of use.
        entradas.delete(jid);
        entradas.set(jid, e);
        return Promise.resolve(e.url);
      }
      entradas.delete(jid);
      const pendiente = enCurso.get(jid);
      if (pendiente) return pendiente;
      const p = pedir(jid)
        .catch(() => null)
        .then((url) => {
          // A picture forgotten while its ask was out is not brought back by that ask.
          if (enCurso.get(jid) !== p) return url;
          if (url !== null && url === fallidas.get(jid)) return url;
          fallidas.delete(jid);
          guardar(jid, url);
          return url;
        })
        .finally(() => {
          if (enCurso.get(jid) === p) enCurso.delete(jid);
        });
      enCurso.set(jid, p);
      return p;
    },
    olvidar(jid) {
      const url = entradas.get(jid)?.url;
      if (url) {
        fallidas.delete(jid);
        fallidas.set(jid, url);
        if (fallidas.size > TOPE) fallidas.delete(fallidas.keys().next().value ?? jid);
      }
      entradas.delete(jid);
      enCurso.delete(jid);
    },
  };
}
