import { describe, expect, it, vi } from "vitest";

import { crearRegistroAcciones } from "./acciones";
import { estaCerrada, type ClaveArea } from "./areas";
import { AVANCE_DESCONOCIDO, type Avance, type EstadoPaso } from "./avance";
import { argumentosBandeja, canalDeBandeja, estadoBandeja, type InterruptorIa, type LuzIa } from "./bandeja";
import { CANAL_INICIAL, siguienteEstadoCanal, type EstadoCanal } from "./canal";
import { pedidoCrm } from "./crm";
import { accionDeTecla, type Tecla } from "./teclado";
import { CLAVE_ZOOM, crearZoom, nivelGuardado } from "./zoom";
import { almacenEnMemoria } from "./prueba/propsMarco";

describe("closed areas", () => {
  const con = (agente: EstadoPaso): Avance => ({ ...AVANCE_DESCONOCIDO, agente });
  it.each<[ClaveArea, EstadoPaso, boolean]>([
    ["operacion", "pendiente", true],
    ["probar", "pendiente", true],
    ["orvia", "pendiente", true],
    ["activacion", "pendiente", false],
    ["feedback", "pendiente", false],
    ["operacion", "no_se_sabe", false],
    ["operacion", "hecho", false],
  ])("%s with the agent step %s is closed: %s", (area, agente, cerrada) => {
    expect(estaCerrada(area, con(agente))).toBe(cerrada);
  });
});

describe("tray state", () => {
  it.each<[InterruptorIa, EstadoPaso, LuzIa, string]>([
    [false, "hecho", "conectada", "apagada"],
    [false, "no_se_sabe", "desconectada", "apagada"],
    ["sinAgente", "hecho", "conectada", "sinConfigurar"],
    [null, "hecho", "conectada", "revisando"],
    [true, "no_se_sabe", "conectada", "revisando"],
    [true, "pendiente", "conectada", "sinWhatsapp"],
    [true, "hecho", "conectada", "contestando"],
    [true, "hecho", "buscando", "revisando"],
    [true, "pendiente", "buscando", "revisando"],
    [true, "hecho", "desconectada", "sinIa"],
  ])("switch %s, channel %s, AI %s: %s", (interruptor, canal, ia, estado) => {
    expect(estadoBandeja(interruptor, canal, ia)).toBe(estado);
  });

  it.each([
    ["no_se_sabe", "vinculado", "no_se_sabe"],
    ["hecho", "desconocido", "hecho"],
    ["hecho", "desvinculado", "pendiente"],
    ["pendiente", "vinculado", "pendiente"],
  ] as const)("counts the channel step %s with the live state %s as %s", (paso, vivo, cuenta) => {
    expect(canalDeBandeja(paso, vivo)).toBe(cuenta);
  });

  it("sends the translated texts, answering only when it is answering", () => {
    const t = ((clave: string, o?: { estado: string }) => (o ? `${clave}(${o.estado})` : clave)) as never;
    expect(argumentosBandeja("contestando", t)).toEqual({
      textos: {
        titulo: "escritorio.bandeja.titulo(escritorio.bandeja.estado.contestando)",
        estado: "escritorio.bandeja.estado.contestando",
        abrir: "escritorio.bandeja.abrir",
        salir: "escritorio.bandeja.salir",
      },
      contestando: true,
    });
    expect(argumentosBandeja("sinIa", t).contestando).toBe(false);
  });
});

describe("live channel state", () => {
  const vinculado: EstadoCanal = { estado: "vinculado", habiaSesion: true };
  it.each<[string, EstadoCanal, unknown, EstadoCanal]>([
    ["a linked session", CANAL_INICIAL, { sesionGuardada: true, vinculado: true }, vinculado],
    [
      "a saved session not linked now",
      CANAL_INICIAL,
      { sesionGuardada: true, vinculado: false },
      { estado: "desvinculado", habiaSesion: true },
    ],
    [
      "a saved session without the linked flag",
      CANAL_INICIAL,
      { sesionGuardada: true },
      { estado: "desconocido", habiaSesion: true },
    ],
    ["no saved session ever", CANAL_INICIAL, { sesionGuardada: false }, CANAL_INICIAL],
    [
      "a session lost after one was seen",
      vinculado,
      { sesionGuardada: false },
      { estado: "desvinculado", habiaSesion: true },
    ],
    ["a reply without the session flag", vinculado, { vinculado: false }, vinculado],
    ["a failed or slow read", vinculado, null, { estado: "desconocido", habiaSesion: true }],
  ])("%s", (_caso, previo, respuesta, siguiente) => {
    expect(siguienteEstadoCanal(previo, respuesta)).toEqual(siguiente);
  });
});

describe("text zoom", () => {
  it.each<[string | null, "agrandar" | "achicar" | "tamanoReal", string | null]>([
    ["2", "agrandar", "2"],
    ["0.8", "achicar", "0.8"],
    ["1.05", "achicar", "0.9"],
    ["1.05", "agrandar", "1.1"],
    [null, "agrandar", "1.1"],
    ["abc", "agrandar", "1.1"],
    ["1.1", "achicar", null],
    ["1.5", "tamanoReal", null],
  ])("stored %s, %s: stores %s", async (guardado, accion, queda) => {
    const almacen = almacenEnMemoria(guardado === null ? {} : { [CLAVE_ZOOM]: guardado });
    const aplicar = vi.fn(() => Promise.resolve());
    await crearZoom(almacen, aplicar)[accion]();
    expect(almacen.leer(CLAVE_ZOOM)).toBe(queda);
    expect(aplicar).toHaveBeenCalledWith(queda === null ? 1 : Number(queda));
  });

  it("keeps the level when the web view refuses it", async () => {
    const almacen = almacenEnMemoria({ [CLAVE_ZOOM]: "1.2" });
    const zoom = crearZoom(almacen, () => Promise.reject(new Error("no")));
    await zoom.agrandar();
    expect(zoom.actual()).toBe(1.2);
    expect(almacen.leer(CLAVE_ZOOM)).toBe("1.2");
  });

  it("applies a stored level again at start, and level 1 not at all", async () => {
    const aplicar = vi.fn(() => Promise.resolve());
    await crearZoom(almacenEnMemoria({ [CLAVE_ZOOM]: "1.35" }), aplicar).restaurar();
    await crearZoom(almacenEnMemoria(), aplicar).restaurar();
    expect(aplicar.mock.calls).toEqual([[1.35]]);
    expect(nivelGuardado(almacenEnMemoria({ [CLAVE_ZOOM]: "1.05" }))).toBe(1);
  });
});

describe("keyboard", () => {
  const tecla = (key: string, m: Partial<Tecla> = {}): Tecla => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...m,
  });
  const linux = { mac: false, menuNativo: false };
  it.each<[string, Tecla, string | null]>([
    ["F1", tecla("F1"), "ayuda"],
    ["Shift+F1", tecla("F1", { shiftKey: true }), null],
    ["Ctrl+F", tecla("f", { ctrlKey: true }), "buscar"],
    ["Ctrl+Shift+F", tecla("F", { ctrlKey: true, shiftKey: true }), null],
    ["Ctrl+,", tecla(",", { ctrlKey: true }), "preferencias"],
    ["Ctrl+=", tecla("=", { ctrlKey: true }), "agrandar"],
    ["Ctrl+Shift++", tecla("+", { ctrlKey: true, shiftKey: true }), "agrandar"],
    ["Ctrl+-", tecla("-", { ctrlKey: true }), "achicar"],
    ["Ctrl+0", tecla("0", { ctrlKey: true }), "tamanoReal"],
    ["Ctrl+Alt+F", tecla("f", { ctrlKey: true, altKey: true }), null],
    ["Command+F off macOS", tecla("f", { metaKey: true }), null],
    ["Ctrl+Command+F", tecla("f", { ctrlKey: true, metaKey: true }), null],
    ["F alone", tecla("f"), null],
  ])("%s", (_caso, t, accion) => {
    expect(accionDeTecla(t, linux)).toBe(accion);
  });

  it("on macOS uses Command, and leaves its combinations to a native menu", () => {
    expect(accionDeTecla(tecla("f", { metaKey: true }), { mac: true, menuNativo: false })).toBe("buscar");
    expect(accionDeTecla(tecla("f", { ctrlKey: true }), { mac: true, menuNativo: false })).toBeNull();
    expect(accionDeTecla(tecla("f", { metaKey: true }), { mac: true, menuNativo: true })).toBeNull();
    expect(accionDeTecla(tecla("F1"), { mac: true, menuNativo: true })).toBe("ayuda");
  });
});

describe("named actions", () => {
  it("run the registered handler and say whether one ran; an old registration cannot remove a newer one", () => {
    const acciones = crearRegistroAcciones();
    expect(acciones.invocar("ayuda")).toBe(false);
    const viejo = vi.fn();
    const nuevo = vi.fn();
    const quitarViejo = acciones.registrar("ayuda", viejo);
    acciones.registrar("ayuda", nuevo);
    quitarViejo();
    expect(acciones.invocar("ayuda")).toBe(true);
    expect(nuevo).toHaveBeenCalledOnce();
    expect(viejo).not.toHaveBeenCalled();
  });
});

describe("CRM open request", () => {
  it.each<[string, unknown, object | null]>([
    ["a channel and a conversation", { canal: "instagram", conversacionId: "cv_1" }, { canal: "instagram" }],
    ["no channel", { conversacionId: "cv_1" }, { canal: "whatsapp" }],
    ["a channel that is not text", { canal: 3, conversacionId: "cv_1" }, { canal: "whatsapp" }],
    ["an empty conversation", { canal: "whatsapp", conversacionId: "" }, null],
    ["no conversation", { canal: "whatsapp" }, null],
    ["no payload", null, null],
  ])("%s", (_caso, carga, esperado) => {
    const pedido = pedidoCrm(carga, 4);
    if (esperado === null) expect(pedido).toBeNull();
    else expect(pedido).toEqual({ conversacionId: "cv_1", n: 4, ...esperado });
  });
});
