import { describe, expect, it } from "vitest";

import { ataques, repetida } from "../../prueba/ataques";
import {
  bloquesDe,
  enlacesDe,
  lineaContada,
  lineaDe,
  nombraOtroSitio,
  pideConfirmacion,
  textoPlano,
  textoPlanoLinea,
  type Bloque,
  type Linea,
} from "./formato";

/** A compact picture of the tree: **b**, _i_, ~s~, `c`, [text](href), <href> for bare links. */
function dibujo(linea: readonly Linea[]): string {
  return linea
    .map((p) => {
      switch (p.t) {
        case "texto":
          return p.v;
        case "codigo":
          return "`" + p.v + "`";
        case "negrita":
          return "**" + dibujo(p.hijos) + "**";
        case "cursiva":
          return "_" + dibujo(p.hijos) + "_";
        case "tachado":
          return "~" + dibujo(p.hijos) + "~";
        case "enlace":
          return p.conTexto ? `[${dibujo(p.hijos)}](${p.href})` : `<${p.href}>`;
      }
    })
    .join("");
}

function dibujoBloques(bloques: readonly Bloque[]): string[] {
  return bloques.map((b) => {
    switch (b.t) {
      case "codigo":
        return "CODIGO:" + b.v;
      case "titulo":
        return "TITULO:" + dibujo(b.hijos);
      case "parrafo":
        return "P:" + b.lineas.map(dibujo).join("|");
      case "lista":
        return (b.ordenada ? `OL${b.inicio}:` : "UL:") + b.items.map(dibujo).join("|");
    }
  });
}

describe("inline formatting", () => {
  it.each([
    // emphasis
    ["**hola**", "**hola**"],
    ["** hola**", "** hola**"],
    ["__hola__", "**hola**"],
    ["*hola*", "**hola**"],
    ["_hola_", "_hola_"],
    ["~~no~~", "~no~"],
    ["~no~", "~no~"],
    ["snake_case_name", "snake_case_name"],
    ["a__b__c", "a__b__c"],
    ["_hola_mundo", "_hola_mundo"],
    ["**hola *", "**hola *"],
    ["*hola **x** fin*", "**hola **x** fin**"],
    ["**a *b* c**", "**a **b** c**"],
    ["* no cierra", "* no cierra"],
    ["precio 2*3*4", "precio 2**3**4"],
    ["**", "**"],
    ["****", "****"],
    ["*a **", "*a **"],
    ["_a_ y _b_", "_a_ y _b_"],
    ["texto *con espacio *", "texto *con espacio *"],
    // code
    ["usa `npm ci` ya", "usa `npm ci` ya"],
    ["```bloque```", "`bloque`"],
    ["`sin cierre", "`sin cierre"],
    ["``", "``"],
    ["`*no negrita*`", "`*no negrita*`"],
    // links with text
    ["[aquí](https://ejemplo.com/pago)", "[aquí](https://ejemplo.com/pago)"],
    ["[aquí](http://ejemplo.com)", "[aquí](http://ejemplo.com)"],
    ["[**x**](https://a.b)", "[**x**](https://a.b)"],
    ["[x](https://user:clave@a.b)", "[x](https://user:clave@a.b)"],
    ["[x](javascript:alert(1))", "[x](javascript:alert(1))"],
    ["[x](https://a.b con espacio)", "[x](<https://a.b> con espacio)"],
    ["[](https://a.b)", "[](<https://a.b>)"],
    // bare links
    ["mirá www.tienda.com.", "mirá <https://www.tienda.com>."],
    ["https://a.b/c?d=1, listo", "<https://a.b/c?d=1>, listo"],
    ["(https://a.b/c)", "(<https://a.b/c>)"],
    ["«https://a.b»", "«<https://a.b>»"],
    ["http://a.b", "http://a.b"],
    ["xhttps://a.b", "xhttps://a.b"],
    ["/www.a.b", "/www.a.b"],
    ["https://", "https://"],
    ["www.", "www."],
    ["HTTPS://A.B/X", "<HTTPS://A.B/X>"],
    ["https://a.b/<x>", "<https://a.b/><x>"],
    ["https://a.b/snake_case_link", "<https://a.b/snake_case_link>"],
    ["https://u:p@a.b", "https://u:p@a.b"],
    ["ver https://a.b/x_y_ ya", "ver <https://a.b/x_y_> ya"],
  ])("%j draws as %j", (entrada, esperado) => {
    expect(dibujo(lineaDe(entrada))).toBe(esperado);
  });
});

describe("blocks", () => {
  it.each([
    ["uno\ndos", ["P:uno|dos"]],
    ["uno\r\n\r\ndos", ["P:uno", "P:dos"]],
    ["- a\n- b\n* c", ["UL:a|b|c"]],
    ["1. a\n2) b", ["OL1:a|b"]],
    ["3. a\n4. b", ["OL3:a|b"]],
    ["- a\n1. b", ["UL:a", "OL1:b"]],
    ["    - cuatro espacios", ["P:    - cuatro espacios"]],
    ["-sin espacio", ["P:-sin espacio"]],
    ["# Título\ntexto", ["TITULO:Título", "P:texto"]],
    ["####### siete", ["P:####### siete"]],
    ["```\n*a*\n  b\n```\ndespués", ["CODIGO:*a*\n  b", "P:después"]],
    ["```\nsin cierre\n*x*", ["CODIGO:sin cierre\n*x*"]],
    // What shares a line with a fence is the customer's text too, never dropped.
    ["```hola\nmundo\n```fin", ["CODIGO:hola\nmundo", "P:fin"]],
    ["texto\n- item", ["P:texto", "UL:item"]],
    ["- item\ntexto", ["UL:item", "P:texto"]],
    ["\n\n", []],
    ["1234567890. diez cifras", ["P:1234567890. diez cifras"]],
  ])("%j reads as %j", (entrada, esperado) => {
    expect(dibujoBloques(bloquesDe(entrada))).toEqual(esperado);
  });

  it("gives the plain text without markers, lines joined by line feeds", () => {
    expect(textoPlano("**Hola** _Ana_\n- [pagá acá](https://p.com/x)\n- `ok`")).toBe("Hola Ana\npagá acá\nok");
  });
});

describe("links that need a confirmation", () => {
  it.each([
    ["ejemplo.com", "https://ejemplo.com", false],
    ["www.ejemplo.com/", "https://ejemplo.com", false],
    ["HTTPS://Ejemplo.com", "https://ejemplo.com/", false],
    ["tu banco", "https://ejemplo.com", true],
    ["banco.com", "https://ejemplo.com", true],
  ])("text %j for %j asks: %s", (visible, href, pide) => {
    expect(pideConfirmacion(visible, href, href)).toBe(pide);
  });
});

// A small seeded generator, so that a failure can be replayed from its seed.
function generador(semilla: number) {
  let s = semilla >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIEZAS = [
  "a",
  "b",
  "é",
  " ",
  "\n",
  "*",
  "**",
  "_",
  "__",
  "~",
  "~~",
  "`",
  "```",
  "x1",
  "ñ",
  "!",
  ".",
  "https://a.b/c",
  "www.x.y",
  "\t",
];
const PIEZAS_ENLACE = [
  ...PIEZAS,
  "[",
  "]",
  "(",
  ")",
  "https://",
  "http://q.r",
  "javascript:",
  "@",
  "https://u:p@h.i",
  "<",
  '"',
];

function texto(azar: () => number, piezas: readonly string[]): string {
  const n = Math.floor(azar() * 40);
  let s = "";
  for (let i = 0; i < n; i++) s += piezas[Math.floor(azar() * piezas.length)]!;
  return s;
}

const sinMarcas = (s: string) => s.replace(/[*_~`\s]/g, "");

describe("formatting random texts", () => {
  it("never throws, keeps every character but the markers, and links only to valid https addresses", () => {
    const fin = Date.now() + 3_000;
    for (let semilla = 1; Date.now() < fin; semilla++) {
      const azar = generador(semilla);
      const simple = texto(azar, PIEZAS);
      expect(sinMarcas(textoPlano(simple)), `semilla ${semilla}: ${JSON.stringify(simple)}`).toBe(sinMarcas(simple));
      const conEnlaces = texto(azar, PIEZAS_ENLACE);
      for (const href of enlacesDe(conEnlaces)) {
        const url = new URL(href);
        expect(url.protocol, `semilla ${semilla}`).toBe("https:");
        expect(url.username + url.password).toBe("");
        expect(href).not.toMatch(/\s/);
      }
    }
  });
});

describe("a line of markers that never close", () => {
  const { largo, unidades } = ataques().formatos_lentos;
  const llano = lineaContada("a".repeat(largo)).pasos;
  it.each(unidades)("%j repeated is read with work of the order of a plain line's", (unidad) => {
    const linea = repetida(unidad, largo);
    const { piezas, pasos } = lineaContada(linea);
    // A few passes over the line and a search of a sorted list per marker: nowhere near one scan per marker.
    expect(pasos).toBeLessThan(24 * llano);
    expect(textoPlanoLinea(piezas).length).toBeGreaterThan(0);
  });
});

describe("links that a direction control can disguise", () => {
  const enlaces = (linea: readonly Linea[]): Extract<Linea, { t: "enlace" }>[] =>
    linea.flatMap((p) => (p.t === "enlace" ? [p] : p.t === "texto" || p.t === "codigo" ? [] : enlaces(p.hijos)));
  it.each(ataques().enlaces_disfrazados)("$texto asks before opening $host", ({ texto, host }) => {
    const [enlace, ...otros] = enlaces(lineaDe(texto));
    expect(otros).toEqual([]);
    expect(new URL(enlace!.href).host).toBe(host);
    expect(enlace!.dudoso || pideConfirmacion(textoPlanoLinea(enlace!.hijos), enlace!.href, enlace!.crudo)).toBe(true);
  });
  it("a link with no control beside it opens without asking", () => {
    expect(enlaces(lineaDe("Mirá https://tienda.example.com/a hoy")).map((e) => e.dudoso)).toEqual([false]);
  });
  it.each(ataques().vistas_previas_falsas)("a preview titled $title names another site than $url", ({ url, title }) => {
    expect(nombraOtroSitio(title, url)).toBe(true);
  });
  it.each([
    ["Ofertas de la semana", "https://tienda.example.com/o"],
    ["tienda.example.com — ofertas", "https://www.tienda.example.com/o"],
    ["example.com", "https://tienda.example.com/o"],
  ])("a preview titled %j is the site of %s", (titulo, url) => {
    expect(nombraOtroSitio(titulo, url)).toBe(false);
  });
});
