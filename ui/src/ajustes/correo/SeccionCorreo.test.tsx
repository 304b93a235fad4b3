import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import type { Guardia } from "../../marco/guardia";
import type { DesenlacePrueba, LecturaCorreo, PuertoCorreo } from "./puerto";
import { SeccionCorreo } from "./SeccionCorreo";
import { CUENTA_EJEMPLO } from "./prueba/cuentaEjemplo";

const GUARDADA = CUENTA_EJEMPLO;

function montar(lectura: LecturaCorreo, desenlace: Partial<DesenlacePrueba> = {}) {
  const puerto = {
    leer: vi.fn(() => Promise.resolve(lectura)),
    guardar: vi.fn<PuertoCorreo["guardar"]>(() => Promise.resolve()),
    probar: vi.fn(() =>
      Promise.resolve({
        codigo: "ok",
        campo: "",
        detalle: "",
        sospechaPuerto: false,
        envioIncierto: false,
        ...desenlace,
      }),
    ),
    olvidar: vi.fn(() => Promise.resolve()),
  } satisfies PuertoCorreo;
  const informes: boolean[] = [];
  const guardia: Guardia = { informar: (sucio) => informes.push(sucio), pasar: (a) => a() };
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <SeccionCorreo puerto={puerto} guardia={guardia} registrarFallo={() => undefined} />
    </I18nextProvider>,
  );
  return { puerto, informes };
}

const campo = (nombre: string) => screen.getByLabelText(nombre, { exact: true });

describe("the e-mail section", () => {
  it("keeps the stored password when only the display name changes (null is sent)", async () => {
    const { puerto, informes } = montar({ cuenta: GUARDADA, tieneContrasena: true, probadoEn: "" });
    await waitFor(() => expect(campo("Servidor")).toHaveValue("mail.negocio.test"));
    expect(screen.getByText("Hay una contraseña guardada para esta cuenta.")).toBeInTheDocument();
    fireEvent.change(campo("Nombre que se muestra"), { target: { value: "Otro" } });
    expect(informes.at(-1)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    await screen.findByText("Guardado.");
    expect(puerto.guardar).toHaveBeenCalledWith({ ...GUARDADA, nombre: "Otro" }, null);
    // The guard hears of it from an effect, which may run after the saved notice shows.
    await waitFor(() => expect(informes.at(-1)).toBe(false));
  });

  it("warns that the stored password is another account's once the server changes, and shows the test's answer", async () => {
    const { puerto } = montar({ cuenta: GUARDADA, tieneContrasena: true, probadoEn: "" }, { codigo: "otra_cuenta" });
    await waitFor(() => expect(campo("Servidor")).toHaveValue("mail.negocio.test"));
    fireEvent.change(campo("Servidor"), { target: { value: "smtp.otro.test" } });
    expect(screen.getByText("La contraseña guardada es de otra cuenta: escribí la de esta.")).toBeInTheDocument();
    expect(screen.getByText("Escribí la contraseña para poder probar")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Probar" }));
    await screen.findByText("La contraseña guardada es de otra cuenta: cambió el servidor o el usuario.");
    expect(
      screen.getByText("Escribí la contraseña de esta cuenta nueva. La anterior no se le manda a otro servidor."),
    ).toBeInTheDocument();
    expect(puerto.probar).toHaveBeenCalledWith(
      { ...GUARDADA, servidor: "smtp.otro.test" },
      null,
      "Tirsa Dulvo: prueba de correo",
      expect.stringContaining("dueno@negocio.test"),
    );
  });

  it("marks the field the core says is missing, and a local check stops a save before the core", async () => {
    const { puerto } = montar(
      { cuenta: GUARDADA, tieneContrasena: true, probadoEn: "" },
      { codigo: "falta", campo: "avisoA" },
    );
    await waitFor(() => expect(campo("Servidor")).toHaveValue("mail.negocio.test"));
    fireEvent.click(screen.getByRole("button", { name: "Probar" }));
    await screen.findByText("Falta completar un campo.");
    expect(campo("Avisar a")).toHaveAttribute("aria-invalid", "true");
    fireEvent.change(campo("Servidor"), { target: { value: "yo@negocio.test" } });
    expect(screen.getByRole("button", { name: "Probar" })).toBeDisabled();
    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    expect(campo("Servidor")).toHaveAttribute("aria-invalid", "true");
    expect(puerto.guardar).not.toHaveBeenCalled();
  });

  it("port 465 chooses encryption from the start; 2525 leaves the choice", async () => {
    montar({ cuenta: null, tieneContrasena: false, probadoEn: "" });
    await waitFor(() => expect(campo("Servidor")).toBeEnabled());
    fireEvent.click(screen.getByRole("button", { name: "465" }));
    expect(campo("Cifrado")).toHaveValue("tls");
    fireEvent.change(campo("Puerto"), { target: { value: "2525" } });
    expect(campo("Cifrado")).toHaveValue("tls");
    expect(campo("Puerto")).toHaveValue(2525);
  });
});
