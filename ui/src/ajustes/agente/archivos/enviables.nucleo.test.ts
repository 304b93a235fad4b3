// The sendable files against the real core: the real store and the real sealed `enviables` container, through
// the same port the settings window builds.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import { RechazoArchivo, type PuertoArchivosAgente } from "../../../datos/archivosAgente";
import type { Base } from "../../../datos/base";
import type { ClienteContenedor } from "../../../datos/contenedores";
import { deCeroConAgente } from "../../../datos/prueba/deCero";
import { arrancarPuente, type PuenteReal } from "../../../datos/prueba/puenteReal";
import { crearPuertos } from "../../../datos/puertos";
import { puertoArchivosAgenteDe } from "../../../datos/puertosAgente";

let puente: PuenteReal;
let base: Base;
let contenedor: ClienteContenedor;
let puerto: PuertoArchivosAgente;

const MIB = 1_048_576;
/** Bytes that differ from place to place, so a shifted or truncated copy cannot pass for the original. */
const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + (i >> 11)) & 0xff);

beforeAll(async () => {
  puente = await arrancarPuente();
  const puertos = crearPuertos(puente.invocar);
  base = await puertos.baseMigrada();
  contenedor = puertos.contenedor("enviables");
  puerto = puertoArchivosAgenteDe(puertos);
});
afterAll(async () => {
  await puente.detener();
});
beforeEach(async () => {
  await deCeroConAgente(base, contenedor, "a1");
});

describe("sendable files in the real core", () => {
  it("keeps a 16 MiB PDF sealed and reads it back byte for byte", async () => {
    const pdf = bytes(16 * MIB);
    const fila = await puerto.subir(
      "a1",
      { name: "catálogo.pdf", mimeType: "application/pdf", bytes: pdf },
      "Catálogo",
      "",
    );
    expect(fila).toMatchObject({ nombre: "Catálogo", mime_type: "application/pdf", size: 16 * MIB });
    expect(await contenedor.listar()).toEqual([fila.local_path]);
    const leido = await puerto.bajar(fila.local_path);
    expect(leido.length).toBe(pdf.length);
    expect(Buffer.from(leido).equals(Buffer.from(pdf))).toBe(true);
  });

  it("refuses an oversized image and a name taken in other letter case, storing nothing, and deletes the file", async () => {
    const png = { name: "foto.png", mimeType: "image/png" };
    await expect(puerto.subir("a1", { ...png, bytes: bytes(6 * MIB) }, "Foto", "")).rejects.toEqual(
      new RechazoArchivo("tamano_imagen"),
    );
    expect(await contenedor.listar()).toEqual([]);

    const foto = await puerto.subir("a1", { ...png, bytes: bytes(1_000) }, "Foto", "");
    const otra = await puerto.subir("a1", { ...png, bytes: bytes(2_000) }, "Otra", "");
    await expect(puerto.editar(otra.id, "FOTO", "")).rejects.toEqual(new RechazoArchivo("nombre_repetido"));
    expect((await puerto.listar("a1")).map((a) => a.nombre)).toEqual(["Foto", "Otra"]);

    await puerto.eliminar(foto.id);
    expect(await contenedor.listar()).toEqual([otra.local_path]);
    expect((await puerto.listar("a1")).map((a) => a.nombre)).toEqual(["Otra"]);
  });
});
