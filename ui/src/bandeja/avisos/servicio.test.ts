import { describe, expect, it } from "vitest";

import type { CursorAvisos, Novedades } from "../../datos/avisosBandeja";
import { ataques } from "../../prueba/ataques";
import { construirAvisos, type Aviso } from "./construir";
import { crearServicioAvisos, type PlataformaAvisos } from "./servicio";

const t = (clave: string, v?: Record<string, unknown>) => (v ? `${clave} ${JSON.stringify(v)}` : clave);

const mensaje = (fila: number, conversacionId: string, contenido: string | null = "hola", tipo = "text") => ({
  fila,
  conversacionId,
  tipo,
  contenido,
  nombre: "Cliente " + conversacionId,
  telefono: null,
});

function novedades(cambio: Partial<Novedades> = {}): Novedades {
  return { ultimoMensaje: 0, ultimoTraspaso: 0, mensajes: [], traspasos: [], noLeidos: 0, ...cambio };
}

describe("building the notices", () => {
  it("gives one notice per conversation with its last message, most recent first, and hand-overs ahead", () => {
    const avisos = construirAvisos(
      novedades({
        mensajes: [mensaje(1, "a", "uno"), mensaje(2, "b"), mensaje(3, "a", "tres")],
        traspasos: [{ fila: 1, conversacionId: "c", nombre: "  ", telefono: " +549 " }],
      }),
      [],
      t,
    );
    expect(avisos.map((a) => a.titulo)).toEqual([
      'avisosSistema.traspaso.titulo {"nombre":"+549"}',
      'avisosSistema.mensaje.titulo {"nombre":"Cliente a"}',
      'avisosSistema.mensaje.titulo {"nombre":"Cliente b"}',
    ]);
    expect(avisos[1]!.cuerpo).toBe("tres");
  });

  it("shows three and a summary past four, and cuts a long text at 80 characters", () => {
    const seis = construirAvisos(
      novedades({ mensajes: ["a", "b", "c", "d", "e", "f"].map((c, i) => mensaje(i + 1, c)) }),
      [],
      t,
    );
    expect(seis).toHaveLength(4);
    expect(seis[3]).toEqual({
      titulo: "avisosSistema.resumen.titulo",
      cuerpo: 'avisosSistema.resumen.cuerpo {"n":3}',
    });
    const [largo] = construirAvisos(novedades({ mensajes: [mensaje(1, "a", "x\n\n  y" + "z".repeat(100))] }), [], t);
    expect(largo!.cuerpo).toBe("x y" + "z".repeat(77) + "…");
    const [imagen] = construirAvisos(novedades({ mensajes: [mensaje(1, "a", "pie", "image")] }), [], t);
    expect(imagen!.cuerpo).toBe("avisosSistema.mensaje.sinTexto");
  });
});

describe("notices of hostile customers", () => {
  const CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/u;
  const { nombres_hostiles, enlaces_disfrazados } = ataques();
  // The values as the translations put them in, not escaped, so that a line break shows as one.
  const crudo = (clave: string, v?: Record<string, unknown>) =>
    v ? `${clave} ${Object.values(v).map(String).join(" ")}` : clave;

  it.each(nombres_hostiles)("names the sender on one line without direction controls: %j", (nombre) => {
    const n = novedades({
      mensajes: [{ ...mensaje(1, "a"), nombre }],
      traspasos: [{ fila: 1, conversacionId: "b", nombre, telefono: null }],
    });
    const nube = { tipo: "mensaje", conversacionId: "c", nombre, contenido: "hola", tipoMensaje: "text" } as const;
    for (const aviso of construirAvisos(n, [nube], crudo)) {
      expect(aviso.titulo).not.toMatch(CONTROL);
      expect(aviso.titulo).not.toMatch(/[\r\n]/);
    }
  });

  it.each(enlaces_disfrazados)(
    "shows a disguised link's text in the order it really reads: $host",
    ({ texto, host }) => {
      const [aviso] = construirAvisos(novedades({ mensajes: [mensaje(1, "a", texto)] }), [], t);
      expect(aviso!.cuerpo).not.toMatch(CONTROL);
      expect(aviso!.cuerpo).toContain(host);
    },
  );
});

describe("the notice service", () => {
  function plataforma(enfocada = false) {
    const mostrados: Aviso[] = [];
    const titulos: string[] = [];
    const p: PlataformaAvisos = {
      enfocada: () => enfocada,
      mostrar: async (a) => void mostrados.push(a),
      insignia: async () => undefined,
      titulo: async (texto) => void titulos.push(texto),
    };
    return { p, mostrados, titulos };
  }

  /** A store of `total` inbound messages in `conversaciones` conversations, answering as the notice read does. */
  function lector(total: () => number, conversaciones = 70) {
    const cursores: (CursorAvisos | null)[] = [];
    const leer = async (cursor: CursorAvisos | null) => {
      cursores.push(cursor);
      const ultimo = total();
      const desde = cursor?.mensaje ?? ultimo;
      const mensajes = [];
      for (let f = desde + 1; f <= ultimo && mensajes.length < 50; f++)
        mensajes.push(mensaje(f, "c" + (f % conversaciones)));
      return novedades({ ultimoMensaje: ultimo, mensajes, noLeidos: ultimo });
    };
    return { leer, cursores };
  }

  const sinReloj = { programar: () => () => undefined };

  it("announces 70 messages over two passes, 50 then 20, and the title follows the count", async () => {
    let total = 0;
    const { leer, cursores } = lector(() => total);
    const { p, mostrados, titulos } = plataforma();
    const s = crearServicioAvisos({ leer, plataforma: p, t, reloj: sinReloj });
    await s.iniciar();
    expect(mostrados).toEqual([]);
    expect(titulos).toEqual(["Tirsa Dulvo"]);
    total = 70;
    await s.iniciar();
    expect(cursores.at(-1)).toEqual({ mensaje: 0, traspaso: 0 });
    expect(mostrados.at(-1)!.cuerpo).toBe('avisosSistema.resumen.cuerpo {"n":47}');
    await s.iniciar();
    expect(cursores.at(-1)).toEqual({ mensaje: 50, traspaso: 0 });
    expect(mostrados.at(-1)!.cuerpo).toBe('avisosSistema.resumen.cuerpo {"n":17}');
    expect(titulos).toEqual(["Tirsa Dulvo", "(70) Tirsa Dulvo"]);
  });

  it("shows nothing while the window has the focus, but keeps the title", async () => {
    let total = 0;
    const { leer } = lector(() => total);
    const { p, mostrados, titulos } = plataforma(true);
    const s = crearServicioAvisos({ leer, plataforma: p, t, reloj: sinReloj });
    await s.iniciar();
    total = 3;
    await s.iniciar();
    expect(mostrados).toEqual([]);
    expect(titulos.at(-1)).toBe("(3) Tirsa Dulvo");
  });

  it("keeps the cursor when a read fails, so nothing is skipped", async () => {
    let total = 0;
    let fallar = false;
    const { leer: base } = lector(() => total);
    const leer = (c: CursorAvisos | null) => (fallar ? Promise.reject(new Error("base")) : base(c));
    const { p, mostrados } = plataforma();
    const s = crearServicioAvisos({ leer, plataforma: p, t, reloj: sinReloj });
    await s.iniciar();
    total = 2;
    fallar = true;
    await s.iniciar();
    fallar = false;
    await s.iniciar();
    expect(mostrados).toHaveLength(2);
  });
});
