import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { AnfitrionAjustes } from "../ajustes/Anfitrion";
import { VentanaAjustes } from "../ajustes/VentanaAjustes";
import { ProveedorPuertos } from "../datos/puertos";
import { crearRegistroAcciones } from "../marco/acciones";
import { crearTraducciones } from "../i18n/traducciones";
import type { Almacen } from "../theme/tema";
import { es } from "./contenido/es";
import { CLAVE_PROGRESO } from "./progreso";
import { SeccionAyuda, type PropsSeccionAyuda } from "./SeccionAyuda";

const LINUX = "Mozilla/5.0 (X11; Linux x86_64)";

function almacen(inicial: Record<string, string> = {}): Almacen & { datos: Map<string, string> } {
  const datos = new Map(Object.entries(inicial));
  return {
    datos,
    leer: (c) => datos.get(c) ?? null,
    escribir: (c, v) => void datos.set(c, v),
    quitar: (c) => void datos.delete(c),
  };
}

function montar(props: Partial<PropsSeccionAyuda> = {}, alCerrar = vi.fn()) {
  const a = props.almacen ?? almacen();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <VentanaAjustes
        seccionInicial="ayuda"
        alCerrar={alCerrar}
        pantallas={{
          ayuda: () => (
            <SeccionAyuda idioma="es" almacen={a} etiquetaVersion="ver. 1" agenteUsuario={LINUX} {...props} />
          ),
        }}
      />
    </I18nextProvider>,
  );
  return { alCerrar, almacen: a };
}

const caja = () => screen.getByRole("searchbox", { name: "Buscar en la ayuda" });
const pestana = (nombre: string) => screen.getByRole("tab", { name: nombre });

describe("the help centre", () => {
  it("opens from the help action at its section, with the focus in the search", () => {
    const acciones = crearRegistroAcciones();
    render(
      <I18nextProvider i18n={crearTraducciones("es")}>
        <ProveedorPuertos puertos={null}>
          <AnfitrionAjustes acciones={acciones} />
        </ProveedorPuertos>
      </I18nextProvider>,
    );
    act(() => void acciones.invocar("ayuda"));
    expect(document.querySelector('.ajustes-riel [data-seccion="ayuda"]')).toHaveAttribute("aria-current", "page");
    expect(caja()).toHaveFocus();
  });

  it("takes the focus in the search; Escape clears it first and closes the window only when it is empty", () => {
    const { alCerrar } = montar();
    expect(caja()).toHaveFocus();
    fireEvent.change(caja(), { target: { value: "whatsapp" } });
    expect(screen.getByText(/^Resultados · \d+$/)).toBeInTheDocument();
    fireEvent.keyDown(caja(), { key: "Escape" });
    expect(caja()).toHaveValue("");
    expect(caja()).toHaveFocus();
    expect(alCerrar).not.toHaveBeenCalled();
    fireEvent.keyDown(caja(), { key: "Escape" });
    expect(alCerrar).toHaveBeenCalledOnce();
  });

  it("shows the tabs for a one-letter query and says so when nothing matches", () => {
    montar();
    fireEvent.change(caja(), { target: { value: "w" } });
    expect(screen.getByRole("tabpanel")).toBeInTheDocument();
    fireEvent.change(caja(), { target: { value: "qqqq" } });
    expect(screen.queryByRole("tabpanel")).toBeNull();
    expect(screen.getByText(es.interfaz.sinResultados)).toBeInTheDocument();
  });

  it("moves between tabs with the arrows, Home and End, and a change of tab clears the search", () => {
    montar();
    const orden = ["Curso", "Problemas", "Preguntas", "Atajos", "Glosario", "Acerca de"];
    fireEvent.keyDown(pestana("Curso"), { key: "ArrowLeft" });
    expect(pestana("Acerca de")).toHaveAttribute("aria-selected", "true");
    expect(pestana("Acerca de")).toHaveFocus();
    fireEvent.keyDown(pestana("Acerca de"), { key: "ArrowRight" });
    expect(pestana("Curso")).toHaveAttribute("aria-selected", "true");
    fireEvent.keyDown(pestana("Curso"), { key: "End" });
    expect(pestana(orden[5]!)).toHaveAttribute("aria-selected", "true");
    fireEvent.keyDown(pestana(orden[5]!), { key: "Home" });
    expect(pestana(orden[0]!)).toHaveAttribute("aria-selected", "true");
    fireEvent.change(caja(), { target: { value: "correo" } });
    fireEvent.click(pestana("Glosario"));
    expect(caja()).toHaveValue("");
    expect(screen.getByRole("tabpanel")).toHaveAttribute("data-pestana", "glosario");
  });

  it("opens on the first lesson not completed, and saves each mark at once", () => {
    const { almacen: a } = montar({ almacen: almacen({ [CLAVE_PROGRESO]: '["primeros-pasos","canales"]' }) });
    expect(screen.getByRole("heading", { level: 4, name: es.lecciones[2]!.titulo })).toBeInTheDocument();
    expect(screen.getByText("Tu avance: 2/9")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Marcar como completada" }));
    expect(JSON.parse(a.leer(CLAVE_PROGRESO)!)).toEqual(["primeros-pasos", "canales", "ensenar"]);
    expect(screen.getByRole("button", { name: "Completada: desmarcar" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("progressbar", { name: "Tu avance" })).toHaveAttribute("value", "33");
  });

  it("with every lesson done opens the first one and shows the completion message", () => {
    const todas = JSON.stringify(es.lecciones.map((l) => l.id));
    montar({ almacen: almacen({ [CLAVE_PROGRESO]: todas }) });
    expect(screen.getByRole("heading", { level: 4, name: es.lecciones[0]!.titulo })).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent(es.interfaz.cursoCompleto);
    expect(screen.getByRole("button", { name: "Anterior" })).toBeDisabled();
  });

  it("ignores a stored progress that is not a list of lesson names", () => {
    montar({ almacen: almacen({ [CLAVE_PROGRESO]: '{"primeros-pasos":true}' }) });
    expect(screen.getByText("Tu avance: 0/9")).toBeInTheDocument();
  });

  it("leads a chosen result to its tab, opens its disclosure and focuses its title", () => {
    montar();
    fireEvent.change(caja(), { target: { value: "whatsapp dej" } });
    fireEvent.click(screen.getByRole("button", { name: /WhatsApp dejó de recibir mensajes/ }));
    expect(caja()).toHaveValue("");
    expect(pestana("Problemas")).toHaveAttribute("aria-selected", "true");
    const entrada = document.getElementById("ayuda-problemas-whatsapp-desconectado")!;
    expect(entrada).toHaveAttribute("open");
    expect(within(entrada).getByText("WhatsApp dejó de recibir mensajes")).toHaveFocus();
    // Still open after another tab and back: the open entries are kept while the section is.
    fireEvent.click(pestana("Curso"));
    fireEvent.click(pestana("Problemas"));
    expect(document.getElementById("ayuda-problemas-whatsapp-desconectado")).toHaveAttribute("open");
  });

  it("makes a chosen lesson the current one", () => {
    montar();
    fireEvent.change(caja(), { target: { value: "orvia" } });
    fireEvent.click(screen.getByRole("button", { name: /Preguntale a Orvia y recibí reportes/ }));
    const titulo = screen.getByRole("heading", { level: 4, name: "Preguntale a Orvia y recibí reportes" });
    expect(titulo).toHaveFocus();
    expect(screen.getByText("Lección 9")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Siguiente" })).toBeDisabled();
  });

  it("shows the build label, and the update and feedback ways only when it was given them", () => {
    const buscar = vi.fn();
    montar({ buscarActualizaciones: buscar });
    fireEvent.click(pestana("Acerca de"));
    expect(screen.getByText("ver. 1")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Buscar actualizaciones" }));
    expect(buscar).toHaveBeenCalledOnce();
    expect(screen.queryByRole("button", { name: es.interfaz.avisarError })).toBeNull();
    expect(screen.getByText(es.interfaz.avisarError)).toBeInTheDocument();
    for (const l of es.limites) expect(screen.getByText(l)).toBeInTheDocument();
  });

  it("closes the settings and runs the feedback action from its button when the frame has one", () => {
    const acciones = crearRegistroAcciones();
    const feedback = vi.fn();
    acciones.registrar("feedback", feedback);
    render(
      <I18nextProvider i18n={crearTraducciones("es")}>
        <ProveedorPuertos puertos={null}>
          <AnfitrionAjustes acciones={acciones} />
        </ProveedorPuertos>
      </I18nextProvider>,
    );
    act(() => void acciones.invocar("ayuda"));
    fireEvent.click(pestana("Acerca de"));
    fireEvent.click(screen.getByRole("button", { name: es.interfaz.avisarError }));
    expect(feedback).toHaveBeenCalledOnce();
    expect(document.querySelector(".ajustes-riel")).toBeNull();
  });

  it("opens the settings at the e-mail account by its action", () => {
    const acciones = crearRegistroAcciones();
    render(
      <I18nextProvider i18n={crearTraducciones("es")}>
        <ProveedorPuertos puertos={null}>
          <AnfitrionAjustes acciones={acciones} />
        </ProveedorPuertos>
      </I18nextProvider>,
    );
    act(() => void acciones.invocar("ajustesCorreo"));
    expect(document.querySelector('.ajustes-riel [data-seccion="correo"]')).toHaveAttribute("aria-current", "page");
  });

  it("shows Spanish for a language it has no help in, and the shortcuts with Ctrl here", () => {
    montar({ idioma: "pt" });
    fireEvent.click(pestana("Atajos"));
    const fila = document.getElementById("ayuda-atajo-9")!;
    expect(fila).toHaveTextContent("Ctrl+F");
    expect(fila).toHaveTextContent("Abre la búsqueda de las conversaciones");
  });
});
