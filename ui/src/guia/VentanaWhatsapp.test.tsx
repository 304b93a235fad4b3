import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../i18n/traducciones";
import type { OperacionesVinculo } from "./puertoCanal";
import { SIN_TROPIEZOS, tropezar, type Tropiezos } from "./vinculo";
import { VentanaWhatsapp } from "./VentanaWhatsapp";

const QR = { estado: "vigente", lado: 21, modulos: Array<boolean>(441).fill(false), venceEnMs: 60_000, n: 1 };

/** A channel whose answers the test sets; every call is recorded. */
function canal() {
  const llamadas: string[] = [];
  const r = {
    vincular: QR as unknown,
    qr: QR as unknown,
    pedido: { ok: true } as unknown,
    perfil: { numero: "50688887777", nombre: "Muebles Sol", foto: null } as unknown,
  };
  const ops: OperacionesVinculo = {
    vincular: () => (llamadas.push("vincular"), Promise.resolve(r.vincular)),
    qr: () => (llamadas.push("qr"), Promise.resolve(r.qr)),
    cancelar: () => (llamadas.push("cancelar"), Promise.resolve({ ok: true })),
    pedirCodigo: (n) => (llamadas.push(`pedirCodigo ${n}`), Promise.resolve(r.pedido)),
    perfil: () => (llamadas.push("perfil"), Promise.resolve(r.perfil)),
  };
  return { llamadas, r, ops };
}

function Anfitrion({
  ops,
  alVincular,
  inicial,
}: {
  ops: OperacionesVinculo;
  alVincular: () => void;
  inicial?: Tropiezos;
}) {
  const [abierta, setAbierta] = useState(true);
  const [tropiezos, setTropiezos] = useState(inicial ?? SIN_TROPIEZOS);
  return abierta ? (
    <VentanaWhatsapp
      operaciones={ops}
      tropiezos={tropiezos}
      alTropezar={() => setTropiezos(tropezar)}
      alVincular={alVincular}
      cerrar={() => setAbierta(false)}
    />
  ) : (
    <button type="button" onClick={() => setAbierta(true)}>
      reabrir
    </button>
  );
}

function montar(ops: OperacionesVinculo, alVincular = vi.fn()) {
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <Anfitrion ops={ops} alVincular={alVincular} />
    </I18nextProvider>,
  );
  return alVincular;
}

const pasar = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the WhatsApp linking window", () => {
  it("asks for nothing until the owner generates a code, then draws the QR and polls without redrawing it", async () => {
    const { llamadas, ops } = canal();
    montar(ops);
    expect(llamadas).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Generar código" }));
    await pasar(0);
    const qr = screen.getByRole("img", { name: "Código QR para vincular WhatsApp" });
    expect(screen.getByText("Escaneá este código con tu teléfono")).toBeVisible();
    await pasar(2_000);
    await pasar(2_000);
    expect(llamadas).toEqual(["vincular", "qr", "qr"]);
    expect(screen.getByRole("img", { name: "Código QR para vincular WhatsApp" })).toBe(qr);
  });

  it("links by phone number: sends the bare digits and shows the code in two groups", async () => {
    const { llamadas, r, ops } = canal();
    r.vincular = QR;
    montar(ops);
    fireEvent.click(screen.getByRole("button", { name: "Generar código" }));
    await pasar(0);
    fireEvent.click(screen.getByRole("button", { name: "Usar código" }));
    const campo = screen.getByLabelText("Número de WhatsApp con código de país");
    fireEvent.change(campo, { target: { value: "8888-7777" } });
    fireEvent.click(screen.getByRole("button", { name: "Obtener código" }));
    expect(
      screen.getByText("Ese número no sirve. Tiene que llevar el código de país (506 en Costa Rica) y solo números."),
    ).toBeVisible();
    expect(llamadas.filter((l) => l.startsWith("pedirCodigo"))).toEqual([]);

    fireEvent.change(screen.getByLabelText("Número de WhatsApp con código de país"), {
      target: { value: "+506 8888-7777" },
    });
    r.qr = { estado: "codigo_pedido" };
    fireEvent.click(screen.getByRole("button", { name: "Obtener código" }));
    await pasar(0);
    expect(llamadas).toContain("pedirCodigo 50688887777");
    r.qr = { estado: "codigo", codigo: "ABCDEFGH" };
    await pasar(2_000);
    expect(screen.getByText("ABCD-EFGH")).toBeVisible();
    expect(screen.getByText("Escribí este código en tu teléfono")).toBeVisible();
  });

  it("after three stumbles shows the permanent text and offers no retry", async () => {
    const { r, ops } = canal();
    r.vincular = { estado: "no_conecta" };
    montar(ops);
    fireEvent.click(screen.getByRole("button", { name: "Generar código" }));
    await pasar(0);
    expect(
      screen.getByText("Hubo un hipo con la conexión a WhatsApp. Esperá 30 segundos y volvé a intentarlo."),
    ).toBeVisible();
    fireEvent.click(screen.getByRole("button", { name: "Volver a intentar" }));
    await pasar(0);
    fireEvent.click(screen.getByRole("button", { name: "Volver a intentar" }));
    await pasar(0);
    expect(screen.getByRole("alert")).toHaveTextContent(
      "El problema con WhatsApp es permanente, no es posible hacer la conexión en este momento.",
    );
    expect(screen.queryByRole("button", { name: "Volver a intentar" })).toBeNull();
  });

  it("cancels the linking when closed while a QR is shown, and not once linked", async () => {
    const { llamadas, r, ops } = canal();
    const alVincular = montar(ops);
    fireEvent.click(screen.getByRole("button", { name: "Generar código" }));
    await pasar(0);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(llamadas).toEqual(["vincular", "cancelar"]);

    llamadas.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "reabrir" }));
    fireEvent.click(screen.getByRole("button", { name: "Generar código" }));
    await pasar(0);
    r.qr = { estado: "vinculado" };
    await pasar(2_000);
    expect(alVincular).toHaveBeenCalledOnce();
    expect(screen.getByText("Muebles Sol")).toBeVisible();
    expect(screen.getByText("+50688887777")).toBeVisible();
    fireEvent.click(screen.getByRole("button", { name: "Listo, cerrar" }));
    expect(llamadas).not.toContain("cancelar");
  });
});
