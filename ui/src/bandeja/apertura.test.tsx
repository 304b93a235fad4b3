import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { Cabecera } from "../datos/conversacionesAcciones";
import { useApertura, type PuertoApertura } from "./apertura";

const cabecera = (id: string) => ({ id }) as Cabecera;

interface Respuesta {
  ok(c: Cabecera | null): void;
  mal(e: unknown): void;
}

/** A port whose answers the test releases in any order. */
function puertoManual() {
  const pendientes = new Map<string, Respuesta>();
  const pedir = (id: string) => new Promise<Cabecera | null>((ok, mal) => pendientes.set(id, { ok, mal }));
  const puerto: PuertoApertura = { abrir: pedir, releer: pedir };
  return { puerto, pendientes };
}

describe("opening a conversation", () => {
  it("ends with the last one asked for, whatever order the answers come in", async () => {
    const { puerto, pendientes } = puertoManual();
    const { result } = renderHook(() => useApertura(puerto));
    act(() => result.current.abrir("c1"));
    act(() => result.current.abrir("c2"));
    expect(result.current.apertura).toEqual({ fase: "abriendo", id: "c2" });
    await act(async () => pendientes.get("c2")!.ok(cabecera("c2")));
    await act(async () => pendientes.get("c1")!.ok(cabecera("c1")));
    expect(result.current.apertura).toMatchObject({ fase: "abierta", id: "c2" });
  });

  it.each([
    { caso: "a deleted conversation", responder: (p: Respuesta) => p.ok(null), fase: "ausente" },
    { caso: "a failed read", responder: (p: Respuesta) => p.mal(new Error("x")), fase: "error" },
  ])("shows $caso without a thread", async ({ responder, fase }) => {
    const { puerto, pendientes } = puertoManual();
    const { result } = renderHook(() => useApertura(puerto));
    act(() => result.current.abrir("c1"));
    await act(async () => responder(pendientes.get("c1")!));
    expect(result.current.apertura).toMatchObject({ fase, id: "c1" });
    act(() => result.current.cerrar());
    expect(result.current.apertura).toEqual({ fase: "vacio" });
  });
});
