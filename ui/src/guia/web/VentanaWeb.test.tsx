import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../../i18n/traducciones";
import type { Fallo } from "../../nube/cuenta";
import type { Apariencia, Provision } from "../../nube/provision";
import type { PuertoWeb } from "./puertoWeb";
import type { Cambios } from "./reglas";
import { VentanaWeb } from "./VentanaWeb";

const PROVISION: Provision = { institutionId: "inst-1", configurationId: "cfg-1", snippet: "" };
const APARIENCIA: Apariencia = {
  ok: true,
  saludo: "Hola",
  nombreAgente: "Tirsa",
  estilos: { header_bg: "#abc", chat_bg: "var(--color-primary)", font_size: 15, layout: 1 },
};

/** A widget service whose answers the test sets; every call is recorded. */
function servicio(inicial: Provision | null = PROVISION) {
  let provision = inicial;
  const llamadas: string[] = [];
  const guardados: Cambios[] = [];
  const r = {
    provisionar: { ok: true, ...PROVISION } as ({ ok: true } & Provision) | Fallo,
    sitio: "",
    guardarSitio: true,
  };
  const puerto: PuertoWeb = {
    bandeja: "https://bandeja.example",
    provisionLocal: () => provision,
    provisionar: () => {
      llamadas.push("provisionar");
      if (r.provisionar.ok) provision = PROVISION;
      return Promise.resolve(r.provisionar);
    },
    leerApariencia: () => Promise.resolve(APARIENCIA),
    guardarApariencia: (c) => (guardados.push(c), Promise.resolve({ ok: true })),
    subirImagen: () => Promise.resolve({ ok: true, tipo: "icon", url: "https://cdn.example/icon.png" }),
    quitarImagen: () => Promise.resolve({ ok: true, tipo: "icon", url: null }),
    sitio: () => Promise.resolve(r.sitio),
    guardarSitio: (s) => (llamadas.push(`guardarSitio ${s}`), Promise.resolve(r.guardarSitio)),
  };
  return { puerto, llamadas, guardados, r };
}

function montar(puerto: PuertoWeb, extra: { cerrar?: () => void; irACuenta?: () => void } = {}) {
  const registrarFallo = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <VentanaWeb
        puerto={puerto}
        cerrar={extra.cerrar ?? vi.fn()}
        irACuenta={extra.irACuenta ?? vi.fn()}
        registrarFallo={registrarFallo}
      />
    </I18nextProvider>,
  );
  return { registrarFallo };
}

const pestana = (nombre: string) => screen.getByRole("tab", { name: nombre });

/** The element once it is shown and enabled. */
const esperar = <E extends HTMLElement>(selector: string) =>
  waitFor(() => {
    const el = document.querySelector<E>(selector);
    if (!el || (el as unknown as { disabled?: boolean }).disabled) throw new Error(`sin ${selector}`);
    return el;
  });

describe("the web chat widget window", () => {
  it("without a provision offers only the content tab and prepares once", async () => {
    const s = servicio(null);
    montar(s.puerto);
    expect(pestana("Colores")).toHaveProperty("disabled", true);
    expect(pestana("Contenido")).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: "Preparar el chat de tu sitio" }));
    const snippet = await esperar<HTMLTextAreaElement>("[data-snippet]");
    expect(snippet.value).toContain('data-agent="cfg-1"');
    expect(pestana("Colores")).toHaveProperty("disabled", false);
    expect(s.llamadas).toEqual(["provisionar"]);
  });

  it("offers to renew the session when preparing finds none, through the close guard", async () => {
    const s = servicio(null);
    s.r.provisionar = { ok: false, clase: "sin_sesion", motivo: "sin sesión" };
    const irACuenta = vi.fn();
    const { registrarFallo } = montar(s.puerto, { irACuenta });
    fireEvent.click(screen.getByRole("button", { name: "Preparar el chat de tu sitio" }));
    fireEvent.click(await screen.findByRole("button", { name: "Renovar la sesión" }));
    expect(irACuenta).toHaveBeenCalledOnce();
    expect(registrarFallo).toHaveBeenCalledWith("web_preparar", "sin sesión");
  });

  it("saves only the changed keys, a font size of 30 as 24", async () => {
    const s = servicio();
    montar(s.puerto);
    const letra = await esperar<HTMLInputElement>("[data-letra]");
    fireEvent.change(letra, { target: { value: "30" } });
    fireEvent.input(document.querySelector<HTMLInputElement>('[data-color="header_text"]')!, {
      target: { value: "#000000" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Guardar apariencia" }));
    await screen.findByText("Guardado: así se va a ver el chat en tu sitio.");
    expect(s.guardados).toEqual([{ widgetStyles: { font_size: 24, header_text: "#000000" } }]);
  });

  it("shows stored colours in six digits and resolved theme variables", async () => {
    montar(servicio().puerto);
    const cabecera = await esperar<HTMLInputElement>('[data-color="header_bg"]');
    expect(cabecera.value).toBe("#aabbcc");
    expect(document.querySelector<HTMLInputElement>('[data-color="chat_bg"]')!.value).toBe("#34a953");
  });

  it("blocks Save while the balloon is over 500 code points", async () => {
    montar(servicio().puerto);
    const globito = await esperar<HTMLTextAreaElement>("[data-globito]");
    fireEvent.change(globito, { target: { value: "😀".repeat(501) } });
    expect(screen.getByText(/puede tener hasta 500 caracteres/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Guardar apariencia" })).toHaveProperty("disabled", true);
    fireEvent.change(globito, { target: { value: "😀".repeat(500) } });
    expect(screen.getByRole("button", { name: "Guardar apariencia" })).toHaveProperty("disabled", false);
  });

  it("stores the normalized site and warns only after leaving an invalid one", async () => {
    const s = servicio();
    montar(s.puerto);
    fireEvent.click(pestana("Contenido"));
    const campo = await esperar<HTMLInputElement>("[data-sitio]");
    fireEvent.change(campo, { target: { value: "mi negocio.com" } });
    expect(document.querySelector("[data-sitio-invalido]")).toBeNull();
    fireEvent.blur(campo);
    expect(document.querySelector("[data-sitio-invalido]")).not.toBeNull();
    fireEvent.change(campo, { target: { value: "mi-negocio.com" } });
    expect(document.querySelector("[data-sitio-invalido]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Guardar mi sitio" }));
    await screen.findByText("Guardado: tu sitio quedó anotado en la cuenta de este equipo.");
    expect(s.llamadas).toEqual(["guardarSitio https://mi-negocio.com"]);
  });

  it("reports that nothing was saved without an account row", async () => {
    const s = servicio();
    s.r.guardarSitio = false;
    montar(s.puerto);
    fireEvent.click(pestana("Contenido"));
    const campo = await esperar<HTMLInputElement>("[data-sitio]");
    fireEvent.change(campo, { target: { value: "tienda.com" } });
    fireEvent.click(screen.getByRole("button", { name: "Guardar mi sitio" }));
    await screen.findByText(/Todavía no hay una cuenta en este equipo/);
  });

  it("names the tabs with unsaved changes before closing", async () => {
    const s = servicio();
    const cerrar = vi.fn();
    montar(s.puerto, { cerrar });
    fireEvent.click(pestana("Posición"));
    const x = await esperar<HTMLInputElement>('[data-dispositivo="desktop"] [data-eje="x"]');
    fireEvent.change(x, { target: { value: "40" } });
    fireEvent.click(pestana("Contenido"));
    const campo = await esperar<HTMLInputElement>("[data-sitio]");
    fireEvent.change(campo, { target: { value: "tienda.com" } });
    fireEvent.keyDown(campo, { key: "Escape" });
    const pregunta = await screen.findByRole("alertdialog");
    expect(within(pregunta).getByText(/Hay cambios sin guardar en Contenido, Posición\./)).toBeTruthy();
    expect(cerrar).not.toHaveBeenCalled();
    fireEvent.click(within(pregunta).getByRole("button", { name: "Cerrar sin guardar" }));
    expect(cerrar).toHaveBeenCalledOnce();
  });

  // Escape pressed in the same task as the change, before anything else the page does: a tab that told the window
  // it was changed only in a later render let that Escape close the window and lose the change.
  it("asks before closing when Escape comes right after a change", async () => {
    const cerrar = vi.fn();
    montar(servicio().puerto, { cerrar });
    fireEvent.click(pestana("Posición"));
    const x = await esperar<HTMLInputElement>('[data-dispositivo="desktop"] [data-eje="x"]');
    act(() => {
      fireEvent.change(x, { target: { value: "40" } });
      fireEvent.keyDown(x, { key: "Escape" });
    });
    const pregunta = await screen.findByRole("alertdialog");
    expect(within(pregunta).getByText(/Hay cambios sin guardar en Posición\./)).toBeTruthy();
    expect(cerrar).not.toHaveBeenCalled();
  });

  it("closes at once when nothing changed", async () => {
    const cerrar = vi.fn();
    montar(servicio().puerto, { cerrar });
    await waitFor(() => expect(document.querySelector("[data-letra]")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    expect(cerrar).toHaveBeenCalledOnce();
  });

  it.each([
    {
      caso: "a picture the window could not shrink enough",
      r: { ok: false, clase: "imagen", razon: "grande" },
      texto: "La imagen es demasiado grande, aun achicada. Probá con otra más simple.",
    },
    {
      caso: "a refusal whose text names the reason",
      r: { ok: false, clase: "rechazado", motivo: "El archivo no es una imagen válida" },
      texto: "Ese archivo no es una imagen.",
    },
    {
      caso: "a refusal without a known reason",
      r: { ok: false, clase: "rechazado", motivo: "cuota" },
      texto: "No se pudo subir la imagen. Volvé a intentar.",
    },
    {
      caso: "no network",
      r: { ok: false, clase: "sin_red", motivo: "caído" },
      texto: "No logré comunicarme con la nube de Tirsa: revisá tu conexión y volvé a intentar.",
    },
  ] as const)("shows $caso and logs it as web_imagenes", async ({ r, texto }) => {
    const s = servicio();
    s.puerto.subirImagen = () => Promise.resolve(r);
    const { registrarFallo } = montar(s.puerto);
    const entrada = await esperar<HTMLInputElement>('[data-imagen="icon"] input[type=file]');
    fireEvent.change(entrada, { target: { files: [new File(["x"], "a.png", { type: "image/png" })] } });
    await screen.findByText(texto);
    expect(registrarFallo).toHaveBeenCalledWith("web_imagenes", "razon" in r ? r.razon : r.motivo);
  });
});
