// The shortcut port against the real core: a real store and the real sealed `atajos` container.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { crearPuertoAtajos, type Atajo, type PuertoAtajos } from "./atajos";
import type { Base } from "./base";
import type { ClienteContenedor } from "./contenedores";
import { sha256Hex } from "./huella";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";

let puente: PuenteReal;
let base: Base;
let imagenes: ClienteContenedor;
let atajos: PuertoAtajos;

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const JPG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 4, 5, 6]);

beforeAll(async () => {
  puente = await arrancarPuente({ esquemaCpp: true });
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  imagenes = puertos.contenedor("atajos");
  atajos = crearPuertoAtajos({ base: puertos.baseMigrada, contenedor: imagenes });
});
afterAll(async () => {
  await puente.detener();
});
beforeEach(async () => {
  await base.execute("DELETE FROM dulvo_atajos");
  for (const ruta of await imagenes.listar()) await imagenes.borrar(ruta);
});

async function uno(id: string): Promise<Atajo> {
  const a = (await atajos.listar()).find((x) => x.id === id);
  if (!a) throw new Error("no está el atajo " + id);
  return a;
}

describe("saving shortcuts", () => {
  it("stores trimmed fields, lists them by search form, and updates one by its id", async () => {
    await atajos.guardar({ id: "s2", atajo: " precio ", cuerpo: " Cuesta 10 ", nombre: "  " });
    await atajos.guardar({ id: "s1", atajo: "Hola", cuerpo: "¡Hola!", nombre: " Saludo " });
    expect(await atajos.listar()).toEqual([
      {
        id: "s1",
        atajo: "Hola",
        cuerpo: "¡Hola!",
        nombre: "Saludo",
        imagenPath: null,
        imagenMime: null,
        imagenSha256: null,
      },
      {
        id: "s2",
        atajo: "precio",
        cuerpo: "Cuesta 10",
        nombre: null,
        imagenPath: null,
        imagenMime: null,
        imagenSha256: null,
      },
    ]);
    // Its own command in another case is no conflict with itself.
    await atajos.guardar({ id: "s1", atajo: "HOLA", cuerpo: "Buenas", nombre: null });
    expect(await uno("s1")).toMatchObject({ atajo: "HOLA", cuerpo: "Buenas", nombre: null });
    const [f] = await base.select("SELECT atajo_buscar FROM dulvo_atajos WHERE id = 's1'");
    expect(f?.["atajo_buscar"]).toBe("hola");
  });

  it.each(["hola", "HÓLA", " Hola "])(
    "refuses a second shortcut whose command is %j when /hola exists",
    async (atajo) => {
      await atajos.guardar({ id: "s1", atajo: "hola", cuerpo: "uno", nombre: null });
      await expect(atajos.guardar({ id: "s2", atajo, cuerpo: "dos", nombre: null })).rejects.toBeDefined();
      expect((await atajos.listar()).map((a) => a.id)).toEqual(["s1"]);
    },
  );

  it("refuses what the dialog would refuse, naming the reason, and writes nothing", async () => {
    await expect(atajos.guardar({ id: "s1", atajo: "a".repeat(41), cuerpo: "x", nombre: null })).rejects.toThrow(
      "atajo_invalido:atajo_largo",
    );
    expect(await atajos.listar()).toEqual([]);
  });
});

describe("a shortcut's image", () => {
  it("is sealed under the shortcut's id and digest, read back, and replaced without leaving the old file", async () => {
    await atajos.guardar({ id: "s1", atajo: "hola", cuerpo: "uno", nombre: null });
    await atajos.guardarImagen("s1", { mime: "image/png", bytes: PNG });
    const sha = await sha256Hex(PNG);
    const con = await uno("s1");
    expect(con).toMatchObject({ imagenMime: "image/png", imagenSha256: sha });
    expect(con.imagenPath).toContain(`atajo-s1-${sha}.png`);
    expect(await atajos.leerImagen(con)).toEqual(PNG);

    await atajos.guardarImagen("s1", { mime: "image/jpeg", bytes: JPG });
    const nuevo = await uno("s1");
    expect(nuevo.imagenPath).toContain(`atajo-s1-${await sha256Hex(JPG)}.jpg`);
    expect(await imagenes.listar()).toEqual([nuevo.imagenPath]);
  });

  it("saved again with the same bytes keeps its file", async () => {
    await atajos.guardar({ id: "s1", atajo: "hola", cuerpo: "uno", nombre: null });
    await atajos.guardarImagen("s1", { mime: "image/png", bytes: PNG });
    await atajos.guardarImagen("s1", { mime: "image/png", bytes: PNG });
    const a = await uno("s1");
    expect(await atajos.leerImagen(a)).toEqual(PNG);
    expect(await imagenes.listar()).toEqual([a.imagenPath]);
  });

  it.each([
    { caso: "a GIF", imagen: { mime: "image/gif", bytes: PNG }, fallo: "imagen_invalida:tipo" },
    { caso: "an empty file", imagen: { mime: "image/png", bytes: new Uint8Array() }, fallo: "imagen_invalida:vacio" },
    {
      caso: "one byte over 5 MiB",
      imagen: { mime: "image/png", bytes: new Uint8Array(5 * 1024 * 1024 + 1) },
      fallo: "imagen_invalida:tamano",
    },
  ])("refuses $caso and changes nothing", async ({ imagen, fallo }) => {
    await atajos.guardar({ id: "s1", atajo: "hola", cuerpo: "uno", nombre: null });
    await atajos.guardarImagen("s1", { mime: "image/png", bytes: PNG });
    const antes = await uno("s1");
    await expect(atajos.guardarImagen("s1", imagen)).rejects.toThrow(fallo);
    expect(await uno("s1")).toEqual(antes);
    expect(await imagenes.listar()).toEqual([antes.imagenPath]);
  });

  it("for a shortcut that does not exist is refused before any file is stored", async () => {
    await expect(atajos.guardarImagen("nadie", { mime: "image/png", bytes: PNG })).rejects.toThrow(
      "imagen_invalida:sin-atajo",
    );
    expect(await imagenes.listar()).toEqual([]);
  });

  it("reads as nothing when its file is gone or changed, or its record is incomplete", async () => {
    await atajos.guardar({ id: "s1", atajo: "hola", cuerpo: "uno", nombre: null });
    await atajos.guardarImagen("s1", { mime: "image/png", bytes: PNG });
    const a = await uno("s1");
    expect(await atajos.leerImagen({ ...a, imagenSha256: null })).toBeNull();
    expect(await atajos.leerImagen({ ...a, imagenSha256: "0".repeat(64) })).toBeNull();
    await imagenes.borrar(a.imagenPath!);
    expect(await atajos.leerImagen(a)).toBeNull();
  });

  it("removed, clears the record and the file; deleting a shortcut takes its file too", async () => {
    await atajos.guardar({ id: "s1", atajo: "hola", cuerpo: "uno", nombre: null });
    await atajos.guardar({ id: "s2", atajo: "chau", cuerpo: "dos", nombre: null });
    await atajos.guardarImagen("s1", { mime: "image/png", bytes: PNG });
    await atajos.guardarImagen("s2", { mime: "image/jpeg", bytes: JPG });
    await atajos.quitarImagen("s1");
    expect(await uno("s1")).toMatchObject({ imagenPath: null, imagenMime: null, imagenSha256: null });
    const s2 = await uno("s2");
    expect(await imagenes.listar()).toEqual([s2.imagenPath]);
    await atajos.borrar("s2");
    expect((await atajos.listar()).map((a) => a.id)).toEqual(["s1"]);
    expect(await imagenes.listar()).toEqual([]);
  });

  it("a deletion whose file is already gone still deletes the shortcut", async () => {
    await atajos.guardar({ id: "s1", atajo: "hola", cuerpo: "uno", nombre: null });
    await atajos.guardarImagen("s1", { mime: "image/png", bytes: PNG });
    await imagenes.borrar((await uno("s1")).imagenPath!);
    await atajos.borrar("s1");
    expect(await atajos.listar()).toEqual([]);
  });
});
