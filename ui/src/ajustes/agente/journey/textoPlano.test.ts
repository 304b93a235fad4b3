import { describe, expect, it } from "vitest";

import { documentoAlAbrir, documentoDeTexto, textoPlano } from "./textoPlano";

const t = (text: string, href?: string) =>
  href === undefined ? { type: "text", text } : { type: "text", text, marks: [{ type: "link", attrs: { href } }] };
const p = (...content: unknown[]) => ({ type: "paragraph", content });
const item = (text: string) => ({ type: "listItem", content: [p(t(text))] });
const doc = (...content: unknown[]) => ({ type: "doc", content });

describe("the plain text of a journey document", () => {
  it.each([
    {
      caso: "paragraphs joined by line breaks",
      d: doc(p(t("Hola")), { type: "paragraph" }, p(t("Chau"))),
      texto: "Hola\n\nChau",
    },
    { caso: "trailing empty paragraphs dropped", d: doc(p(t("Hola")), { type: "paragraph" }), texto: "Hola" },
    {
      caso: "a heading is its text",
      d: doc({ type: "heading", attrs: { level: 2 }, content: [t("Pasos")] }),
      texto: "Pasos",
    },
    { caso: "bullets", d: doc({ type: "bulletList", content: [item("uno"), item("dos")] }), texto: "• uno\n• dos" },
    {
      caso: "an ordered list from its start",
      d: doc({ type: "orderedList", attrs: { start: 3 }, content: [item("tres"), item("cuatro")] }),
      texto: "3. tres\n4. cuatro",
    },
    { caso: "an ordered list without start", d: doc({ type: "orderedList", content: [item("a")] }), texto: "1. a" },
    { caso: "a hard break", d: doc(p(t("a"), { type: "hardBreak" }, t("b"))), texto: "a\nb" },
    {
      caso: "a word link",
      d: doc(p(t("Ver "), t("Catálogo", "https://x.test/c"))),
      texto: "Ver Catálogo (https://x.test/c)",
    },
    { caso: "a self link once", d: doc(p(t("https://x.test", "https://x.test"))), texto: "https://x.test" },
    {
      caso: "a link whose text holds its address",
      d: doc(p(t("en https://x.test ya", "https://x.test"))),
      texto: "en https://x.test ya",
    },
    {
      caso: "trailing spaces after the address",
      d: doc(p(t("web  ", "https://x.test"), t("fin"))),
      texto: "web (https://x.test)  fin",
    },
    {
      caso: "one group over split runs",
      d: doc(p(t("Cat", "mailto:a@b.cc"), t("álogo", "mailto:a@b.cc"))),
      texto: "Catálogo (mailto:a@b.cc)",
    },
    { caso: "a phone link", d: doc(p(t("Llamanos", " tel:+50688887777 "))), texto: "Llamanos (tel:+50688887777)" },
    { caso: "another scheme: text only", d: doc(p(t("clic", "javascript:alert(1)"))), texto: "clic" },
    { caso: "a control character: text only", d: doc(p(t("clic", "https://x.test/\u0007"))), texto: "clic" },
    { caso: "a link without text is its address", d: doc(p(t("", "https://x.test"))), texto: "https://x.test" },
  ])("$caso", ({ d, texto }) => {
    expect(textoPlano(d)).toBe(texto);
  });

  it("without links writes only the characters", () => {
    expect(textoPlano(doc(p(t("Catálogo", "https://x.test"))), false)).toBe("Catálogo");
  });

  it("never throws on random JSON and never writes a link of another scheme", () => {
    let semilla = 7;
    const azar = (n: number) => {
      semilla = (semilla * 1103515245 + 12345) % 2147483648;
      return semilla % n;
    };
    const tipos = [
      "doc",
      "paragraph",
      "heading",
      "text",
      "bulletList",
      "orderedList",
      "listItem",
      "hardBreak",
      "x",
      3,
      null,
    ];
    const hrefs = [
      "javascript:evil()",
      "data:text/html,evil",
      "file:///evil",
      "https://ok.test",
      5,
      null,
      "vbscript:evil",
    ];
    const valor = (prof: number): unknown => {
      switch (azar(prof > 4 ? 4 : 8)) {
        case 0:
          return azar(100);
        case 1:
          return "texto";
        case 2:
          return null;
        case 3:
          return [valor(prof + 1)];
        default: {
          const n: Record<string, unknown> = { type: tipos[azar(tipos.length)] };
          if (azar(2)) n["text"] = azar(3) ? "palabra " : 4;
          if (azar(2)) n["marks"] = [{ type: "link", attrs: { href: hrefs[azar(hrefs.length)] } }, valor(prof + 1)];
          if (azar(2)) n["attrs"] = { start: azar(3) ? azar(9) : "x" };
          if (azar(3)) n["content"] = Array.from({ length: azar(4) }, () => valor(prof + 1));
          return n;
        }
      }
    };
    for (let i = 0; i < 3000; i++) {
      const salida = textoPlano({ type: "doc", content: [valor(0), valor(0)] });
      expect(salida).not.toMatch(/evil/);
    }
  });
});

describe("the document the editor opens", () => {
  it("builds one paragraph per line, an empty line an empty paragraph", () => {
    expect(documentoDeTexto("uno\n\ndos")).toEqual(doc(p(t("uno")), { type: "paragraph" }, p(t("dos"))));
  });

  const guardado = doc({ type: "bulletList", content: [item("uno"), item("dos")] });
  it.each([
    {
      caso: "the saved one while it still is the text",
      texto: "• uno\n• dos",
      snap: "• uno\n• dos",
      d: guardado,
      usa: true,
    },
    { caso: "the text when it changed elsewhere", texto: "otro", snap: "• uno\n• dos", d: guardado, usa: false },
    {
      caso: "the text when the saved one is not a document",
      texto: "x",
      snap: "x",
      d: { type: "doc", content: "x" },
      usa: false,
    },
    {
      caso: "the saved one when only its links differ",
      texto: "Catálogo",
      snap: "Catálogo",
      d: doc(p(t("Catálogo", "https://x.test"))),
      usa: true,
    },
    {
      caso: "the saved one ending in an empty paragraph",
      texto: "a\n",
      snap: "a\n",
      d: doc(p(t("a")), { type: "paragraph" }),
      usa: true,
    },
  ])("$caso", ({ texto, snap, d, usa }) => {
    const abierto = documentoAlAbrir(texto, { doc: d, textSnapshot: snap });
    expect(abierto).toEqual(usa ? d : documentoDeTexto(texto));
  });
});
