import { describe, expect, it } from "vitest";

import { crearEscriturasPendientes } from "./escriturasPendientes";

function diferida() {
  let resolver!: () => void;
  let rechazar!: (e: unknown) => void;
  const promesa = new Promise<void>((s, r) => {
    resolver = s;
    rechazar = r;
  });
  return { promesa, resolver, rechazar };
}

describe("the pending writes", () => {
  it("are waited for until none is left, also those registered while waiting and those that fail", async () => {
    const pendientes = crearEscriturasPendientes();
    await pendientes.esperar();
    const primera = diferida();
    const segunda = diferida();
    void pendientes.registrar(primera.promesa).catch(() => undefined);
    let listo = false;
    const espera = pendientes.esperar().then(() => (listo = true));
    void pendientes.registrar(segunda.promesa);
    primera.rechazar(new Error("falló"));
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(listo).toBe(false);
    segunda.resolver();
    await espera;
    expect(listo).toBe(true);
  });
});
