// The linked WhatsApp session, as the library's multi-file auth state: creds.json and one `${type}-${id}.json` per
// key, every file sealed under the session key. The program reads "creds.json exists" as "a session is stored", so
// until the account is linked everything stays in memory and nothing reaches the disk.
import fs from 'node:fs';
import path from 'node:path';

const CREDS = 'creds.json';

// The library's own file names, so that a session moved from its plain store keeps its names.
const nombreArchivo = (archivo) => archivo.replace(/\//g, '__').replace(/:/g, '-');

// A stored account has been paired: the pairing code path sets `me` before the phone has accepted anything.
const emparejada = (creds) => Boolean(creds?.account && creds?.me?.id);

function archivosRegulares(carpeta) {
  try {
    return fs.readdirSync(carpeta).filter((n) => {
      try {
        return fs.lstatSync(path.join(carpeta, n)).isFile();
      } catch {
        return false;
      }
    });
  } catch {
    return [];
  }
}

// `lib` is the library's { initAuthCreds, BufferJSON, proto }.
export function crearSesion(ctx, lib) {
  const carpeta = path.join(ctx.carpeta, 'sesion');
  const contexto = (archivo) => ctx.C.prefijo_sesion + archivo;

  function leer(archivo) {
    try {
      const sobre = fs.readFileSync(path.join(carpeta, archivo));
      return JSON.parse(ctx.abrir(contexto(archivo), sobre).toString('utf8'), lib.BufferJSON.reviver);
    } catch {
      return null;
    }
  }

  // Writes are synchronous, so two writes of one file can never interleave.
  function escribir(archivo, valor) {
    fs.mkdirSync(carpeta, { recursive: true, mode: 0o700 });
    const claro = Buffer.from(JSON.stringify(valor, lib.BufferJSON.replacer), 'utf8');
    ctx.escribirAtomico(path.join(carpeta, archivo), ctx.sellar(contexto(archivo), claro));
  }

  function quitar(archivo) {
    try {
      fs.unlinkSync(path.join(carpeta, archivo));
    } catch {}
  }

  function borrarArchivos() {
    let borrados = 0;
    let errores = 0;
    const antes = archivosRegulares(carpeta);
    for (const n of antes) {
      try {
        fs.unlinkSync(path.join(carpeta, n));
        borrados += 1;
      } catch {
        errores += 1;
      }
    }
    const despues = archivosRegulares(carpeta);
    const reaparecidos = despues.filter((n) => antes.includes(n)).length;
    return { borrados, errores, restantes: despues.length, reaparecidos };
  }

  // One auth state per life of the session: a state that was dropped (unlinked, logged out) ignores what a socket
  // still holding it writes later, so nothing comes back to disk after an unlink.
  function nuevoEstado() {
    const guardadas = leer(CREDS);
    const enDisco = emparejada(guardadas);
    const e = {
      muerto: false,
      enDisco,
      creds: enDisco ? guardadas : lib.initAuthCreds(),
      memoria: new Map(), // file name -> value, until the account is linked
    };
    e.keys = {
      get: async (tipo, ids) => {
        const datos = {};
        for (const id of ids) {
          const archivo = nombreArchivo(`${tipo}-${id}.json`);
          let valor = e.enDisco ? leer(archivo) : (e.memoria.get(archivo) ?? null);
          if (tipo === 'app-state-sync-key' && valor) valor = lib.proto.Message.AppStateSyncKeyData.fromObject(valor);
          datos[id] = valor;
        }
        return datos;
      },
      set: async (datos) => {
        if (e.muerto) return;
        for (const tipo in datos) {
          for (const id in datos[tipo]) {
            const archivo = nombreArchivo(`${tipo}-${id}.json`);
            const valor = datos[tipo][id];
            if (!e.enDisco) {
              if (valor) e.memoria.set(archivo, valor);
              else e.memoria.delete(archivo);
            } else if (valor) {
              escribir(archivo, valor);
            } else {
              quitar(archivo);
            }
          }
        }
      },
    };
    return e;
  }

  let estado = nuevoEstado();

  return {
    get estado() {
      return estado;
    },
    vinculada: () => estado.enDisco,
    // Called after the library merged a creds update. The first time the account shows as paired, whatever an older
    // session left (damaged or foreign files) goes, then the keys, and creds.json last: its presence means complete.
    guardarCreds(e = estado) {
      if (e.muerto) return;
      if (!e.enDisco) {
        if (!emparejada(e.creds)) return;
        borrarArchivos();
        for (const [archivo, valor] of e.memoria) escribir(archivo, valor);
        e.memoria.clear();
        e.enDisco = true;
      }
      escribir(CREDS, e.creds);
    },
    // Deletes every regular file of the session folder and starts a fresh state in memory.
    borrar() {
      estado.muerto = true;
      const cuenta = borrarArchivos();
      estado = nuevoEstado();
      return cuenta;
    },
  };
}
