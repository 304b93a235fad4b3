import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import type { CuentaGuardada, DatosCuenta } from "../../nube/cuenta";
import type { PuertoCuenta } from "../../nube/puertoCuenta";
import { PasoCuenta, type PropsPasoCuenta } from "./PasoCuenta";

const INICIO = Date.parse("2026-03-02T10:00:00.000Z");

/** The account port with the cloud's answers set by each test; every call is recorded. */
function puertoFalso(guardada: CuentaGuardada | null = null) {
  const llamadas: string[] = [];
  const r = {
    pedido: { ok: true } as Awaited<ReturnType<PuertoCuenta["pedirCodigo"]>>,
    verificacion: {
      ok: true,
      remotoId: "r1",
      accessToken: "acceso",
      refreshToken: "renovar",
      expiraEn: "",
    } as Awaited<ReturnType<PuertoCuenta["verificar"]>>,
    sellar: null as Error | null,
    perfil: { ok: true } as Awaited<ReturnType<PuertoCuenta["subirPerfil"]>>,
    sesiones: ["vigente"] as Awaited<ReturnType<PuertoCuenta["medirSesion"]>>[],
  };
  const puerto: PuertoCuenta = {
    leer: vi.fn(() => Promise.resolve(guardada)),
    pedirCodigo: vi.fn((email: string) => (llamadas.push(`pedir ${email}`), Promise.resolve(r.pedido))),
    verificar: vi.fn(
      (email: string, codigo: string) => (
        llamadas.push(`verificar ${email} ${codigo}`),
        Promise.resolve(r.verificacion)
      ),
    ),
    sellar: vi.fn((datos: DatosCuenta, remotoId: string) => {
      llamadas.push(`sellar ${datos.email} ${remotoId}`);
      return r.sellar ? Promise.reject(r.sellar) : Promise.resolve();
    }),
    guardar: vi.fn((datos: DatosCuenta) => (llamadas.push(`guardar ${datos.email}`), Promise.resolve())),
    subirPerfil: vi.fn((token: string) => (llamadas.push(`perfil ${token}`), Promise.resolve(r.perfil))),
    medirSesion: vi.fn(() => (llamadas.push("medir"), Promise.resolve(r.sesiones.shift() ?? "vigente"))),
  };
  return { puerto, llamadas, r };
}

function montar(puerto: PuertoCuenta, extra: Partial<PropsPasoCuenta> = {}) {
  const props = {
    ponerNombreAgente: vi.fn(() => Promise.resolve()),
    registrarFallo: vi.fn(),
    onCambio: vi.fn(),
    onContinuar: vi.fn(),
    avisarSucio: vi.fn(),
    alRenovar: vi.fn(),
  };
  render(
    <StrictMode>
      <I18nextProvider i18n={crearTraducciones("es")}>
        <PasoCuenta puerto={puerto} {...props} {...extra} />
      </I18nextProvider>
    </StrictMode>,
  );
  return props;
}

const campo = (nombre: string | RegExp) => screen.getByRole("textbox", { name: nombre });
const caja = (n: number) => screen.getByRole("textbox", { name: `Dígito ${n}` });
const pasar = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function llenarYPedir() {
  fireEvent.change(await screen.findByRole("textbox", { name: "Tu nombre" }), { target: { value: "Ana" } });
  fireEvent.change(campo(/^Correo electrónico/), { target: { value: "  Ana@Ejemplo.COM " } });
  fireEvent.change(campo("Empresa"), { target: { value: "Muebles Sol" } });
  fireEvent.click(screen.getByRole("button", { name: "Enviarme el código" }));
  await screen.findByRole("heading", { name: "Confirmar código" });
  // The boxes take the focus in an effect that may run after the heading shows: typing before it would lose it.
  await waitFor(() => expect(caja(1)).toHaveFocus());
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true, now: INICIO });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the account step", () => {
  it("asks the code for the trimmed lower-cased e-mail, verifies six typed digits once, seals and moves on", async () => {
    const { puerto, llamadas } = puertoFalso();
    const props = montar(puerto);
    expect(screen.getByRole("status")).toHaveTextContent("Leyendo la cuenta guardada en esta computadora…");
    await llenarYPedir();
    expect(screen.getByText("ana@ejemplo.com")).toBeInTheDocument();
    expect(caja(1)).toHaveAttribute("autocomplete", "one-time-code");
    expect(caja(1)).toHaveFocus();
    fireEvent.change(caja(1), { target: { value: "123456" } });
    await waitFor(() => expect(props.onContinuar).toHaveBeenCalledOnce());
    await screen.findByText("La instalación quedó registrada para conectar redes y web.");
    expect(llamadas).toEqual([
      "pedir ana@ejemplo.com",
      "verificar ana@ejemplo.com 123456",
      "sellar ana@ejemplo.com r1",
      "medir",
      "perfil acceso",
    ]);
    expect(screen.getByRole("status", { name: "" })).toHaveTextContent("Tu correo ana@ejemplo.com quedó confirmado");
    expect(props.onCambio).toHaveBeenCalled();
  });

  it("refuses a second code at 40 s with a 20 s wait, allows it at 60 s, and stops checking after ten minutes", async () => {
    const { puerto, llamadas } = puertoFalso();
    montar(puerto);
    await llenarYPedir();
    await pasar(40_000);
    const otro = screen.getByRole("button", { name: "Enviarme otro código" });
    expect(otro).toBeDisabled();
    expect(screen.getByText("Podés pedir otro código en 20 s.")).toBeInTheDocument();
    expect(screen.getByText("9:20")).toBeInTheDocument();
    await pasar(20_000);
    expect(screen.getByRole("button", { name: "Enviarme otro código" })).toBeEnabled();
    expect(screen.queryByText(/Podés pedir otro código/)).toBeNull();

    await pasar(540_000);
    expect(screen.getByText("El código venció. Pedí uno nuevo para seguir.")).toBeInTheDocument();
    fireEvent.change(caja(1), { target: { value: "123456" } });
    await pasar(1_000);
    expect(llamadas).toEqual(["pedir ana@ejemplo.com"]);
    expect(screen.getByRole("button", { name: "Enviarme otro código" })).toHaveClass("guia-primario");
  });

  it("keeps only the pasted digits, moves with the keys, and does not retry a refused code by itself", async () => {
    const { puerto, llamadas, r } = puertoFalso();
    r.verificacion = { ok: false, clase: "codigo_invalido", motivo: "Token has expired or is invalid" };
    const props = montar(puerto);
    await llenarYPedir();
    fireEvent.change(caja(1), { target: { value: "1" } });
    expect(caja(2)).toHaveFocus();
    fireEvent.keyDown(caja(2), { key: "Backspace" });
    expect(caja(1)).toHaveValue("");
    expect(caja(1)).toHaveFocus();
    fireEvent.keyDown(caja(1), { key: "ArrowRight" });
    expect(caja(2)).toHaveFocus();
    fireEvent.keyDown(caja(2), { key: "ArrowLeft" });
    expect(caja(1)).toHaveFocus();

    fireEvent.paste(caja(3), { clipboardData: { getData: () => "Código: 12-34 56" } });
    expect(await screen.findByRole("alert")).toHaveTextContent("El código no es correcto o ya venció.");
    expect(screen.queryByText("Token has expired or is invalid")).toBeNull();
    expect(props.registrarFallo).toHaveBeenCalledWith("activacion_cuenta", "Token has expired or is invalid");
    expect(screen.queryByRole("button", { name: "Volver a intentar" })).toBeNull();
    fireEvent.change(caja(6), { target: { value: "6" } });
    await pasar(500);
    expect(llamadas.filter((l) => l.startsWith("verificar"))).toEqual(["verificar ana@ejemplo.com 123456"]);
    fireEvent.change(caja(6), { target: { value: "7" } });
    await waitFor(() => expect(llamadas.at(-1)).toBe("verificar ana@ejemplo.com 123457"));
    expect(props.onContinuar).not.toHaveBeenCalled();
  });

  it("does not count a verification it could not store, and asks for a new code", async () => {
    const { puerto, r } = puertoFalso();
    r.sellar = new Error("database is locked");
    const props = montar(puerto);
    await llenarYPedir();
    fireEvent.change(caja(1), { target: { value: "123456" } });
    expect(await screen.findByRole("alert")).toHaveTextContent("No pudimos completar la acción. Volvé a intentarlo.");
    expect(screen.queryByRole("heading", { name: "Confirmar código" })).toBeNull();
    expect(props.onContinuar).not.toHaveBeenCalled();
    const motivo = props.registrarFallo.mock.calls.find(([clase]) => clase === "activacion_cuenta")?.[1] as string;
    expect(motivo).toContain("en esta computadora");
    expect(motivo).toContain("database is locked");
    expect(screen.queryByText(/quedó confirmado/)).toBeNull();
  });

  it("shows the other-address notice after the e-mail changes under a sent code", async () => {
    const { puerto } = puertoFalso();
    montar(puerto);
    await llenarYPedir();
    fireEvent.click(screen.getByRole("button", { name: "Volver a mis datos" }));
    fireEvent.change(campo(/^Correo electrónico/), { target: { value: "otra@ejemplo.com" } });
    expect(document.querySelector("[data-otra-direccion]")).toHaveTextContent(
      "El código que enviamos salió a ana@ejemplo.com.",
    );
    fireEvent.change(campo(/^Correo electrónico/), { target: { value: "ana@ejemplo.com" } });
    expect(document.querySelector("[data-otra-direccion]")).toBeNull();
  });

  it("renews a missing session with the same account without sealing, then reports the renewal once", async () => {
    const guardada: CuentaGuardada = {
      nombre: "Ana",
      email: "ana@ejemplo.com",
      empresa: "Muebles Sol",
      sitio: "",
      verificadoEn: "2026-03-01T10:00:00.000Z",
      remotoId: "r1",
      pasosVistos: [],
      creadoEn: "2026-03-01T10:00:00.000Z",
      actualizadoEn: "2026-03-01T10:00:00.000Z",
    };
    const { puerto, llamadas, r } = puertoFalso(guardada);
    r.sesiones = ["falta", "vigente"];
    const props = montar(puerto);
    fireEvent.click(await screen.findByRole("button", { name: "Habilitar redes y web" }));
    await screen.findByRole("heading", { name: "Confirmar código" });
    fireEvent.change(caja(1), { target: { value: "654321" } });
    expect(await screen.findByText("La sesión de redes y web quedó renovada.")).toBeInTheDocument();
    expect(llamadas).toEqual(["medir", "pedir ana@ejemplo.com", "verificar ana@ejemplo.com 654321", "medir"]);
    expect(props.alRenovar).toHaveBeenCalledOnce();
    expect(props.onContinuar).not.toHaveBeenCalled();
  });

  it("renames the agent when its field is left, and keeps the text when that fails", async () => {
    const { puerto } = puertoFalso();
    const ponerNombreAgente = vi.fn().mockRejectedValueOnce(new Error("busy")).mockResolvedValue(undefined);
    const props = montar(puerto, { ponerNombreAgente });
    const agente = await screen.findByRole("textbox", { name: "¿Cómo se va a llamar tu agente?" });
    fireEvent.blur(agente);
    expect(ponerNombreAgente).not.toHaveBeenCalled();
    fireEvent.change(agente, { target: { value: "Sol" } });
    fireEvent.blur(agente);
    expect(await screen.findByRole("alert")).toHaveTextContent("No se pudo guardar el nombre del agente.");
    expect(props.registrarFallo).toHaveBeenCalledWith("activacion_agente_guardar", expect.any(Error));
    expect(agente).toHaveValue("Sol");
    expect(props.avisarSucio).toHaveBeenLastCalledWith(true);
    fireEvent.blur(agente);
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(ponerNombreAgente).toHaveBeenLastCalledWith("Sol");
    expect(props.onCambio).toHaveBeenCalledOnce();
    fireEvent.blur(agente);
    expect(ponerNombreAgente).toHaveBeenCalledTimes(2);
  });
});
