import { describe, expect, it } from "vitest";

import {
  caminoQr,
  CERRADO,
  codigoVisible,
  leerEstadoVinculo,
  leerPedidoCodigo,
  leerPerfil,
  numeroLimpio,
  siguiente,
  sondea,
  SIN_TROPIEZOS,
  tropezar,
  type EstadoVinculo,
  type Ventana,
} from "./vinculo";

const QR = { estado: "vigente", lado: 2, modulos: [true, false, true, true], venceEnMs: 50_000, n: 1 };

describe("the channel's link answers", () => {
  it.each([
    { caso: "a well-formed QR", v: QR, estado: "vigente" },
    { caso: "a QR whose modules do not fill the square", v: { ...QR, modulos: [true] }, estado: "desconocido" },
    { caso: "a QR wider than 185 modules", v: { ...QR, lado: 186 }, estado: "desconocido" },
    { caso: "a QR with a module that is not a flag", v: { ...QR, modulos: [1, 0, 1, 1] }, estado: "desconocido" },
    { caso: "a code of eight capitals and digits", v: { estado: "codigo", codigo: "ABCD1234" }, estado: "codigo" },
    { caso: "a code of seven characters", v: { estado: "codigo", codigo: "ABCD123" }, estado: "desconocido" },
    { caso: "a lower-case code", v: { estado: "codigo", codigo: "abcd1234" }, estado: "desconocido" },
    { caso: "an unknown state", v: { estado: "raro" }, estado: "desconocido" },
    { caso: "no object at all", v: "vigente", estado: "desconocido" },
  ])("read $caso as $estado", ({ v, estado }) => {
    expect(leerEstadoVinculo(v).estado).toBe(estado);
  });

  it("keep a sane reason of a failed code and replace any other", () => {
    expect(leerEstadoVinculo({ estado: "codigo_fallo", motivo: "vencido" })).toEqual({
      estado: "codigo_fallo",
      motivo: "vencido",
    });
    expect(leerEstadoVinculo({ estado: "codigo_fallo", motivo: "<b>x</b>" })).toEqual({
      estado: "codigo_fallo",
      motivo: "codigo_fallo",
    });
  });

  it.each([
    { v: { ok: true }, motivo: null },
    { v: { ok: false, motivo: "ya_vinculado" }, motivo: "ya_vinculado" },
    { v: { ok: false, motivo: "Algo Raro" }, motivo: "sin_canal" },
    { v: null, motivo: "sin_canal" },
    { v: { ok: "si" }, motivo: "sin_canal" },
  ])("a code request answered $v reads as $motivo", ({ v, motivo }) => {
    expect(leerPedidoCodigo(v)).toBe(motivo);
  });
});

describe("the phone number check", () => {
  it.each([
    { escrito: "+506 8888-7777", limpio: "50688887777" },
    { escrito: "(506) 8888.7777", limpio: "50688887777" },
    { escrito: "88887777", limpio: null },
    { escrito: "5068888777712345", limpio: null },
    { escrito: "506 8888 777a", limpio: null },
  ])("$escrito gives $limpio", ({ escrito, limpio }) => {
    expect(numeroLimpio(escrito)).toBe(limpio);
  });

  it("shows a pairing code in two groups of four", () => {
    expect(codigoVisible("ABCDEFGH")).toBe("ABCD-EFGH");
  });
});

function correr(inicio: Ventana, respuestas: EstadoVinculo[]): Ventana {
  return respuestas.reduce(siguiente, inicio);
}

describe("the window's state on each answer", () => {
  it("keeps the very same state for a QR it already shows, so nothing is redrawn", () => {
    const v = siguiente(CERRADO, leerEstadoVinculo(QR));
    expect(siguiente(v, leerEstadoVinculo(QR))).toBe(v);
    expect(siguiente(v, leerEstadoVinculo({ ...QR, n: 2 }))).not.toBe(v);
  });

  it("after 15 answers without a QR warns and stops polling", () => {
    const nada = { estado: "ninguno", motivo: null } as const;
    const catorce = correr({ tipo: "pidiendo" }, Array<EstadoVinculo>(14).fill(nada));
    expect(catorce).toEqual({ tipo: "esperando", sinQr: 14, demorado: false });
    expect(sondea(catorce)).toBe(true);
    const quince = siguiente(catorce, nada);
    expect(quince).toEqual({ tipo: "esperando", sinQr: 15, demorado: true });
    expect(sondea(quince)).toBe(false);
  });

  it("counts expired codes on from the waiting ones", () => {
    const v = correr({ tipo: "esperando", sinQr: 3, demorado: false }, [{ estado: "expirado", n: 4 }]);
    expect(v).toEqual({ tipo: "expirado", n: 4, sinQr: 4, demorado: false });
  });

  it("in code mode takes the child's QR answers as the code still coming", () => {
    const v = correr({ tipo: "codigo_pedido", sinCodigo: 0, demorado: false }, [
      leerEstadoVinculo(QR),
      { estado: "expirado", n: 1 },
      { estado: "ninguno", motivo: null },
    ]);
    expect(v).toEqual({ tipo: "codigo_pedido", sinCodigo: 3, demorado: false });
    const codigo = siguiente(v, { estado: "codigo", codigo: "ABCDEFGH" });
    expect(codigo).toEqual({ tipo: "codigo", codigo: "ABCDEFGH" });
    expect(siguiente(codigo, { estado: "codigo", codigo: "ABCDEFGH" })).toBe(codigo);
    expect(siguiente(codigo, leerEstadoVinculo(QR))).toEqual({ tipo: "codigo_pedido", sinCodigo: 1, demorado: false });
  });

  it("turns a refusal with a reason into a stumble and the plain states into themselves", () => {
    expect(siguiente(CERRADO, { estado: "ninguno", motivo: 401 })).toEqual({ tipo: "rechazado", motivo: 401 });
    for (const estado of ["vinculado", "no_conecta", "sin_canal", "desconocido"] as const) {
      expect(siguiente(CERRADO, { estado })).toEqual({ tipo: estado });
    }
  });
});

describe("stumbles", () => {
  it("become permanent at the third and start counting again", () => {
    const uno = tropezar(SIN_TROPIEZOS);
    const dos = tropezar(uno);
    expect(dos).toEqual({ cuenta: 2, permanente: false });
    expect(tropezar(dos)).toEqual({ cuenta: 0, permanente: true });
  });
});

describe("the QR drawing", () => {
  it("draws one rectangle per run of dark modules in each row", () => {
    expect(caminoQr(3, [true, true, false, false, false, false, true, false, true])).toBe(
      "M0 0h2v1h-2zM0 2h1v1h-1zM2 2h1v1h-1z",
    );
  });

  it("draws nothing for an inconsistent module list", () => {
    expect(caminoQr(3, [true])).toBe("");
  });
});

describe("the linked account's profile", () => {
  it.each([
    {
      v: { numero: "50688887777", nombre: "  Muebles Sol ", foto: "https://x/y.jpg" },
      perfil: { numero: "50688887777", nombre: "Muebles Sol", foto: "https://x/y.jpg" },
    },
    {
      v: { numero: "50688887777", nombre: " ", foto: "http://x/y.jpg" },
      perfil: { numero: "50688887777", nombre: null, foto: null },
    },
    { v: { numero: "12345" }, perfil: null },
    { v: null, perfil: null },
  ])("reads $v", ({ v, perfil }) => {
    expect(leerPerfil(v)).toEqual(perfil);
  });
});
