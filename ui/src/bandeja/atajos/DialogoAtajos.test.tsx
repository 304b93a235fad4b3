import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import { formaBusqueda, type Atajo, type ImagenAtajo, type PuertoAtajos } from "../../datos/atajos";
import { crearTraducciones } from "../../i18n/traducciones";
import { DialogoAtajos } from "./DialogoAtajos";

/** Shortcuts held in memory with the store's own rule: one command per search form. */
function puertoEnMemoria(inicial: Atajo[] = []) {
  let atajos = [...inicial];
  const hechos = { guardados: [] as string[], imagenes: [] as [string, ImagenAtajo][], borrados: [] as string[] };
  let fallarImagen = false;
  const puerto: PuertoAtajos = {
    listar: async () => [...atajos].sort((a, b) => formaBusqueda(a.atajo).localeCompare(formaBusqueda(b.atajo))),
    guardar: async (a) => {
      if (atajos.some((o) => o.id !== a.id && formaBusqueda(o.atajo) === formaBusqueda(a.atajo)))
        throw new Error("UNIQUE constraint failed: dulvo_atajos.atajo_buscar");
      hechos.guardados.push(a.id);
      const previo = atajos.find((o) => o.id === a.id);
      const fila: Atajo = {
        imagenPath: null,
        imagenMime: null,
        imagenSha256: null,
        ...previo,
        id: a.id,
        atajo: a.atajo,
        cuerpo: a.cuerpo,
        nombre: a.nombre,
      };
      atajos = [...atajos.filter((o) => o.id !== a.id), fila];
    },
    borrar: async (id) => {
      hechos.borrados.push(id);
      atajos = atajos.filter((o) => o.id !== id);
    },
    guardarImagen: async (id, imagen) => {
      if (fallarImagen) throw new Error("disco lleno");
      hechos.imagenes.push([id, imagen]);
      atajos = atajos.map((o) =>
        o.id === id
          ? { ...o, imagenPath: `atajo-${id}.png`, imagenMime: imagen.mime, imagenSha256: "b".repeat(64) }
          : o,
      );
    },
    quitarImagen: async (id) => {
      atajos = atajos.map((o) => (o.id === id ? { ...o, imagenPath: null, imagenMime: null, imagenSha256: null } : o));
    },
    leerImagen: async () => null,
  };
  return { puerto, hechos, fallarImagenes: (v: boolean) => (fallarImagen = v) };
}

const SALUDO: Atajo = {
  id: "s1",
  atajo: "hola",
  cuerpo: "¡Hola! ¿En qué te ayudo?",
  nombre: "Saludo",
  imagenPath: null,
  imagenMime: null,
  imagenSha256: null,
};
const HORARIO: Atajo = { ...SALUDO, id: "s2", atajo: "horario", cuerpo: "Abrimos de 8 a 17.", nombre: "Horario" };

async function montar(puerto: PuertoAtajos) {
  const alElegir = vi.fn();
  const alCerrar = vi.fn();
  render(
    <I18nextProvider i18n={crearTraducciones("es")}>
      <DialogoAtajos puerto={puerto} alElegir={alElegir} alCerrar={alCerrar} />
    </I18nextProvider>,
  );
  await act(async () => undefined);
  return { alElegir, alCerrar };
}

const boton = (name: string) => screen.getByRole("button", { name });
const campo = (placeholder: string) => screen.getByPlaceholderText(placeholder);
const escribir = (placeholder: string, valor: string) =>
  fireEvent.change(campo(placeholder), { target: { value: valor } });
const llenar = (nombre: string, atajo: string, cuerpo: string) => {
  escribir("Ej: Saludo inicial", nombre);
  escribir("hola", atajo);
  escribir("Escribe el mensaje que se enviará...", cuerpo);
};
const fila = (comando: string) => document.querySelector<HTMLElement>(`[data-atajo="${comando}"]`)!;
const menuDe = (comando: string) => within(fila(comando)).getByRole("button", { name: "Más acciones" });
const escape = () => fireEvent.keyDown(document.activeElement!, { key: "Escape" });

describe("the shortcut management dialog", () => {
  it("saves a new shortcut, refuses one whose command differs only in case or accents, and checks the form first", async () => {
    const { puerto } = puertoEnMemoria();
    await montar(puerto);
    expect(screen.getByRole("searchbox")).toHaveFocus();
    expect(screen.getByText("No se encontraron atajos")).toBeInTheDocument();

    fireEvent.click(boton("Nuevo"));
    expect(screen.getByRole("heading", { name: "Nuevo Atajo" })).toBeInTheDocument();
    expect(campo("Ej: Saludo inicial")).toHaveFocus();
    const casos: [string, string, string, string][] = [
      ["Saludo", "x".repeat(41), "Hola", "El atajo es demasiado largo."],
      ["Saludo", "ho la", "Hola", "El atajo no puede llevar espacios: se escribe de un tirón después de «/»."],
      ["", "hola", "Hola", "Por favor completa todos los campos"],
      ["Saludo", "hola", "  ", "Falta el texto que se va a pegar."],
    ];
    // The previous case's notice stays until the check of the next one answers.
    for (const [nombre, atajo, cuerpo, texto] of casos) {
      llenar(nombre, atajo, cuerpo);
      fireEvent.click(boton("Guardar Atajo"));
      await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(texto));
    }

    llenar(" Saludo ", "hola", "¡Hola!");
    fireEvent.click(boton("Guardar Atajo"));
    await waitFor(() => expect(fila("hola")).toBeInTheDocument());
    // The focus comes back from the closed form in an effect, which may run after the new row shows.
    await waitFor(() => expect(boton("Nuevo")).toHaveFocus());
    expect(within(fila("hola")).getByText("Saludo")).toBeInTheDocument();

    fireEvent.click(boton("Nuevo"));
    llenar("Otro", "HÓLA", "Otra cosa");
    fireEvent.keyDown(campo("Escribe el mensaje que se enviará..."), { key: "Enter", ctrlKey: true });
    expect(await screen.findByRole("alert")).toHaveTextContent("Ya tenés una respuesta con ese atajo.");
    expect(screen.getByRole("heading", { name: "Nuevo Atajo" })).toBeInTheDocument();
  });

  it("searches the command, the text and the name without accents, and a row chooses its shortcut", async () => {
    const { puerto } = puertoEnMemoria([SALUDO, HORARIO]);
    const { alElegir } = await montar(puerto);
    const busqueda = screen.getByRole("searchbox");
    const comandos = () => [...document.querySelectorAll("[data-atajo]")].map((e) => e.getAttribute("data-atajo"));
    expect(comandos()).toEqual(["hola", "horario"]);
    for (const [q, esperado] of [
      ["QUE TE", ["hola"]],
      ["17", ["horario"]],
      ["horar", ["horario"]],
      ["nada", []],
    ] as const) {
      fireEvent.change(busqueda, { target: { value: q } });
      expect(comandos()).toEqual(esperado);
    }
    expect(screen.getByText("No se encontraron atajos")).toBeInTheDocument();
    fireEvent.change(busqueda, { target: { value: "" } });
    fireEvent.click(within(fila("horario")).getByText("Abrimos de 8 a 17."));
    expect(alElegir).toHaveBeenCalledWith(HORARIO);
  });

  it("closes the innermost thing on Escape: the menu, then a changed form after asking, then the dialog", async () => {
    const { puerto } = puertoEnMemoria([SALUDO, HORARIO]);
    const { alCerrar } = await montar(puerto);

    fireEvent.click(menuDe("hola"));
    const items = screen.getAllByRole("menuitem");
    expect(items[0]).toHaveFocus();
    fireEvent.keyDown(items[0]!, { key: "ArrowUp" });
    expect(items[1]).toHaveFocus();
    fireEvent.keyDown(items[1]!, { key: "Home" });
    expect(items[0]).toHaveFocus();
    escape();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(menuDe("hola")).toHaveFocus();

    fireEvent.click(menuDe("hola"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Editar" }));
    expect(screen.getByRole("heading", { name: "Editar Atajo" })).toBeInTheDocument();
    expect(campo("Ej: Saludo inicial")).toHaveValue("Saludo");
    escribir("Ej: Saludo inicial", "Saludo nuevo");
    escape();
    expect(screen.getByRole("alertdialog", { name: "¿Descartar los cambios?" })).toBeInTheDocument();
    fireEvent.click(boton("Seguir editando"));
    expect(campo("Ej: Saludo inicial")).toHaveValue("Saludo nuevo");
    escape();
    fireEvent.click(boton("Descartar"));
    expect(menuDe("hola")).toHaveFocus();
    expect(alCerrar).not.toHaveBeenCalled();

    fireEvent.click(menuDe("horario"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Editar" }));
    escape();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(menuDe("horario")).toHaveFocus();
    escape();
    expect(alCerrar).toHaveBeenCalledTimes(1);
  });

  it("deletes after confirming and puts the focus on the search, or back on the menu when cancelled", async () => {
    const { puerto, hechos } = puertoEnMemoria([SALUDO, HORARIO]);
    await montar(puerto);
    fireEvent.click(menuDe("hola"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Eliminar" }));
    expect(screen.getByRole("alertdialog", { name: "¿Seguro que querés eliminar este atajo?" })).toBeInTheDocument();
    fireEvent.click(boton("Cancelar"));
    expect(menuDe("hola")).toHaveFocus();
    expect(hechos.borrados).toEqual([]);

    fireEvent.click(menuDe("hola"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Eliminar" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Eliminar" }));
    await waitFor(() => expect(document.querySelector('[data-atajo="hola"]')).toBeNull());
    expect(hechos.borrados).toEqual(["s1"]);
    expect(screen.getByRole("searchbox")).toHaveFocus();
  });

  it("checks a picked image, keeps the text when the upload fails, and saves the same shortcut again", async () => {
    const { puerto, hechos, fallarImagenes } = puertoEnMemoria();
    await montar(puerto);
    fireEvent.click(boton("Nuevo"));
    const archivo = () => document.querySelector<HTMLInputElement>("[data-imagen-atajo-archivo]")!;
    expect(archivo().accept).toBe("image/jpeg,image/png,image/webp");
    const elegir = async (f: File) => {
      fireEvent.change(archivo(), { target: { files: [f] } });
      await act(async () => undefined);
    };

    const casos: [File, string][] = [
      [new File(["x"], "a.gif", { type: "image/gif" }), "El formato image/gif no está permitido."],
      [new File(["x"], "a", { type: "" }), "No se pudo reconocer el formato del archivo."],
      [new File([new Uint8Array(5 * 1024 * 1024 + 1)], "a.png", { type: "image/png" }), "La imagen pesa 5.0 MB"],
      [new File([], "a.png", { type: "image/png" }), "La imagen está vacía."],
    ];
    for (const [f, texto] of casos) {
      await elegir(f);
      expect(screen.getByRole("alert")).toHaveTextContent(texto);
      expect(boton("Agregar imagen")).toBeInTheDocument();
    }

    await elegir(new File([new Uint8Array([1, 2, 3])], "logo.png", { type: "image/png" }));
    expect(screen.getByText("Imagen adjunta (logo.png)")).toBeInTheDocument();
    expect(boton("Cambiar imagen")).toBeInTheDocument();
    llenar("Logo", "logo", "Nuestro logo");
    fallarImagenes(true);
    fireEvent.click(boton("Guardar Atajo"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Error al subir la imagen.");
    expect(hechos.guardados).toHaveLength(1);
    expect(screen.getByText("Imagen adjunta (logo.png)")).toBeInTheDocument();

    fallarImagenes(false);
    fireEvent.click(boton("Guardar Atajo"));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Nuevo Atajo" })).toBeNull());
    expect(hechos.guardados).toHaveLength(2);
    expect(new Set(hechos.guardados).size).toBe(1);
    expect(hechos.imagenes.map(([id, i]) => [id, i.mime, [...i.bytes]])).toEqual([
      [hechos.guardados[0], "image/png", [1, 2, 3]],
    ]);
    expect(document.querySelectorAll("[data-atajo]")).toHaveLength(1);
  });
});
