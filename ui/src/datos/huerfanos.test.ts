import { beforeEach, describe, expect, it } from "vitest";
import { crearBase, type Base } from "./base";
import { GRACIA_HUERFANOS_MS, barrerHuerfanos, type ContenedorBarrido } from "./huerfanos";
import { NucleoFalso, sqlDe } from "./prueba/nucleoFalso";
import { TABLAS_BARRIDO } from "./prueba/esquemaBarrido";

const AHORA = Date.parse("2025-03-01T12:00:00.000Z");
const VIEJO = AHORA - GRACIA_HUERFANOS_MS - 60_000;
const JOVEN = AHORA - 30_000;

let nucleo: NucleoFalso;
let base: Base;
beforeEach(async () => {
  nucleo = await NucleoFalso.crear();
  nucleo.preparar(TABLAS_BARRIDO.join(";\n"));
  base = crearBase(nucleo.invocar);
});

const opciones = () => ({ invocar: nucleo.invocar, ahora: () => AHORA });

describe("the media sweep", () => {
  it("removes an old unnamed file, keeps a young one that the core may not have named yet, and keeps named ones", async () => {
    nucleo.preparar(`
      INSERT INTO dulvo_mensajes (id, media_path) VALUES ('m1', 'm1.jpg'), ('m2', NULL);
      INSERT INTO dulvo_inbox (id, media_path) VALUES ('i1', 'i1.ogg');
    `);
    nucleo.ponerArchivo("medios", "m1.jpg", VIEJO);
    nucleo.ponerArchivo("medios", "i1.ogg", VIEJO);
    nucleo.ponerArchivo("medios", "viejo.jpg", VIEJO);
    nucleo.ponerArchivo("medios", "recien_llegada.ogg", JOVEN);

    await expect(barrerHuerfanos(base, "medios", opciones())).resolves.toBe(1);
    expect(nucleo.rutas("medios")).toEqual(["i1.ogg", "m1.jpg", "recien_llegada.ogg"]);
    expect(nucleo.llamadas[0]).toEqual({
      comando: "dulvo_fs_listar",
      args: { contenedor: "medios", antesDe: new Date(AHORA - GRACIA_HUERFANOS_MS).toISOString() },
    });
  });

  it("keeps a file that a row names after the references were read but before the delete", async () => {
    nucleo.ponerArchivo("medios", "tarde.jpg", VIEJO);
    nucleo.ponerArchivo("medios", "solo.jpg", VIEJO);
    // The core lands a message right after the sweep has read the references.
    nucleo.trasLlamada(
      (l) => l.comando === "dulvo_db_select",
      () => nucleo.preparar("INSERT INTO dulvo_inbox (id, media_path) VALUES ('i9', 'tarde.jpg')"),
    );
    await expect(barrerHuerfanos(base, "medios", opciones())).resolves.toBe(1);
    expect(nucleo.rutas("medios")).toEqual(["tarde.jpg"]);
  });

  it("fails when the container cannot be listed", async () => {
    nucleo.fallarCuando((l) => l.comando === "dulvo_fs_listar", "ruta fuera del contenedor medios: ..");
    await expect(barrerHuerfanos(base, "medios", opciones())).rejects.toBe("ruta fuera del contenedor medios: ..");
  });
});

describe("each container's references", () => {
  it.each<[Exclude<ContenedorBarrido, "documentos">, string]>([
    ["medios", "INSERT INTO dulvo_mensajes (id, media_path) VALUES ('m', 'nombrado')"],
    ["medios", "INSERT INTO dulvo_inbox (id, media_path) VALUES ('i', 'nombrado')"],
    ["fotos", "INSERT INTO dulvo_contactos (id, foto_path) VALUES ('c', 'nombrado'), ('c2', NULL)"],
    ["atajos", "INSERT INTO dulvo_atajos (id, imagen_path) VALUES ('a', 'nombrado'), ('a2', NULL)"],
    ["enviables", "INSERT INTO dulvo_agente_archivos (id, local_path) VALUES ('e', 'nombrado')"],
  ])("%s: a named file stays and an unnamed old one goes (%s)", async (contenedor, fila) => {
    nucleo.preparar(fila);
    // A row of another container's table names nothing here.
    nucleo.preparar("INSERT INTO dulvo_documentos (id, local_path) VALUES ('d', 'ajeno')");
    nucleo.ponerArchivo(contenedor, "nombrado", VIEJO);
    nucleo.ponerArchivo(contenedor, "ajeno", VIEJO);
    nucleo.ponerArchivo(contenedor, "suelto", VIEJO);
    await expect(barrerHuerfanos(base, contenedor, opciones())).resolves.toBe(2);
    expect(nucleo.rutas(contenedor)).toEqual(["nombrado"]);
  });
});

describe("the documents sweep", () => {
  beforeEach(() => {
    nucleo.preparar(`
      INSERT INTO dulvo_documentos (id, local_path, pending_delete) VALUES
        ('d1', 'd1.pdf', 1), ('d2', 'd2.pdf', 0), ('d3', 'd3.txt', 0), ('d4', 'otra/d4.txt', 0);
      INSERT INTO dulvo_documento_chunks (id, documento_id) VALUES ('c1', 'd1'), ('c2', 'd1'), ('c3', 'd2');
    `);
    nucleo.ponerArchivo("documentos", "d1.pdf", JOVEN);
    nucleo.ponerArchivo("documentos", "d2.pdf", VIEJO);
    nucleo.ponerArchivo("documentos", "agente/d3.txt", VIEJO);
    nucleo.ponerArchivo("documentos", "d4.txt", VIEJO);
    nucleo.ponerArchivo("documentos", "huerfano.pdf", VIEJO);
  });

  it("completes pending deletions first, row and chunks in one transaction and then the file", async () => {
    await expect(barrerHuerfanos(base, "documentos", opciones())).resolves.toEqual({ tombstones: 1, huerfanos: 2 });
    expect(nucleo.consultar("SELECT id FROM dulvo_documentos ORDER BY id").map((f) => f["id"])).toEqual([
      "d2",
      "d3",
      "d4",
    ]);
    expect(nucleo.consultar("SELECT id FROM dulvo_documento_chunks")).toEqual([{ id: "c3" }]);
    const pasos = nucleo.llamadas.map((l) =>
      l.comando === "dulvo_fs_borrar" ? `borrar ${l.args["ruta"] as string}` : (sqlDe(l) ?? l.comando),
    );
    const inicio = pasos.indexOf("BEGIN IMMEDIATE");
    expect(pasos.slice(inicio, inicio + 5)).toEqual([
      "BEGIN IMMEDIATE",
      "DELETE FROM dulvo_documento_chunks WHERE documento_id = ?",
      "DELETE FROM dulvo_documentos WHERE id = ?",
      "COMMIT",
      "borrar d1.pdf",
    ]);
  });

  it("counts a file as named by a bare stored name equal to its last component, and only that way round", async () => {
    await barrerHuerfanos(base, "documentos", opciones());
    // "agente/d3.txt" is claimed by the bare "d3.txt"; "d4.txt" is not claimed by "otra/d4.txt".
    expect(nucleo.rutas("documentos")).toEqual(["agente/d3.txt", "d2.pdf"]);
  });
});
