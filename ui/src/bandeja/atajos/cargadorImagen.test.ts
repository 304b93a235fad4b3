import { describe, expect, it } from "vitest";

import type { Atajo } from "../../datos/atajos";
import { crearCargadorImagenAtajo, type ImagenPendiente } from "./cargadorImagen";

const conImagen = (id: string, nombre: string | null = "Saludo"): Atajo => ({
  id,
  atajo: "hola" + id,
  cuerpo: "¡Hola!",
  nombre,
  imagenPath: `atajo-${id}.png`,
  imagenMime: "image/png",
  imagenSha256: "a".repeat(64),
});

// A composer whose image reads the test settles one by one.
function composer(opciones: { whatsapp?: boolean; puedeLeer?: boolean } = {}) {
  const lecturas: { atajo: Atajo; resolver: (b: Uint8Array | null) => void; rechazar: (e: Error) => void }[] = [];
  const adjuntos: { mime: string; bytes: Uint8Array }[] = [];
  const cambios: (ImagenPendiente | null)[] = [];
  const avisos: boolean[] = [];
  let quitados = 0;
  const cargador = crearCargadorImagenAtajo({
    admiteAdjuntos: () => opciones.whatsapp ?? true,
    leerImagen:
      opciones.puedeLeer === false
        ? null
        : (atajo) => new Promise((resolver, rechazar) => lecturas.push({ atajo, resolver, rechazar })),
    quitarAdjunto: () => void quitados++,
    adjuntar: (a) => void adjuntos.push(a),
    alCambiar: (p) => void cambios.push(p),
    alAvisarCanal: (m) => void avisos.push(m),
  });
  return { cargador, lecturas, adjuntos, cambios, avisos, quitados: () => quitados };
}

describe("the shortcut image loader", () => {
  it("holds the send while loading, then attaches the bytes with the shortcut's type", async () => {
    const c = composer();
    const carga = c.cargador.elegir(conImagen("1"));
    expect(c.quitados()).toBe(1);
    expect(c.cargador.pendiente()).toMatchObject({ nombre: "Saludo", estado: "cargando" });
    c.lecturas[0]!.resolver(new Uint8Array([7]));
    await carga;
    expect(c.cargador.pendiente()).toBeNull();
    expect(c.adjuntos).toEqual([{ mime: "image/png", bytes: new Uint8Array([7]) }]);
  });

  it("marks a missing file as failed under the command when there is no name, and retries it", async () => {
    const c = composer();
    const carga = c.cargador.elegir(conImagen("1", null));
    c.lecturas[0]!.resolver(null);
    await carga;
    expect(c.cargador.pendiente()).toMatchObject({ nombre: "/hola1", estado: "fallo" });
    const otra = c.cargador.reintentar();
    expect(c.cargador.pendiente()?.estado).toBe("cargando");
    c.lecturas[1]!.resolver(new Uint8Array([1]));
    await otra;
    expect(c.adjuntos).toHaveLength(1);
  });

  it("treats a failed read as a failed image", async () => {
    const c = composer();
    const carga = c.cargador.elegir(conImagen("1"));
    c.lecturas[0]!.rechazar(new Error("ilegible"));
    await carga;
    expect(c.cargador.pendiente()?.estado).toBe("fallo");
  });

  it("never attaches the image of an earlier choice that finished late", async () => {
    const c = composer();
    const primera = c.cargador.elegir(conImagen("1"));
    const segunda = c.cargador.elegir(conImagen("2"));
    c.lecturas[1]!.resolver(new Uint8Array([2]));
    c.lecturas[0]!.resolver(new Uint8Array([1]));
    await Promise.all([primera, segunda]);
    expect(c.adjuntos).toEqual([{ mime: "image/png", bytes: new Uint8Array([2]) }]);
  });

  it("dropped (sending without the image, or another conversation), ignores the read that was running", async () => {
    const c = composer();
    const carga = c.cargador.elegir(conImagen("1"));
    c.cargador.soltar();
    c.lecturas[0]!.resolver(new Uint8Array([1]));
    await carga;
    expect(c.cargador.pendiente()).toBeNull();
    expect(c.adjuntos).toEqual([]);
  });

  it.each([
    { caso: "a channel without attachments", opciones: { whatsapp: false }, aviso: true, pendiente: null },
    { caso: "a port that cannot read images", opciones: { puedeLeer: false }, aviso: false, pendiente: "fallo" },
  ])("in $caso reads nothing", async ({ opciones, aviso, pendiente }) => {
    const c = composer(opciones);
    await c.cargador.elegir(conImagen("1"));
    expect(c.lecturas).toEqual([]);
    expect(c.avisos.at(-1)).toBe(aviso);
    expect(c.cargador.pendiente()?.estado ?? null).toBe(pendiente);
    // Nothing to read again without a reader.
    await c.cargador.reintentar();
    expect(c.lecturas).toEqual([]);
  });

  it("does nothing more for a shortcut without an image, and keeps the composer's attachment", async () => {
    const c = composer();
    await c.cargador.elegir({ ...conImagen("1"), imagenPath: null, imagenMime: null, imagenSha256: null });
    expect(c.quitados()).toBe(0);
    expect(c.cargador.pendiente()).toBeNull();
    expect(c.lecturas).toEqual([]);
  });
});
