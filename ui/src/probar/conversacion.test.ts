import { describe, expect, it } from "vitest";

import type { PedidoPrueba, RespuestaPrueba, ServicioProbar } from "../datos/probar";
import { bloqueo, crearConversacion, fase, puedeReiniciar, type Disposicion } from "./conversacion";

// A service whose replies the test settles by hand, in any order.
function servicioManual() {
  const pedidos: { pedido: PedidoPrueba; resolver: (r: RespuestaPrueba) => void; fallar: (e: Error) => void }[] = [];
  const cancelados: string[] = [];
  const servicio: ServicioProbar = {
    probar: (pedido) =>
      new Promise((resolver, rechazar) => pedidos.push({ pedido, resolver, fallar: (e) => rechazar(e) })),
    cancelar: async (id) => {
      cancelados.push(id);
      return true;
    },
  };
  return { servicio, pedidos, cancelados };
}

function respuesta(texto: string, extra: Partial<RespuestaPrueba> = {}): RespuestaPrueba {
  return { texto, documentos: 0, deriva: false, avisa_al_cliente: texto !== "", motivo: "", habilidades: [], ...extra };
}

const asentar = () => new Promise((r) => setTimeout(r, 0));

function nueva(disposicion: Disposicion = "tarjeta") {
  const s = servicioManual();
  let n = 0;
  const c = crearConversacion({ servicio: s.servicio, agenteId: "a1", disposicion, nuevoId: () => `sol-${++n}` });
  return { ...s, c };
}

async function decir(c: ReturnType<typeof nueva>, texto: string, r: RespuestaPrueba | Error) {
  c.c.setBorrador(texto);
  c.c.enviar();
  const p = c.pedidos.at(-1)!;
  if (r instanceof Error) p.fallar(r);
  else p.resolver(r);
  await asentar();
}

describe("test conversation", () => {
  it("the history holds earlier turns only: never the new message nor a failed turn", async () => {
    const c = nueva("compacta");
    await decir(c, "  hola  ", respuesta("Buenas"));
    await decir(c, "precio?", new Error("TL_PRUEBA_IA_SIN_RESPUESTA"));
    expect(c.c.estado().turnos.at(-1)).toMatchObject({ texto: "precio?", fallido: true });
    c.c.reintentar();
    expect(c.pedidos.at(-1)!.pedido).toMatchObject({
      mensaje: "precio?",
      historial: [
        { del_negocio: false, texto: "hola" },
        { del_negocio: true, texto: "Buenas" },
      ],
      canal: null,
      solicitudId: "sol-3",
    });
    // the failed turn is gone; the retried one is the last, not failed
    expect(c.c.estado().turnos.map((t) => [t.texto, t.fallido ?? false])).toEqual([
      ["hola", false],
      ["Buenas", false],
      ["precio?", false],
    ]);
  });

  it("an answer with empty text adds no bubble but is kept as diagnosis", async () => {
    const c = nueva();
    await decir(c, "quiero hablar con alguien", respuesta("", { deriva: true, motivo: "pide persona" }));
    expect(c.c.estado().turnos.map((t) => t.delNegocio)).toEqual([false]);
    expect(c.c.estado().diagnostico).toMatchObject({ deriva: true, motivo: "pide persona" });
    expect(fase(c.c.estado())).toBe("listo");
  });

  it("in card layout a failure puts the message back in front of what was typed since", async () => {
    const c = nueva("tarjeta");
    c.c.setBorrador("hola");
    c.c.enviar();
    c.c.setBorrador("y otra cosa");
    c.pedidos[0]!.fallar(new Error("TL_PRUEBA_IA_NO_LISTA"));
    await asentar();
    const e = c.c.estado();
    expect(e.turnos).toEqual([]);
    expect(e.borrador).toBe("hola\ny otra cosa");
    expect(e.error).toBe("TL_PRUEBA_IA_NO_LISTA");
    expect(fase(e)).toBe("error");
  });

  it("in compact layout a failure blocks sending until the retry", async () => {
    const c = nueva("compacta");
    await decir(c, "hola", new Error("TL_PRUEBA_IA_NO_LISTA"));
    c.c.setBorrador("otro");
    c.c.enviar();
    expect(c.pedidos).toHaveLength(1);
    expect(bloqueo(c.c.estado())).toBe("probar.bloqueo.reintentar");
    expect(c.c.estado().reintento).toBe("hola");
  });

  it.each([
    ["an empty draft", "   ", false],
    ["a second message while one is in flight", "dos", true],
  ])("sends nothing for %s", (_caso, texto, antes) => {
    const c = nueva();
    if (antes) {
      c.c.setBorrador("uno");
      c.c.enviar();
    }
    c.c.setBorrador(texto);
    c.c.enviar();
    expect(c.pedidos).toHaveLength(antes ? 1 : 0);
  });

  it("stopping cancels the request, shows it cancelled and drops the late answer", async () => {
    const c = nueva("compacta");
    c.c.setBorrador("hola");
    c.c.enviar();
    c.c.detener();
    expect(c.cancelados).toEqual(["sol-1"]);
    expect(c.c.estado()).toMatchObject({ error: "TL_PRUEBA_CANCELADA", reintento: "hola", enVuelo: false });
    c.pedidos[0]!.resolver(respuesta("tarde"));
    await asentar();
    expect(c.c.estado().turnos.map((t) => t.texto)).toEqual(["hola"]);
    expect(c.c.estado().diagnostico).toBeNull();
  });

  it("changing the agent during a request cancels it and drops its answer or failure", async () => {
    for (const desenlace of [respuesta("tarde"), new Error("TL_PRUEBA_IA_NO_LISTA")]) {
      const c = nueva();
      c.c.setBorrador("hola");
      c.c.enviar();
      c.c.cambiarAgente("a2");
      expect(c.cancelados).toEqual(["sol-1"]);
      const p = c.pedidos[0]!;
      if (desenlace instanceof Error) p.fallar(desenlace);
      else p.resolver(desenlace);
      await asentar();
      const e = c.c.estado();
      expect(e).toMatchObject({ agenteId: "a2", turnos: [], borrador: "", error: "", enVuelo: false });
      expect(puedeReiniciar(e)).toBe(false);
    }
  });

  it.each([
    [{ agenteId: null }, "probar.bloqueo.sinAgente", "cargando"],
    [{ enVuelo: true }, "probar.bloqueo.enVuelo", "probando"],
    [{ reintento: "x", error: "TL_PRUEBA_CANCELADA" }, "probar.bloqueo.reintentar", "error"],
    [{ borrador: " " }, "probar.bloqueo.sinTexto", "listo"],
    [{ borrador: "hola" }, null, "listo"],
  ])("state %j blocks with %s in phase %s", (parcial, clave, f) => {
    const e = { ...nueva().c.estado(), ...parcial };
    expect(bloqueo(e)).toBe(clave);
    expect(fase(e)).toBe(f);
  });
});
