import { describe, expect, it } from "vitest";

import {
  atajoCopiar,
  cambiosApariencia,
  colorSeisDigitos,
  distanciaVistaRapida,
  fondoClaro,
  largoGlobito,
  leerLetra,
  leerPosicion,
  normalizarSitio,
  pestanasSucias,
  resolverColor,
  sitioValido,
  snippetDe,
  urlImagen,
  type AparienciaLeida,
} from "./reglas";

describe("the site address", () => {
  it.each([
    { escrito: "mi-negocio.com", guardado: "https://mi-negocio.com", valido: true },
    {
      escrito: "  http://tienda.com.ar:8080/ruta/a%20b  ",
      guardado: "http://tienda.com.ar:8080/ruta/a%20b",
      valido: true,
    },
    { escrito: "HTTPS://Mi-Negocio.COM", guardado: "HTTPS://Mi-Negocio.COM", valido: true },
    { escrito: "mi negocio.com", guardado: "https://mi negocio.com", valido: false },
    { escrito: "localhost", guardado: "https://localhost", valido: false },
    { escrito: "-negocio.com", guardado: "https://-negocio.com", valido: false },
    { escrito: "negocio-.com", guardado: "https://negocio-.com", valido: false },
    { escrito: "ftp://negocio.com", guardado: "https://ftp://negocio.com", valido: false },
    { escrito: "negocio.com/<script>", guardado: "https://negocio.com/<script>", valido: false },
    { escrito: "   ", guardado: "", valido: false },
  ])("$escrito is stored as $guardado (valid: $valido)", ({ escrito, guardado, valido }) => {
    expect(normalizarSitio(escrito)).toBe(guardado);
    expect(sitioValido(normalizarSitio(escrito))).toBe(valido);
  });

  // Texts built to make a backtracking pattern try every split of the same characters; they must be refused.
  it.each([
    { caso: "one long label without a dot", texto: `https://${"a".repeat(292)}!` },
    { caso: "labels of hyphens", texto: `https://a${"-a".repeat(145)}-` },
    { caso: "many short labels ending badly", texto: `https://${"a.".repeat(145)}-` },
    { caso: "a long path ending in a blank", texto: `https://a.co/${"a/".repeat(140)} ` },
  ])("refuses $caso of 300 characters", ({ texto }) => {
    expect(texto.length).toBeGreaterThanOrEqual(290);
    expect(sitioValido(texto)).toBe(false);
  });
});

describe("colours", () => {
  it.each([
    { clave: "chat_bg", valor: undefined, color: "#ffffff" },
    { clave: "chat_bg", valor: "  ", color: "#ffffff" },
    { clave: "message_bg", valor: 42, color: "#2D779EE0" },
    { clave: "header_bg", valor: "var(--color-primary)", color: "#34A953" },
    { clave: "header_bg", valor: "var( --color-text-muted , #000 )", color: "#64748b" },
    { clave: "header_bg", valor: "var(--desconocida, #123456)", color: "#123456" },
    { clave: "header_bg", valor: "var(--desconocida)", color: "#166994" },
    { clave: "answer_text", valor: " #abc ", color: "#abc" },
  ] as const)("$clave stored as $valor draws $color", ({ clave, valor, color }) => {
    expect(resolverColor(clave, valor)).toBe(color);
  });

  it.each([
    { color: "#abc", visto: "#aabbcc" },
    { color: "#abcd", visto: "#aabbcc" },
    { color: "#2D779EE0", visto: "#2D779E" },
    { color: "#123456", visto: "#123456" },
    { color: "#12345", visto: "#12345" },
    { color: "rgb(1, 2, 3)", visto: "rgb(1, 2, 3)" },
  ])("the picker shows $color as $visto", ({ color, visto }) => {
    expect(colorSeisDigitos(color)).toBe(visto);
  });

  it.each([
    { fondo: "#ffffff", claro: true },
    { fondo: "#fff", claro: true },
    { fondo: "#9c9c9c", claro: true },
    { fondo: "#9b9b9b", claro: false },
    { fondo: "#166994", claro: false },
    { fondo: "white", claro: false },
  ])("a chat background $fondo is light: $claro", ({ fondo, claro }) => {
    expect(fondoClaro(fondo)).toBe(claro);
  });
});

describe("the appearance change set", () => {
  const leida: AparienciaLeida = {
    saludo: "Hola",
    nombreAgente: "Ana",
    estilos: { header_bg: "#fff", layout: 3, font_size: 15, tooltip_message: " Escribinos ", chat_name: "Tienda" },
  };

  it.each([
    { caso: "nothing edited", e: {}, cambios: {} },
    {
      caso: "edits equal to what was read",
      e: {
        colores: { header_bg: "#fff" },
        disposicion: 3,
        letra: 15.2,
        globito: "Escribinos",
        saludo: "Hola",
        titulo: "Tienda",
      },
      cambios: {},
    },
    {
      caso: "two colours, one unchanged",
      e: { colores: { header_bg: "#ffffff", chat_bg: "#000000" } },
      cambios: { widgetStyles: { header_bg: "#ffffff", chat_bg: "#000000" } },
    },
    { caso: "font size 30", e: { letra: 30 }, cambios: { widgetStyles: { font_size: 24 } } },
    { caso: "font size 3.6", e: { letra: 3.6 }, cambios: { widgetStyles: { font_size: 10 } } },
    { caso: "a cleared font size", e: { letra: null }, cambios: {} },
    { caso: "a new layout", e: { disposicion: 2 }, cambios: { widgetStyles: { layout: 2 } } },
    {
      caso: "a balloon with blanks",
      e: { globito: "  Hola  " },
      cambios: { widgetStyles: { tooltip_message: "Hola" } },
    },
    {
      caso: "greeting and title",
      e: { saludo: "Buenas", titulo: "" },
      cambios: { greeting: "Buenas", chatName: "" },
    },
  ] as const)("$caso", ({ e, cambios }) => {
    expect(cambiosApariencia(leida, e)).toEqual(cambios);
  });

  it("sends the layout when the stored one was unreadable and the owner chose compact", () => {
    expect(cambiosApariencia({ ...leida, estilos: { layout: "2" } }, { disposicion: 1 })).toEqual({});
    expect(cambiosApariencia({ ...leida, estilos: { layout: "2" } }, { disposicion: 2 })).toEqual({
      widgetStyles: { layout: 2 },
    });
  });
});

describe("reading the styles", () => {
  it.each([
    { v: 17.6, texto: false, letra: 18 },
    { v: 30, texto: false, letra: 24 },
    { v: "18", texto: false, letra: 15 },
    { v: "18", texto: true, letra: 18 },
    { v: "grande", texto: true, letra: 15 },
  ])("font size $v (text accepted: $texto) is drawn at $letra", ({ v, texto, letra }) => {
    expect(leerLetra(v, texto)).toBe(letra);
  });

  it("counts the balloon in code points of the trimmed text", () => {
    const emoji = "😀".repeat(501);
    expect(emoji.length).toBe(1002);
    expect(largoGlobito(emoji)).toBe(501);
    expect(largoGlobito(`  ${"a".repeat(500)}  `)).toBe(500);
  });

  it.each([
    { v: "https://cdn.example.com/i.png", url: "https://cdn.example.com/i.png" },
    { v: "http://cdn.example.com/i.png", url: null },
    { v: 'https://cdn.example.com/i.png" onerror="x', url: null },
    { v: "https://cdn.example.com/a b.png", url: null },
    { v: "https://cdn.example.com/<i>.png", url: null },
    { v: "javascript:alert(1)", url: null },
    { v: 12, url: null },
  ])("an image address $v is used as $url", ({ v, url }) => {
    expect(urlImagen(v)).toBe(url);
  });

  const P = { desktop: { corner: "bottom-right", x: 20, y: 20 }, mobile: { corner: "bottom-right", x: 16, y: 16 } };
  it.each([
    { caso: "nothing stored", estilos: {}, posicion: P },
    {
      caso: "a plain corner",
      estilos: { position: "top-left" },
      posicion: { ...P, desktop: { ...P.desktop, corner: "top-left" } },
    },
    {
      caso: "one place, offsets as text",
      estilos: { widget_position: { corner: "bottom-left", x: "40", y: " 7 " } },
      posicion: { ...P, desktop: { corner: "bottom-left", x: 40, y: 7 } },
    },
    {
      caso: "both devices with bad values",
      estilos: {
        position: { desktop: { corner: "middle", x: 241, y: -1 }, mobile: { corner: "top-right", x: 2.5, y: "12px" } },
      },
      posicion: { desktop: P.desktop, mobile: { corner: "top-right", x: 16, y: 16 } },
    },
    {
      caso: "position before widget_position",
      estilos: { position: { mobile: { corner: "top-left", x: 0, y: 240 } }, widget_position: "top-right" },
      posicion: { desktop: P.desktop, mobile: { corner: "top-left", x: 0, y: 240 } },
    },
    { caso: "a corner that is not text", estilos: { position: 4 }, posicion: P },
  ])("position from $caso", ({ estilos, posicion }) => {
    expect(leerPosicion(estilos)).toEqual(posicion);
  });

  it.each([
    { px: 0, d: 10 },
    { px: 20, d: 17 },
    { px: 240, d: 72 },
  ])("the quick view puts an offset of $px px at $d px", ({ px, d }) => {
    expect(distanciaVistaRapida(px)).toBe(d);
  });
});

describe("the snippet", () => {
  it("escapes the configuration id inside its attribute", () => {
    const s = snippetDe("", `c1"><script>alert('x')</script>&`, "https://bandeja.example");
    const [div, script] = s.split("\n");
    expect(div).toBe(
      '<div id="trelvo-chat" data-agent="c1&#34;&#62;&#60;script&#62;alert(&#39;x&#39;)&#60;/script&#62;&#38;"></div>',
    );
    expect(script).toBe('<script defer src="https://bandeja.example/static/trelvo-widget.js"></script>');
  });

  it("keeps the cloud's own snippet", () => {
    expect(snippetDe("<script>nube</script>", "c1", "https://b")).toBe("<script>nube</script>");
  });
});

describe("closing", () => {
  it("names the dirty tabs in their order", () => {
    expect(pestanasSucias({ posicion: true, contenido: true, colores: false })).toEqual(["contenido", "posicion"]);
    expect(pestanasSucias({})).toEqual([]);
  });

  it.each([
    { ua: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", atajo: "Cmd" },
    { ua: "Mozilla/5.0 (X11; Linux x86_64)", atajo: "Ctrl" },
    { ua: "Mozilla/5.0 (Windows NT 10.0; Mac emulation)", atajo: "Ctrl" },
  ])("copies with $atajo on $ua", ({ ua, atajo }) => {
    expect(atajoCopiar(ua)).toBe(atajo);
  });
});
