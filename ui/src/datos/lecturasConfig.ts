// Readers of the agent configuration's JSON columns and the small checks that the configuration screens share.
// A stored value that is not what the column should hold reads as the column's empty value, never as a failure:
// an old or hand-edited row must not keep a screen from opening.

export type ObjetoJson = { [clave: string]: unknown };

function analizar(json: unknown): unknown {
  if (typeof json !== "string") return json;
  try {
    return JSON.parse(json) as unknown;
  } catch {
    return undefined;
  }
}

function esObjeto(valor: unknown): valor is ObjetoJson {
  return typeof valor === "object" && valor !== null && !Array.isArray(valor);
}

/** True when the trimmed text is not empty. */
export function noVacio(texto: unknown): texto is string {
  return typeof texto === "string" && texto.trim() !== "";
}

/** The non-blank texts of a JSON array (text or already parsed); anything else is an empty list. */
export function leerLista(json: unknown): string[] {
  const valor = analizar(json);
  return Array.isArray(valor) ? valor.filter(noVacio) : [];
}

/** A JSON object (text or already parsed), or `alterno` for anything else. */
export function leerObjetoO<T>(json: unknown, alterno: T): ObjetoJson | T {
  const valor = analizar(json);
  return esObjeto(valor) ? valor : alterno;
}

/** A JSON object (text or already parsed), or an empty object for anything else. */
export function leerObjeto(json: unknown): ObjetoJson {
  return leerObjetoO(json, {});
}

/** A copy of `base` with each defined value of `cambios` set. */
export function combinar<T extends object>(base: T, cambios: { readonly [K in keyof T]?: T[K] | undefined }): T {
  const copia = { ...base };
  for (const clave of Object.keys(cambios) as (keyof T)[]) {
    const valor = cambios[clave];
    if (valor !== undefined) copia[clave] = valor;
  }
  return copia;
}

export interface FranjaHoraria {
  /** 0 Sunday … 6 Saturday as the settings store it; older rows may hold a text. */
  readonly day: string | number;
  readonly start?: string;
  readonly end?: string;
}

export interface Horario {
  readonly enabled: boolean;
  readonly slots: readonly FranjaHoraria[];
}

/** Minutes since midnight of an "HH:MM" text, or null. */
function minutos(hora: string | undefined): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(hora ?? "");
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h <= 24 && min < 60 ? h * 60 + min : null;
}

/** The `day` of every slot whose start or end is missing or whose end is not after its start. */
export function diasConHorasMalas(horario: Horario): FranjaHoraria["day"][] {
  return horario.slots
    .filter((f) => {
      const inicio = minutos(f.start);
      const fin = minutos(f.end);
      return inicio === null || fin === null || fin <= inicio;
    })
    .map((f) => f.day);
}
