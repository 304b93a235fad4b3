import { describe, expect, it } from "vitest";

import type { Atajo, PuertoAtajos } from "../../datos/atajos";
import { guardarFormaAtajo, rechazoImagenElegida, type FormaAtajo } from "./guardado";

// The shortcut port in memory, with the calls it received and the steps the test makes fail.
function puerto(falla: { guardar?: boolean; imagen?: boolean } = {}) {
  const llamadas: string[] = [];
  const p: PuertoAtajos = {
    listar: async () => [] as Atajo[],
    guardar: async (a) => {
      llamadas.push(`guardar ${a.id} ${a.atajo} ${a.cuerpo} ${a.nombre}`);
      if (falla.guardar) throw new Error("UNIQUE constraint failed: dulvo_atajos.atajo_buscar");
    },
    borrar: async () => undefined,
    guardarImagen: async (id, i) => {
      llamadas.push(`guardarImagen ${id} ${i.mime}`);
      if (falla.imagen) throw new Error("disco lleno");
    },
    quitarImagen: async (id) => void llamadas.push(`quitarImagen ${id}`),
    leerImagen: async () => null,
  };
  return { p, llamadas };
}

const forma = (cambios: Partial<FormaAtajo> = {}): FormaAtajo => ({
  id: null,
  atajo: " hola ",
  cuerpo: " ¡Hola! ",
  nombre: " Saludo ",
  imagenNueva: null,
  quitarImagen: false,
  ...cambios,
});

const PNG = { mime: "image/png", bytes: new Uint8Array([1]), archivo: "logo.png" };

describe("saving the shortcut form", () => {
  it("saves a new shortcut trimmed under a fresh id, then its image", async () => {
    const { p, llamadas } = puerto();
    expect(await guardarFormaAtajo(p, forma({ imagenNueva: PNG }), () => "n1")).toEqual({ ok: true, id: "n1" });
    expect(llamadas).toEqual(["guardar n1 hola ¡Hola! Saludo", "guardarImagen n1 image/png"]);
  });

  it("removes the stored image of an edited shortcut when asked", async () => {
    const { p, llamadas } = puerto();
    await guardarFormaAtajo(p, forma({ id: "s1", quitarImagen: true }));
    expect(llamadas).toEqual(["guardar s1 hola ¡Hola! Saludo", "quitarImagen s1"]);
  });

  it.each([
    {
      caso: "a command with a space",
      cambios: { atajo: "buen dia" },
      clave: "inbox.atajos.rechazo.atajo_con_espacios",
    },
    { caso: "no name", cambios: { nombre: "  " }, clave: "inbox.atajos.rechazo.nombre_vacio" },
    { caso: "no text and no name", cambios: { cuerpo: "", nombre: "" }, clave: "inbox.atajos.rechazo.cuerpo_vacio" },
  ])("stops on $caso without calling the port", async ({ cambios, clave }) => {
    const { p, llamadas } = puerto();
    expect(await guardarFormaAtajo(p, forma(cambios))).toMatchObject({ ok: false, aviso: { clave } });
    expect(llamadas).toEqual([]);
  });

  it("shows a refused save as a repeated command and uploads no image", async () => {
    const { p, llamadas } = puerto({ guardar: true });
    expect(await guardarFormaAtajo(p, forma({ imagenNueva: PNG }), () => "n1")).toEqual({
      ok: false,
      aviso: { clave: "inbox.atajos.rechazo.repetido" },
      id: null,
      recargar: false,
    });
    expect(llamadas).toHaveLength(1);
  });

  it("keeps the new id after a failed upload, so that saving again updates the same shortcut", async () => {
    const { p, llamadas } = puerto({ imagen: true });
    const r = await guardarFormaAtajo(p, forma({ imagenNueva: PNG }), () => "n1");
    expect(r).toEqual({ ok: false, aviso: { clave: "inbox.atajos.imagen.errorSubir" }, id: "n1", recargar: true });
    await guardarFormaAtajo(p, forma({ id: r.id, imagenNueva: PNG }), () => "n2");
    expect(llamadas.filter((l) => l.startsWith("guardar "))).toEqual([
      "guardar n1 hola ¡Hola! Saludo",
      "guardar n1 hola ¡Hola! Saludo",
    ]);
  });
});

describe("a picked shortcut image", () => {
  it.each([
    { caso: "a PNG", archivo: { type: "image/png", size: 10 }, texto: null },
    {
      caso: "a GIF",
      archivo: { type: "image/gif", size: 10 },
      texto: { clave: "inbox.atajos.imagen.formato", valores: { tipo: "image/gif" } },
    },
    {
      caso: "a file without a type",
      archivo: { type: "", size: 10 },
      texto: { clave: "inbox.atajos.imagen.formatoDesconocido" },
    },
    { caso: "an empty JPEG", archivo: { type: "image/jpeg", size: 0 }, texto: { clave: "inbox.atajos.imagen.vacia" } },
    {
      caso: "a WEBP of 6.3 MiB",
      archivo: { type: "image/webp", size: 6.3 * 1024 * 1024 },
      texto: { clave: "inbox.atajos.imagen.grande", valores: { mb: "6.3" } },
    },
  ])("gives its text for $caso", ({ archivo, texto }) => {
    expect(rechazoImagenElegida(archivo)).toEqual(texto);
  });
});
