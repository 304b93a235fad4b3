import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { EstadoAutomatico, Espera, ResultadoCambio, Traspaso } from "../../datos/conversacionesAcciones";
import { difundirIaGeneral } from "../../datos/difusionIa";
import { crearTraducciones } from "../../i18n/traducciones";
import { BandaAutomatica } from "./BandaAutomatica";
import { useBandaAutomatica, type PuertoAutomatico } from "./useBandaAutomatica";

const AUTO: EstadoAutomatico = { conversacionId: "c1", agenteId: "a1", automatic: true, iaGeneral: true, seq: 4 };
const MANUAL: EstadoAutomatico = { ...AUTO, automatic: false, seq: 5 };

function diferido<T>() {
  let resolver!: (v: T) => void;
  let rechazar!: (e: unknown) => void;
  const promesa = new Promise<T>((ok, mal) => {
    resolver = ok;
    rechazar = mal;
  });
  return { promesa, resolver, rechazar };
}

interface Montaje {
  puerto: PuertoAutomatico;
  cancelarMotor?: (id: string, seq: number) => Promise<unknown>;
}

function montar({ puerto, cancelarMotor = () => Promise.resolve(true) }: Montaje) {
  const alCambiar = vi.fn();
  const alTomar = vi.fn();
  const cancelar = vi.fn(cancelarMotor);
  const oyentes = new Set<() => void>();
  const oyentesLista = new Set<() => void>();
  function Prueba() {
    const banda = useBandaAutomatica({
      puerto,
      conversacionId: "c1",
      cancelarMotor: cancelar,
      alCambiar,
      alTomar,
      suscribirNuevo: (_id, o) => {
        oyentes.add(o);
        return () => oyentes.delete(o);
      },
      suscribirLista: (o) => {
        oyentesLista.add(o);
        return () => oyentesLista.delete(o);
      },
    });
    return <BandaAutomatica banda={banda} />;
  }
  const vista = render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <Prueba />
    </I18nextProvider>,
  );
  const mensajeNuevo = () => act(() => oyentes.forEach((o) => o()));
  const listaLeida = () => act(() => oyentesLista.forEach((o) => o()));
  return { alCambiar, alTomar, cancelar, mensajeNuevo, listaLeida, vista };
}

/** A port over one conversation held in memory: a change the port takes is what the next read finds. */
function puertoFijo(estado: EstadoAutomatico | null, extra: Partial<PuertoAutomatico> = {}): PuertoAutomatico {
  let actual = estado;
  return {
    leer: vi.fn(() => Promise.resolve(actual)),
    cambiar: vi.fn((_id: string, automatic: boolean) => {
      actual = automatic ? { ...AUTO, seq: 6 } : MANUAL;
      return Promise.resolve<ResultadoCambio>({ estado: "ok", valor: actual });
    }),
    traspaso: () => Promise.resolve(null),
    espera: () => Promise.resolve(null),
    ...extra,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("the automatic mode band", () => {
  it("takes the chat: the running reply is cancelled, the list refreshed and the composer focused", async () => {
    const puerto = puertoFijo(AUTO);
    const { alCambiar, alTomar, cancelar } = montar({ puerto });
    expect(screen.getByText("Cargando el estado de la IA…")).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Intervenir" }));
    expect(screen.getByRole("button", { name: "Interviniendo…" })).toHaveProperty("disabled", true);
    await screen.findByRole("button", { name: "Devolver al agente" });
    expect(puerto.cambiar).toHaveBeenCalledWith("c1", false);
    expect(cancelar).toHaveBeenCalledWith("c1", 5);
    expect(alCambiar).toHaveBeenCalledTimes(1);
    expect(alTomar).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Controlado por humano")).toBeTruthy();
  });

  it("keeps the take when cancelling the reply fails", async () => {
    montar({ puerto: puertoFijo(AUTO), cancelarMotor: () => Promise.reject(new Error("sin motor")) });
    fireEvent.click(await screen.findByRole("button", { name: "Intervenir" }));
    await screen.findByRole("button", { name: "Devolver al agente" });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("gives the chat back without cancelling anything and drops the hand-over lines", async () => {
    const traspaso: Traspaso = {
      motivo: "pidió un humano",
      desde: "",
      origen: "agente",
      tipoCondicion: "",
      evidencia: [],
    };
    const puerto = puertoFijo(MANUAL, { traspaso: () => Promise.resolve(traspaso) });
    const { cancelar, alTomar } = montar({ puerto });
    await screen.findByText("El agente lo pasó a una persona: pidió un humano");
    fireEvent.click(screen.getByRole("button", { name: "Devolver al agente" }));
    await screen.findByRole("button", { name: "Intervenir" });
    expect(puerto.cambiar).toHaveBeenCalledWith("c1", true);
    expect(cancelar).not.toHaveBeenCalled();
    expect(alTomar).not.toHaveBeenCalled();
    expect(screen.queryByText(/pidió un humano/)).toBeNull();
  });

  it.each([
    {
      caso: "a thrown change keeps the last state under the notice",
      cambiar: () => Promise.reject(new Error("base ocupada")),
      alerta: "No pudimos cambiarlo. Volvé a intentarlo.",
    },
    {
      caso: "a change the store answers with an error",
      cambiar: () => Promise.resolve<ResultadoCambio>({ estado: "error", mensaje: "x" }),
      alerta: "No pudimos cambiarlo. Volvé a intentarlo.",
    },
  ])("$caso", async ({ cambiar, alerta }) => {
    const { cancelar, alCambiar } = montar({ puerto: puertoFijo(AUTO, { cambiar }) });
    fireEvent.click(await screen.findByRole("button", { name: "Intervenir" }));
    expect((await screen.findByRole("alert")).textContent).toBe(alerta);
    expect(screen.getByRole("button", { name: "Intervenir" })).toHaveProperty("disabled", false);
    expect(cancelar).not.toHaveBeenCalled();
    expect(alCambiar).not.toHaveBeenCalled();
  });

  it("hides itself when the conversation is gone, on reading or on changing", async () => {
    const { vista } = montar({ puerto: puertoFijo(null) });
    await act(() => Promise.resolve());
    expect(vista.container.textContent).toBe("");
    vista.unmount();
    const otra = montar({
      puerto: puertoFijo(AUTO, { cambiar: () => Promise.resolve<ResultadoCambio>({ estado: "ausente" }) }),
    });
    fireEvent.click(await screen.findByRole("button", { name: "Intervenir" }));
    await vi.waitFor(() => expect(otra.vista.container.textContent).toBe(""));
    expect(otra.alCambiar).not.toHaveBeenCalled();
  });

  it("shows a failed first read as a notice, and a failed hand-over read as none", async () => {
    const { vista } = montar({
      puerto: puertoFijo(AUTO, { leer: () => Promise.reject(new Error("rota")) }),
    });
    expect((await screen.findByRole("alert")).textContent).toBe(
      "No pudimos revisar si la IA responde este hilo. Volvé a intentarlo.",
    );
    expect(screen.getByText("Controlado por IA")).toBeTruthy();
    vista.unmount();
    montar({ puerto: puertoFijo(MANUAL, { traspaso: () => Promise.reject(new Error("rota")) }) });
    await screen.findByText("Controlado por humano");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("never lets a read that answers late undo a newer change", async () => {
    const lecturas = [diferido<EstadoAutomatico | null>(), diferido<EstadoAutomatico | null>()];
    let n = 0;
    const { mensajeNuevo } = montar({
      puerto: puertoFijo(AUTO, { leer: () => lecturas[n++]?.promesa ?? Promise.resolve(MANUAL) }),
    });
    await act(async () => lecturas[0]!.resolver(AUTO));
    mensajeNuevo();
    fireEvent.click(screen.getByRole("button", { name: "Intervenir" }));
    await screen.findByRole("button", { name: "Devolver al agente" });
    // The refresh that the new message started comes back now, with the state from before the take.
    await act(async () => lecturas[1]!.resolver(AUTO));
    expect(screen.getByRole("button", { name: "Devolver al agente" })).toBeTruthy();
  });

  it("reads again when the conversation list changed, so a hand-back from the list's own action shows at once", async () => {
    let actual: EstadoAutomatico = MANUAL;
    const { listaLeida } = montar({ puerto: puertoFijo(null, { leer: vi.fn(() => Promise.resolve(actual)) }) });
    await screen.findByRole("button", { name: "Devolver al agente" });
    // The list handed the conversation back: the store says so, and the list read its rows again.
    actual = AUTO;
    listaLeida();
    await screen.findByRole("button", { name: "Intervenir" });
  });

  it("turns to the paused layout when the agent's AI is switched off elsewhere, for that agent only", async () => {
    montar({
      puerto: puertoFijo(AUTO, {
        leer: vi
          .fn()
          .mockResolvedValueOnce(AUTO)
          .mockReturnValue(new Promise(() => {})),
      }),
    });
    await screen.findByRole("button", { name: "Intervenir" });
    act(() => difundirIaGeneral({ agenteId: "otro", encendida: false }));
    expect(screen.getByRole("button", { name: "Intervenir" })).toBeTruthy();
    act(() => difundirIaGeneral({ agenteId: "a1", encendida: false }));
    expect(screen.getByText("La IA no contesta ninguna conversación")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("shows the joined condition and the quotes of a hand-over", async () => {
    const traspaso: Traspaso = {
      motivo: "",
      desde: "",
      origen: "condiciones",
      tipoCondicion: "queja",
      evidencia: ["me cobraron dos veces", "quiero hablar con alguien"],
    };
    montar({ puerto: puertoFijo(MANUAL, { traspaso: () => Promise.resolve(traspaso) }) });
    await screen.findByText("Condición que se activó: queja · condición configurada del agente");
    expect(
      screen.getByText("Lo que dijo el cliente: “me cobraron dos veces” · “quiero hablar con alguien”"),
    ).toBeTruthy();
    expect(screen.queryByText(/El agente lo pasó/)).toBeNull();
  });

  it("reads a manual chat again every 30 s, so the waiting time grows; an automatic one is not polled", async () => {
    vi.useFakeTimers({ now: new Date("2026-03-02T10:00:00Z"), toFake: ["setTimeout", "clearTimeout", "Date"] });
    const espera: Espera = { estado: "pendiente", desde: "2026-03-02T08:55:30Z", mensajesNuevos: 2 };
    const puerto = puertoFijo(MANUAL, { espera: () => Promise.resolve(espera) });
    montar({ puerto });
    await act(() => vi.advanceTimersByTimeAsync(0));
    const texto = () => screen.getByText(/gestionado por un humano/).textContent;
    expect(screen.getByText("Pendiente del equipo")).toBeTruthy();
    expect(texto()).toBe(
      "Este chat está siendo gestionado por un humano · Esperando hace 1 h 4 min · Mensajes nuevos del cliente: 2",
    );
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(texto()).toContain("Esperando hace 1 h 5 min");

    const automatico = puertoFijo(AUTO);
    const otra = montar({ puerto: automatico });
    await act(() => vi.advanceTimersByTimeAsync(90_000));
    expect(automatico.leer).toHaveBeenCalledTimes(1);
    otra.vista.unmount();
  });
});
