// The countries offered for hand-over alert numbers, with their calling codes as the number is stored (the
// Caribbean codes keep their hyphen), and how an option is labelled: its flag and the region's name.

export const PAISES = [
  { id: "cr", codigo: "506" },
  { id: "ar", codigo: "54" },
  { id: "br", codigo: "55" },
  { id: "cl", codigo: "56" },
  { id: "co", codigo: "57" },
  { id: "mx", codigo: "52" },
  { id: "pe", codigo: "51" },
  { id: "es", codigo: "34" },
  { id: "us", codigo: "1" },
  { id: "ca", codigo: "1" },
  { id: "pa", codigo: "507" },
  { id: "ec", codigo: "593" },
  { id: "py", codigo: "595" },
  { id: "uy", codigo: "598" },
  { id: "bo", codigo: "591" },
  { id: "gy", codigo: "592" },
  { id: "sr", codigo: "597" },
  { id: "bz", codigo: "501" },
  { id: "gt", codigo: "502" },
  { id: "sv", codigo: "503" },
  { id: "hn", codigo: "504" },
  { id: "ni", codigo: "505" },
  { id: "cu", codigo: "53" },
  { id: "do", codigo: "1-809" },
  { id: "pr", codigo: "1-787" },
  { id: "tt", codigo: "1-868" },
  { id: "lc", codigo: "1-758" },
  { id: "vc", codigo: "1-784" },
  { id: "dm", codigo: "1-767" },
  { id: "jm", codigo: "1-876" },
  { id: "bm", codigo: "1-441" },
  { id: "bs", codigo: "1-242" },
  { id: "cw", codigo: "599" },
] as const;

export type Pais = (typeof PAISES)[number];

/** The two regional-indicator symbols that draw a country's flag. */
export function bandera(id: string): string {
  return [...id.toUpperCase()].map((c) => String.fromCodePoint(0x1f1e6 + c.charCodeAt(0) - 65)).join("");
}

const formateadores = new Map<string, Intl.DisplayNames | null>();

function formateador(idioma: string): Intl.DisplayNames | null {
  let f = formateadores.get(idioma);
  if (f === undefined) {
    try {
      f = new Intl.DisplayNames([idioma], { type: "region" });
    } catch {
      f = null;
    }
    formateadores.set(idioma, f);
  }
  return f;
}

/** The flag and the region's name in the language, or the id in capitals when the system has no name for it. */
export function etiquetaPais(id: string, idioma: string): string {
  const mayus = id.toUpperCase();
  let nombre: string | undefined;
  try {
    nombre = formateador(idioma)?.of(mayus);
  } catch {
    nombre = undefined;
  }
  return `${bandera(id)} ${nombre && nombre !== mayus ? nombre : mayus}`;
}
