// The documents port and the container client against the real core: sealed containers and the real store.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import type { Base } from "./base";
import type { ClienteContenedor } from "./contenedores";
import { crearPuertoDocumentos, RechazoCarga, type PuertoDocumentos } from "./documentos";
import { deCeroConAgente } from "./prueba/deCero";
import { arrancarPuente, type PuenteReal } from "./prueba/puenteReal";
import { crearPuertos } from "./puertos";

let puente: PuenteReal;
let base: Base;
let archivos: ClienteContenedor;
let documentos: PuertoDocumentos;
let guardados = 0;
// What a store of a file waits for, and what is told each time a duplicate check is answered: only the racing
// uploads' case sets them.
let antesDeGuardar: Promise<void> = Promise.resolve();
let alComprobar: (() => void) | null = null;
let n = 0;
const nuevoId = () => `doc-${++n}`;

const AGENTE = "a1";
const PDF = new Uint8Array([0x25, 0x50, 0x44, 0x46, 0x2d, 0x31, 0x00, 0xff, 0x0a]);

beforeAll(async () => {
  puente = await arrancarPuente({ esquemaCpp: true });
  const p = puente;
  const puertos = crearPuertos(async (cmd, args) => {
    if (cmd === "dulvo_fs_guardar_binario") {
      guardados++;
      await antesDeGuardar;
    }
    const respuesta = await p.invocar(cmd, args);
    const sql = args?.["sql"];
    if (cmd === "dulvo_db_select" && typeof sql === "string" && sql.includes("content_sha256 = ?")) alComprobar?.();
    return respuesta;
  });
  base = await puertos.baseMigrada();
  archivos = puertos.contenedor("documentos");
  documentos = crearPuertoDocumentos({ base: puertos.baseMigrada, contenedor: archivos, nuevoId });
});
afterAll(async () => {
  await puente.detener();
});
beforeEach(async () => {
  await deCeroConAgente(base, archivos, AGENTE);
});

describe("uploading a document", () => {
  it("stores an upper-case PDF under its id with the lowercased extension and reads the same bytes back", async () => {
    await expect(
      documentos.subir(AGENTE, { name: "Lista de PRECIOS.PDF", mimeType: "application/pdf", bytes: PDF }),
    ).resolves.toBe("creado");
    const [doc] = await documentos.listar(AGENTE);
    expect(doc).toMatchObject({
      name: "Lista de PRECIOS.PDF",
      mime_type: "application/pdf",
      size: PDF.length,
      embedding_status: "pending",
      embedding_attempt_count: 0,
      pending_delete: 0,
    });
    expect(doc?.local_path).toMatch(new RegExp(`${doc?.id}\\.pdf$`));
    expect(doc?.content_sha256).toMatch(/^[0-9a-f]{64}$/);
    await expect(documentos.bajar(doc!.local_path)).resolves.toEqual(PDF);
    expect(await archivos.listar()).toEqual([doc?.local_path]);
  });

  it("takes the same bytes under another name as a duplicate and stores nothing more", async () => {
    await documentos.subir(AGENTE, { name: "a.pdf", mimeType: "application/pdf", bytes: PDF });
    await expect(documentos.subir(AGENTE, { name: "b.txt", mimeType: "text/plain", bytes: PDF })).resolves.toBe(
      "duplicado",
    );
    expect(await documentos.listar(AGENTE)).toHaveLength(1);
    expect(await archivos.listar()).toHaveLength(1);
  });

  it("ends two racing uploads of the same bytes with one document and one file", async () => {
    const bytes = new TextEncoder().encode("precios de hoy\n");
    guardados = 0;
    // Neither upload stores its file before both have passed the duplicate check: the race is run every time, not
    // only when both checks happen to come before the first row (a loaded machine let one upload finish first).
    let soltar = () => {};
    antesDeGuardar = new Promise((resolver) => (soltar = resolver));
    let comprobadas = 0;
    alComprobar = () => {
      if (++comprobadas === 2) soltar();
    };
    let resultados: string[];
    try {
      resultados = await Promise.all([
        documentos.subir(AGENTE, { name: "uno.txt", mimeType: "text/plain", bytes }),
        documentos.subir(AGENTE, { name: "dos.txt", mimeType: "text/plain", bytes }),
      ]);
    } finally {
      soltar();
      antesDeGuardar = Promise.resolve();
      alComprobar = null;
    }
    expect(resultados.sort()).toEqual(["creado", "duplicado"]);
    // Both passed the duplicate check and stored a file: the store's unique index settled it.
    expect(guardados).toBe(2);
    const lista = await documentos.listar(AGENTE);
    expect(lista).toHaveLength(1);
    expect(await archivos.listar()).toEqual([lista[0]?.local_path]);
  });

  it("removes the stored file when the row cannot be written, and passes the failure on", async () => {
    await expect(documentos.subir("nadie", { name: "a.txt", mimeType: "text/plain", bytes: PDF })).rejects.toMatch(
      /FOREIGN KEY/i,
    );
    expect(guardados).toBeGreaterThan(0);
    expect(await archivos.listar()).toEqual([]);
  });

  it("refuses a type outside the list before anything is stored", async () => {
    const subida = documentos.subir(AGENTE, { name: "foto.png", mimeType: "image/png", bytes: PDF });
    await expect(subida).rejects.toBeInstanceOf(RechazoCarga);
    await expect(subida).rejects.toThrow("Tipo de archivo no permitido: foto.png");
    expect(await archivos.listar()).toEqual([]);
  });
});

describe("retrying and deleting a document", () => {
  it("retries only a failed document", async () => {
    await documentos.subir(AGENTE, { name: "a.csv", mimeType: "text/csv", bytes: PDF });
    const [doc] = await documentos.listar(AGENTE);
    await expect(documentos.reintentar(doc!.id)).rejects.toThrow(
      `reintentar ${doc!.id}: la operación tocó 0 filas, esperaba 1`,
    );
    await base.execute(
      "UPDATE dulvo_documentos SET embedding_status = 'failed', embedding_error = 'x', embedding_intentos_ciclo = 3 WHERE id = ?",
      [doc!.id],
    );
    await documentos.reintentar(doc!.id);
    await expect(documentos.listar(AGENTE)).resolves.toMatchObject([
      { embedding_status: "pending", embedding_error: null, embedding_intentos_ciclo: 0 },
    ]);
  });

  it("removes the row, its chunks and its file, and a racing second deletion is refused", async () => {
    await documentos.subir(AGENTE, { name: "a.txt", mimeType: "text/plain", bytes: PDF });
    const [doc] = await documentos.listar(AGENTE);
    const resultados = await Promise.allSettled([documentos.eliminar(doc!.id), documentos.eliminar(doc!.id)]);
    expect(resultados.map((r) => r.status).sort()).toEqual(["fulfilled", "rejected"]);
    const rechazo = resultados.find((r) => r.status === "rejected");
    expect(String(rechazo?.reason)).toContain(`el documento ${doc!.id} ya estaba en borrado`);
    await expect(base.select("SELECT id FROM dulvo_documentos")).resolves.toEqual([]);
    expect(await archivos.listar()).toEqual([]);
    await expect(documentos.eliminar(doc!.id)).rejects.toThrow(`el documento ${doc!.id} ya no existe`);
  });

  it("still finishes a deletion whose file is already gone, and hides a document being deleted", async () => {
    await documentos.subir(AGENTE, { name: "a.txt", mimeType: "text/plain", bytes: PDF });
    await documentos.subir(AGENTE, { name: "b.txt", mimeType: "text/plain", bytes: new Uint8Array([1]) });
    const [a, b] = await documentos.listar(AGENTE);
    await archivos.borrar(a!.local_path);
    await documentos.eliminar(a!.id);
    await base.execute("UPDATE dulvo_documentos SET pending_delete = 1 WHERE id = ?", [b!.id]);
    await expect(documentos.listar(AGENTE)).resolves.toEqual([]);
    await expect(
      documentos.subir(AGENTE, { name: "c.txt", mimeType: "text/plain", bytes: new Uint8Array([1]) }),
    ).resolves.toBe("duplicado");
  });
});
