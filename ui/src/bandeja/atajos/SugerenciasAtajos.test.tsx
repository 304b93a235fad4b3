import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import { cajaDeTexto, montarCompositor, pulsar } from "../compositor/cajaDePrueba";

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);

const atajo = (id: string, comando: string, cuerpo: string, nombre: string | null, imagen = false): Atajo => ({
  id,
  atajo: comando,
  cuerpo,
  nombre,
  imagenPath: imagen ? `atajo-${id}-x.png` : null,
  imagenMime: imagen ? "image/png" : null,
  imagenSha256: imagen ? "a".repeat(64) : null,
});

const HOLA = atajo("1", "hola", "¡Hola! ¿En qué te ayudo?", "Saludo", true);
const HORARIO = atajo("2", "horario", "Abrimos de 8 a 17.", null);
const PRECIOS = atajo("3", "precios", "La lista va adjunta.", "Lista de precios");

function puertoEnMemoria(
  atajos: Atajo[],
  leerImagen: PuertoAtajos["leerImagen"] = () => Promise.resolve(PNG),
): PuertoAtajos & { readonly lecturas: Atajo[] } {
  const lecturas: Atajo[] = [];
  return {
    lecturas,
    listar: () => Promise.resolve([...atajos]),
    guardar: () => Promise.resolve(),
    borrar: () => Promise.resolve(),
    guardarImagen: () => Promise.resolve(),
    quitarImagen: () => Promise.resolve(),
    leerImagen: (a) => {
      lecturas.push(a);
      return leerImagen(a);
    },
  };
}

async function montar(atajos: PuertoAtajos) {
  return montarCompositor({ atajos });
}

const caja = cajaDeTexto;
const escribir = (valor: string, cursor = valor.length) => {
  fireEvent.change(caja(), { target: { value: valor } });
  caja().setSelectionRange(cursor, cursor);
  fireEvent.select(caja());
};
const opciones = () => screen.queryAllByRole("option");
const resaltada = () =>
  screen
    .getAllByRole("option")
    .find((o) => o.getAttribute("aria-selected") === "true")
    ?.querySelector(".atajos-pildora")?.textContent;
const tecla = (key: string) => fireEvent.keyDown(caja(), { key });

describe("the shortcut suggestions of the composer", () => {
  it("match the command or the name without case or accents, and Enter pastes the text with its image", async () => {
    const atajos = puertoEnMemoria([HOLA, HORARIO, PRECIOS]);
    const { enviar } = await montar(atajos);

    escribir("Buenas /HÓ");
    await waitFor(() => expect(opciones()).toHaveLength(2));
    expect(screen.getByText("Sugerencias de Atajos")).toBeInTheDocument();
    expect(within(opciones()[0]!).getByText("Saludo")).toBeInTheDocument();
    expect(within(opciones()[0]!).getByTitle("Lleva una imagen")).toBeInTheDocument();
    escribir("/lista");
    await waitFor(() => expect(opciones().map((o) => o.textContent)).toEqual([expect.stringContaining("/precios")]));

    escribir("Buenas /HÓ");
    await waitFor(() => expect(opciones()).toHaveLength(2));
    tecla("Enter");
    expect(caja().value).toBe("Buenas ¡Hola! ¿En qué te ayudo?");
    expect(caja().selectionStart).toBe(caja().value.length);
    expect(opciones()).toHaveLength(0);
    await screen.findByText("Lo que escribas en la caja va como pie de foto.");
    expect(atajos.lecturas).toEqual([HOLA]);

    fireEvent.click(screen.getByRole("button", { name: "Enviar (Enter)" }));
    await waitFor(() => expect(enviar).toHaveBeenCalledTimes(1));
    expect(enviar.mock.calls[0]![0]).toMatchObject({
      texto: "Buenas ¡Hola! ¿En qué te ayudo?",
      adjunto: { mime: "image/png", bytes: PNG },
    });
  });

  it("replace the whole token around the cursor and keep what follows the space", async () => {
    await montar(puertoEnMemoria([HOLA, HORARIO]));
    escribir("Hola /horXYZ y chau", "Hola /hor".length);
    await waitFor(() => expect(opciones()).toHaveLength(1));
    pulsar(opciones()[0]!);
    expect(caja().value).toBe("Hola Abrimos de 8 a 17. y chau");
    expect(caja().selectionStart).toBe("Hola Abrimos de 8 a 17.".length);
  });

  it("move the highlight with wrapping arrows, start over on a new query, and close with Escape until the text changes", async () => {
    await montar(puertoEnMemoria([HOLA, HORARIO, PRECIOS]));
    escribir("/");
    await waitFor(() => expect(opciones()).toHaveLength(3));
    expect(resaltada()).toBe("/hola");
    tecla("ArrowUp");
    expect(resaltada()).toBe("/precios");
    tecla("ArrowDown");
    tecla("ArrowDown");
    expect(resaltada()).toBe("/horario");
    escribir("/h");
    expect(resaltada()).toBe("/hola");
    tecla("ArrowDown");

    tecla("Escape");
    expect(opciones()).toHaveLength(0);
    escribir("/ho");
    expect(opciones()).toHaveLength(2);
    pulsar(document.body);
    expect(opciones()).toHaveLength(0);
    escribir("/hor");
    tecla("Tab");
    expect(caja().value).toBe("Abrimos de 8 a 17.");
  });

  it("tell assistive technology what is highlighted", async () => {
    await montar(puertoEnMemoria([HOLA, HORARIO]));
    escribir("/ho");
    await screen.findByText(
      "Atajos encontrados: 2. Resaltado: Saludo (/hola). Usá las flechas para moverte, Enter para elegir y Escape para cerrar.",
    );
    tecla("ArrowDown");
    await screen.findByText(/Resaltado: \/horario\./);
  });

  it("keep the list already read when a later read fails, and offer nothing without a slash", async () => {
    let fallar = false;
    let ultima: Promise<unknown> = Promise.resolve();
    const atajos = {
      ...puertoEnMemoria([HOLA]),
      listar: () => {
        const lectura = fallar ? Promise.reject(new Error("disco")) : Promise.resolve([HOLA]);
        ultima = lectura;
        return lectura;
      },
    };
    await montar(atajos);
    escribir("/");
    await waitFor(() => expect(opciones()).toHaveLength(1));
    fallar = true;
    escribir("hola");
    expect(opciones()).toHaveLength(0);
    escribir("hola /");
    await act(() => ultima.catch(() => undefined));
    expect(opciones()).toHaveLength(1);
  });
});

describe("the image of a chosen shortcut", () => {
  it("blocks sending while it cannot be read, then goes out without it, again after a retry, or is discarded", async () => {
    let fallar = true;
    const atajos = puertoEnMemoria([HOLA], () => Promise.resolve(fallar ? null : PNG));
    const { enviar } = await montar(atajos);
    const enviarBoton = () => screen.getByRole("button", { name: "Enviar (Enter)" });

    escribir("/hola");
    await waitFor(() => expect(opciones()).toHaveLength(1));
    tecla("Enter");
    await screen.findByText("No se pudo cargar la imagen del atajo «Saludo». Todavía no se envió nada.");
    expect(enviarBoton()).toBeDisabled();
    tecla("Enter");
    expect(enviar).not.toHaveBeenCalled();

    fallar = false;
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await screen.findByText("Lo que escribas en la caja va como pie de foto.");
    expect(enviarBoton()).toBeEnabled();

    fallar = true;
    escribir("/hola");
    tecla("Enter");
    await screen.findByRole("button", { name: "Enviar sin la imagen" });
    expect(screen.queryByText("Lo que escribas en la caja va como pie de foto.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Enviar sin la imagen" }));
    await waitFor(() => expect(enviar).toHaveBeenCalledTimes(1));
    expect(enviar.mock.calls[0]![0]).toMatchObject({ texto: "¡Hola! ¿En qué te ayudo?", adjunto: null });

    await waitFor(() => expect(caja()).toBeEnabled());
    escribir("/hola");
    tecla("Enter");
    fireEvent.click(await screen.findByRole("button", { name: "Descartar" }));
    expect(caja().value).toBe("");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("is forgotten when another conversation opens, even if its read ends later", async () => {
    let entregar: (b: Uint8Array | null) => void = () => undefined;
    const atajos = puertoEnMemoria([HOLA], () => new Promise((r) => (entregar = r)));
    await montar(atajos);
    escribir("/hola");
    await waitFor(() => expect(opciones()).toHaveLength(1));
    tecla("Enter");
    await screen.findByText(/Preparando la imagen del atajo «Saludo»/);

    fireEvent.click(screen.getByRole("button", { name: "otra" }));
    expect(screen.queryByText(/Preparando la imagen/)).toBeNull();
    await act(async () => entregar(PNG));
    expect(screen.queryByText("Lo que escribas en la caja va como pie de foto.")).toBeNull();
  });

  it("comes with a row chosen in the dialog of the Atajos tab, whose text replaces the whole box", async () => {
    const atajos = puertoEnMemoria([HOLA, HORARIO]);
    await montar(atajos);
    escribir("algo que ya estaba");
    expect(screen.getByRole("tab", { name: "Mensajes" })).toHaveAttribute("aria-selected", "true");
    screen.getByRole("tab", { name: "Atajos" }).focus();
    fireEvent.click(screen.getByRole("tab", { name: "Atajos" }));
    const dialogo = await screen.findByRole("dialog", { name: "Gestionar Atajos" });
    fireEvent.click(await within(dialogo).findByText("Saludo"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(caja().value).toBe("¡Hola! ¿En qué te ayudo?");
    expect(caja()).toHaveFocus();
    await screen.findByText("Lo que escribas en la caja va como pie de foto.");
    // The dialog read it for its thumbnail too; only the shortcut with an image is ever read.
    expect(new Set(atajos.lecturas)).toEqual(new Set([HOLA]));
  });
});
