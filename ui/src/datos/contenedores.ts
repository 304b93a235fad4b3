// The sealed file containers, reached through the core's file commands.

import { invocarCrudo, textoDeFallo, type Invocar } from "./nucleo";

export type NombreContenedor = "documentos" | "medios" | "stickers" | "fotos" | "atajos" | "enviables";

export interface ClienteContenedor {
  /** Stores `bytes` under `nombre` and yields the stored path, relative to the container. */
  guardar(nombre: string, bytes: Uint8Array): Promise<string>;
  /** The bytes of a stored file. */
  leer(ruta: string): Promise<Uint8Array>;
  /**
   * The relative paths of the container's files, in the form the rows store them. With `antesDe` (a UTC time
   * text) only the files last written before that instant.
   */
  listar(antesDe?: string): Promise<string[]>;
  borrar(ruta: string): Promise<void>;
}

const AUSENTE = /No such file|not found|NotFound|ENOENT/i;

/** True for a container failure that says the file is not there. */
export function esArchivoAusente(fallo: unknown): boolean {
  return AUSENTE.test(textoDeFallo(fallo));
}

const codificador = new TextEncoder();

/** The raw body of a stored file: the header's length (u32, little-endian), the JSON header, then the bytes. */
export function cuerpoDeArchivo(contenedor: NombreContenedor, nombre: string, bytes: Uint8Array): Uint8Array {
  const cabecera = codificador.encode(JSON.stringify({ contenedor, nombre }));
  const cuerpo = new Uint8Array(4 + cabecera.length + bytes.length);
  new DataView(cuerpo.buffer).setUint32(0, cabecera.length, true);
  cuerpo.set(cabecera, 4);
  cuerpo.set(bytes, 4 + cabecera.length);
  return cuerpo;
}

/** A file's bytes as the core answers them: raw bytes, or an array of byte values. */
function comoBytes(respuesta: unknown): Uint8Array {
  if (respuesta instanceof Uint8Array) return respuesta;
  if (respuesta instanceof ArrayBuffer) return new Uint8Array(respuesta);
  if (ArrayBuffer.isView(respuesta)) {
    return new Uint8Array(respuesta.buffer, respuesta.byteOffset, respuesta.byteLength);
  }
  if (Array.isArray(respuesta) && respuesta.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    return Uint8Array.from(respuesta as number[]);
  }
  throw new Error("el núcleo no devolvió los bytes del archivo");
}

export function clienteContenedor(contenedor: NombreContenedor, invocar: Invocar): ClienteContenedor {
  return {
    guardar: async (nombre, bytes) => {
      const ruta = await invocarCrudo(invocar, "dulvo_fs_guardar_binario", cuerpoDeArchivo(contenedor, nombre, bytes));
      if (typeof ruta !== "string") throw new Error("el núcleo no devolvió la ruta del archivo guardado");
      return ruta;
    },
    leer: async (ruta) => comoBytes(await invocar("dulvo_fs_leer", { contenedor, ruta })),
    listar: async (antesDe) => (await invocar("dulvo_fs_listar", { contenedor, antesDe })) as string[],
    borrar: async (ruta) => {
      await invocar("dulvo_fs_borrar", { contenedor, ruta });
    },
  };
}

/** One client per container name over one command function, made on first use and reused. */
export function crearContenedores(invocar: Invocar): (nombre: NombreContenedor) => ClienteContenedor {
  const clientes = new Map<NombreContenedor, ClienteContenedor>();
  return (nombre) => {
    let cliente = clientes.get(nombre);
    if (!cliente) clientes.set(nombre, (cliente = clienteContenedor(nombre, invocar)));
    return cliente;
  };
}
