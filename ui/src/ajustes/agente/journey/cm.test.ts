import { describe, expect, it } from "vitest";

import { escribirCm, leerCm, leerDocumentos, SECCION_VACIA, type SeccionRed } from "./cm";

const seccion = (cambios: Partial<SeccionRed>): SeccionRed => ({ ...SECCION_VACIA, ...cambios });

describe("the per-network journey settings as stored", () => {
  it("writes a switched-off journey into its own member and reads it back off", () => {
    const cm = {
      facebook: { inbox: seccion({ customer_journey: { enable: false, content: "• uno" } }) },
    };
    const escrito = escribirCm(cm, "Hola", {});
    expect(escrito).toEqual({
      facebook: {
        inbox: {
          enabled: false,
          greeting: "",
          greeting_propio: "",
          context: "",
          customer_journey: "",
          greeting_enabled: false,
          context_enabled: false,
          customer_journey_enabled: false,
          context_texto: "",
          customer_journey_texto: "• uno",
        },
      },
    });
    expect(leerCm(JSON.stringify(escrito), "Hola")).toEqual(cm);
    const encendido = { facebook: { inbox: seccion({ customer_journey: { enable: true, content: "• uno" } }) } };
    expect(leerCm(escribirCm(encendido, "Hola", {}), "Hola")).toEqual(encendido);
  });

  it.each([
    {
      caso: "the general greeting in use",
      s: seccion({ greeting: true, context: { enable: true, content: "ctx" } }),
      esperado: { enabled: true, greeting: "Hola", greeting_propio: "", context: "ctx", context_texto: "" },
    },
    {
      caso: "an own greeting",
      s: seccion({ saludoPropio: "Buenas" }),
      esperado: { enabled: true, greeting: "Buenas", greeting_propio: "Buenas", greeting_enabled: false },
    },
  ])("writes $caso", ({ s, esperado }) => {
    expect(escribirCm({ instagram: { stories: s } }, "Hola", {})["instagram"]).toEqual({
      stories: expect.objectContaining(esperado),
    });
  });

  it("adds the rich documents only when there are some", () => {
    expect(escribirCm({}, "", {})).toEqual({});
    const docs = { general: { doc: { type: "doc", content: [] }, textSnapshot: "" } };
    expect(escribirCm({}, "", docs)).toEqual({ _journey_documents: docs });
    expect(leerDocumentos(JSON.stringify({ _journey_documents: docs }))).toEqual(docs);
  });

  it.each([
    {
      caso: "enabled with a context and no flags: the context on",
      guardado: { enabled: true, context: "Vendemos" },
      leida: { greeting: false, context: { enable: true, content: "Vendemos" } },
    },
    {
      caso: "enabled with a blank context and no flags: the context off",
      guardado: { enabled: true, context: "  " },
      leida: { context: { enable: false, content: "  " } },
    },
    {
      caso: "a greeting other than the general one, no flag: an own greeting",
      guardado: { enabled: true, greeting: "Buenas tardes" },
      leida: { greeting: false, saludoPropio: "Buenas tardes" },
    },
    {
      caso: "the general greeting without a flag: the general one in use",
      guardado: { enabled: true, greeting: " Hola " },
      leida: { greeting: true },
    },
    {
      caso: "the flags win over the texts",
      guardado: { enabled: true, context: "x", context_enabled: false, greeting: "Hola", greeting_enabled: false },
      leida: { greeting: false, context: { enable: false, content: "x" } },
    },
  ])("reads $caso", ({ guardado, leida }) => {
    const cm = leerCm({ facebook: { comments: guardado } }, "Hola");
    expect(cm.facebook?.["comments"]).toEqual(expect.objectContaining(leida));
  });

  it.each(["[1,2]", "no es json", "null", 5])("reads %s as empty", (guardado) => {
    expect(leerCm(guardado, "Hola")).toEqual({});
    expect(leerDocumentos(guardado)).toEqual({});
  });
});
