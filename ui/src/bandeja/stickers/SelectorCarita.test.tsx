import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { CLAVE_PESTANA, type Sticker, type StickerNuevo } from "../../datos/stickers";
import { cajaDeTexto, montarCompositor, pulsar } from "../compositor/cajaDePrueba";
import type { PuertoStickersCompositor } from "../compositor/Compositor";

/** A sticker library in memory that orders as the store does and marks a sticker used when it goes out. */
function biblioteca(inicial: Sticker[] = [], fallarEnvio = false) {
  let stickers = [...inicial];
  let reloj = 1000;
  const enviados: string[] = [];
  const guardados: StickerNuevo[] = [];
  const borrados: string[] = [];
  const puerto: PuertoStickersCompositor = {
    listar: async () =>
      [...stickers].sort(
        (a, b) =>
          Number(a.usadoAt === null) - Number(b.usadoAt === null) ||
          (b.usadoAt ?? "").localeCompare(a.usadoAt ?? "") ||
          a.nombre.localeCompare(b.nombre),
      ),
    leer: async () => new Uint8Array([0x52, 0x49, 0x46, 0x46]),
    guardar: async (s) => {
      guardados.push(s);
      stickers.push({
        id: s.id,
        nombre: s.nombre,
        archivo: s.id + ".webp",
        mime: s.mime,
        bytes: s.bytes.length,
        usadoAt: null,
      });
    },
    borrar: async (id) => {
      borrados.push(id);
      stickers = stickers.filter((s) => s.id !== id);
    },
    enviar: async (destino, s) => {
      if (fallarEnvio) throw new Error("sin lugar en el disco");
      enviados.push(`${destino.conversacionId}:${s.id}`);
      const usadoAt = new Date(reloj++).toISOString();
      stickers = stickers.map((o) => (o.id === s.id ? { ...o, usadoAt } : o));
      return { id: "m-" + s.id } as never;
    },
  };
  return { puerto, enviados, guardados, borrados };
}

const sticker = (n: number, usado: number | null = null): Sticker => ({
  id: "s" + String(n),
  nombre: "Sticker " + String(n),
  archivo: `s${n}.webp`,
  mime: "image/webp",
  bytes: 100,
  usadoAt: usado === null ? null : new Date(usado).toISOString(),
});

const abrir = () => fireEvent.click(screen.getByRole("button", { name: "Emojis y stickers" }));
const pestana = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const selector = () => document.querySelector<HTMLElement>("[data-selector-carita]");
const subir = async (f: File) => {
  fireEvent.change(document.querySelector("[data-subir-sticker]")!, { target: { files: [f] } });
  await act(async () => undefined);
};
const webp = (nombre: string, tamano: number, tipo = "image/webp") =>
  new File([new Uint8Array(tamano)], nombre, { type: tipo });

afterEach(() => localStorage.clear());

describe("the smiley picker of the composer", () => {
  // The whole emoji catalogue is drawn once here, which jsdom takes its time over on a loaded machine.
  it(
    "opens on the remembered tab, anything unknown being the emojis, and inserts an emoji at the cursor",
    { timeout: 60_000 },
    async () => {
      localStorage.setItem(CLAVE_PESTANA, "otra");
      await montarCompositor({ stickers: biblioteca().puerto });
      fireEvent.change(cajaDeTexto(), { target: { value: "hola mundo" } });
      cajaDeTexto().setSelectionRange(4, 4);
      fireEvent.select(cajaDeTexto());
      abrir();
      expect(screen.getByRole("tab", { name: "Emojis" })).toHaveAttribute("aria-selected", "true");
      fireEvent.click(screen.getAllByRole("button", { name: "😀" })[0]!);
      expect(cajaDeTexto().value).toBe("hola😀 mundo");
      expect(selector()).not.toBeNull();

      pestana("Mis stickers");
      expect(localStorage.getItem(CLAVE_PESTANA)).toBe("mios");
      fireEvent.keyDown(window, { key: "Escape" });
      expect(selector()).toBeNull();
      abrir();
      expect(screen.getByRole("tab", { name: "Mis stickers" })).toHaveAttribute("aria-selected", "true");
    },
  );

  it("refuses what WhatsApp would not take as a sticker and keeps the rest under its file's name", async () => {
    const { puerto, guardados } = biblioteca();
    await montarCompositor({ stickers: puerto });
    abrir();
    pestana("Mis stickers");
    expect(await screen.findByText("Todavía no tenés stickers. Subí el primero.")).toBeInTheDocument();
    const casos: [File, string][] = [
      [webp("grande.webp", 512_001), "Pesa demasiado. El máximo es 500 KB."],
      [webp("foto.webp", 10, "image/png"), "Ese archivo no es un sticker. WhatsApp solo acepta .webp."],
      [webp("vacio.webp", 0), "El archivo está vacío."],
    ];
    for (const [f, texto] of casos) {
      await subir(f);
      expect(screen.getByRole("alert")).toHaveTextContent(texto);
    }
    expect(guardados).toEqual([]);

    await subir(webp("mi.gato.webp", 500_000));
    const celda = await screen.findByRole("button", { name: "mi.gato" });
    expect(guardados.map((g) => [g.nombre, g.mime, g.bytes.length])).toEqual([["mi.gato", "image/webp", 500_000]]);
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(celda.querySelector("img")).not.toBeNull());
  });

  it("sends a chosen sticker at once as its own message, which then leads the recent ones, eight at most", async () => {
    const { puerto, enviados } = biblioteca([
      ...Array.from({ length: 9 }, (_, i) => sticker(i + 1, i + 1)),
      sticker(10),
    ]);
    const { avisados } = await montarCompositor({ stickers: puerto });
    fireEvent.change(cajaDeTexto(), { target: { value: "borrador intacto" } });
    abrir();
    pestana("Stickers");
    const recientes = async () =>
      within(await screen.findByRole("tabpanel"))
        .queryAllByRole("button")
        .map((b) => b.getAttribute("aria-label"));
    await waitFor(async () => expect(await recientes()).toHaveLength(8));
    expect((await recientes())[0]).toBe("Sticker 9");

    pestana("Mis stickers");
    fireEvent.click(await screen.findByRole("button", { name: "Sticker 10" }));
    expect(selector()).toBeNull();
    await waitFor(() => expect(avisados.confirmados).toEqual(["l1"]));
    expect(enviados).toEqual(["c1:s10"]);
    expect(avisados.intentos).toEqual([{ conversacionId: "c1", texto: "", mime: "image/webp" }]);
    expect(cajaDeTexto().value).toBe("borrador intacto");

    abrir();
    pestana("Stickers");
    await waitFor(async () => expect((await recientes())[0]).toBe("Sticker 10"));
    expect(await recientes()).toHaveLength(8);
  });

  it("leaves a failed sticker send rejected in the thread", async () => {
    const { avisados } = await montarCompositor({ stickers: biblioteca([sticker(1)], true).puerto });
    abrir();
    pestana("Mis stickers");
    fireEvent.click(await screen.findByRole("button", { name: "Sticker 1" }));
    await waitFor(() => expect(avisados.rechazados).toHaveLength(1));
    expect(avisados.confirmados).toEqual([]);
  });

  it("asks before deleting, stays open around its confirmation, and hands the focus to the upload cell", async () => {
    const { puerto, borrados } = biblioteca([sticker(1), sticker(2)]);
    await montarCompositor({ stickers: puerto });
    cajaDeTexto().focus();
    abrir();
    pestana("Mis stickers");
    const borrar = await screen.findByRole("button", { name: "Borrar el sticker Sticker 1" });
    borrar.focus();
    fireEvent.click(borrar);
    const confirmar = screen.getByRole("alertdialog", { name: "¿Eliminar este sticker?" });
    expect(confirmar).toHaveTextContent("El sticker «Sticker 1» se borra de esta computadora");
    pulsar(confirmar);
    expect(selector()).not.toBeNull();
    fireEvent.click(within(confirmar).getByRole("button", { name: "Eliminar" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Sticker 1" })).toBeNull());
    expect(borrados).toEqual(["s1"]);
    // The upload cell takes the focus in an effect, which may run after the cell is gone.
    await waitFor(() => expect(screen.getByRole("button", { name: "Subir un sticker" })).toHaveFocus());

    pulsar(document.body);
    expect(selector()).toBeNull();
  });
});
