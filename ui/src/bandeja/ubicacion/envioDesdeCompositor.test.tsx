import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { Mensaje } from "../../datos/mensajes";
import { contenidoUbicacion, type UbicacionEnvio } from "../../datos/ubicacion";
import type { PuertoUbicacionCompositor } from "../compositor/Compositor";
import { cajaDeTexto, montarCompositor } from "../compositor/cajaDePrueba";

function puerto(enviar: PuertoUbicacionCompositor["enviar"]): PuertoUbicacionCompositor {
  return {
    pedir: () => Promise.resolve({ ok: false, clase: "sin_red", motivo: "sin red" }),
    teselas: "http://127.0.0.1:9",
    abrirEnlace: () => undefined,
    geolocalizacion: null,
    almacen: { getItem: () => null, setItem: () => undefined },
    enviar,
  };
}

describe("a location from the composer", () => {
  it("goes out for the open conversation and shows in the thread with the saved text, leaving the box alone", async () => {
    const pedidos: { destino: unknown; u: UbicacionEnvio }[] = [];
    const { avisados } = await montarCompositor({
      ubicacion: puerto((destino, u) => {
        pedidos.push({ destino, u });
        return Promise.resolve({ id: "m9", content: contenidoUbicacion(u) } as Mensaje);
      }),
    });
    fireEvent.change(cajaDeTexto(), { target: { value: "borrador" } });
    fireEvent.click(screen.getByRole("button", { name: "Enviar ubicación" }));
    const busqueda = screen.getByRole("combobox", { name: "Dirección o lugar" });
    fireEvent.change(busqueda, { target: { value: "https://maps.example/?q=9,93%2C-84,08" } });
    fireEvent.keyDown(busqueda, { key: "Enter" });
    const dialogo = screen.getByRole("dialog");
    const enviar = [...dialogo.querySelectorAll("button")].find((b) => b.textContent === "Enviar ubicación")!;
    await act(async () => fireEvent.click(enviar));

    expect(pedidos).toEqual([
      { destino: { conversacionId: "c1", agenteId: "a1" }, u: { lat: 9.93, lng: -84.08, name: "", address: "" } },
    ]);
    expect(avisados.intentos).toEqual([
      {
        conversacionId: "c1",
        texto: "[Se envió una ubicación] 9.93, -84.08 · https://www.google.com/maps?q=9.93,-84.08",
        mime: null,
      },
    ]);
    expect(avisados.confirmados).toEqual(["l1"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(cajaDeTexto().value).toBe("borrador");
  });
});
