// The translation keys that source text uses: the first argument of a `t` call and an `i18nKey` attribute when
// written out, and any text shaped like a key of one of the dictionaries' namespaces (the key constants). A key
// put together at run time is out of reach here.

import ts from "typescript";

/** The first segments of the dictionaries' keys. */
export const ESPACIOS = [
  "activacion",
  "areaCerrada",
  "limites",
  "nav",
  "orvia",
  "cabecera",
  "avisosSistema",
  "tema",
  "idioma",
  "diagnostico",
  "comun",
  "ia",
  "feedback",
  "probar",
  "inbox",
  "admin",
  "docs",
  "updater",
  "config",
  "ingeniero",
  "cerebro",
  "escritorio",
  "menu",
  "tiktok",
  "tiktokConsent",
] as const;

const FORMA_DE_CLAVE = new RegExp(`^(?:${ESPACIOS.join("|")})(?:\\.[A-Za-z0-9_]+)+$`);

function esArgumentoDeT(n: ts.Node): boolean {
  const llamada = n.parent;
  if (!ts.isCallExpression(llamada) || llamada.arguments[0] !== n) return false;
  const f = llamada.expression;
  return (ts.isIdentifier(f) && f.text === "t") || (ts.isPropertyAccessExpression(f) && f.name.text === "t");
}

function esI18nKey(n: ts.Node): boolean {
  const atributo = ts.isJsxExpression(n.parent) ? n.parent.parent : n.parent;
  return ts.isJsxAttribute(atributo) && ts.isIdentifier(atributo.name) && atributo.name.text === "i18nKey";
}

export function clavesUsadas(archivo: string, texto: string): string[] {
  const tipo = archivo.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const fuente = ts.createSourceFile(archivo, texto, ts.ScriptTarget.Latest, true, tipo);
  const claves = new Set<string>();
  const visitar = (n: ts.Node): void => {
    if (ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n)) {
      if (esArgumentoDeT(n) || esI18nKey(n) || FORMA_DE_CLAVE.test(n.text)) claves.add(n.text);
    }
    ts.forEachChild(n, visitar);
  };
  visitar(fuente);
  return [...claves];
}

function hijo(nodo: unknown, clave: string): unknown {
  if (typeof nodo !== "object" || nodo === null || !Object.hasOwn(nodo, clave)) return undefined;
  return (nodo as Record<string, unknown>)[clave];
}

/** Whether the nested dictionary has a text under `clave`, directly or as the "other" form of a plural. */
export function tieneTexto(diccionario: unknown, clave: string): boolean {
  const segmentos = clave.split(".");
  const ultimo = segmentos.pop() ?? "";
  const padre = segmentos.reduce(hijo, diccionario);
  return typeof hijo(padre, ultimo) === "string" || typeof hijo(padre, `${ultimo}_other`) === "string";
}
