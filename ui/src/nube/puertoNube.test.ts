// One automatic step through the assembled port: the cloud inbox is a scripted fetch, the core a scripted invoker,
// so that what reaches each side is checked under the names the core binds.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { K7_NUBE_URL } from "./bandeja";
import { crearPuertoNube } from "./puertoNube";

const INST = "inst-1";
const FILA = { _id: "c1", channel: "facebook", automatic: true, name: "Bea", institution_id: INST };

let posteos: unknown[];
let tomas: unknown[];

beforeEach(() => {
  posteos = [];
  tomas = [];
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string, init: RequestInit) => {
      const ruta = url.slice(K7_NUBE_URL.length);
      const cuerpo: unknown = init.body ? JSON.parse(init.body as string) : null;
      if (ruta.startsWith("/agents/agent-conversation-v2/")) {
        return Promise.resolve(Response.json({ conversations: [FILA], total_count: 1, total_pages: 1 }));
      }
      if (ruta.startsWith("/agents/messages/c1")) {
        return Promise.resolve(
          Response.json({ messages: [{ _id: "m1", role: "user", type: "text", content: "hola" }] }),
        );
      }
      if (ruta === "/agents/save-message/") {
        posteos.push(cuerpo);
        return Promise.resolve(Response.json({ response: { id: "r-1" } }));
      }
      if (ruta === "/agents/uptate-conversation-status") {
        tomas.push(cuerpo);
        return Promise.resolve(Response.json({ message: "ok" }));
      }
      return Promise.resolve(new Response("", { status: 404 }));
    }),
  );
});

afterEach(() => vi.unstubAllGlobals());

function puerto(tienda: unknown) {
  const llamadas: [string, unknown][] = [];
  const invocar = (comando: string, args?: unknown) => {
    llamadas.push([comando, args]);
    return Promise.resolve(comando === "dulvo_tienda_nube_responder" ? tienda : true);
  };
  const p = crearPuertoNube({
    invocar,
    token: () => Promise.resolve("tok"),
    iaGeneral: () => Promise.resolve(true),
    agente: () => Promise.resolve({ id: "ag-1", ai_enabled: 1 }),
    probar: () => Promise.reject(new Error("no debería probarse")),
    almacen: null,
  });
  return { p, llamadas };
}

const respuesta = (texto: string, deriva: boolean) => ({
  texto,
  deriva,
  documentos: 0,
  avisa_al_cliente: false,
  motivo: "",
  habilidades: [],
});

describe("the cloud port", () => {
  it("posts a store reply once, presents it with the posted id and reports the message to the check", async () => {
    const { p, llamadas } = puerto(respuesta("Son 10 dólares", false));
    expect(await p.automatizar(INST, "c1", { _id: "m1", role: "user", content: "hola" }, null)).toBe(false);
    expect(posteos).toEqual([
      { conversation_id: "c1", content: "Son 10 dólares", instagram_comment_id: null, facebook_comment_id: null },
    ]);
    const contacto = {
      nombre: "Bea",
      telefono: "",
      whatsapp: "",
      correo: "",
      facebook_user_id: "Bea",
      instagram_user_id: "",
    };
    expect(llamadas).toEqual(
      expect.arrayContaining([
        ["dulvo_crm_negativa_nube", { canal: "facebook", conversacionId: "c1", contacto, mensaje: "hola" }],
        [
          "dulvo_tienda_nube_presentado",
          {
            solicitud: {
              agenteId: "ag-1",
              institucionId: INST,
              conversacionId: "c1",
              mensajeId: "r-1",
              canal: "facebook",
            },
          },
        ],
      ]),
    );
  });

  it("hands over on the core's hand-over command", async () => {
    const { p, llamadas } = puerto(respuesta("", true));
    expect(await p.automatizar(INST, "c1", { _id: "m1", role: "user", content: "hola" }, null)).toBe(true);
    expect(posteos).toEqual([]);
    expect(tomas).toEqual([expect.objectContaining({ conversation_id: "c1", automatic: false })]);
    expect(llamadas).toContainEqual([
      "dulvo_crm_hecho_nube",
      { canal: "facebook", conversacionId: "c1", hecho: "pase", detalle: "" },
    ]);
    expect(p.institucion()).toBeNull();
  });
});
