// The journey's plain-text serializer against ProseMirror's own textBetween on the same document: a journey of
// about 20,000 characters with 300 links, the largest an owner is likely to write.

import { getSchema } from "@tiptap/core";
import { Node } from "@tiptap/pm/model";
import StarterKit from "@tiptap/starter-kit";
import { bench, describe } from "vitest";

import { textoPlano } from "./textoPlano";

function journeyGrande(): unknown {
  const bloques: unknown[] = [];
  let enlaces = 0;
  let largo = 0;
  for (let i = 0; largo < 20_000; i++) {
    const texto = `Paso ${i}: preguntale al cliente qué busca y ofrecele lo que tenemos. `;
    const contenido: unknown[] = [{ type: "text", text: texto }];
    largo += texto.length;
    if (enlaces < 300) {
      contenido.push({
        type: "text",
        text: "Catálogo",
        marks: [{ type: "link", attrs: { href: `https://tienda.test/c/${i}` } }],
      });
      enlaces++;
      largo += 8;
    }
    const parrafo = { type: "paragraph", content: contenido };
    bloques.push(i % 3 === 0 ? { type: "bulletList", content: [{ type: "listItem", content: [parrafo] }] } : parrafo);
  }
  return { type: "doc", content: bloques };
}

const json = journeyGrande();
const doc = Node.fromJSON(getSchema([StarterKit.configure({ heading: { levels: [2] } })]), json);

describe("plain text of a 20,000-character journey with 300 links", () => {
  bench("textoPlano", () => {
    textoPlano(json);
  });
  bench("ProseMirror textBetween", () => {
    doc.textBetween(0, doc.content.size, "\n");
  });
});
