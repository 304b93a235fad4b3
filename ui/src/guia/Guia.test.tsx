import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { crearTraducciones } from "../i18n/traducciones";
import type { Avance } from "../marco/avance";
import { useGuardia } from "../marco/guardia";
import { almacenEnMemoria } from "../marco/prueba/propsMarco";
import type { PuertoAgenteGuia } from "./agenteGuia";
import { Guia, type PropsGuia } from "./Guia";
import { CLAVE_PASO_ABIERTO } from "./pasos";
import { FRESCA, TODO } from "./prueba/avances";

const sinAgente: PuertoAgenteGuia = {
  agente: () => Promise.resolve(null),
  asegurarAgente: (nombre) => Promise.resolve({ id: "a1", name: nombre ?? "", context: "" }),
};

/** The guide under a real unsaved-changes guard; the agent step here only reports itself dirty. */
function ConGuardia(props: Omit<PropsGuia, "guarda" | "avisarSucio">) {
  const { guardia, dialogo } = useGuardia();
  return (
    <>
      <Guia
        {...props}
        guarda={(navegar) => guardia.pasar(navegar)}
        avisarSucio={(sucio, guardar) => guardia.informar(sucio, guardar)}
      />
      {dialogo}
    </>
  );
}

function montar(avance: Avance, cambios: Partial<PropsGuia> = {}) {
  const almacen = cambios.almacen ?? almacenEnMemoria();
  const onListo = vi.fn();
  const props: Omit<PropsGuia, "guarda" | "avisarSucio"> = {
    avance,
    onRevalidar: () => undefined,
    puertoAgente: sinAgente,
    pantallas: {
      agente: (c) => (
        <button type="button" onClick={() => c.avisarSucio(true)}>
          editar
        </button>
      ),
    },
    almacen,
    pasoSolicitado: null,
    alAtenderPaso: () => undefined,
    onListo,
    ...cambios,
  };
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <ConGuardia {...props} />
    </I18nextProvider>,
  );
  return { almacen, onListo };
}

const abierto = () => document.querySelector("[data-guia=guia]")?.getAttribute("data-abierto");

describe("the activation guide", () => {
  it("on a fresh installation shows 17 % and opens the account step, remembering it", () => {
    const { almacen } = montar(FRESCA, { almacen: almacenEnMemoria({ [CLAVE_PASO_ABIERTO]: "instalacion" }) });
    expect(document.querySelector(".guia-porcentaje")).toHaveTextContent("17%");
    expect(screen.getByText("1 de 6 pasos comprobados")).toBeInTheDocument();
    expect(abierto()).toBe("cuenta");
    expect(screen.getByText("Paso 2 de 6")).toBeVisible();
    expect(almacen.leer(CLAVE_PASO_ABIERTO)).toBe("cuenta");
  });

  it("with every step done opens nothing, says all is set and offers the way to the inbox", () => {
    const { onListo } = montar(TODO);
    expect(abierto()).toBeNull();
    expect(screen.getByText("Todo listo")).toBeVisible();
    expect(screen.queryByText("Salir de la guía")).toBeNull();
    expect(screen.queryByText("Cómo hacerlo")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Listo, entrar a la bandeja" }));
    expect(onListo).toHaveBeenCalledOnce();
  });

  it("asks before leaving a step with unsaved changes, and keeps the guide when the owner goes on editing", async () => {
    montar(FRESCA);
    fireEvent.click(screen.getByRole("button", { name: /Crear tu agente/ }));
    await waitFor(() => expect(abierto()).toBe("agente"));
    fireEvent.click(await screen.findByRole("button", { name: "editar" }));

    fireEvent.click(screen.getByRole("button", { name: "Salir de la guía" }));
    expect(screen.getByRole("alertdialog", { name: "Hay cambios sin guardar" })).toBeVisible();
    fireEvent.click(screen.getByRole("button", { name: "Seguir editando" }));
    expect(screen.queryByText("Guía en pausa")).toBeNull();
    expect(abierto()).toBe("agente");

    fireEvent.click(screen.getByRole("button", { name: "Salir de la guía" }));
    fireEvent.click(screen.getByRole("button", { name: "Descartar cambios" }));
    expect(screen.getByText("Guía en pausa")).toBeVisible();
    fireEvent.click(screen.getByRole("button", { name: "Retomar guía" }));
    expect(abierto()).toBe("agente");
  });

  it("shows a failed agent read with a safe text and a retry, and logs the failure itself", async () => {
    const registrarFallo = vi.fn();
    let falla = true;
    const puertoAgente: PuertoAgenteGuia = {
      ...sinAgente,
      agente: () => (falla ? Promise.reject("disco: error de E/S en /ruta/secreta") : Promise.resolve(null)),
    };
    montar(FRESCA, { puertoAgente, registrarFallo, pasoSolicitado: "motor" });
    const alerta = await screen.findByRole("alert");
    expect(alerta).toHaveTextContent("No pude leer el agente de esta computadora");
    expect(alerta).not.toHaveTextContent("/ruta/secreta");
    expect(registrarFallo).toHaveBeenCalledWith("activacion_agente_leer", "disco: error de E/S en /ruta/secreta");
    falla = false;
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("after the engine step goes on to the next unfinished step, not the first one, and says what was saved", async () => {
    montar(
      { ...FRESCA, cuenta: "hecho", documentos: "hecho", agente: "hecho" },
      {
        pasoSolicitado: "motor",
        pantallas: {
          motor: (c) => (
            <button type="button" onClick={() => c.continuar("Guardamos Claude como la IA de tu agente.")}>
              Continuar
            </button>
          ),
        },
      },
    );
    fireEvent.click(await screen.findByRole("button", { name: "Continuar" }));
    expect(abierto()).toBe("canales");
    expect(screen.getByRole("status")).toHaveTextContent("Guardamos Claude como la IA de tu agente.");
    fireEvent.click(screen.getByRole("button", { name: /Activar canales/ }));
    expect(screen.queryByText("Guardamos Claude como la IA de tu agente.")).toBeNull();
  });

  it("opens a requested step and acknowledges it", () => {
    const alAtenderPaso = vi.fn();
    montar(FRESCA, { pasoSolicitado: "motor", alAtenderPaso });
    expect(alAtenderPaso).toHaveBeenCalled();
    expect(abierto()).toBe("motor");
  });

  it("sends a channel's window to renew the session on the account step and reopens it on the channels step", async () => {
    const pantallas: PropsGuia["pantallas"] = {
      canales: (c) => (
        <div data-entrar={c.abrirAlEntrar ?? ""}>
          <button type="button" onClick={() => c.irACuenta("instagram")}>
            renovar para Instagram
          </button>
          <button type="button" onClick={() => c.irACuenta()}>
            ir a la cuenta
          </button>
          <button type="button" onClick={c.alAbrirAtendido}>
            abierta
          </button>
        </div>
      ),
      cuenta: (c) => (
        <button type="button" data-pedida={String(c.renovacionPedida)} onClick={c.alRenovar}>
          sesión renovada
        </button>
      ),
    };
    montar(FRESCA, { pantallas, pasoSolicitado: "canales" });
    const entrar = () => document.querySelector("[data-entrar]")?.getAttribute("data-entrar");
    await waitFor(() => expect(abierto()).toBe("canales"));

    // Without a channel to return to, the account step is a plain visit: a renewal there goes nowhere.
    fireEvent.click(screen.getByRole("button", { name: "ir a la cuenta" }));
    await waitFor(() => expect(abierto()).toBe("cuenta"));
    expect(screen.getByRole("button", { name: "sesión renovada" })).toHaveAttribute("data-pedida", "false");
    fireEvent.click(screen.getByRole("button", { name: "sesión renovada" }));
    expect(abierto()).toBe("cuenta");

    fireEvent.click(screen.getByRole("button", { name: /Activar canales/ }));
    await waitFor(() => expect(abierto()).toBe("canales"));
    expect(entrar()).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "renovar para Instagram" }));
    await waitFor(() => expect(abierto()).toBe("cuenta"));
    expect(screen.getByRole("button", { name: "sesión renovada" })).toHaveAttribute("data-pedida", "true");
    fireEvent.click(screen.getByRole("button", { name: "sesión renovada" }));
    await waitFor(() => expect(abierto()).toBe("canales"));
    expect(entrar()).toBe("instagram");

    // Acknowledged once: a later visit to the step opens nothing again, and the renewal request is gone.
    fireEvent.click(screen.getByRole("button", { name: "abierta" }));
    await waitFor(() => expect(entrar()).toBe(""));
    fireEvent.click(screen.getByRole("button", { name: /Crear tu cuenta/ }));
    await waitFor(() => expect(abierto()).toBe("cuenta"));
    expect(screen.getByRole("button", { name: "sesión renovada" })).toHaveAttribute("data-pedida", "false");
  });
});
